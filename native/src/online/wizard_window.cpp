/*
 * Shows one web page in a window of its own and turns that page's completion message into a
 * program event. open_wizard_window checks the URL, destroys any earlier window, installs the
 * relay script and its handler, then wires the policy callbacks before it loads the page. A page
 * message travels from the injected script to on_relay_message, which tests it with may_relay and
 * emits it to "main". Navigations pass through may_navigate. g_wizard is the shared state: it is
 * set before loading starts and cleared when the window is destroyed, and the handlers read it
 * without a lock, so everything stays on the main thread.
 */
#include "online/wizard_window.h"

#include "lib/bridge/permissions.h"
#include "lib/host/service_trust.h"
#include "online/quoted_text.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace qv::online {

namespace {

// The handler is registered in this script world only, so the page's own scripts, which run in the
// default world, do not see it.
constexpr const char* kRelayWorld = "qvpdf-wizard-relay";
constexpr const char* kRelayHandler = "qvpdfEmit";

struct ParsedUrl {
  std::string scheme, host;
  int port = -1;  // -1: the scheme's default
  bool user_info = false;
};

Result<ParsedUrl> parse_url(const std::string& url) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    std::string text = error ? error->message : "invalid URL";
    if (error) g_error_free(error);
    return err(text);
  }
  // The GLib getters return strings owned by uri, so everything needed is copied before the unref.
  ParsedUrl p;
  gchar* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
  p.scheme = scheme;
  g_free(scheme);
  if (const char* host = g_uri_get_host(uri)) {
    gchar* lower = g_ascii_strdown(host, -1);
    p.host = lower;
    g_free(lower);
  }
  p.port = g_uri_get_port(uri);
  p.user_info = g_uri_get_userinfo(uri) != nullptr;
  g_uri_unref(uri);
  if ((p.scheme == "https" && p.port == 443) || (p.scheme == "http" && p.port == 80)) p.port = -1;
  return p;
}

// scheme://host[:port], lower-cased, without a default port; empty when the
// URL does not parse or names no host.
std::string normalized_origin(const std::string& url) {
  auto p = parse_url(url);
  if (!p || p->host.empty()) return {};
  std::string host = p->host.find(':') != std::string::npos ? "[" + p->host + "]" : p->host;
  return p->scheme + "://" + host + (p->port < 0 ? "" : ":" + std::to_string(p->port));
}

// The one wizard window, when open.
struct Wizard {
  // Both pointers are borrowed: GTK owns the window, and the window owns the view. They are set
  // together and reset together.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};
Wizard g_wizard;

// The origins are a copy, but the sink is only pointed to, so it must outlive the window's content
// manager.
struct RelayTarget {
  lib::ServiceOrigins origins;
  lib::EventSink* events;
};

// Whether a response would be saved rather than shown.
bool is_download(WebKitResponsePolicyDecision* decision) {
  // A type WebKit cannot display would turn into a download, whatever its headers say.
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (!disposition) return false;
  while (*disposition == ' ' || *disposition == '\t') ++disposition;
  // Only the first 10 characters are compared, the length of "attachment", so "Attachment;
  // filename=a.pdf" matches and parameters do not matter.
  return g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

// The wizard's pages stay on the service's pages: navigation only to the site
// and web-app origins, no new windows, nothing saved.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // This copy of the origins belongs to the signal connection and is freed with it. Returning TRUE
  // tells WebKit the decision has been made here; FALSE leaves it to the default handling.
  const auto* origins = static_cast<const lib::ServiceOrigins*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (may_navigate(uri ? uri : "", *origins)) {
        webkit_policy_decision_use(decision);
      } else {
        // Only the origin is logged, which keeps the path and query of the refused URL out of the
        // output.
        std::fprintf(stderr, "wizard: refused a navigation to %s\n", lib::url_origin(uri ? uri : "").c_str());
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      if (is_download(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        std::fprintf(stderr, "wizard: refused a download\n");
        webkit_policy_decision_ignore(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

// Whatever starts a download in the wizard's context (a download link, a
// script) is stopped before it has a file.
gboolean on_download_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  std::fprintf(stderr, "wizard: refused a download\n");
  // Connected before the cancel, so a destination request that still arrives is answered by
  // another cancel and no file name is chosen.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), nullptr);
  webkit_download_cancel(download);
}

// A web context of the wizard's own: nothing is kept between runs and the
// program's schemes (pages, bridge) are not registered in it.
WebKitWebContext* wizard_context(const lib::ServiceOrigins& origins) {
  // One context serves every wizard window of the run, so the download handler is connected once
  // and session data lasts from one window to the next, in memory only.
  static WebKitWebContext* context = nullptr;
  if (!context) {
    context = webkit_web_context_new_ephemeral();
    lib::trust_local_service_certificate(context, origins);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  }
  return context;
}

// The sender is judged by the URL the view shows now, not by anything the message claims. Text
// that is not JSON, or an object without a string "event", leaves event empty, and may_relay then
// refuses it.
void on_relay_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* target = static_cast<RelayTarget*>(data);
  if (!g_wizard.view) return;
  const char* page = webkit_web_view_get_uri(g_wizard.view);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = value ? jsc_value_to_json(value, 0) : nullptr;
  Json message;
  if (text) message = Json::parse(text, nullptr, false);
  g_free(text);
  std::string event;
  if (message.is_object() && message.contains("event") && message["event"].is_string())
    event = message["event"].get<std::string>();
  if (!may_relay(page ? page : "", event, target->origins)) {
    std::fprintf(stderr, "wizard: refused a message from %s\n", lib::url_origin(page ? page : "").c_str());
    return;
  }
  // Reached only when message is an object, because event was filled in; value() would throw on
  // any other kind. A missing payload is sent as null.
  target->events->emit("main", kWizardEvent, message.value("payload", Json()));
}

// The comparison keeps a late destroy of an earlier window from clearing the state of its
// successor.
void on_destroyed(GtkWidget* widget, gpointer) {
  if (g_wizard.window == widget) g_wizard = Wizard{};
}

// New windows and downloads are not the wizard's business.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

Status check_wizard_url(const std::string& url, const std::string& web_app_origin) {
  auto given = parse_url(url);
  if (!given) return err("could not parse wizard URL: " + given.error());
  auto wanted = parse_url(web_app_origin);
  const bool ok = wanted && given->scheme == "https" && !given->host.empty() && given->host == wanted->host &&
                  given->port == wanted->port && !given->user_info;
  if (!ok) return err("wizard URL is not on " + web_app_origin + ": " + quoted_value(url));
  return ok_status();
}

// The list is written as JSON, which is also a valid JavaScript array literal with its quoting
// done. location.origin is compared with it as exact text, so both origins must be in the
// browser's form: lower case, no default port, no trailing slash. Messages posted by a frame of
// another origin are dropped, and a payload that cannot be passed on is swallowed by the catch.
std::string relay_script(const lib::ServiceOrigins& origins) {
  const std::string list = Json::array({origins.site, origins.web_app}).dump();
  return "(() => {\n"
         "  const origins = " + list + ";\n"
         "  if (!origins.includes(location.origin)) return;\n"
         "  window.addEventListener(\"message\", (e) => {\n"
         "    if (e.origin !== location.origin) return;\n"
         "    try {\n"
         "      window.webkit.messageHandlers." + std::string(kRelayHandler) +
         ".postMessage({ event: \"" + kWizardEvent + "\", payload: e.data });\n"
         "    } catch (_) {}\n"
         "  });\n"
         "})();\n";
}

bool may_navigate(const std::string& url, const lib::ServiceOrigins& origins) {
  // These two have no https origin and would fail the tests below, so they are let through first,
  // by exact match.
  if (url == "about:blank" || url == "about:srcdoc") return true;
  auto parsed = parse_url(url);
  if (!parsed || parsed->user_info || parsed->scheme != "https") return false;
  const std::string origin = normalized_origin(url);
  return !origin.empty() && (origin == normalized_origin(origins.site) || origin == normalized_origin(origins.web_app));
}

// Unlike may_navigate, this compares the configured origins as they stand, so they must already
// have the form url_origin produces.
bool may_relay(const std::string& page_url, const std::string& event, const lib::ServiceOrigins& origins) {
  const std::string origin = lib::url_origin(page_url);
  return event == kWizardEvent && !origin.empty() && (origin == origins.site || origin == origins.web_app);
}

// The URL is checked before the old window goes, so a refused URL leaves the open wizard
// untouched.
Status open_wizard_window(const std::string& url, const lib::ServiceOrigins& origins, lib::EventSink& events) {
  if (auto ok = check_wizard_url(url, origins.web_app); !ok) return ok;
  // GTK destroys a window at once, so the label is free right after.
  if (g_wizard.window) gtk_widget_destroy(g_wizard.window);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      relay_script(origins).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kRelayWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, relay);
  webkit_user_script_unref(relay);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(ucm, kRelayHandler, kRelayWorld)) {
    g_object_unref(ucm);
    return err("could not open wizard window: the relay could not be installed");
  }
  // Allocated only after the handler is registered, so the early return above has nothing to free.
  // Each object is deleted by the destroy notifier of its own signal connection.
  auto* target = new RelayTarget{origins, &events};
  auto* allowed = new lib::ServiceOrigins(origins);
  g_signal_connect_data(ucm, (std::string("script-message-received::") + kRelayHandler).c_str(),
                        G_CALLBACK(on_relay_message), target,
                        [](gpointer p, GClosure*) { delete static_cast<RelayTarget*>(p); }, GConnectFlags(0));

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", wizard_context(origins),
                                            "user-content-manager", ucm, nullptr));
  // The view holds its own reference by now, so the content manager, and the target connected to
  // it, live as long as the view needs them.
  g_object_unref(ucm);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), allowed,
                        [](gpointer p, GClosure*) { delete static_cast<lib::ServiceOrigins*>(p); }, GConnectFlags(0));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quorvane");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 760);
  gtk_widget_set_name(window, "wizard");
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroyed), nullptr);
  // Must come before the load, since on_relay_message drops messages while view is null.
  g_wizard = Wizard{window, view};
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return ok_status();
}

// gtk_window_close only requests the close, so the window may still exist on return. on_destroyed
// resets g_wizard once it is really gone.
Status close_wizard_window() {
  if (g_wizard.window) gtk_window_close(GTK_WINDOW(g_wizard.window));
  return ok_status();
}

std::string wizard_window_url() {
  if (!g_wizard.view) return {};
  const char* uri = webkit_web_view_get_uri(g_wizard.view);
  return uri ? uri : "";
}

}  // namespace qv::online
