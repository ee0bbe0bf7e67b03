/*
 * Builds each window as a GTK window around a box and a web view, and keeps its record in one list
 * that lookups scan by label or by view. GTK's signals drive the rest: a close request is put to
 * on_close_request, and the destroy signal, whoever caused it, removes the record and then tells
 * on_destroyed. Local windows also get the shim script and a policy handler that decides where
 * their pages may go. Creating and loading are separate steps, so a caller can finish its set-up
 * in between.
 */
#include "lib/host/windows.h"

#include "lib/bridge/permissions.h"

#include <algorithm>
#include <cstdio>

namespace qv::lib {

// One leading slash is dropped, so "/index.html" and "index.html" give the same URL.
std::string asset_url(std::string_view asset_path) {
  std::string url = std::string(kAssetOrigin) + "/";
  if (asset_path.starts_with('/')) asset_path.remove_prefix(1);
  return url + std::string(asset_path);
}

Windows::Windows(WindowServices services) : services_(std::move(services)) {}

Windows::~Windows() {
  // The GTK windows are not destroyed here; without this, a later close would call on_delete or
  // on_destroy with a dead object.
  for (auto& w : windows_) g_signal_handlers_disconnect_by_data(w->window, this);
}

AppWindow& Windows::create(const WindowConfig& config, bool local) {
  // Each record has its own heap allocation, so the returned reference and the pointer given to
  // the button handler stay valid while the list grows, until the window is destroyed.
  auto owned = std::make_unique<AppWindow>();
  AppWindow& w = *owned;
  w.label = config.label;
  w.local = local;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The shim runs at document start, before the page's own scripts, and in the top frame only.
  // Windows that are not local never get it.
  if (local && !services_.shim_source.empty()) {
    WebKitUserScript* shim = webkit_user_script_new(
        services_.shim_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, shim);
    webkit_user_script_unref(shim);
  }
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", services_.web_context,
                                        "user-content-manager", ucm,
                                        "is-controlled-by-automation", services_.automation,
                                        nullptr));
  // The view holds its own reference to the manager, so the one from its creation is given up.
  g_object_unref(ucm);
  // Unpacks 0xRRGGBB into fractions of 255: 0x336699 gives 51, 102 and 153, so 0.2, 0.4 and 0.6,
  // fully opaque.
  GdkRGBA bg{((config.background_rgb >> 16) & 0xff) / 255.0,
             ((config.background_rgb >> 8) & 0xff) / 255.0, (config.background_rgb & 0xff) / 255.0,
             1.0};
  webkit_web_view_set_background_color(w.view, &bg);

  w.window = GTK_WINDOW(gtk_application_window_new(services_.app));
  gtk_window_set_title(w.window, config.title.c_str());
  gtk_window_set_default_size(w.window, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(w.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  w.box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  // Packed at the end and expanding, so that a menu bar put at the start later sits above the page
  // and takes only its own height.
  gtk_box_pack_end(w.box, GTK_WIDGET(w.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.box));
  // Shows the content but not the window itself, which stays hidden until config.visible or show()
  // brings it up.
  gtk_widget_show_all(GTK_WIDGET(w.box));

  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), this);
  // This handler gets the window's record as its data, not the Windows object as the others do.
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), &w);
  // The page (or an automation session) asks to close: as the user would.
  g_signal_connect_swapped(w.view, "close", G_CALLBACK(gtk_window_close), w.window);
  if (local) g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), this);

  windows_.push_back(std::move(owned));
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(w.window));
    gtk_window_present(w.window);
  }
  return w;
}

void Windows::load(AppWindow& window, std::string_view asset_path) {
  webkit_web_view_load_uri(window.view, asset_url(asset_path).c_str());
}

AppWindow* Windows::find(std::string_view label) {
  for (auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

AppWindow* Windows::find(WebKitWebView* view) {
  for (auto& w : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

bool Windows::show(std::string_view label) {
  AppWindow* w = find(label);
  if (!w) return false;
  gtk_widget_show(GTK_WIDGET(w->window));
  // A minimised window counts as shown to GTK, so it has to be restored as well before it is
  // raised.
  gtk_window_deiconify(w->window);
  gtk_window_present(w->window);
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return true;
}

void Windows::destroy(std::string_view label) {
  // The destroy signal runs on_destroy inside this call, which frees the record: w must not be
  // used afterwards.
  if (AppWindow* w = find(label)) gtk_widget_destroy(GTK_WIDGET(w->window));
}

// TRUE stops GTK's default handling and keeps the window; FALSE lets GTK destroy it, which is also
// the outcome when no callback is set.
gboolean Windows::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* windows = static_cast<Windows*>(self);
  for (auto& w : windows->windows_)
    if (GTK_WIDGET(w->window) == widget)
      return windows->on_close_request && windows->on_close_request(*w) ? TRUE : FALSE;
  return FALSE;
}

void Windows::on_destroy(GtkWidget* widget, gpointer self) {
  auto* windows = static_cast<Windows*>(self);
  auto it = std::find_if(windows->windows_.begin(), windows->windows_.end(),
                         [&](const auto& w) { return GTK_WIDGET(w->window) == widget; });
  if (it == windows->windows_.end()) return;
  // Copied because erase frees the record that holds the label. The callback comes last, so
  // find(label) no longer meets this window from inside it.
  const std::string label = (*it)->label;
  windows->windows_.erase(it);
  if (windows->on_destroyed) windows->on_destroyed(label);
}

gboolean Windows::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<AppWindow*>(data);
  w->press_button = static_cast<int>(event->button);
  w->press_x_root = event->x_root;
  w->press_y_root = event->y_root;
  w->press_time = event->time;
  // FALSE passes the press on, so the page still receives it.
  return FALSE;
}

// Keeps the embedded pages' windows on the asset scheme: other navigations
// and new windows are refused; a link the URL opener may open goes to the
// system's handler instead.
gboolean Windows::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
  // Other decisions, such as those on responses, are left to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* windows = static_cast<Windows*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  // Only a navigation in the same view may proceed; a request for a new window is refused even for
  // a local URL. A missing URI is tested as an empty string.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_local_url(url)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The refusal comes first and holds whatever follows. The system's handler is tried only after a
  // user gesture, outside automation, and when a permission table is present and allows the URL,
  // so a page's script cannot open links by itself.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && !windows->services_.automation &&
      windows->services_.permissions && opener_allows(*windows->services_.permissions, url)) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::fprintf(stderr, "could not open %s: %s\n", url.c_str(), error->message);
      g_error_free(error);
    }
  }
  // TRUE tells WebKit that the decision was made here, whether or not the link could be opened.
  return TRUE;
}

}  // namespace qv::lib
