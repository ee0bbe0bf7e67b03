// The native menu bar as data: every menu, item, label, accelerator and
// enabled state, built whole from the menu inputs. The GTK side (menu_bar.h)
// turns one model into widgets; nothing here touches GTK.
#pragma once

#include "lib/state.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv::menu {

using lib::ClipboardKind;
using lib::RecentEntry;

// What the bar is built from (the menu's copy of the front end's facts).
struct MenuInputs {
  std::vector<RecentEntry> recents;
  std::string theme = "dark";
  bool has_doc = false;
  bool dirty = false;
  bool can_undo = false;
  bool can_redo = false;
  bool can_revert = false;
  bool has_path = false;
  ClipboardKind clipboard_kind = ClipboardKind::None;
};

// Items the desktop implements itself rather than the page.
enum class Standard { About, Cut, Copy, Paste, Minimize, Zoom, BringAllToFront, FullScreen };

struct MenuItem {
  enum class Kind { Action, Check, Submenu, Separator, Standard };
  Kind kind = Kind::Action;
  std::string id;  // empty: the item carries none
  std::string label;
  bool enabled = true;
  bool checked = false;     // Check
  std::string accelerator;  // "CmdOrCtrl+Shift+S"; empty: none
  Standard standard = Standard::About;
  std::vector<MenuItem> children;  // Submenu
};

// The bar's menus, left to right; each is a Submenu.
struct MenuBarModel {
  std::vector<MenuItem> menus;
};

// The marker of a separator in the fixed id lists.
inline constexpr std::string_view kSeparator = "---";

// The whole bar, in the order application menu, File, Edit, View, Window, Help.
MenuBarModel build_menu_model(const MenuInputs& in, std::string_view product_name);

// Pieces of the build, one function each. An id a function does not know is
// an internal fault: the program stops with a message naming the list, the
// function and the id.
const std::vector<std::string_view>& file_menu_ids();
MenuItem build_file_item(std::string_view id, const MenuInputs& in);
bool file_item_enabled(std::string_view id, const MenuInputs& in);
const std::vector<std::string_view>& create_menu_ids();
std::string_view create_item_label(std::string_view id);
MenuItem build_save_as_other(bool has_doc);
MenuItem build_export_pdf(bool has_doc);
const std::vector<std::string_view>& edit_page_menu_ids();
std::string_view edit_page_item_label(std::string_view id);
MenuItem build_edit_page_item(std::string_view id, bool has_doc);

// An accelerator in GTK's notation: "CmdOrCtrl+Shift+S" → "<Control><Shift>s",
// "CmdOrCtrl+=" → "<Control>equal". Empty when a part is not understood.
std::string gtk_accelerator(std::string_view accelerator);

// Depth-first search of the model; nullptr when absent.
const MenuItem* find_item(const MenuBarModel& bar, std::string_view id);
const MenuItem* find_labelled(const MenuBarModel& bar, std::string_view label);

}  // namespace qv::menu
