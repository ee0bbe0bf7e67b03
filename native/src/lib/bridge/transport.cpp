/*
 * Serves the asset and IPC URI schemes of a WebKit context. install() registers both callbacks
 * with this object as their data, so the Transport must outlive their use. Asset requests are
 * answered straight from the asset table. An IPC request is tied to its window and page, read into
 * an Invocation and passed to serve(), which checks permission before handing it to a plugin
 * handler or the dispatcher. The responder made in on_ipc_request encodes the reply and releases
 * the request.
 */
#include "lib/bridge/transport.h"

#include "lib/bridge/permissions.h"
#include "lib/bridge/wire.h"

#include <libsoup/soup.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace qv::lib {

void Plugins::add(std::string name, PluginHandler handler) {
  // The name is copied into the map, not moved, because the error text still needs it. A duplicate
  // leaves the first handler in place.
  if (!handlers_.emplace(name, std::move(handler)).second)
    throw std::logic_error("plugin command registered twice: " + name);
}

const PluginHandler* Plugins::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

namespace {

// The raw (still percent-encoded) path of a URI, without query or fragment.
std::string uri_path(const char* uri) {
  std::string path;
  // G_URI_FLAGS_ENCODED keeps the percent escapes, so on_ipc_request can decode the path exactly
  // once. A URI that does not parse gives an empty path.
  if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr)) {
    path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
  }
  return path;
}

GInputStream* stream_of(std::vector<Bytes> chunks) {
  GInputStream* stream = g_memory_input_stream_new();
  for (auto& chunk : chunks) {
    if (chunk.empty()) continue;
    // The bytes move to a heap object that the GBytes owns, so the stream reads them without a
    // copy and the free function deletes them with the last reference. The stream takes its own
    // reference, hence the unref below.
    auto* owned = new Bytes(std::move(chunk));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
    g_bytes_unref(bytes);
  }
  return stream;
}

// size must be the total length of all chunks in body, since WebKit is told it as the stream's
// length.
void finish(WebKitURISchemeRequest* request, std::vector<Bytes> body, std::size_t size,
            const std::string& content_type, SoupMessageHeaders* headers, int status = 200) {
  GInputStream* stream = stream_of(std::move(body));
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_reply(WebKitURISchemeRequest* request, Reply reply, const std::string& allow_origin) {
  WireReply wire = encode_reply(std::move(reply));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, std::string(kReplyHeader).c_str(), wire.kind.c_str());
  // A cross-origin fetch hides custom response headers from the page's script unless they are
  // listed here, and the script would then not see the reply's kind.
  soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                              std::string(kReplyHeader).c_str());
  if (!allow_origin.empty())
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  const std::size_t size = wire.size();
  finish(request, std::move(wire.chunks), size, wire.content_type, headers);
}

}  // namespace

Transport::Transport(const AppContext& context, Windows& windows, const AssetTable& assets,
                     Plugins& plugins)
    : context_(context), windows_(windows), assets_(assets), plugins_(plugins) {
  policy_.csp = context.csp;
}

void Transport::install(WebKitWebContext* web_context) {
  webkit_web_context_register_uri_scheme(web_context, kAssetScheme, on_asset_request, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(web_context, kIpcScheme, on_ipc_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (const char* scheme : {kAssetScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

void Transport::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Transport*>(data);
  auto served = serve_asset(self->assets_, uri_path(webkit_uri_scheme_request_get_uri(request)),
                            self->policy_);
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!served->csp.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAssetOrigin);
  // Read before the body is moved into the vector, which leaves the source's size unspecified.
  const std::size_t size = served->body.size();
  std::vector<Bytes> body;
  body.push_back(std::move(served->body));
  finish(request, std::move(body), size, served->content_type, headers);
}

void Transport::on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Transport*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  AppWindow* window = view ? self->windows_.find(view) : nullptr;
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  const std::string page_url = page ? page : "";
  const std::string origin = url_origin(page_url);

  // The reply may come after this callback has returned, so the request is kept alive until the
  // responder releases it. Copies of the responder share one flag, so a second answer neither
  // finishes the request again nor drops the reference twice.
  g_object_ref(request);
  auto answered = std::make_shared<bool>(false);
  Responder respond = [request, origin, answered](Reply reply) {
    if (*answered) return;
    *answered = true;
    finish_reply(request, std::move(reply), origin);
    g_object_unref(request);
  };

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || g_strcmp0(method, "POST") != 0) {
    respond(error_reply("bridge calls are POST requests"));
    return;
  }
  if (!window) {
    respond(error_reply("bridge call from an unknown window"));
    return;
  }

  std::string path = uri_path(webkit_uri_scheme_request_get_uri(request));
  if (path.starts_with('/')) path.erase(0, 1);
  Invocation inv;
  inv.command = percent_decode_path(path);
  inv.window = window->label;
  inv.origin = origin;

  std::string content_type;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* t = soup_message_headers_get_content_type(h, nullptr)) content_type = t;
  // The body stream is owned by the caller and released once read. It may be null, which the
  // reader reports as an immediate end (0); a negative count is GLib's read error, passed on
  // unchanged.
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  ReadSome read = [stream](std::uint8_t* dst, std::size_t n) -> long long {
    if (!stream) return 0;
    return g_input_stream_read(stream, dst, n, nullptr, nullptr);
  };
  auto body = read_request_body(content_type, read);
  if (stream) g_object_unref(stream);
  if (!body) {
    respond(error_reply(body.error()));
    return;
  }
  inv.args_json = std::move(body->args_json);
  inv.blobs = std::move(body->blobs);
  // Kept for the out-of-memory text, because inv is moved into serve(). respond is passed as a
  // copy for the same reason.
  const std::string name = inv.command;
  try {
    self->serve(std::move(inv), window, page_url, respond);
  } catch (const std::bad_alloc&) {
    // The responder answers once: a call answered already keeps its reply.
    respond(error_reply(out_of_memory_text(name)));
  }
}

void Transport::serve(Invocation inv, AppWindow* window, const std::string& page_url,
                      Responder respond) {
  // Checked before any lookup, so a refused call gets the refusal text whether or not the command
  // exists.
  const std::string refusal =
      check_permission(context_.permissions, inv.command, inv.window, page_url);
  if (!refusal.empty()) {
    respond(error_reply(refusal));
    return;
  }
  if (is_plugin_command(inv.command)) {
    const PluginHandler* handler = plugins_.find(inv.command);
    if (!handler) {
      respond(error_reply(unknown_command_text(inv.command)));
      return;
    }
    // call lives only until the handler returns, so a handler that answers later must first take
    // what it needs from it.
    PluginCall call{std::move(inv), window};
    (*handler)(call, std::move(respond));
    return;
  }
  if (!dispatcher_) {
    respond(error_reply("the program is still starting"));
    return;
  }
  // Both the name and the responder must survive the call to invoke(), which takes inv by move.
  // Sharing the responder lets the fallback below still answer when invoke() declines the name.
  const std::string name = inv.command;
  // invoke() answers false, without answering, for a name that is no command.
  auto shared = std::make_shared<Responder>(std::move(respond));
  if (!dispatcher_->invoke(std::move(inv), [shared](Reply r) { (*shared)(std::move(r)); }))
    (*shared)(error_reply(unknown_command_text(name)));
}

}  // namespace qv::lib
