#include "lib/host/page_input.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <optional>

namespace qv::lib {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start <= uri_list.size()) {
    std::size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    gchar* path = g_filename_from_uri(line.c_str(), nullptr, nullptr);
    if (path) paths.emplace_back(path);
    g_free(path);
    if (end == uri_list.size()) break;
  }
  return paths;
}

bool is_menu_bar_key(guint keyval, GdkModifierType state) {
  return keyval == GDK_KEY_F10 && (state & gtk_accelerator_get_default_mod_mask()) == 0;
}

KeyRoute::Way KeyRoute::route(const Key& key, GdkModifierType, bool is_modifier, bool pressed) {
  for (auto it = on_the_way_.begin(); !pressed && it != on_the_way_.end(); ++it) {
    if (it->time == key.time && it->keyval == key.keyval && it->keycode == key.keycode) {
      on_the_way_.erase(on_the_way_.begin(), it + 1);
      return Way::Accelerators;
    }
  }
  // Only a new press tells the time: keys handed back carry the time they
  // were pressed, older than the keys sent after them.
  while (pressed && !on_the_way_.empty() && gint32(key.time - on_the_way_.front().time) > gint32(kForgetMs))
    on_the_way_.pop_front();
  if (is_modifier) return Way::Default;
  if (on_the_way_.size() >= kMaxOnTheWay) on_the_way_.pop_front();
  on_the_way_.push_back(key);
  return Way::PageFirst;
}

namespace {

// The key press the display is delivering; those WebKit hands back are
// copies of their own.
const GdkEvent* g_display_key = nullptr;

void on_display_event(GdkEvent* event, gpointer) {
  const bool key = event->type == GDK_KEY_PRESS;
  const GdkEvent* outer = g_display_key;
  if (key) g_display_key = event;
  gtk_main_do_event(event);
  if (key) g_display_key = outer;
}

constexpr const char* kUriListTarget = "text/uri-list";

struct PageInput {
  AppWindow* window;
  EventSink* events;
  GtkGesture* zoom = nullptr;
  // A drop whose data was asked for, with its point.
  GdkDragContext* pending_drop = nullptr;
  double drop_x = 0, drop_y = 0;
  // Keys handed to the page first; those WebKit hands back unhandled go to
  // the window's accelerators.
  KeyRoute keys;
  KeyCommands commands;
  // The menu-bar key on its way through the page (and a copy of it), and
  // the keys pressed behind it, held until the menu has opened: they are its
  // navigation, however long the page takes to hand the key back.
  bool holding = false;
  KeyRoute::Key menu_key{};
  GdkEvent* menu_event = nullptr;
  std::deque<GdkEvent*> held;
  guint hold_timer = 0;
  guint hold_ms = KeyRoute::kForgetMs;
  bool replaying = false;  // a key goes its usual way once more
  // The menu-bar key the menu was opened without: its hand-back opens nothing.
  std::optional<KeyRoute::Key> served;
};

void drop_menu_key(PageInput& in) {
  in.holding = false;
  if (in.hold_timer) g_source_remove(in.hold_timer);
  in.hold_timer = 0;
  if (in.menu_event) gdk_event_free(in.menu_event);
  in.menu_event = nullptr;
}

// Opens the menu bar as the menu-bar key does, then presses the held keys
// again, in order: with the menu open they go to it.
void open_menu_and_release(PageInput& in) {
  if (in.menu_event) {
    in.replaying = true;
    gtk_main_do_event(in.menu_event);
    in.replaying = false;
  }
  drop_menu_key(in);
  std::deque<GdkEvent*> keys;
  keys.swap(in.held);
  for (GdkEvent* ev : keys) {
    on_display_event(ev, nullptr);
    gdk_event_free(ev);
  }
}

// The page has not handed the menu-bar key back for long (it never keeps
// it): the menu opens without it and takes the keys behind it; the key, when
// it comes back, opens nothing more.
gboolean on_hold_timeout(gpointer data) {
  auto* in = static_cast<PageInput*>(data);
  in->hold_timer = 0;
  in->served = in->menu_key;
  open_menu_and_release(*in);
  return G_SOURCE_REMOVE;
}

bool same_key(const KeyRoute::Key& a, const KeyRoute::Key& b) {
  return a.time == b.time && a.keyval == b.keyval && a.keycode == b.keycode;
}

double zoom_level(const PageInput& in) {
  const double z = webkit_web_view_get_zoom_level(in.window->view);
  return z > 0 ? z : 1.0;
}

Json point(const PageInput& in, double x, double y) {
  const double z = zoom_level(in);
  return Json{{"x", x / z}, {"y", y / z}};
}

// A drag of files from outside the program (a drag inside the page is
// WebKit's own).
bool is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool uris = name && std::strcmp(name, kUriListTarget) == 0;
    g_free(name);
    if (uris) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!is_outside_file_drag(context)) return FALSE;
  auto* in = static_cast<PageInput*>(data);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  in->events->emit(in->window->label, kFileDragOverEvent, point(*in, x, y));
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  if (!is_outside_file_drag(context)) return;
  auto* in = static_cast<PageInput*>(data);
  in->events->emit(in->window->label, kFileDragLeaveEvent, Json::object());
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!is_outside_file_drag(context)) return FALSE;
  auto* in = static_cast<PageInput*>(data);
  if (in->pending_drop) g_object_unref(in->pending_drop);
  in->pending_drop = GDK_DRAG_CONTEXT(g_object_ref(context));
  in->drop_x = x;
  in->drop_y = y;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  auto* in = static_cast<PageInput*>(data);
  if (context != in->pending_drop) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  g_object_unref(in->pending_drop);
  in->pending_drop = nullptr;
  std::vector<std::string> paths;
  gint length = 0;
  const guchar* raw = selection ? gtk_selection_data_get_data_with_length(selection, &length) : nullptr;
  if (raw && length > 0) paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), length));
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (paths.empty()) return;
  Json payload = point(*in, in->drop_x, in->drop_y);
  payload["paths"] = paths;
  in->events->emit(in->window->label, kFileDropEvent, std::move(payload));
}

void emit_zoom(PageInput& in, const char* phase) {
  double x = 0, y = 0;
  gtk_gesture_get_bounding_box_center(in.zoom, &x, &y);
  Json payload = point(in, x, y);
  payload["phase"] = phase;
  payload["scale"] = gtk_gesture_zoom_get_scale_delta(GTK_GESTURE_ZOOM(in.zoom));
  in.events->emit(in.window->label, kZoomGestureEvent, std::move(payload));
}

void on_zoom_begin(GtkGesture* gesture, GdkEventSequence* sequence, gpointer data) {
  // Claimed: WebKit never scales the whole page itself.
  gtk_gesture_set_sequence_state(gesture, sequence, GTK_EVENT_SEQUENCE_CLAIMED);
  emit_zoom(*static_cast<PageInput*>(data), "begin");
}

void on_zoom_scale(GtkGestureZoom*, gdouble, gpointer data) {
  emit_zoom(*static_cast<PageInput*>(data), "update");
}

void on_zoom_end(GtkGesture*, GdkEventSequence*, gpointer data) {
  emit_zoom(*static_cast<PageInput*>(data), "end");
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* in = static_cast<PageInput*>(data);
  if (in->replaying) return FALSE;
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_get_focus(window) != GTK_WIDGET(in->window->view)) return FALSE;
  const KeyRoute::Key key{event->time, event->keyval, event->hardware_keycode};
  const bool pressed = reinterpret_cast<const GdkEvent*>(event) == g_display_key;
  const auto state = static_cast<GdkModifierType>(event->state);
  if (pressed && in->holding) {
    in->held.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return TRUE;
  }
  const auto way = in->keys.route(key, state, event->is_modifier, pressed);
  if (way == KeyRoute::Way::Default) return FALSE;
  if (way == KeyRoute::Way::PageFirst) {
    if (pressed && is_menu_bar_key(event->keyval, state)) {
      in->holding = true;
      in->menu_key = key;
      in->menu_event = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
      in->hold_timer = g_timeout_add(in->hold_ms, on_hold_timeout, in);
    }
    return gtk_window_propagate_key_event(window, event);
  }
  // Handed back: WebKit lets the next key that reaches the view pass by the
  // page, taking it for this one. When the key is taken here, the view is
  // shown it still, or the next key pressed would never reach the page.
  GtkWidget* view = GTK_WIDGET(in->window->view);
  g_object_ref(view);
  const bool menu_key = in->holding && same_key(key, in->menu_key);
  const auto mods = static_cast<GdkModifierType>(state & gtk_accelerator_get_default_mod_mask());
  gboolean taken = FALSE;
  if (menu_key || (in->served && same_key(key, *in->served))) {
    // Every key before it has reached the page: the menu opens now, as it
    // would have, and the keys pressed behind it go to it (unless it opened
    // already without this key).
    if (!gtk_widget_in_destruction(view)) gtk_widget_event(view, reinterpret_cast<GdkEvent*>(event));
    if (menu_key) open_menu_and_release(*in);
    else in->served.reset();
    g_object_unref(view);
    return TRUE;
  }
  taken = in->commands && in->commands(gdk_keyval_to_lower(event->keyval), mods);
  if (!taken) taken = gtk_window_activate_key(window, event);
  if (taken && !gtk_widget_in_destruction(view)) gtk_widget_event(view, reinterpret_cast<GdkEvent*>(event));
  g_object_unref(view);
  return taken;
}

void free_input(gpointer data) {
  auto* in = static_cast<PageInput*>(data);
  drop_menu_key(*in);
  for (GdkEvent* ev : in->held) gdk_event_free(ev);
  if (in->pending_drop) g_object_unref(in->pending_drop);
  if (in->zoom) g_object_unref(in->zoom);
  delete in;
}

}  // namespace

void install_page_input(AppWindow& window, EventSink& events) {
  static const bool watching = [] {
    gdk_event_handler_set(on_display_event, nullptr, nullptr);
    return true;
  }();
  (void)watching;
  auto* in = new PageInput{&window, &events};
  GtkWidget* view = GTK_WIDGET(window.view);
  // The window outlives its view, so it owns what the handlers share.
  g_object_set_data_full(G_OBJECT(window.window), "qv-page-input", in, free_input);

  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), in);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), in);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), in);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), in);

  in->zoom = gtk_gesture_zoom_new(view);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(in->zoom), GTK_PHASE_CAPTURE);
  g_signal_connect(in->zoom, "begin", G_CALLBACK(on_zoom_begin), in);
  g_signal_connect(in->zoom, "scale-changed", G_CALLBACK(on_zoom_scale), in);
  g_signal_connect(in->zoom, "end", G_CALLBACK(on_zoom_end), in);

  g_signal_connect(window.window, "key-press-event", G_CALLBACK(on_key_press), in);
}

void set_key_commands(AppWindow& window, KeyCommands command) {
  auto* in = static_cast<PageInput*>(g_object_get_data(G_OBJECT(window.window), "qv-page-input"));
  if (in) in->commands = std::move(command);
}

bool take_late_menu_key(GtkWindow* window, GdkEventKey* event) {
  auto* in = window ? static_cast<PageInput*>(g_object_get_data(G_OBJECT(window), "qv-page-input")) : nullptr;
  if (!in || !in->served || !same_key({event->time, event->keyval, event->hardware_keycode}, *in->served)) return false;
  in->served.reset();
  in->keys.route({event->time, event->keyval, event->hardware_keycode}, static_cast<GdkModifierType>(event->state), false, false);
  // Shown to the view all the same, which waits for it (see on_key_press).
  GtkWidget* view = GTK_WIDGET(in->window->view);
  if (view && !gtk_widget_in_destruction(view)) gtk_widget_event(view, reinterpret_cast<GdkEvent*>(event));
  return true;
}

void set_menu_key_wait(AppWindow& window, guint ms) {
  auto* in = static_cast<PageInput*>(g_object_get_data(G_OBJECT(window.window), "qv-page-input"));
  if (in) in->hold_ms = ms;
}

}  // namespace qv::lib
