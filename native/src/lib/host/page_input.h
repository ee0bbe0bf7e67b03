// Input the main window's page gets through the shell rather than from
// WebKit: files dropped from outside (with their paths and the drop point),
// the desktop's pinch gesture, and the editing keys, which reach the page
// before any menu accelerator.
#pragma once

#include "lib/bridge/events.h"
#include "lib/host/windows.h"

#include <gtk/gtk.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::lib {

// Events to the page. Positions are CSS pixels from the view's top-left.
inline constexpr const char* kFileDragOverEvent = "file-drag-over";    // {x, y}
inline constexpr const char* kFileDragLeaveEvent = "file-drag-leave";  // {}
inline constexpr const char* kFileDropEvent = "file-drop";             // {paths, x, y}
inline constexpr const char* kZoomGestureEvent = "zoom-gesture";       // {phase, scale, x, y}

// Catches file drops, forwards pinches and routes editing keys for the
// window's web view; events go to the page of `window.label`.
void install_page_input(AppWindow& window, EventSink& events);

// Keys handed back that are accelerators of page commands: `command` sends
// the command of the key to the page and answers true, or answers false when
// the key is none. The page decides whether the command runs, so a key is
// not lost to an item the menu bar still shows greyed out.
using KeyCommands = std::function<bool(guint keyval, GdkModifierType mods)>;
void set_key_commands(AppWindow& window, KeyCommands command);

// The key that opens the menu bar from the keyboard (F10, no modifier).
// It goes by the page first, so the menu opens after every key before it
// has reached the page; the keys pressed behind it wait, and reach the menu
// in order once it is open. Should the page not hand the key back within
// `ms` (KeyRoute::kForgetMs unless set), the menu opens without it.
bool is_menu_bar_key(guint keyval, GdkModifierType state);
void set_menu_key_wait(AppWindow& window, guint ms);

// True (and the key used up) when `event` is the menu-bar key of `window`
// handed back after its menu had opened without it. An open menu sees keys
// before the window, so its menus ask first: that key would close them.
bool take_late_menu_key(GtkWindow* window, GdkEventKey* event);

// The local paths of a text/uri-list (RFC 2483: CRLF lines, "#" comments);
// entries that are not local files are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// Which way a key press of the focused page goes. Every key but a lone
// modifier goes to the page first, and the accelerators get it only when
// WebKit hands it back unhandled, later: the page sees keys in the order they
// were pressed, and a command comes after the typing before it (Ctrl+S after
// letters typed in a field saves them, after Ctrl+Shift+Z saves the redo).
class KeyRoute {
 public:
  struct Key {
    guint32 time;
    guint keyval;
    guint16 keycode;
  };
  enum class Way {
    Default,       // the window's accelerators, then the page
    PageFirst,     // to the page, which hands it back when it leaves it
    Accelerators,  // handed back: the window's accelerators
  };
  // The page answers keys in order, so keys sent before one it hands back
  // and not handed back were its own. Keys it keeps are forgotten after
  // kForgetMs or beyond kMaxOnTheWay.
  static constexpr guint32 kForgetMs = 30000;
  static constexpr std::size_t kMaxOnTheWay = 64;

  // `pressed`: the key comes from the display now, so it is not one handed
  // back even when it looks the same (two presses within a millisecond).
  Way route(const Key& key, GdkModifierType state, bool is_modifier, bool pressed);
  std::size_t on_the_way() const { return on_the_way_.size(); }

 private:
  std::deque<Key> on_the_way_;
};

}  // namespace qv::lib
