/*
 * Carries an event from emit to a page in two hops: a heap record goes to the thread that runs the
 * default main context, and there the window is looked up by label and a script is evaluated in
 * its view. The emitter gets no result back; a missing window or a failed script ends as a line on
 * stderr.
 */
#include "lib/host/web_events.h"

#include <glib.h>

#include <cstdio>

namespace qv::lib {

namespace {

// Owns copies of the names and the payload, since the caller's string views may be gone when it is
// delivered. The sink is a plain pointer and must outlive each queued record.
struct Pending {
  WebEventSink* sink;
  std::string window, event;
  Json payload;
};

struct EvalTag {
  std::string window, event;
};

// Takes the tag back into a unique_ptr, so it is freed on success and failure alike; the script's
// value is dropped.
void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalTag> tag(static_cast<EvalTag*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    std::fprintf(stderr, "failed to emit %s event to %s webview: %s\n", tag->event.c_str(),
                 tag->window.c_str(), error->message);
    g_error_free(error);
  }
}

}  // namespace

// The leading test makes the script do nothing on a page without the handler. Invalid UTF-8 is
// replaced instead of making dump throw. Event "menu" with payload "a" ends in ("menu", "a");.
std::string event_script(std::string_view event, const Json& payload) {
  const auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
  return "window.__QVPDF_EVENT__ && window.__QVPDF_EVENT__(" + dump(Json(std::string(event))) +
         ", " + dump(payload) + ");";
}

void WebEventSink::emit(std::string_view window, std::string_view event, Json payload) {
  auto* pending = new Pending{this, std::string(window), std::string(event), std::move(payload)};
  // GLib runs the callback before returning if this thread already owns the default context, and
  // queues it otherwise; the last lambda frees the record in both cases.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        p->sink->deliver(p->window, p->event, p->payload);
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
}

void WebEventSink::deliver(const std::string& window, const std::string& event,
                           const Json& payload) {
  AppWindow* w = windows_.find(window);
  if (!w) {
    std::fprintf(stderr, "failed to emit %s event to %s webview: no such window\n", event.c_str(),
                 window.c_str());
    return;
  }
  const std::string script = event_script(event, payload);
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, on_evaluated,
                                      new EvalTag{window, event});
}

}  // namespace qv::lib
