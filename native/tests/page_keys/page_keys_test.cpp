// Keys pressed on a real web view with the page's key routing installed:
// keys reach the page first, those it leaves go to the page's commands or
// the window's accelerators, and neither a key nor the order of keys is lost
// on the way.
// Run on a private Xvfb display.
#include "lib/bridge/events.h"
#include "lib/host/page_input.h"
#include "lib/host/windows.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::lib {
namespace {

class NoEvents : public EventSink {
 public:
  void emit(std::string_view, std::string_view, Json) override {}
};

constexpr gint64 kGuardSeconds = 60;

// Runs the main loop until `done`, with a guard against a hang only.
bool spin_until(const std::function<bool()>& done) {
  const gint64 end = g_get_monotonic_time() + kGuardSeconds * G_USEC_PER_SEC;
  const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (ok && !done()) {
    ok = g_get_monotonic_time() < end;
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

class PageKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler(ucm, "keys"));
    g_signal_connect(ucm, "script-message-received::keys", G_CALLBACK(+[](WebKitUserContentManager*,
                                                                         WebKitJavascriptResult* r, gpointer self) {
                       gchar* key = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                       static_cast<PageKeys*>(self)->page.emplace_back(key);
                       g_free(key);
                     }),
                     this);
    w.label = "main";
    w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    gtk_window_set_default_size(w.window, 400, 300);
    // A menu bar above the page: File with Open and Save.
    w.box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    bar = gtk_menu_bar_new();
    GtkWidget* file = gtk_menu_item_new_with_label("File");
    file_menu = gtk_menu_new();
    for (const char* name : {"Open", "Save"}) {
      GtkWidget* item = gtk_menu_item_new_with_label(name);
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer self) {
                         static_cast<PageKeys*>(self)->taken.push_back(std::string("menu:") + gtk_menu_item_get_label(i));
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(file_menu), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(file), file_menu);
    // As the program's menus do: the menu-bar key handed back late is not theirs.
    for (GtkWidget* shell : {bar, file_menu})
      g_signal_connect(shell, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer window) -> gboolean {
                         return take_late_menu_key(GTK_WINDOW(window), e);
                       }),
                       w.window);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), file);
    gtk_box_pack_start(w.box, bar, FALSE, FALSE, 0);
    gtk_box_pack_start(w.box, GTK_WIDGET(w.view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.box));
    install_page_input(w, events);

    accel = gtk_accel_group_new();
    gtk_window_add_accel_group(w.window, accel);
    add_accel(GDK_KEY_z, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK), "redo");
    add_accel(GDK_KEY_s, GDK_CONTROL_MASK, "save");

    bool loaded = false;
    g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer done) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    // The page keeps no key: it only reports each one it sees. While
    // `slow` is set it is busy for that many milliseconds after the menu
    // bar's key, as a page still replaying edits is.
    webkit_web_view_load_html(w.view,
                              "<html><body><script>window.slow = 0; addEventListener('keydown', (e) => { "
                              "if (e.key === 'F10') { const end = Date.now() + window.slow; while (Date.now() < end) {} } "
                              "window.webkit.messageHandlers.keys.postMessage(e.key); "
                              "});</script></body></html>",
                              "about:blank");
    gtk_widget_show_all(GTK_WIDGET(w.window));
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    ASSERT_TRUE(spin_until([&] { return loaded; }));
    ASSERT_EQ(gtk_window_get_focus(w.window), GTK_WIDGET(w.view));
    // A modifier tells that the page is listening.
    press(GDK_KEY_Shift_L, static_cast<GdkModifierType>(0));
    ASSERT_TRUE(spin_until([&] { return !page.empty(); }));
    page.clear();
  }

  void TearDown() override {
    if (w.window) gtk_widget_destroy(GTK_WIDGET(w.window));
    if (accel) g_object_unref(accel);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  void add_accel(guint key, GdkModifierType mods, const char* name) {
    struct Target {
      PageKeys* self;
      std::string name;
    };
    GClosure* closure = g_cclosure_new(
        G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
          auto* t = static_cast<Target*>(data);
          t->self->taken.push_back(t->name);
          if (t->self->on_taken) t->self->on_taken(t->name);
          return TRUE;
        }),
        new Target{this, name}, [](gpointer data, GClosure*) { delete static_cast<Target*>(data); });
    gtk_accel_group_connect(accel, key, mods, GtkAccelFlags(0), closure);
  }

  // A key press as the display delivers it, queued behind earlier ones.
  void press(guint keyval, GdkModifierType state) {
    GdkDisplay* display = gdk_display_get_default();
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n));
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w.window))));
    ev->key.time = ++time_;
    ev->key.state = state;
    ev->key.keyval = keyval;
    ev->key.hardware_keycode = guint16(keys[0].keycode);
    ev->key.group = guint8(keys[0].group);
    ev->key.is_modifier = keyval == GDK_KEY_Shift_L || keyval == GDK_KEY_Control_L;
    ev->key.string = g_strdup("");
    gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    g_free(keys);
    gdk_event_put(ev);
    gdk_event_free(ev);
  }

  void run_js(const std::string& script) {
    bool done = false;
    webkit_web_view_evaluate_javascript(
        w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
    ASSERT_TRUE(spin_until([&] { return done; }));
  }

  bool menu_open() const {
    return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar)) != nullptr || gtk_widget_get_mapped(file_menu);
  }

  NoEvents events;
  AppWindow w;
  GtkWidget* bar = nullptr;
  GtkWidget* file_menu = nullptr;
  GtkAccelGroup* accel = nullptr;
  std::vector<std::string> page;   // keys the page saw
  std::vector<std::string> taken;  // accelerators that ran
  std::function<void(const std::string&)> on_taken;
  guint32 time_ = 1000;
};

const auto kCtrl = GDK_CONTROL_MASK;
const auto kCtrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

TEST_F(PageKeys, AKeyTypedAfterAShortcutThePageLeftReachesThePage) {
  press(GDK_KEY_Z, kCtrlShift);
  ASSERT_TRUE(spin_until([&] { return taken.size() == 1; }));
  press(GDK_KEY_a, static_cast<GdkModifierType>(0));
  ASSERT_TRUE(spin_until([&] { return page.size() == 2; })) << "the page saw only " << page.size() << " keys";
  EXPECT_EQ(page, (std::vector<std::string>{"Z", "a"}));
  EXPECT_EQ(taken, std::vector<std::string>{"redo"});
}

TEST_F(PageKeys, ASavePressedBehindRedosComesAfterThem) {
  // The save is pressed while the second redo is still with the page.
  on_taken = [&](const std::string& name) {
    if (taken.size() == 1 && name == "redo") press(GDK_KEY_s, kCtrl);
  };
  press(GDK_KEY_Z, kCtrlShift);
  press(GDK_KEY_Z, kCtrlShift);
  ASSERT_TRUE(spin_until([&] { return taken.size() == 3; }));
  EXPECT_EQ(taken, (std::vector<std::string>{"redo", "redo", "save"}));
  // Each key reached the page once, in order.
  EXPECT_TRUE(spin_until([&] { return page.size() == 3; }));
  EXPECT_EQ(page, (std::vector<std::string>{"Z", "Z", "s"}));
}

TEST_F(PageKeys, LettersTypedBeforeASaveReachThePageFirst) {
  std::size_t seen_at_save = 0;
  on_taken = [&](const std::string& name) {
    if (name == "save") seen_at_save = page.size();
  };
  const auto none = static_cast<GdkModifierType>(0);
  press(GDK_KEY_End, none);
  press(GDK_KEY_a, none);
  press(GDK_KEY_b, none);
  press(GDK_KEY_N, GDK_SHIFT_MASK);
  press(GDK_KEY_s, kCtrl);
  ASSERT_TRUE(spin_until([&] { return taken.size() == 1 && page.size() == 5; }));
  EXPECT_EQ(page, (std::vector<std::string>{"End", "a", "b", "N", "s"}));
  EXPECT_EQ(taken, std::vector<std::string>{"save"});
  EXPECT_GE(seen_at_save, 4u);
}

TEST_F(PageKeys, AKeyHandedBackGoesToThePageAsItsCommandBeforeTheAccelerators) {
  std::vector<std::string> commands;
  set_key_commands(w, [&](guint keyval, GdkModifierType mods) {
    if (keyval != GDK_KEY_z || mods != kCtrlShift) return false;
    commands.push_back("edit.redo");
    return true;
  });
  press(GDK_KEY_Z, kCtrlShift);
  press(GDK_KEY_s, kCtrl);
  ASSERT_TRUE(spin_until([&] { return commands.size() == 1 && taken.size() == 1; }));
  EXPECT_EQ(taken, std::vector<std::string>{"save"});
  // The key taken as a command is not lost to the page: the next one reaches it.
  press(GDK_KEY_a, static_cast<GdkModifierType>(0));
  ASSERT_TRUE(spin_until([&] { return page.size() == 3; }));
  EXPECT_EQ(page, (std::vector<std::string>{"Z", "s", "a"}));
}

// The menu bar's key opens the menu once every key before it has reached
// the page, and the keys pressed behind it reach the menu in order, however
// long the page takes to hand the key back: here first at once, then later
// than the keys are kept waiting. The key handed back late, the menu open
// without it, neither closes the menu nor opens it again.
TEST_F(PageKeys, KeysPressedBehindTheMenuBarKeyReachTheMenuInOrder) {
  const auto none = static_cast<GdkModifierType>(0);
  for (const int slow : {0, 800}) {
    SCOPED_TRACE(slow ? "the page hands the key back late" : "the page hands the key back at once");
    set_menu_key_wait(w, slow ? 50 : KeyRoute::kForgetMs);
    run_js("window.slow = " + std::to_string(slow) + ";");
    taken.clear();
    page.clear();
    press(GDK_KEY_F10, none);
    press(GDK_KEY_Down, none);
    press(GDK_KEY_Down, none);
    ASSERT_TRUE(spin_until([&] { return menu_open() && page.size() == 1; }));
    // Every answer of the page before this one has come back.
    run_js("0;");
    EXPECT_TRUE(menu_open());
    press(GDK_KEY_Return, none);
    ASSERT_TRUE(spin_until([&] { return !taken.empty(); }));
    EXPECT_EQ(taken, std::vector<std::string>{"menu:Save"});
    press(GDK_KEY_a, none);
    ASSERT_TRUE(spin_until([&] { return page.size() == 2; })) << "the page saw " << page.size() << " keys";
    EXPECT_EQ(page, (std::vector<std::string>{"F10", "a"}));
    EXPECT_FALSE(menu_open());
    EXPECT_EQ(taken, std::vector<std::string>{"menu:Save"});
  }
}

}  // namespace
}  // namespace qv::lib
