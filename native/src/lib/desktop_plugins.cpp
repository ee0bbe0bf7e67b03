/*
 * Registers the desktop program's plugin commands and sorts deep links into starting ones and
 * later ones. A handler reads its arguments from the call's JSON, checks them, acts and answers
 * through the responder. When parse_args or string_arg yields nothing, the handler stops, and
 * parse_args has by then sent the answer itself. Some handlers keep pointers to the permission
 * table, the event sink or the deep links, so those must outlive the registered handlers.
 */
#include "lib/desktop_plugins.h"

#include "lib/app_context.h"
#include "lib/bridge/args.h"
#include "lib/bridge/reply.h"
#include "lib/host/file_reveal.h"
#include "util/json.h"

#include <gio/gio.h>

#include <algorithm>

namespace qv::lib {

// The first call counts as the start even when its list is empty. A program started without links
// therefore still needs that call, or the first links to arrive later would be stored as starting
// links and no event sent.
void DeepLinks::received(std::vector<std::string> links) {
  if (!started_) {
    started_ = true;
    starting_ = std::move(links);
    return;
  }
  if (!links.empty()) events_.emit("main", kDeepLinkEvent, Json(std::move(links)));
}

bool is_deep_link(const std::string& uri, const std::vector<std::string>& schemes) {
  // GLib returns a newly allocated string, or null when the text has no valid scheme, so it is
  // freed after the comparison. Letter case is ignored: "ABC:x" matches the scheme "abc".
  char* scheme = g_uri_parse_scheme(uri.c_str());
  if (!scheme) return false;
  const bool match = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) {
    return g_ascii_strcasecmp(s.c_str(), scheme) == 0;
  });
  g_free(scheme);
  return match;
}

bool remote_may_emit(std::string_view event) { return event == "wizard-assembled"; }

namespace {

// The call's arguments as JSON; nullopt (after answering) when they do not parse.
std::optional<Json> parse_args(const PluginCall& call, Responder& respond) {
  // This text stands when parsing throws; JSON that parses but is not an object replaces it with
  // the type found.
  std::string why = "the arguments are not valid JSON";
  try {
    Json args = Json::parse(call.inv.args_json);
    if (args.is_object()) return args;
    why = "invalid type: " + describe_json(args) + ", expected a map";
  } catch (const std::exception&) {
  }
  respond(error_reply("invalid args for command " + call.inv.command + ": " + why));
  return std::nullopt;
}

// A missing key and a value of another type both give nullopt, so callers report them with the
// same error.
std::optional<std::string> string_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The members of s are references, so the addresses captured below are those of the services
// themselves and stay good after s is gone.
void register_desktop_plugins(Plugins& plugins, PluginServices s) {
  // Opens a URL in the system's handler, within the opener's scope.
  plugins.add("plugin:opener|open_url", [table = &s.permissions](PluginCall& c, Responder r) {
    auto args = parse_args(c, r);
    if (!args) return;
    auto url = string_arg(*args, "url");
    if (!url) {
      r(error_reply("invalid args `url` for command plugin:opener|open_url"));
      return;
    }
    // The permission check has to come before the launch, since nothing after this point can hold
    // the URL back.
    if (!opener_allows(*table, *url)) {
      r(error_reply("Not allowed to open url " + *url));
      return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      // The message belongs to the GError, so it is copied before the error is freed.
      std::string text = error->message;
      g_error_free(error);
      r(error_reply("could not open " + *url + ": " + text));
      return;
    }
    r(null_reply());
  });

  // Shows a saved file in the file manager.
  plugins.add("plugin:opener|reveal_item_in_dir", [](PluginCall& c, Responder r) {
    auto args = parse_args(c, r);
    if (!args) return;
    auto path = string_arg(*args, "path");
    if (!path) {
      r(error_reply("invalid args `path` for command plugin:opener|reveal_item_in_dir"));
      return;
    }
    // The answer is sent from the callback with the resulting Status, so the lambda holds its own
    // copy of the responder.
    reveal_in_folder(*path, nullptr, [r](Status s) { r(answer(s)); });
  });

  // Moves the window by the page's last button press (its title bar area).
  plugins.add("plugin:window|start_dragging", [](PluginCall& c, Responder r) {
    AppWindow* w = c.window;
    // GTK continues the drag from the button, screen position and time of the press. With no
    // button recorded (0), button 1 is used.
    gtk_window_begin_move_drag(w->window, w->press_button > 0 ? w->press_button : 1,
                               static_cast<int>(w->press_x_root),
                               static_cast<int>(w->press_y_root), w->press_time);
    r(null_reply());
  });

  plugins.add("plugin:window|toggle_maximize", [](PluginCall& c, Responder r) {
    // The state is asked of GTK on each call and not remembered here, so a change made through the
    // window manager is taken into account.
    if (gtk_window_is_maximized(c.window->window))
      gtk_window_unmaximize(c.window->window);
    else
      gtk_window_maximize(c.window->window);
    r(null_reply());
  });

  plugins.add("plugin:window|close", [](PluginCall& c, Responder r) {
    // This only requests the close, as the title bar's button would, so the null reply does not
    // mean that the window is gone.
    gtk_window_close(c.window->window);
    r(null_reply());
  });

  // Emits an event to the main window's page.
  plugins.add("plugin:event|emit", [events = &s.events](PluginCall& c, Responder r) {
    auto args = parse_args(c, r);
    if (!args) return;
    auto event = string_arg(*args, "event");
    if (!event || event->empty()) {
      r(error_reply("invalid args `event` for command plugin:event|emit"));
      return;
    }
    // Pages from the asset origin may emit any event; from another origin only the names
    // remote_may_emit accepts go through.
    if (c.inv.origin != kAssetOrigin && !remote_may_emit(*event)) {
      r(error_reply("event " + *event + " may not be emitted from window \"" + c.inv.window +
                    "\""));
      return;
    }
    // The event goes to "main" whichever window called, and a missing payload is sent as null.
    events->emit("main", *event, args->value("payload", Json()));
    r(null_reply());
  });

  // The links that started the program, or null.
  plugins.add("plugin:deep-link|get_current", [links = &s.deep_links](PluginCall&, Responder r) {
    // Reading does not clear the list, so repeated calls give the same links.
    r(links->starting().empty() ? null_reply() : json_reply(Json(links->starting())));
  });
}

}  // namespace qv::lib
