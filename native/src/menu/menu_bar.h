// The native menu bar in the main window: a GtkMenuBar built whole from the
// menu model and packed above the page, with the accelerators of its items.
// An item with an id goes to the page as the event "menu"; the standard items
// act by themselves. The bar is never patched: every change builds a new one.
#pragma once

#include "lib/bridge/events.h"
#include "lib/host/windows.h"
#include "lib/state.h"
#include "menu/menu_model.h"
#include "util/result.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace qv::menu {

// What activating an item does.
struct MenuActions {
  std::function<void(const std::string& id)> relay;  // items that carry an id
  std::function<void(Standard)> standard;
  std::function<void(GtkWidget* menu)> shown;  // a submenu is about to show
  std::function<bool(GdkEventKey* event)> key;  // an open menu's key, first; true: used up
};

// The widgets of one model. Accelerators go to `accel`; `actions` must
// outlive the widgets. Fails on an accelerator GTK cannot read.
Result<GtkWidget*> realize_menu_bar(const MenuBarModel& model, GtkAccelGroup* accel,
                                    const MenuActions* actions);

// The id an item widget carries (nullptr when none).
const char* menu_item_id(GtkWidget* item);

// Emits "menu" with the id (a JSON string) to the window "main".
void relay_menu_event(lib::EventSink& events, const std::string& id);

// The inputs of the bar, copied from the state field by field.
MenuInputs snapshot(lib::MenuState& state);

// The menu bar of the main window, from the set-up hook on.
// The native parts of the window (the menu bar, the system dialogs) follow
// the page's theme: dark unless it is "light", as the menu's check items read it.
void follow_page_theme(const std::string& theme);

class MenuHost {
 public:
  MenuHost() = default;
  ~MenuHost();
  MenuHost(const MenuHost&) = delete;
  MenuHost& operator=(const MenuHost&) = delete;

  // The set-up hook's step: builds the first bar from the state's initial
  // values and installs it in `main`. An error is fatal to start-up.
  Status install(GtkApplication* app, lib::AppWindow& main, lib::MenuState& state,
                 lib::EventSink& events);

  // Builds a new bar from the state's current values and installs it in
  // place of the old one, unless they are those the bar in place was built
  // from. While one of its menus is open the bar stays: its items take the
  // new enabled states at once, and the new bar is built when the menu
  // closes. Answers "menu build failed: …" or "menu set failed: …"; the bar
  // in place then stays.
  Status rebuild(lib::MenuState& state);

  GtkWidget* bar() const { return bar_; }

 private:
  void run_standard(Standard which);
  void probe_clipboard(GtkWidget* menu);
  static void on_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer data);
  static void on_bar_deactivate(GtkMenuShell* bar, gpointer data);
  static gboolean on_closed_idle(gpointer data);

  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;  // weak: cleared when the window goes
  GtkBox* box_ = nullptr;        // weak
  WebKitWebView* view_ = nullptr;  // weak
  GtkWidget* bar_ = nullptr;     // weak
  GtkAccelGroup* accel_ = nullptr;
  lib::EventSink* events_ = nullptr;
  lib::MenuState* state_ = nullptr;
  std::optional<MenuInputs> built_;  // what the bar in place was built from
  bool stale_ = false;               // its items were changed since, in place
  guint closed_idle_ = 0;            // the rebuild after an open menu closed
  MenuActions actions_;
};

}  // namespace qv::menu
