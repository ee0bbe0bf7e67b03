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
  bool operator==(const MenuInputs&) const = default;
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

// The bar as one table: each row is a menu, submenu, item or separator,
// placed under its parent (an earlier menu or submenu row) in table order.
// Ids starting with "@" only place rows; the items built carry no id.
enum class Row { Menu, Submenu, Recents, Action, Check, Separator, Standard };

// When a row is enabled (Check rows: when it is checked). The front end's
// actions carry the same rule names.
enum class Rule { Always, HasDoc, Dirty, CanUndo, CanRedo, CanRevert, HasRecents, HasPath, HasClipboard, NotBuilt, ThemeLight, ThemeDark };

struct MenuRow {
  Row kind;
  std::string_view parent;
  std::string_view id;
  std::string_view label;  // "{product}" stands for the product's name
  std::string_view accelerator;
  Rule rule;
  Standard standard = Standard::About;
};

const std::vector<MenuRow>& menu_table();
bool rule_holds(Rule rule, const MenuInputs& in);

// The whole bar, in the order application menu, File, Edit, View, Window, Help.
MenuBarModel build_menu_model(const MenuInputs& in, std::string_view product_name);

// An accelerator in GTK's notation: "CmdOrCtrl+Shift+S" → "<Control><Shift>s",
// "CmdOrCtrl+=" → "<Control>equal". Empty when a part is not understood.
std::string gtk_accelerator(std::string_view accelerator);

// Depth-first search of the model; nullptr when absent.
const MenuItem* find_item(const MenuBarModel& bar, std::string_view id);
const MenuItem* find_labelled(const MenuBarModel& bar, std::string_view label);

}  // namespace qv::menu
