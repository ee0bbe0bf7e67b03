#include "menu/menu_model.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qv::menu {

namespace {

using Kind = MenuItem::Kind;

[[noreturn]] void unknown_id(std::string_view list, std::string_view function, std::string_view id) {
  std::fprintf(stderr, "internal error: %.*s lists `%.*s`, which %.*s does not know\n",
               static_cast<int>(list.size()), list.data(), static_cast<int>(id.size()), id.data(),
               static_cast<int>(function.size()), function.data());
  std::fflush(stderr);
  std::abort();
}

MenuItem action(std::string id, std::string label, bool enabled, std::string accelerator = {}) {
  MenuItem item;
  item.kind = Kind::Action;
  item.id = std::move(id);
  item.label = std::move(label);
  item.enabled = enabled;
  item.accelerator = std::move(accelerator);
  return item;
}

MenuItem check(std::string id, std::string label, bool checked) {
  MenuItem item;
  item.kind = Kind::Check;
  item.id = std::move(id);
  item.label = std::move(label);
  item.checked = checked;
  return item;
}

MenuItem submenu(std::string id, std::string label, bool enabled, std::vector<MenuItem> children) {
  MenuItem item;
  item.kind = Kind::Submenu;
  item.id = std::move(id);
  item.label = std::move(label);
  item.enabled = enabled;
  item.children = std::move(children);
  return item;
}

MenuItem separator() {
  MenuItem item;
  item.kind = Kind::Separator;
  return item;
}

MenuItem standard(Standard which, std::string label, std::string accelerator = {}) {
  MenuItem item;
  item.kind = Kind::Standard;
  item.standard = which;
  item.label = std::move(label);
  item.accelerator = std::move(accelerator);
  return item;
}

bool is_separator(std::string_view id) { return id == kSeparator; }

MenuItem build_open_recent(const MenuInputs& in) {
  std::vector<MenuItem> children;
  if (in.recents.empty()) {
    children.push_back(action("", "No Recent Documents", false));
  } else {
    for (const auto& entry : in.recents)
      children.push_back(action("file.open_recent:" + entry.path, entry.name, true));
  }
  children.push_back(separator());
  children.push_back(action("file.open_recent_clear", "Clear Menu", !in.recents.empty()));
  return submenu("file.open_recent", "Open Recent", true, std::move(children));
}

std::string_view create_item_accelerator(std::string_view id) {
  if (id == "file.create.from_file") return "CmdOrCtrl+N";
  if (id == "file.create.web_page") return "CmdOrCtrl+Shift+O";
  return {};
}

bool create_item_enabled(std::string_view id, const MenuInputs& in) {
  if (id == "file.create.form") return false;
  if (id == "file.create.clipboard") return in.clipboard_kind != ClipboardKind::None;
  return true;
}

MenuItem build_create(const MenuInputs& in) {
  std::vector<MenuItem> children;
  for (std::string_view id : create_menu_ids()) {
    if (is_separator(id)) {
      children.push_back(separator());
      continue;
    }
    children.push_back(action(std::string(id), std::string(create_item_label(id)),
                              create_item_enabled(id, in), std::string(create_item_accelerator(id))));
  }
  return submenu("file.create", "Create", true, std::move(children));
}

// Items of one of the fixed tables: {id suffix or "---", label}.
struct Entry {
  std::string_view suffix;
  std::string_view label;
};

std::vector<MenuItem> entries(std::string_view prefix, std::initializer_list<Entry> list, bool enabled) {
  std::vector<MenuItem> out;
  for (const auto& e : list) {
    if (is_separator(e.suffix))
      out.push_back(separator());
    else
      out.push_back(action(std::string(prefix) + std::string(e.suffix), std::string(e.label), enabled));
  }
  return out;
}

std::string with_product(std::string_view before, std::string_view product, std::string_view after) {
  return std::string(before) + std::string(product) + std::string(after);
}

MenuItem application_menu(std::string_view product) {
  return submenu("", std::string(product), true,
                 {standard(Standard::About, with_product("About ", product, "")), separator(),
                  action("app.settings", "Settings…", false, "CmdOrCtrl+,"), separator(),
                  action("app.quit", with_product("Quit ", product, ""), true, "CmdOrCtrl+Q")});
}

MenuItem file_menu(const MenuInputs& in) {
  std::vector<MenuItem> children;
  for (std::string_view id : file_menu_ids())
    children.push_back(is_separator(id) ? separator() : build_file_item(id, in));
  return submenu("", "File", true, std::move(children));
}

MenuItem edit_menu(const MenuInputs& in) {
  std::vector<MenuItem> children = {
      action("edit.undo", "Undo", in.can_undo, "CmdOrCtrl+Z"),
      action("edit.redo", "Redo", in.can_redo, "CmdOrCtrl+Shift+Z"),
      separator(),
      standard(Standard::Cut, "Cut", "CmdOrCtrl+X"),
      standard(Standard::Copy, "Copy", "CmdOrCtrl+C"),
      standard(Standard::Paste, "Paste", "CmdOrCtrl+V"),
      action("edit.select_all", "Select All", true, "CmdOrCtrl+A"),
      separator(),
      action("edit.find", "Find…", true, "CmdOrCtrl+F"),
      separator(),
  };
  for (std::string_view id : edit_page_menu_ids()) children.push_back(build_edit_page_item(id, in.has_doc));
  return submenu("", "Edit", true, std::move(children));
}

MenuItem view_menu(const MenuInputs& in) {
  const bool d = in.has_doc;
  const bool light = in.theme == "light";
  return submenu(
      "", "View", true,
      {action("view.zoom_in", "Zoom In", d, "CmdOrCtrl+="),
       action("view.zoom_out", "Zoom Out", d, "CmdOrCtrl+-"),
       action("view.zoom_actual", "Actual Size", d, "CmdOrCtrl+0"), separator(),
       action("view.next_page", "Next Page", d, "CmdOrCtrl+Alt+Right"),
       action("view.prev_page", "Previous Page", d, "CmdOrCtrl+Alt+Left"), separator(),
       action("view.toggle_thumbnails", "Show/Hide Thumbnails", true), separator(),
       submenu("", "Display Theme", true,
               {check("view.theme_light", "Light", light), check("view.theme_dark", "Dark", !light)}),
       separator(), standard(Standard::FullScreen, "Enter Full Screen", "F11")});
}

MenuItem window_menu() {
  return submenu("", "Window", true,
                 {standard(Standard::Minimize, "Minimize"), standard(Standard::Zoom, "Zoom"),
                  separator(), standard(Standard::BringAllToFront, "Bring All to Front")});
}

MenuItem help_menu(std::string_view product) {
  return submenu("", "Help", true,
                 {action("help.support", with_product("", product, " Help"), true),
                  action("help.site", "Visit Quorvane", true), separator(),
                  action("help.check_updates", "Check for Updates…", true), separator(),
                  standard(Standard::About, with_product("About ", product, ""))});
}

const MenuItem* find_in(const std::vector<MenuItem>& items, std::string_view value, bool by_label) {
  for (const auto& item : items) {
    if ((by_label ? item.label : item.id) == value && (by_label || !value.empty())) return &item;
    if (const MenuItem* found = find_in(item.children, value, by_label)) return found;
  }
  return nullptr;
}

}  // namespace

const std::vector<std::string_view>& file_menu_ids() {
  static const std::vector<std::string_view> ids = {
      "file.open",          "file.open_recent",
      kSeparator,           "file.create",
      kSeparator,           "file.save",
      "file.save_as",       "file.save_as_other",
      "file.compress_pdf",  "file.export_pdf",
      kSeparator,           "file.protect",
      "file.request_esignatures", kSeparator,
      "file.properties",    "file.revert",
      kSeparator,           "file.print",
      "file.share",         kSeparator,
      "file.close"};
  return ids;
}

bool file_item_enabled(std::string_view id, const MenuInputs& in) {
  if (id == "file.save") return in.has_doc && in.dirty;
  if (id == "file.share") return in.has_doc && in.has_path;
  if (id == "file.revert") return in.can_revert;
  if (id == "file.save_as" || id == "file.compress_pdf" || id == "file.protect" ||
      id == "file.request_esignatures" || id == "file.properties" || id == "file.print" ||
      id == "file.close")
    return in.has_doc;
  unknown_id("file_menu_ids", "file_item_enabled", id);
}

MenuItem build_file_item(std::string_view id, const MenuInputs& in) {
  if (id == "file.open") return action("file.open", "Open…", true, "CmdOrCtrl+O");
  if (id == "file.open_recent") return build_open_recent(in);
  if (id == "file.create") return build_create(in);
  if (id == "file.save_as_other") return build_save_as_other(in.has_doc);
  if (id == "file.export_pdf") return build_export_pdf(in.has_doc);
  struct Plain {
    std::string_view id, label, accelerator;
  };
  static const Plain plain[] = {
      {"file.save", "Save", "CmdOrCtrl+S"},
      {"file.save_as", "Save As…", "CmdOrCtrl+Shift+S"},
      {"file.compress_pdf", "Compress a PDF", ""},
      {"file.protect", "Protect Using Password…", ""},
      {"file.request_esignatures", "Request e-signatures…", ""},
      {"file.properties", "Document Properties…", "CmdOrCtrl+D"},
      {"file.revert", "Revert", ""},
      {"file.print", "Print…", "CmdOrCtrl+P"},
      {"file.share", "Share File", ""},
      {"file.close", "Close File", "CmdOrCtrl+W"},
  };
  for (const auto& p : plain)
    if (p.id == id)
      return action(std::string(id), std::string(p.label), file_item_enabled(id, in),
                    std::string(p.accelerator));
  unknown_id("file_menu_ids", "build_file_item", id);
}

const std::vector<std::string_view>& create_menu_ids() {
  static const std::vector<std::string_view> ids = {
      "file.create.from_file",   "file.create.screen_capture", "file.create.window_capture",
      "file.create.selection_capture", "file.create.scanner", "file.create.web_page",
      "file.create.clipboard",   kSeparator,                   "file.combine",
      "file.create.space",       "file.create.multiple",       kSeparator,
      "file.create.form",        "file.create.portfolio",      kSeparator,
      "file.create_blank"};
  return ids;
}

std::string_view create_item_label(std::string_view id) {
  static const std::pair<std::string_view, std::string_view> labels[] = {
      {"file.create.from_file", "PDF from File…"},
      {"file.create.screen_capture", "PDF from Screen Capture"},
      {"file.create.window_capture", "PDF from Window Capture"},
      {"file.create.selection_capture", "PDF from Selection Capture"},
      {"file.create.scanner", "PDF from Scanner"},
      {"file.create.web_page", "PDF from Web Page…"},
      {"file.create.clipboard", "PDF from Clipboard"},
      {"file.combine", "Combine Files into A Single PDF…"},
      {"file.create.space", "My Documents (Quorvane)"},
      {"file.create.multiple", "Create Multiple PDF Files…"},
      {"file.create.form", "Create Form…"},
      {"file.create.portfolio", "PDF Portfolio…"},
      {"file.create_blank", "Blank Page"},
  };
  for (const auto& [known, label] : labels)
    if (known == id) return label;
  unknown_id("create_menu_ids", "create_item_label", id);
}

MenuItem build_save_as_other(bool has_doc) {
  const std::string p = "file.save_as_other.";
  std::vector<MenuItem> children =
      entries(p, {{"reduced", "Reduced Size PDF…"}, {"stowbox", "Save to Stowbox…"}, {kSeparator, ""},
                  {"certified", "Certified PDF…"}},
              has_doc);
  children.push_back(submenu(
      p + "reader_extended", "Reader Extended PDF", has_doc,
      entries(p, {{"reader_extended.commenting", "Enable Commenting & Measuring…"},
                  {"reader_extended.more_tools", "Enable More Tools (includes form fill-in & save)…"}},
              has_doc)));
  for (auto& item : entries(p, {{"optimized", "Optimized PDF…"}, {kSeparator, ""},
                                {"pdf_a", "Archivable PDF (PDF/A)"}, {"pdf_x", "Press-Ready PDF (PDF/X)"},
                                {"pdf_e", "PDF/E"}},
                            has_doc))
    children.push_back(std::move(item));
  return submenu("file.save_as_other", "Save as Other", has_doc, std::move(children));
}

MenuItem build_export_pdf(bool has_doc) {
  const std::string p = "file.export.";
  std::vector<MenuItem> children;
  children.push_back(submenu(p + "word", "Microsoft Word", has_doc,
                             entries(p, {{"docx", "Word Document"}, {"doc", "Word 97-2003 Document"}}, has_doc)));
  children.push_back(submenu(
      p + "excel", "Microsoft Excel", has_doc,
      entries(p, {{"xlsx", "Excel Workbook"}, {"xml2003", "XML Spreadsheet 2003"}}, has_doc)));
  children.push_back(action(p + "pptx", "Microsoft PowerPoint", has_doc));
  children.push_back(submenu(p + "image", "Image", has_doc,
                             entries(p, {{"png", "PNG"}, {"jpeg", "JPEG"}, {"tiff", "TIFF"}}, has_doc)));
  for (auto& item : entries(p,
                            {{kSeparator, ""}, {"html", "HTML Web Page"}, {kSeparator, ""},
                             {"rtf", "Rich Text Format"}, {kSeparator, ""}, {"eps", "Encapsulated PostScript"},
                             {"ps", "PostScript"}, {kSeparator, ""}, {"txt_accessible", "Text (Accessible)"},
                             {"txt", "Text (Plain)"}, {kSeparator, ""}, {"xml10", "XML 1.0"}},
                            has_doc))
    children.push_back(std::move(item));
  return submenu("file.export_pdf", "Export a PDF", has_doc, std::move(children));
}

const std::vector<std::string_view>& edit_page_menu_ids() {
  static const std::vector<std::string_view> ids = {
      "edit.add_text",     "edit.add_image",     "edit.whiteout",      "edit.delete_pages",
      "edit.rotate_pages", "edit.organize_pages", "edit.insert_pages", "edit.extract_pages",
      "edit.replace_pages", "edit.crop_pages",   "edit.page_labels",   "edit.prepare_form",
      "edit.redact"};
  return ids;
}

std::string_view edit_page_item_label(std::string_view id) {
  static const std::pair<std::string_view, std::string_view> labels[] = {
      {"edit.add_text", "Add Text"},           {"edit.add_image", "Add Image…"},
      {"edit.whiteout", "Whiteout"},           {"edit.delete_pages", "Delete Pages"},
      {"edit.rotate_pages", "Rotate Pages"},   {"edit.organize_pages", "Organize Pages…"},
      {"edit.insert_pages", "Insert Pages…"},  {"edit.extract_pages", "Extract Pages…"},
      {"edit.replace_pages", "Replace Pages…"}, {"edit.crop_pages", "Crop Pages…"},
      {"edit.page_labels", "Page Labels…"},    {"edit.prepare_form", "Prepare Form"},
      {"edit.redact", "Redact"},
  };
  for (const auto& [known, label] : labels)
    if (known == id) return label;
  unknown_id("edit_page_menu_ids", "edit_page_item_label", id);
}

MenuItem build_edit_page_item(std::string_view id, bool has_doc) {
  std::string_view accelerator;
  bool enabled = has_doc;
  if (id == "edit.delete_pages")
    accelerator = "CmdOrCtrl+Shift+D";
  else if (id == "edit.rotate_pages")
    accelerator = "CmdOrCtrl+Shift+R";
  else if (id == "edit.prepare_form" || id == "edit.redact")
    enabled = false;
  else if (id != "edit.add_text" && id != "edit.add_image" && id != "edit.whiteout" &&
           id != "edit.organize_pages" && id != "edit.insert_pages" && id != "edit.extract_pages" &&
           id != "edit.replace_pages" && id != "edit.crop_pages" && id != "edit.page_labels")
    unknown_id("edit_page_menu_ids", "build_edit_page_item", id);
  return action(std::string(id), std::string(edit_page_item_label(id)), enabled, std::string(accelerator));
}

MenuBarModel build_menu_model(const MenuInputs& in, std::string_view product_name) {
  MenuBarModel bar;
  bar.menus.push_back(application_menu(product_name));
  bar.menus.push_back(file_menu(in));
  bar.menus.push_back(edit_menu(in));
  bar.menus.push_back(view_menu(in));
  bar.menus.push_back(window_menu());
  bar.menus.push_back(help_menu(product_name));
  return bar;
}

std::string gtk_accelerator(std::string_view accelerator) {
  std::string out;
  std::string_view rest = accelerator;
  for (;;) {
    const auto plus = rest.find('+', 1);  // "CmdOrCtrl++" would name the key "+"
    if (plus == std::string_view::npos) break;
    const std::string_view part = rest.substr(0, plus);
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
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"=", "equal"}, {"-", "minus"}, {",", "comma"}, {"+", "plus"}, {".", "period"},
      {"Left", "Left"}, {"Right", "Right"}, {"Up", "Up"}, {"Down", "Down"}};
  for (const auto& [key, name] : named)
    if (rest == key) return out + std::string(name);
  if (rest.size() == 1 && std::isalnum(static_cast<unsigned char>(rest[0])))
    return out + static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
  if (rest.size() >= 2 && rest[0] == 'F' && std::isdigit(static_cast<unsigned char>(rest[1])))
    return out + std::string(rest);
  return {};
}

const MenuItem* find_item(const MenuBarModel& bar, std::string_view id) {
  return find_in(bar.menus, id, false);
}

const MenuItem* find_labelled(const MenuBarModel& bar, std::string_view label) {
  return find_in(bar.menus, label, true);
}

}  // namespace qv::menu
