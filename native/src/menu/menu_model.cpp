/*
 * Turns a flat table of rows into the tree of items that a menu bar is made of, for one set of
 * inputs. children_of gathers the rows under a parent and build_row makes an item of each, calling
 * children_of again for rows that open a menu; rule_holds decides from the inputs what is enabled
 * or ticked. No state is kept between calls, so equal inputs and product name give an equal tree.
 * Separately, gtk_accelerator translates key texts into GTK's notation, and two searches find an
 * item in a finished tree.
 */
#include "menu/menu_model.h"

#include <cctype>
#include <utility>

namespace qv::menu {

namespace {

using Kind = MenuItem::Kind;

// Row order is menu order.
const std::vector<MenuRow> kTable = {
    // clang-format off
    {Row::Menu,      "",                  "@app", "{product}", "", Rule::Always},
    {Row::Standard,  "@app", "", "About {product}", "", Rule::Always, Standard::About},
    {Row::Separator, "@app", "", "", "", Rule::Always},
    {Row::Action,    "@app", "app.settings", "Settings…", "CmdOrCtrl+,", Rule::NotBuilt},
    {Row::Separator, "@app", "", "", "", Rule::Always},
    {Row::Action,    "@app", "app.quit", "Quit {product}", "CmdOrCtrl+Q", Rule::Always},

    {Row::Menu,      "",                  "@file", "File", "", Rule::Always},
    {Row::Action,    "@file", "file.open", "Open…", "CmdOrCtrl+O", Rule::Always},
    {Row::Recents,   "@file", "file.open_recent", "Open Recent", "", Rule::Always},
    {Row::Separator, "file.open_recent", "", "", "", Rule::Always},
    {Row::Action,    "file.open_recent", "file.open_recent_clear", "Clear Menu", "", Rule::HasRecents},
    {Row::Separator, "@file", "", "", "", Rule::Always},
    {Row::Submenu,   "@file", "file.create", "Create", "", Rule::Always},
    {Row::Action,    "file.create", "file.create.from_file", "PDF from File…", "CmdOrCtrl+N", Rule::Always},
    {Row::Action,    "file.create", "file.create.screen_capture", "PDF from Screen Capture", "", Rule::Always},
    {Row::Action,    "file.create", "file.create.window_capture", "PDF from Window Capture", "", Rule::Always},
    {Row::Action,    "file.create", "file.create.selection_capture", "PDF from Selection Capture", "", Rule::Always},
    {Row::Action,    "file.create", "file.create.scanner", "PDF from Scanner", "", Rule::Always},
    {Row::Action,    "file.create", "file.create.web_page", "PDF from Web Page…", "CmdOrCtrl+Shift+O", Rule::Always},
    {Row::Action,    "file.create", "file.create.clipboard", "PDF from Clipboard", "", Rule::HasClipboard},
    {Row::Separator, "file.create", "", "", "", Rule::Always},
    {Row::Action,    "file.create", "file.combine", "Combine Files into A Single PDF…", "", Rule::Always},
    {Row::Action,    "file.create", "file.create.space", "My Documents (Quorvane)", "", Rule::Always},
    {Row::Action,    "file.create", "file.create.multiple", "Create Multiple PDF Files…", "", Rule::Always},
    {Row::Separator, "file.create", "", "", "", Rule::Always},
    {Row::Action,    "file.create", "file.create.form", "Create Form…", "", Rule::NotBuilt},
    {Row::Action,    "file.create", "file.create.portfolio", "PDF Portfolio…", "", Rule::Always},
    {Row::Separator, "file.create", "", "", "", Rule::Always},
    {Row::Action,    "file.create", "file.create_blank", "Blank Page", "", Rule::Always},
    {Row::Separator, "@file", "", "", "", Rule::Always},
    {Row::Action,    "@file", "file.save", "Save", "CmdOrCtrl+S", Rule::Dirty},
    {Row::Action,    "@file", "file.save_as", "Save As…", "CmdOrCtrl+Shift+S", Rule::HasDoc},
    {Row::Submenu,   "@file", "file.save_as_other", "Save as Other", "", Rule::HasDoc},
    {Row::Action,    "file.save_as_other", "file.save_as_other.reduced", "Reduced Size PDF…", "", Rule::HasDoc},
    {Row::Action,    "file.save_as_other", "file.save_as_other.stowbox", "Save to Stowbox…", "", Rule::HasDoc},
    {Row::Separator, "file.save_as_other", "", "", "", Rule::Always},
    {Row::Action,    "file.save_as_other", "file.save_as_other.certified", "Certified PDF…", "", Rule::HasDoc},
    {Row::Submenu,   "file.save_as_other", "file.save_as_other.reader_extended", "Reader Extended PDF", "", Rule::HasDoc},
    {Row::Action,    "file.save_as_other.reader_extended", "file.save_as_other.reader_extended.commenting", "Enable Commenting & Measuring…", "", Rule::HasDoc},
    {Row::Action,    "file.save_as_other.reader_extended", "file.save_as_other.reader_extended.more_tools", "Enable More Tools (includes form fill-in & save)…", "", Rule::HasDoc},
    {Row::Action,    "file.save_as_other", "file.save_as_other.optimized", "Optimized PDF…", "", Rule::HasDoc},
    {Row::Separator, "file.save_as_other", "", "", "", Rule::Always},
    {Row::Action,    "file.save_as_other", "file.save_as_other.pdf_a", "Archivable PDF (PDF/A)", "", Rule::HasDoc},
    {Row::Action,    "file.save_as_other", "file.save_as_other.pdf_x", "Press-Ready PDF (PDF/X)", "", Rule::HasDoc},
    {Row::Action,    "file.save_as_other", "file.save_as_other.pdf_e", "PDF/E", "", Rule::HasDoc},
    {Row::Action,    "@file", "file.compress_pdf", "Compress a PDF", "", Rule::HasDoc},
    {Row::Submenu,   "@file", "file.export_pdf", "Export a PDF", "", Rule::HasDoc},
    {Row::Submenu,   "file.export_pdf", "file.export.word", "Microsoft Word", "", Rule::HasDoc},
    {Row::Action,    "file.export.word", "file.export.docx", "Word Document", "", Rule::HasDoc},
    {Row::Action,    "file.export.word", "file.export.doc", "Word 97-2003 Document", "", Rule::HasDoc},
    {Row::Submenu,   "file.export_pdf", "file.export.excel", "Microsoft Excel", "", Rule::HasDoc},
    {Row::Action,    "file.export.excel", "file.export.xlsx", "Excel Workbook", "", Rule::HasDoc},
    {Row::Action,    "file.export.excel", "file.export.xml2003", "XML Spreadsheet 2003", "", Rule::HasDoc},
    {Row::Action,    "file.export_pdf", "file.export.pptx", "Microsoft PowerPoint", "", Rule::HasDoc},
    {Row::Submenu,   "file.export_pdf", "file.export.image", "Image", "", Rule::HasDoc},
    {Row::Action,    "file.export.image", "file.export.png", "PNG", "", Rule::HasDoc},
    {Row::Action,    "file.export.image", "file.export.jpeg", "JPEG", "", Rule::HasDoc},
    {Row::Action,    "file.export.image", "file.export.tiff", "TIFF", "", Rule::HasDoc},
    {Row::Separator, "file.export_pdf", "", "", "", Rule::Always},
    {Row::Action,    "file.export_pdf", "file.export.html", "HTML Web Page", "", Rule::HasDoc},
    {Row::Separator, "file.export_pdf", "", "", "", Rule::Always},
    {Row::Action,    "file.export_pdf", "file.export.rtf", "Rich Text Format", "", Rule::HasDoc},
    {Row::Separator, "file.export_pdf", "", "", "", Rule::Always},
    {Row::Action,    "file.export_pdf", "file.export.eps", "Encapsulated PostScript", "", Rule::HasDoc},
    {Row::Action,    "file.export_pdf", "file.export.ps", "PostScript", "", Rule::HasDoc},
    {Row::Separator, "file.export_pdf", "", "", "", Rule::Always},
    {Row::Action,    "file.export_pdf", "file.export.txt_accessible", "Text (Accessible)", "", Rule::HasDoc},
    {Row::Action,    "file.export_pdf", "file.export.txt", "Text (Plain)", "", Rule::HasDoc},
    {Row::Separator, "file.export_pdf", "", "", "", Rule::Always},
    {Row::Action,    "file.export_pdf", "file.export.xml10", "XML 1.0", "", Rule::HasDoc},
    {Row::Separator, "@file", "", "", "", Rule::Always},
    {Row::Action,    "@file", "file.protect", "Protect Using Password…", "", Rule::HasDoc},
    {Row::Action,    "@file", "file.request_esignatures", "Request e-signatures…", "", Rule::HasDoc},
    {Row::Separator, "@file", "", "", "", Rule::Always},
    {Row::Action,    "@file", "file.properties", "Document Properties…", "CmdOrCtrl+D", Rule::HasDoc},
    {Row::Action,    "@file", "file.revert", "Revert", "", Rule::CanRevert},
    {Row::Separator, "@file", "", "", "", Rule::Always},
    {Row::Action,    "@file", "file.print", "Print…", "CmdOrCtrl+P", Rule::HasDoc},
    {Row::Action,    "@file", "file.share", "Share File", "", Rule::HasPath},
    {Row::Separator, "@file", "", "", "", Rule::Always},
    {Row::Action,    "@file", "file.close", "Close File", "CmdOrCtrl+W", Rule::HasDoc},

    {Row::Menu,      "",                  "@edit", "Edit", "", Rule::Always},
    {Row::Action,    "@edit", "edit.undo", "Undo", "CmdOrCtrl+Z", Rule::CanUndo},
    {Row::Action,    "@edit", "edit.redo", "Redo", "CmdOrCtrl+Shift+Z", Rule::CanRedo},
    {Row::Separator, "@edit", "", "", "", Rule::Always},
    {Row::Standard,  "@edit", "", "Cut", "CmdOrCtrl+X", Rule::Always, Standard::Cut},
    {Row::Standard,  "@edit", "", "Copy", "CmdOrCtrl+C", Rule::Always, Standard::Copy},
    {Row::Standard,  "@edit", "", "Paste", "CmdOrCtrl+V", Rule::Always, Standard::Paste},
    {Row::Action,    "@edit", "edit.select_all", "Select All", "CmdOrCtrl+A", Rule::Always},
    {Row::Separator, "@edit", "", "", "", Rule::Always},
    {Row::Action,    "@edit", "edit.find", "Find…", "CmdOrCtrl+F", Rule::Always},
    {Row::Separator, "@edit", "", "", "", Rule::Always},
    {Row::Action,    "@edit", "edit.add_text", "Add Text", "", Rule::HasDoc},
    {Row::Action,    "@edit", "edit.add_image", "Add Image…", "", Rule::HasDoc},
    {Row::Action,    "@edit", "edit.whiteout", "Whiteout", "", Rule::HasDoc},
    {Row::Action,    "@edit", "edit.delete_pages", "Delete Pages", "CmdOrCtrl+Shift+D", Rule::HasDoc},
    {Row::Action,    "@edit", "edit.rotate_pages", "Rotate Pages", "CmdOrCtrl+Shift+R", Rule::HasDoc},
    {Row::Action,    "@edit", "edit.organize_pages", "Organize Pages…", "", Rule::HasDoc},
    {Row::Action,    "@edit", "edit.insert_pages", "Insert Pages…", "", Rule::HasDoc},
    {Row::Action,    "@edit", "edit.extract_pages", "Extract Pages…", "", Rule::HasDoc},
    {Row::Action,    "@edit", "edit.replace_pages", "Replace Pages…", "", Rule::HasDoc},
    {Row::Action,    "@edit", "edit.crop_pages", "Crop Pages…", "", Rule::HasDoc},
    {Row::Action,    "@edit", "edit.page_labels", "Page Labels…", "", Rule::HasDoc},
    {Row::Action,    "@edit", "edit.prepare_form", "Prepare Form", "", Rule::NotBuilt},
    {Row::Action,    "@edit", "edit.redact", "Redact", "", Rule::NotBuilt},

    {Row::Menu,      "",                  "@view", "View", "", Rule::Always},
    {Row::Action,    "@view", "view.zoom_in", "Zoom In", "CmdOrCtrl+=", Rule::HasDoc},
    {Row::Action,    "@view", "view.zoom_out", "Zoom Out", "CmdOrCtrl+-", Rule::HasDoc},
    {Row::Action,    "@view", "view.zoom_actual", "Actual Size", "CmdOrCtrl+0", Rule::HasDoc},
    {Row::Separator, "@view", "", "", "", Rule::Always},
    {Row::Action,    "@view", "view.next_page", "Next Page", "CmdOrCtrl+Alt+Right", Rule::HasDoc},
    {Row::Action,    "@view", "view.prev_page", "Previous Page", "CmdOrCtrl+Alt+Left", Rule::HasDoc},
    {Row::Separator, "@view", "", "", "", Rule::Always},
    {Row::Action,    "@view", "view.toggle_thumbnails", "Show/Hide Thumbnails", "", Rule::Always},
    {Row::Separator, "@view", "", "", "", Rule::Always},
    {Row::Submenu,   "@view", "@view.theme", "Display Theme", "", Rule::Always},
    {Row::Check,     "@view.theme", "view.theme_light", "Light", "", Rule::ThemeLight},
    {Row::Check,     "@view.theme", "view.theme_dark", "Dark", "", Rule::ThemeDark},
    {Row::Separator, "@view", "", "", "", Rule::Always},
    {Row::Standard,  "@view", "", "Enter Full Screen", "F11", Rule::Always, Standard::FullScreen},

    {Row::Menu,      "",                  "@window", "Window", "", Rule::Always},
    {Row::Standard,  "@window", "", "Minimize", "", Rule::Always, Standard::Minimize},
    {Row::Standard,  "@window", "", "Zoom", "", Rule::Always, Standard::Zoom},
    {Row::Separator, "@window", "", "", "", Rule::Always},
    {Row::Standard,  "@window", "", "Bring All to Front", "", Rule::Always, Standard::BringAllToFront},

    {Row::Menu,      "",                  "@help", "Help", "", Rule::Always},
    {Row::Action,    "@help", "help.support", "{product} Help", "", Rule::Always},
    {Row::Action,    "@help", "help.site", "Visit Quorvane", "", Rule::Always},
    {Row::Separator, "@help", "", "", "", Rule::Always},
    {Row::Action,    "@help", "help.check_updates", "Check for Updates…", "", Rule::Always},
    {Row::Separator, "@help", "", "", "", Rule::Always},
    {Row::Standard,  "@help", "", "About {product}", "", Rule::Always, Standard::About},
    // clang-format on
};

// Replaces the first {product} only; a label without the mark comes back unchanged. With the
// product "Foo", "About {product}" becomes "About Foo" and "Save" stays "Save".
std::string with_product(std::string_view label, std::string_view product) {
  std::string out(label);
  constexpr std::string_view kMark = "{product}";
  if (const auto at = out.find(kMark); at != std::string::npos) out.replace(at, kMark.size(), product);
  return out;
}

// Sets just these three fields; the kind, the accelerator and the rest keep MenuItem's defaults.
MenuItem plain(std::string id, std::string label, bool enabled) {
  MenuItem item;
  item.id = std::move(id);
  item.label = std::move(label);
  item.enabled = enabled;
  return item;
}

// The recent files, or a greyed "No Recent Documents".
std::vector<MenuItem> recent_entries(const MenuInputs& in) {
  std::vector<MenuItem> out;
  // The placeholder has no id, so find_item cannot reach it. It also keeps the submenu from
  // opening with the table's separator as its first line.
  if (in.recents.empty()) out.push_back(plain("", "No Recent Documents", false));
  // The path travels inside the id, while the name is only shown: /tmp/a.pdf gives
  // "file.open_recent:/tmp/a.pdf". The colon keeps these ids apart from "file.open_recent_clear".
  // Order and duplicates stay as they are in in.recents.
  for (const auto& entry : in.recents) out.push_back(plain("file.open_recent:" + entry.path, entry.name, true));
  return out;
}

// Declared ahead because build_row and children_of call each other.
std::vector<MenuItem> children_of(std::string_view parent, const MenuInputs& in, std::string_view product);

// Makes one item with everything below it. What the row's rule means depends on the kind: it sets
// enabled for actions and submenus and checked for check items, and it is not read for separators
// and standard items. Where enabled is not set here, MenuItem's default stands.
MenuItem build_row(const MenuRow& row, const MenuInputs& in, std::string_view product) {
  MenuItem item;
  // An id that starts with '@' only links rows: children name it as their parent, but the item
  // gets no id. So "@view.theme" leaves item.id empty, while "file.create" serves as both link and
  // id.
  if (!row.id.starts_with('@')) item.id = std::string(row.id);
  item.label = with_product(row.label, product);
  item.accelerator = std::string(row.accelerator);
  switch (row.kind) {
    case Row::Separator:
      item.kind = Kind::Separator;
      // The label was filled in above for every kind, so a separator has to drop it again.
      item.label.clear();
      return item;
    case Row::Standard:
      item.kind = Kind::Standard;
      // The standard rows in the table have no id, so this value alone tells which of them was
      // activated.
      item.standard = row.standard;
      return item;
    case Row::Check:
      item.kind = Kind::Check;
      // A tick reflects the inputs at the time of building; a changed theme shows only in a model
      // built afterwards.
      item.checked = rule_holds(row.rule, in);
      return item;
    case Row::Action:
      item.kind = Kind::Action;
      item.enabled = rule_holds(row.rule, in);
      return item;
    case Row::Menu:
    case Row::Submenu:
    case Row::Recents:
      item.kind = Kind::Submenu;
      // This greys the submenu alone. Its children are still built and judged by their own rules,
      // so without a document "Save as Other" is disabled but keeps its whole subtree.
      item.enabled = rule_holds(row.rule, in);
      // The files must be added before the loop below, which appends the table's own rows for this
      // submenu: a separator and "Clear Menu". Two recent files give four children; an empty list
      // gives three, the placeholder included.
      if (row.kind == Row::Recents) item.children = recent_entries(in);
      // The lookup needs row.id, since item.id is empty for '@' rows. Passing an empty parent
      // would fetch the top-level menus again, and the recursion would never end.
      for (auto& child : children_of(row.id, in, product)) item.children.push_back(std::move(child));
      return item;
  }
  // No kind used in the table gets here; each returns from its own case.
  return item;
}

// Scans the whole table for each parent, so rows of one parent need not be adjacent, and they keep
// their relative order. A row is left out without an error if its parent is not the id of a row
// that opens a menu. Parent links must not form a loop, and a row that opens a menu needs a
// non-empty id, or the recursion does not end.
std::vector<MenuItem> children_of(std::string_view parent, const MenuInputs& in, std::string_view product) {
  std::vector<MenuItem> out;
  for (const MenuRow& row : kTable)
    if (row.parent == parent) out.push_back(build_row(row, in, product));
  return out;
}

// Searches depth first: an item is tested before its children, and those before its next sibling,
// so the first match in menu order wins. The pointer leads into the given tree and holds only
// while that tree is neither changed nor destroyed.
const MenuItem* find_in(const std::vector<MenuItem>& items, std::string_view value, bool by_label) {
  for (const auto& item : items) {
    // An empty id stands for "no id", as on separators and '@' menus, so a search by id for an
    // empty text finds nothing instead of the first such item.
    if ((by_label ? item.label : item.id) == value && (by_label || !value.empty())) return &item;
    if (const MenuItem* found = find_in(item.children, value, by_label)) return found;
  }
  return nullptr;
}

}  // namespace

// These are the rows as written: labels still hold {product}, link ids keep their '@', and no rule
// has been applied.
const std::vector<MenuRow>& menu_table() { return kTable; }

// The switch has no default branch, so a compiler that warns about unhandled enum values can point
// out a new Rule without a case here. Such a value would fall through to false and leave its item
// disabled.
bool rule_holds(Rule rule, const MenuInputs& in) {
  switch (rule) {
    case Rule::Always: return true;
    case Rule::HasDoc: return in.has_doc;
    // The dirty flag counts only together with an open document, so a flag left set after closing
    // does not enable "Save". HasPath is tied to the document in the same way; the undo, redo and
    // revert flags are taken as they come.
    case Rule::Dirty: return in.has_doc && in.dirty;
    case Rule::CanUndo: return in.can_undo;
    case Rule::CanRedo: return in.can_redo;
    case Rule::CanRevert: return in.can_revert;
    case Rule::HasRecents: return !in.recents.empty();
    case Rule::HasPath: return in.has_doc && in.has_path;
    // An image and a text both count; the kind makes no difference to the menu.
    case Rule::HasClipboard: return in.clipboard_kind != ClipboardKind::None;
    // Keeps the row in the menu but greyed whatever the inputs are, as for "Settings…".
    case Rule::NotBuilt: return false;
    case Rule::ThemeLight: return in.theme == "light";
    // The exact opposite of ThemeLight, so one and only one of the two theme items is ticked for
    // any text: "light" ticks Light, while "dark", "Light" or an empty text ticks Dark.
    case Rule::ThemeDark: return in.theme != "light";
  }
  return false;
}

MenuBarModel build_menu_model(const MenuInputs& in, std::string_view product_name) {
  // The empty parent is the root. Only the Menu rows carry it, so the result is the row of
  // top-level menus in table order.
  return MenuBarModel{children_of("", in, product_name)};
}

// Takes modifiers off the front one by one, then translates the key that is left.
// "CmdOrCtrl+Shift+S" becomes "<Control><Shift>s", and "F11" stays "F11". An empty result means
// either that no accelerator was given or that it could not be read, so a caller who must tell
// these apart has to look at the input.
std::string gtk_accelerator(std::string_view accelerator) {
  std::string out;
  std::string_view rest = accelerator;
  for (;;) {
    // Starting at position 1 lets a key that is itself "+" survive. In "CmdOrCtrl++" the first
    // round cuts at position 9 and leaves "+"; the next search begins past its end, finds nothing
    // and ends the loop.
    const auto plus = rest.find('+', 1);  // "CmdOrCtrl++" would name the key "+"
    if (plus == std::string_view::npos) break;
    const std::string_view part = rest.substr(0, plus);
    // Names are matched exactly, case included. An unknown modifier rejects the whole text,
    // because dropping it would bind a different shortcut: "Super+S" gives an empty result, not a
    // bare "s".
    if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control")
      out += "<Control>";
    else if (part == "Shift")
      out += "<Shift>";
    else if (part == "Alt" || part == "Option")
      out += "<Alt>";
    else
      return {};
    rest = rest.substr(plus + 1);
  }
  // GTK reads keys by their key names, so punctuation has to be spelled out: "CmdOrCtrl+=" becomes
  // "<Control>equal". The arrows already have the right names and are listed so that they pass the
  // checks below.
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"=", "equal"}, {"-", "minus"}, {",", "comma"}, {"+", "plus"}, {".", "period"},
      {"Left", "Left"}, {"Right", "Right"}, {"Up", "Up"}, {"Down", "Down"}};
  for (const auto& [key, name] : named)
    if (rest == key) return out + std::string(name);
  // Letters are lowered so that Shift is expressed by its modifier alone. The casts to unsigned
  // char are required, since the <cctype> functions are undefined for negative char values.
  if (rest.size() == 1 && std::isalnum(static_cast<unsigned char>(rest[0])))
    return out + static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
  // The size test comes first so that rest[1] exists. A lone "F" was already taken above as a
  // letter.
  if (rest.size() >= 2 && rest[0] == 'F' && std::isdigit(static_cast<unsigned char>(rest[1])))
    return out + std::string(rest);
  // An empty key ends here too, whether the input was empty or stopped after a modifier, as
  // "Ctrl+" does.
  return {};
}

// Returns nullptr when nothing matches. Link ids cannot be found, as build_row drops them: "@file"
// gives nullptr, "file.create" gives the submenu.
const MenuItem* find_item(const MenuBarModel& bar, std::string_view id) {
  return find_in(bar.menus, id, false);
}

// Compares with the finished label, so the product name must already be filled in. Labels can
// repeat: "About Foo" stands in both the first menu and Help, and the one in the first menu is
// returned. Recent files take part under their names.
const MenuItem* find_labelled(const MenuBarModel& bar, std::string_view label) {
  return find_in(bar.menus, label, true);
}

}  // namespace qv::menu
