/*
 * Checks the menu bar as plain data, without opening a display. Each test builds a model from a
 * set of inputs and a product name, then finds entries by id, by label or by walking the tree, and
 * compares their order, ids, accelerators, checks and enabled states. The last tests look at two
 * parts on their own: the translation of accelerators to GTK's notation, and the table of rows
 * with their parents. The helpers hand out pointers and references into the model, so a model has
 * to outlive what was looked up in it.
 */
#include "menu/menu_model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qv::menu {
namespace {

constexpr const char* kProduct = "Quorvane PDF Editor";

// Every entry of the bar, depth first.
void walk(const std::vector<MenuItem>& items, std::vector<const MenuItem*>& out) {
  for (const auto& item : items) {
    // The parent goes in before its children. The pointers lead into the model's own vectors and
    // hold only while it lives unchanged.
    out.push_back(&item);
    walk(item.children, out);
  }
}

std::vector<const MenuItem*> all_items(const MenuBarModel& bar) {
  std::vector<const MenuItem*> out;
  walk(bar.menus, out);
  return out;
}

const MenuItem& item(const MenuBarModel& bar, const std::string& id) {
  // An unknown id is recorded as a failure with its name, and the test goes on with an empty
  // stand-by entry. That entry is static because a reference to it is returned.
  const MenuItem* found = find_item(bar, id);
  EXPECT_NE(found, nullptr) << id;
  static const MenuItem missing;
  return found ? *found : missing;
}

std::vector<std::string> labels(const MenuItem& menu) {
  std::vector<std::string> out;
  // Direct children only: a submenu adds its title here, and its own entries are compared through
  // a separate call. Separators are written as "---" so that their places are compared as well.
  for (const auto& child : menu.children)
    out.push_back(child.kind == MenuItem::Kind::Separator ? "---" : child.label);
  return out;
}

TEST(MenuModel, MenusInOrderWithTheirEntries) {
  const MenuBarModel bar = build_menu_model({}, kProduct);
  // ASSERT, because the lines below index menus 0 to 5.
  ASSERT_EQ(bar.menus.size(), 6u);
  std::vector<std::string> titles;
  for (const auto& m : bar.menus) titles.push_back(m.label);
  EXPECT_EQ(titles, (std::vector<std::string>{kProduct, "File", "Edit", "View", "Window", "Help"}));

  // The product name given to the builder shows up in the first menu's title and inside the About,
  // Quit and Help labels.
  EXPECT_EQ(labels(bar.menus[0]),
            (std::vector<std::string>{"About Quorvane PDF Editor", "---", "Settings…", "---",
                                      "Quit Quorvane PDF Editor"}));
  EXPECT_EQ(labels(bar.menus[1]),
            (std::vector<std::string>{"Open…", "Open Recent", "---", "Create", "---", "Save", "Save As…",
                                      "Save as Other", "Compress a PDF", "Export a PDF", "---",
                                      "Protect Using Password…", "Request e-signatures…", "---",
                                      "Document Properties…", "Revert", "---", "Print…", "Share File", "---",
                                      "Close File"}));
  EXPECT_EQ(labels(bar.menus[2]),
            (std::vector<std::string>{"Undo", "Redo", "---", "Cut", "Copy", "Paste", "Select All", "---", "Find…",
                                      "---", "Add Text", "Add Image…", "Whiteout", "Delete Pages", "Rotate Pages",
                                      "Organize Pages…", "Insert Pages…", "Extract Pages…", "Replace Pages…",
                                      "Crop Pages…", "Page Labels…", "Prepare Form", "Redact"}));
  EXPECT_EQ(labels(bar.menus[3]),
            (std::vector<std::string>{"Zoom In", "Zoom Out", "Actual Size", "---", "Next Page", "Previous Page",
                                      "---", "Show/Hide Thumbnails", "---", "Display Theme", "---",
                                      "Enter Full Screen"}));
  EXPECT_EQ(labels(bar.menus[4]), (std::vector<std::string>{"Minimize", "Zoom", "---", "Bring All to Front"}));
  EXPECT_EQ(labels(bar.menus[5]),
            (std::vector<std::string>{"Quorvane PDF Editor Help", "Visit Quorvane", "---", "Check for Updates…",
                                      "---", "About Quorvane PDF Editor"}));

  // Submenus are fetched by id, which works at any depth: "file.save_as_other.reader_extended"
  // sits two levels below File.
  EXPECT_EQ(labels(item(bar, "file.create")),
            (std::vector<std::string>{"PDF from File…", "PDF from Screen Capture", "PDF from Window Capture",
                                      "PDF from Selection Capture", "PDF from Scanner", "PDF from Web Page…",
                                      "PDF from Clipboard", "---", "Combine Files into A Single PDF…",
                                      "My Documents (Quorvane)", "Create Multiple PDF Files…", "---",
                                      "Create Form…", "PDF Portfolio…", "---", "Blank Page"}));
  EXPECT_EQ(labels(item(bar, "file.save_as_other")),
            (std::vector<std::string>{"Reduced Size PDF…", "Save to Stowbox…", "---", "Certified PDF…",
                                      "Reader Extended PDF", "Optimized PDF…", "---", "Archivable PDF (PDF/A)",
                                      "Press-Ready PDF (PDF/X)", "PDF/E"}));
  EXPECT_EQ(labels(item(bar, "file.save_as_other.reader_extended")),
            (std::vector<std::string>{"Enable Commenting & Measuring…",
                                      "Enable More Tools (includes form fill-in & save)…"}));
  EXPECT_EQ(labels(item(bar, "file.export_pdf")),
            (std::vector<std::string>{"Microsoft Word", "Microsoft Excel", "Microsoft PowerPoint", "Image", "---",
                                      "HTML Web Page", "---", "Rich Text Format", "---", "Encapsulated PostScript",
                                      "PostScript", "---", "Text (Accessible)", "Text (Plain)", "---", "XML 1.0"}));
}

TEST(MenuModel, IdsAndAccelerators) {
  const MenuBarModel bar = build_menu_model({}, kProduct);
  // Kept in the model's neutral notation; the change to GTK's form is checked separately.
  const std::vector<std::pair<std::string, std::string>> accelerators = {
      {"app.settings", "CmdOrCtrl+,"},       {"app.quit", "CmdOrCtrl+Q"},
      {"file.open", "CmdOrCtrl+O"},          {"file.save", "CmdOrCtrl+S"},
      {"file.save_as", "CmdOrCtrl+Shift+S"}, {"file.properties", "CmdOrCtrl+D"},
      {"file.print", "CmdOrCtrl+P"},         {"file.close", "CmdOrCtrl+W"},
      {"file.create.from_file", "CmdOrCtrl+N"}, {"file.create.web_page", "CmdOrCtrl+Shift+O"},
      {"edit.undo", "CmdOrCtrl+Z"},          {"edit.redo", "CmdOrCtrl+Shift+Z"},
      {"edit.select_all", "CmdOrCtrl+A"},    {"edit.find", "CmdOrCtrl+F"},
      {"edit.delete_pages", "CmdOrCtrl+Shift+D"}, {"edit.rotate_pages", "CmdOrCtrl+Shift+R"},
      {"view.zoom_in", "CmdOrCtrl+="},       {"view.zoom_out", "CmdOrCtrl+-"},
      {"view.zoom_actual", "CmdOrCtrl+0"},   {"view.next_page", "CmdOrCtrl+Alt+Right"},
      {"view.prev_page", "CmdOrCtrl+Alt+Left"}};
  for (const auto& [id, accel] : accelerators) EXPECT_EQ(item(bar, id).accelerator, accel) << id;

  // The families built at run time, and no id twice.
  std::set<std::string> seen;
  for (const MenuItem* i : all_items(bar)) {
    // Entries may go without an id, as the "No Recent Documents" line does, and these can't count
    // as duplicates of each other.
    if (i->id.empty()) continue;
    // `insert` reports false in `second` when the id was already there, so the same set finds
    // repeats here and serves the lookups below.
    EXPECT_TRUE(seen.insert(i->id).second) << "twice: " << i->id;
  }
  for (const char* id : {"file.save_as_other.reduced", "file.save_as_other.pdf_e",
                         "file.save_as_other.reader_extended.more_tools", "file.export.word", "file.export.docx",
                         "file.export.xml2003", "file.export.tiff", "file.export.txt_accessible",
                         "file.export.xml10", "view.theme_light", "view.theme_dark", "help.support", "help.site",
                         "help.check_updates", "file.create_blank", "file.combine"})
    EXPECT_TRUE(seen.count(id)) << id;
  // Only accelerated items with an accelerator GTK can read.
  for (const MenuItem* i : all_items(bar))
    if (!i->accelerator.empty()) {
      // An empty result is how the translation says it can't read an accelerator, so a typing slip
      // in the table would show up here.
      EXPECT_FALSE(gtk_accelerator(i->accelerator).empty()) << i->accelerator;
    }
}

TEST(MenuModel, StartStateEnablesOnlyTheAlwaysItems) {
  MenuInputs in;  // every flag false, clipboard none, no recents
  const MenuBarModel bar = build_menu_model(in, kProduct);
  // The list works both ways: an id in it must be enabled and an id not in it must be disabled. A
  // new entry that acts without a document therefore has to be added here.
  const std::set<std::string> enabled_ids = {
      "app.quit", "file.open", "file.open_recent", "file.create", "edit.select_all", "edit.find", "view.toggle_thumbnails",
      "view.theme_light", "view.theme_dark", "help.support", "help.site", "help.check_updates",
      // Creating a new document needs none open.
      "file.create.from_file", "file.create.screen_capture", "file.create.window_capture",
      "file.create.selection_capture", "file.create.web_page", "file.combine", "file.create.multiple",
      "file.create.portfolio", "file.create.scanner", "file.create_blank",
      // My Documents shows the Home tab.
      "file.create.space"};
  for (const MenuItem* i : all_items(bar)) {
    // Entries without an id can't be looked up in the set, so the standard items and the theme
    // submenu get checks of their own below.
    if (i->id.empty() || i->kind == MenuItem::Kind::Separator) continue;
    EXPECT_EQ(i->enabled, enabled_ids.count(i->id) == 1) << i->id;
  }
  // Standard items, the theme submenu and the menus themselves act always.
  for (const MenuItem* i : all_items(bar))
    if (i->kind == MenuItem::Kind::Standard) {
      EXPECT_TRUE(i->enabled) << i->label;
    }
  EXPECT_TRUE(find_labelled(bar, "Display Theme")->enabled);
}

TEST(MenuModel, EnabledRulesFollowTheInputs) {
  struct Case {
    const char* what;
    MenuInputs in;
    // Only the ids that matter to the case are listed; the others aren't compared.
    std::vector<std::pair<std::string, bool>> expect;
  };
  MenuInputs doc;
  doc.has_doc = true;
  // The inputs grow by copying: `saved` is a document with a path, and `everything` starts from
  // `saved`. The ones declared without a copy have no document, so they show which rules depend on
  // their single flag alone.
  MenuInputs dirty_untitled = doc;
  dirty_untitled.dirty = true;
  MenuInputs saved = doc;
  saved.has_path = true;
  MenuInputs revert_only;
  revert_only.can_revert = true;
  MenuInputs undo;
  undo.can_undo = true;
  MenuInputs redo;
  redo.can_redo = true;
  MenuInputs everything = saved;
  everything.dirty = everything.can_undo = everything.can_redo = everything.can_revert = true;
  everything.clipboard_kind = ClipboardKind::Text;
  MenuInputs image_copied;
  image_copied.clipboard_kind = ClipboardKind::Image;

  // Save follows the unsaved changes and not the path: it is off for a plain document, on for a
  // dirty one without a path, and off again for one saved on disk. Share File needs the path, so
  // it is off in the second of these and on in the third. Revert, Undo and Redo each follow their
  // own flag, even with no document open. PDF from Clipboard accepts an image as well as text.
  const std::vector<Case> cases = {
      {"no document", MenuInputs{},
       {{"file.properties", false}, {"file.save_as_other.stowbox", false}, {"file.share", false}, {"file.save_as", false}, {"file.save_as_other", false},
        {"file.save_as_other.reader_extended.commenting", false}, {"file.save_as_other.certified", false},
        {"file.export_pdf", false}, {"file.export.docx", false}, {"file.save_as_other.reduced", false},
        {"file.request_esignatures", false}, {"file.create.space", true}}},
      {"a document", doc,
       {{"file.save", false}, {"file.save_as", true}, {"file.create_blank", true}, {"file.close", true},
        {"file.revert", false}, {"edit.page_labels", true}, {"edit.delete_pages", true}, {"view.zoom_in", true},
        {"view.prev_page", true}, {"edit.undo", false}, {"file.protect", true}, {"file.print", true},
        {"file.properties", true}, {"file.save_as_other.reader_extended.more_tools", true},
        {"edit.add_text", true}, {"edit.add_image", true}, {"edit.whiteout", true},
        {"file.save_as_other.certified", true}, {"file.compress_pdf", true},
        {"file.save_as_other.reduced", true}, {"file.save_as_other.optimized", true}, {"file.save_as_other.pdf_a", true},
        {"file.save_as_other.pdf_e", true}, {"file.save_as_other.stowbox", true}, {"file.export_pdf", true},
        {"file.export.image", true}, {"file.export.png", true}, {"file.export.docx", true}, {"file.export.xml10", true},
        {"file.request_esignatures", true}, {"file.create.space", true}}},
      {"dirty without a path", dirty_untitled, {{"file.save", true}, {"file.share", false}, {"file.revert", false}}},
      {"saved on disk", saved, {{"file.save", false}, {"file.revert", false}, {"file.share", true}}},
      {"revert alone", revert_only, {{"file.revert", true}, {"file.save_as", false}, {"file.protect", false}, {"file.print", false}, {"file.compress_pdf", false},
                                      {"file.request_esignatures", false}}},
      {"undo alone", undo, {{"edit.undo", true}, {"edit.redo", false}}},
      {"redo alone", redo, {{"edit.undo", false}, {"edit.redo", true}}},
      {"an image copied", image_copied, {{"file.create.clipboard", true}, {"file.create_blank", true}, {"file.save", false}}},
      {"text copied", everything, {{"file.create.clipboard", true}}},
      // Features not built yet stay greyed whatever the context.
      {"not built", everything,
       {{"app.settings", false}, {"file.create.form", false}, {"edit.prepare_form", false},
        {"edit.redact", false},
        {"file.save", true}, {"file.revert", true}}},
  };
  for (const auto& c : cases) {
    // A fresh model for each case, so no state carries over from the one before.
    const MenuBarModel bar = build_menu_model(c.in, kProduct);
    for (const auto& [id, enabled] : c.expect) EXPECT_EQ(item(bar, id).enabled, enabled) << c.what << ": " << id;
  }
}

TEST(MenuModel, OpenRecentEntries) {
  MenuInputs none;
  // The model is kept in a variable because `item` returns a reference into it; a temporary would
  // be gone by the next line.
  const MenuBarModel start = build_menu_model(none, kProduct);
  const MenuItem& empty = item(start, "file.open_recent");
  // The placeholder, a separator and Clear Menu. The placeholder has no id, so choosing it could
  // name no file, and there is nothing to clear yet.
  ASSERT_EQ(empty.children.size(), 3u);
  EXPECT_EQ(empty.children[0].label, "No Recent Documents");
  EXPECT_TRUE(empty.children[0].id.empty());
  EXPECT_FALSE(empty.children[0].enabled);
  EXPECT_EQ(empty.children[1].kind, MenuItem::Kind::Separator);
  EXPECT_EQ(empty.children[2].id, "file.open_recent_clear");
  EXPECT_EQ(empty.children[2].label, "Clear Menu");
  EXPECT_FALSE(empty.children[2].enabled);

  MenuInputs in;
  // The first path has a colon of its own, and the id is "file.open_recent:" followed by the path
  // unchanged. Code that takes the path back out must cut at the first colon only: cutting at the
  // last would leave "b.pdf".
  in.recents = {{"/x/a:b.pdf", "Q&A"}, {"/y/Report.pdf", "Report"}};
  const MenuBarModel bar = build_menu_model(in, kProduct);
  const MenuItem& recent = item(bar, "file.open_recent");
  // Two recents, the separator and Clear Menu make 4.
  ASSERT_EQ(recent.children.size(), 4u);
  EXPECT_EQ(recent.children[0].id, "file.open_recent:/x/a:b.pdf");
  EXPECT_EQ(recent.children[0].label, "Q&A");
  EXPECT_TRUE(recent.children[0].enabled);
  EXPECT_TRUE(recent.children[0].accelerator.empty());
  EXPECT_EQ(recent.children[1].id, "file.open_recent:/y/Report.pdf");
  EXPECT_EQ(recent.children[2].kind, MenuItem::Kind::Separator);
  // With something to clear, the last entry is enabled.
  EXPECT_TRUE(recent.children[3].enabled);
  // The placeholder gives way to the real entries instead of standing beside them.
  EXPECT_EQ(find_labelled(bar, "No Recent Documents"), nullptr);
}

TEST(MenuModel, ThemeChecksLightOnlyForLight) {
  // The comparison is exact and minds the case: "Light", an empty name and "x" all check Dark.
  // Whatever the theme is called, one of the two is checked and the other isn't.
  for (const char* theme : {"light", "dark", "", "x", "Light"}) {
    MenuInputs in;
    in.theme = theme;
    const MenuBarModel bar = build_menu_model(in, kProduct);
    const bool light = std::string(theme) == "light";
    EXPECT_EQ(item(bar, "view.theme_light").checked, light) << theme;
    EXPECT_EQ(item(bar, "view.theme_dark").checked, !light) << theme;
    EXPECT_EQ(item(bar, "view.theme_light").kind, MenuItem::Kind::Check);
  }
}

TEST(MenuModel, GtkAcceleratorNotation) {
  // Letters become lower case, because Shift is written as a modifier of its own:
  // "CmdOrCtrl+Shift+S" gives "<Control><Shift>s". Signs become key names, such as "equal" for
  // "=". In "CmdOrCtrl++" the first plus separates and the second is the key, so a plain split at
  // every plus would lose it. A modifier or key that the translation doesn't know, here Hyper and
  // Escape, gives an empty string and not a shortened accelerator.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CmdOrCtrl+Shift+S", "<Control><Shift>s"}, {"CmdOrCtrl+Alt+Right", "<Control><Alt>Right"},
      {"CmdOrCtrl+=", "<Control>equal"},         {"CmdOrCtrl+-", "<Control>minus"},
      {"CmdOrCtrl+,", "<Control>comma"},         {"CmdOrCtrl+0", "<Control>0"},
      {"F11", "F11"},                             {"CmdOrCtrl++", "<Control>plus"},
      {"Hyper+S", ""},                            {"CmdOrCtrl+Escape", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(gtk_accelerator(in), out) << in;
}

TEST(MenuModel, TableRowsSitUnderEarlierMenus) {
  // Starts with the empty name, which is the parent of the top-level menus.
  std::set<std::string_view> menus = {""};
  std::set<std::string_view> ids;
  for (const MenuRow& row : menu_table()) {
    // A parent counts only if its row came earlier, so a single pass down the table can build the
    // tree. A row placed above its own menu fails here.
    EXPECT_TRUE(menus.count(row.parent)) << row.id << " under " << row.parent;
    if (!row.id.empty()) EXPECT_TRUE(ids.insert(row.id).second) << "twice: " << row.id;
    // These are the kinds that may hold other rows, so naming an ordinary item as a parent fails
    // as well.
    if (row.kind == Row::Menu || row.kind == Row::Submenu || row.kind == Row::Recents) menus.insert(row.id);
    // Holds in both directions: a Menu row has no parent, and a row without a parent is a Menu.
    EXPECT_EQ(row.kind == Row::Menu, row.parent.empty()) << row.id;
  }
}

}  // namespace
}  // namespace qv::menu
