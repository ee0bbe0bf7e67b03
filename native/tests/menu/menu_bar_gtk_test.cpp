// The GTK menu bar built from the model. Needs a display: skipped without
// one, and run on Xvfb by the end-to-end tests.
#include "menu/menu_bar.h"

#include "support/bridge_harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace qv::menu {
namespace {

bool have_display() {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

// The item widget carrying `id`, searched through every submenu.
GtkWidget* find_widget(GtkWidget* shell, const std::string& id) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) {
    GtkWidget* item = GTK_WIDGET(c->data);
    const char* item_id = menu_item_id(item);
    if (item_id && id == item_id) {
      found = item;
    } else if (GTK_IS_MENU_ITEM(item)) {
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) found = find_widget(sub, id);
    }
  }
  g_list_free(children);
  return found;
}

GtkWidget* find_label(GtkWidget* shell, const std::string& label) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) {
    GtkWidget* item = GTK_WIDGET(c->data);
    if (!GTK_IS_MENU_ITEM(item) || GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (text && label == text)
      found = item;
    else if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)))
      found = find_label(sub, label);
  }
  g_list_free(children);
  return found;
}

class MenuBarGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    accel = gtk_accel_group_new();
    actions.relay = [this](const std::string& id) { relayed.push_back(id); };
    actions.standard = [this](Standard s) { standards.push_back(s); };
  }
  void TearDown() override {
    if (bar) {
      gtk_widget_destroy(bar);
      g_object_unref(bar);
    }
    if (accel) g_object_unref(accel);
  }
  GtkWidget* build(const MenuInputs& in) {
    auto built = realize_menu_bar(build_menu_model(in, "Quorvane PDF Editor"), accel, &actions);
    EXPECT_TRUE(built) << (built ? "" : built.error());
    bar = built ? *built : nullptr;
    return bar;
  }
  // The items the accelerator would activate.
  unsigned accel_count(const char* accelerator) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator, &key, &mods);
    guint n = 0;
    gtk_accel_group_query(accel, key, mods, &n);
    return n;
  }

  GtkAccelGroup* accel = nullptr;
  GtkWidget* bar = nullptr;
  MenuActions actions;
  std::vector<std::string> relayed;
  std::vector<Standard> standards;
};

TEST_F(MenuBarGtk, WidgetsCarryLabelsStatesAndAccelerators) {
  MenuInputs in;
  in.has_doc = true;
  in.recents = {{"/x/a:b.pdf", "Q&A"}};
  build(in);
  ASSERT_NE(bar, nullptr);

  GtkWidget* save_as = find_widget(bar, "file.save_as");
  ASSERT_NE(save_as, nullptr);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(save_as)), "Save As…");
  EXPECT_TRUE(gtk_widget_get_sensitive(save_as));
  EXPECT_FALSE(gtk_widget_get_sensitive(find_widget(bar, "file.save")));
  EXPECT_EQ(accel_count("<Control><Shift>s"), 1u);
  EXPECT_EQ(accel_count("<Control>equal"), 1u);
  EXPECT_EQ(accel_count("<Control><Alt>Right"), 1u);
  EXPECT_EQ(accel_count("<Control>c"), 1u);  // the standard Copy

  // Ampersands show as written; the id keeps the whole path.
  GtkWidget* recent = find_widget(bar, "file.open_recent:/x/a:b.pdf");
  ASSERT_NE(recent, nullptr);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(recent)), "Q&A");
  EXPECT_NE(find_label(bar, "Enable Commenting & Measuring…"), nullptr);
  EXPECT_NE(find_label(bar, "Quorvane PDF Editor Help"), nullptr);

  GtkWidget* light = find_widget(bar, "view.theme_light");
  GtkWidget* dark = find_widget(bar, "view.theme_dark");
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(light));
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(light)));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(dark)));
}

TEST_F(MenuBarGtk, ActivatingRelaysIdsAndRunsStandardItems) {
  build({});
  ASSERT_NE(bar, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(find_widget(bar, "file.open")));
  // Clicking the checked Dark again relays it and leaves it checked.
  GtkWidget* dark = find_widget(bar, "view.theme_dark");
  gtk_menu_item_activate(GTK_MENU_ITEM(dark));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(dark)));
  GtkWidget* light = find_widget(bar, "view.theme_light");
  gtk_menu_item_activate(GTK_MENU_ITEM(light));
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(light)));
  EXPECT_EQ(relayed, (std::vector<std::string>{"file.open", "view.theme_dark", "view.theme_light"}));

  gtk_menu_item_activate(GTK_MENU_ITEM(find_label(bar, "Paste")));
  gtk_menu_item_activate(GTK_MENU_ITEM(find_label(bar, "Minimize")));
  EXPECT_EQ(standards, (std::vector<Standard>{Standard::Paste, Standard::Minimize}));
}

// A main window of a box holding a web view, not yet shown.
lib::AppWindow main_window() {
  lib::AppWindow main;
  main.label = "main";
  main.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  main.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  main.box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(main.box, GTK_WIDGET(main.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(main.window), GTK_WIDGET(main.box));
  return main;
}

// The whole road in a window: the set-up hook's first bar, a push, and an
// accelerator pressed in the window reaching the page as "menu".
TEST(MenuHostGtk, InstallsRebuildsAndRelays) {
  if (!have_display()) GTEST_SKIP() << "no display";
  lib::AppWindow main = main_window();
  lib::MenuState state;
  test::RecordingSink sink;
  {
    MenuHost host;
    ASSERT_TRUE(host.install(nullptr, main, state, sink));
    GtkWidget* first = host.bar();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(find_widget(first, "file.save_as")));
    GList* children = gtk_container_get_children(GTK_CONTAINER(main.box));
    EXPECT_EQ(children->data, first);  // above the page
    g_list_free(children);

    // Enabled states alone change in the bar in place.
    state.has_doc.set(true);
    ASSERT_TRUE(host.rebuild(state));
    EXPECT_EQ(host.bar(), first);
    EXPECT_TRUE(gtk_widget_get_sensitive(find_widget(first, "file.save_as")));
    // New items: a new bar takes the old one's place.
    state.recents.set({{"/docs/a.pdf", "a"}});
    ASSERT_TRUE(host.rebuild(state));
    GtkWidget* second = host.bar();
    ASSERT_NE(second, first);
    children = gtk_container_get_children(GTK_CONTAINER(main.box));
    EXPECT_EQ(g_list_length(children), 2u);  // the old bar is gone
    EXPECT_EQ(children->data, second);
    g_list_free(children);
    EXPECT_TRUE(gtk_widget_get_sensitive(find_widget(second, "file.save_as")));
    // And back to enabled states alone, in the new bar.
    state.has_doc.set(false);
    ASSERT_TRUE(host.rebuild(state));
    EXPECT_EQ(host.bar(), second);
    EXPECT_FALSE(gtk_widget_get_sensitive(find_widget(second, "file.save_as")));
    state.has_doc.set(true);
    ASSERT_TRUE(host.rebuild(state));
    EXPECT_TRUE(gtk_widget_get_sensitive(find_widget(second, "file.save_as")));

    // Accelerators act only on a window on screen.
    gtk_widget_show_all(GTK_WIDGET(main.window));
    ASSERT_TRUE(test::spin_until([&] { return gtk_widget_get_mapped(second) != 0; }));
    // The accelerator, through the window's accel group.
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(main.window), GDK_KEY_s,
                                          static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    // A disabled item's accelerator does nothing.
    EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(main.window), GDK_KEY_s, GDK_CONTROL_MASK));
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window, "main");
    EXPECT_EQ(events[0].event, "menu");
    EXPECT_EQ(events[0].payload, Json("file.save_as"));

    // The native parts follow the page's theme.
    auto prefers_dark = [] {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return dark == TRUE;
    };
    EXPECT_TRUE(prefers_dark());
    state.theme.set("light");
    ASSERT_TRUE(host.rebuild(state));
    EXPECT_FALSE(prefers_dark());
    state.theme.set("dark");
    ASSERT_TRUE(host.rebuild(state));
    EXPECT_TRUE(prefers_dark());
  }
  gtk_widget_destroy(GTK_WIDGET(main.window));

  // Opening the menu that holds "PDF from Clipboard" asks the clipboard.
  {
    lib::AppWindow win = main_window();
    lib::MenuState fresh;
    test::RecordingSink events;
    MenuHost host;
    ASSERT_TRUE(host.install(nullptr, win, fresh, events));
    GtkWidget* bar = host.bar();
    GtkWidget* item = find_widget(bar, "file.create.clipboard");
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(item));
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "copied in the window", -1);
    // File ▸ Create ▸ PDF from Clipboard: the File menu opens.
    GtkWidget* create = gtk_menu_get_attach_widget(GTK_MENU(gtk_widget_get_parent(item)));
    ASSERT_NE(create, nullptr);
    gtk_widget_show(gtk_widget_get_parent(create));
    ASSERT_TRUE(test::spin_until([&] { return gtk_widget_get_sensitive(item) != FALSE; }));
    ASSERT_TRUE(test::spin_until([&] { return !events.events().empty(); }));
    EXPECT_EQ(events.events().back().event, "clipboard-kind");
    EXPECT_EQ(events.events().back().payload, Json("text"));
    EXPECT_EQ(fresh.clipboard_kind.get(), lib::ClipboardKind::Text);
    // The page's push of the same kind keeps the bar (and an open menu) in place.
    ASSERT_TRUE(host.rebuild(fresh));
    EXPECT_EQ(host.bar(), bar);
    gtk_widget_destroy(GTK_WIDGET(win.window));
  }

  // Without its window the rebuild fails and says so.
  MenuHost orphan;
  EXPECT_EQ(orphan.rebuild(state).error(), "menu set failed: the menu bar is not installed");
}

// A change pushed while the user has a menu open (an undo finishing, the
// document turning unsaved) keeps the menu open: its items follow at once,
// the item chosen next still acts, and the new bar comes once it closes.
TEST(MenuHostGtk, AnOpenMenuStaysOpenThroughAChange) {
  if (!have_display()) GTEST_SKIP() << "no display";
  lib::AppWindow main = main_window();
  lib::MenuState state;
  state.has_doc.set(true);
  test::RecordingSink sink;
  {
    MenuHost host;
    ASSERT_TRUE(host.install(nullptr, main, state, sink));
    gtk_widget_show_all(GTK_WIDGET(main.window));
    GtkWidget* bar = host.bar();
    ASSERT_TRUE(test::spin_until([&] { return gtk_widget_get_mapped(bar) != 0; }));
    GtkWidget* save = find_widget(bar, "file.save");
    GtkWidget* file_menu = gtk_widget_get_parent(save);
    EXPECT_FALSE(gtk_widget_get_sensitive(save));

    // File opened, as F10 and Right open it.
    gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), gtk_menu_get_attach_widget(GTK_MENU(file_menu)));
    ASSERT_TRUE(test::spin_until([&] { return gtk_widget_get_mapped(file_menu) != 0; }));

    state.dirty.set(true);
    state.can_undo.set(true);
    ASSERT_TRUE(host.rebuild(state));
    EXPECT_EQ(host.bar(), bar);
    EXPECT_TRUE(gtk_widget_get_mapped(file_menu));
    EXPECT_TRUE(gtk_widget_get_sensitive(save));
    EXPECT_TRUE(gtk_widget_get_sensitive(find_widget(bar, "edit.undo")));

    // Save, chosen in the open menu, closes it and acts; then the new bar.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(file_menu), save, TRUE);
    std::vector<Json> chosen;  // (the menu's clipboard probe may have spoken too)
    for (const auto& e : sink.events())
      if (e.event == "menu") chosen.push_back(e.payload);
    EXPECT_EQ(chosen, std::vector<Json>{Json("file.save")});
    ASSERT_TRUE(test::spin_until([&] { return host.bar() != bar; }));
    EXPECT_TRUE(gtk_widget_get_sensitive(find_widget(host.bar(), "file.save")));
    // Built from what it shows: the same push again keeps it.
    GtkWidget* rebuilt = host.bar();
    ASSERT_TRUE(host.rebuild(state));
    EXPECT_EQ(host.bar(), rebuilt);
  }
  gtk_widget_destroy(GTK_WIDGET(main.window));
}

}  // namespace
}  // namespace qv::menu
