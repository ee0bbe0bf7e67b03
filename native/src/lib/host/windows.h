// The program's windows: one GTK window holding one web view each, known by
// label. Windows on the embedded pages get the bridge shim and a navigation
// guard that keeps them on the asset scheme.
#pragma once

#include "lib/app_context.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::lib {

struct AppWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkBox* box = nullptr;  // the window's content: [menu bar] + web view
  bool local = true;      // shows the embedded pages
  // The last button press on the page (for moving the window by it).
  int press_button = 0;
  double press_x_root = 0, press_y_root = 0;
  std::uint32_t press_time = 0;
};

struct WindowServices {
  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  const PermissionTable* permissions = nullptr;
  std::string shim_source;  // injected into local windows
  bool automation = false;  // web views controlled by automation
};

class Windows {
 public:
  explicit Windows(WindowServices services);
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // The web context every window's view is made in (set once, at start-up).
  void attach_web_context(WebKitWebContext* context) { services_.web_context = context; }

  // Creates a window from its settings (shown when config.visible). The page
  // is not loaded yet: see load().
  AppWindow& create(const WindowConfig& config, bool local = true);
  // Loads an asset path ("index.html", "print.html?doc=1") into the window.
  void load(AppWindow& window, std::string_view asset_path);

  AppWindow* find(std::string_view label);
  AppWindow* find(WebKitWebView* view);
  // Shows the window and gives it the keyboard focus; false when absent.
  bool show(std::string_view label);
  // Destroys the window (its entry goes at once).
  void destroy(std::string_view label);

  // Called when a window's page asks to close it (GTK's delete-event); answer
  // true to keep it open.
  std::function<bool(AppWindow&)> on_close_request;
  // Called after a window was destroyed.
  std::function<void(const std::string& label)> on_destroyed;

  const WindowServices& services() const { return services_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer window);

  WindowServices services_;
  std::vector<std::unique_ptr<AppWindow>> windows_;
};

// The URL of an asset path on the asset scheme.
std::string asset_url(std::string_view asset_path);

}  // namespace qv::lib
