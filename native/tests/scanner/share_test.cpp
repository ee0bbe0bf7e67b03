// The share picker on an Xvfb display: the applications for PDF files come
// from the test's own desktop data (a fake viewer that notes what it opened).
#include "create/commands/create_commands.h"
#include "create/share.h"

#include "scanner/environment.h"
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using qv::test::error_of;
using qv::test::json_of;
namespace share = qv::create::share;

namespace {

// A shown window whose content stands in for the main window's web view.
struct Window {
  // Members are initialized in the order they are declared, so both widgets exist when the
  // constructor body puts one into the other.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = gtk_drawing_area_new();
  Window() {
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    // The picker is anchored to this view, so the main loop runs until the view has its GDK
    // window.
    qv::test::spin_until([&] { return gtk_widget_get_realized(view) != FALSE; });
  }
  // Destroying the window destroys the view inside it as well, so a picker still attached to the
  // view must not be used after this.
  ~Window() { gtk_widget_destroy(window); }
};

// Collects label texts in tree order, the root's own included. A button's caption is found too,
// because the label is a child of the button.
std::vector<std::string> labels_in(GtkWidget* root) {
  std::vector<std::string> out;
  if (GTK_IS_LABEL(root)) out.emplace_back(gtk_label_get_text(GTK_LABEL(root)));
  if (GTK_IS_CONTAINER(root)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* c = children; c; c = c->next)
      for (auto& l : labels_in(GTK_WIDGET(c->data))) out.push_back(std::move(l));
    g_list_free(children);
  }
  return out;
}

// The picker's entry showing label.
GtkWidget* entry_labelled(GtkWidget* root, const std::string& label) {
  // An entry may hold an icon and a label in a box, so its text is looked up among its descendants
  // and not with gtk_button_get_label. The button is returned, not the label, because the button
  // is what a test can click.
  if (GTK_IS_BUTTON(root)) {
    const auto labels = labels_in(root);
    if (std::find(labels.begin(), labels.end(), label) != labels.end()) return root;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* c = children; c && !found; c = c->next) found = entry_labelled(GTK_WIDGET(c->data), label);
  g_list_free(children);
  return found;
}

// A file that can't be opened reads as an empty string, which lets callers poll for content before
// the file exists.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file in a folder whose name a shell would split and quote.
std::string shared_file(const qv::test::TempDir& dir) {
  // Holds an apostrophe, spaces, double quotes, a variable and a semicolon. If the path went
  // through a shell unquoted, it would arrive split or altered and the comparisons in the tests
  // would fail.
  const std::string folder = dir.file("it's a \"folder\" $HOME;");
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/report.pdf";
  qv::test::write_file(path, {'%', 'P', 'D', 'F'});
  return path;
}

}  // namespace

TEST(SharePicker, ChoosingAnApplicationOpensTheFileWithIt) {
  Window main;
  qv::test::TempDir dir;
  const std::string path = shared_file(dir);
  // The marker lies in the folder shared by the whole process, so one left by an earlier run of
  // this test would end the waits below too soon. Removing a file that isn't there is no error.
  std::filesystem::remove(qv::test::fake_viewer_marker());
  ASSERT_TRUE(share::show_share_sheet(path, {120, 8, 60, 28}, main.view));

  GtkPopover* picker = share::active_share_popover();
  ASSERT_NE(picker, nullptr);
  // These checks pin the picker to the widget and rectangle that were passed in, opening below it.
  EXPECT_EQ(gtk_popover_get_relative_to(picker), main.view);
  GdkRectangle anchor;
  ASSERT_TRUE(gtk_popover_get_pointing_to(picker, &anchor));
  // GTK's origin is the view's top left too: the rectangle stands as given.
  EXPECT_EQ(std::vector<int>({anchor.x, anchor.y, anchor.width, anchor.height}), std::vector<int>({120, 8, 60, 28}));
  EXPECT_EQ(gtk_popover_get_position(picker), GTK_POS_BOTTOM);
  const auto labels = labels_in(GTK_WIDGET(picker));
  EXPECT_NE(std::find(labels.begin(), labels.end(), qv::test::kFakeViewerName), labels.end());

  GtkWidget* viewer = entry_labelled(GTK_WIDGET(picker), qv::test::kFakeViewerName);
  ASSERT_NE(viewer, nullptr);
  gtk_button_clicked(GTK_BUTTON(viewer));
  // The picker is already gone when the click returns, with no turn of the main loop in between.
  EXPECT_EQ(share::active_share_popover(), nullptr);
  // The shell creates the marker when it sets up the redirection, before printf has written to it.
  // Existence is therefore awaited first and the full content after it.
  ASSERT_TRUE(qv::test::spin_until([] { return std::filesystem::exists(qv::test::fake_viewer_marker()); }));
  ASSERT_TRUE(qv::test::spin_until([&] { return read_text(qv::test::fake_viewer_marker()) == path; }))
      << read_text(qv::test::fake_viewer_marker());
}

namespace {

// Shows the picker with an e-mail program of the test's own (a shell script
// of that body) first on the search path.
bool share_with_mail_program(qv::test::TempDir& dir, const std::string& script, const std::string& path,
                             GtkWidget* view) {
  const std::string bin = dir.file("bin");
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/xdg-email") << "#!/bin/sh\n" << script;
  chmod((bin + "/xdg-email").c_str(), 0700);
  // Copied into a string before setenv, which may invalidate the pointer getenv returned.
  const std::string old_path = getenv("PATH");
  setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  // PATH is put back as soon as the picker is up and before any entry is clicked, so the script is
  // used only if the program was looked up while the picker was being built.
  const bool shown = share::show_share_sheet(path, {0, 0, 10, 10}, view).ok();
  setenv("PATH", old_path.c_str(), 1);
  return shown;
}

}  // namespace

// The script puts brackets around each argument it receives. A path split at its spaces would show
// as several bracketed pieces, while the expected text has exactly two: the option and the whole
// path.
TEST(SharePicker, EmailAttachesTheFileAsOneArgument) {
  Window main;
  qv::test::TempDir dir;
  const std::string path = shared_file(dir);
  const std::string marker = dir.file("mail-args");
  ASSERT_TRUE(share_with_mail_program(
      dir, "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + marker + "'\n", path, main.view));

  // The entry has to be found again for each picker, as its widgets belong to that picker.
  GtkWidget* email = entry_labelled(GTK_WIDGET(share::active_share_popover()), "Email");
  ASSERT_NE(email, nullptr);
  gtk_button_clicked(GTK_BUTTON(email));
  ASSERT_TRUE(qv::test::spin_until([&] { return read_text(marker) == "[--attach][" + path + "]"; }))
      << read_text(marker);
}

namespace {

// The message dialogs that are up, by their headline.
std::vector<std::string> message_headlines() {
  std::vector<std::string> out;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      // g_object_get hands out a newly allocated copy of the text, which has to be freed here, and
      // null if there is none.
      gchar* text = nullptr;
      g_object_get(w->data, "text", &text, nullptr);
      out.emplace_back(text ? text : "");
      g_free(text);
    }
  g_list_free(windows);
  return out;
}

}  // namespace

TEST(SharePicker, SaysWhenTheEmailProgramFails) {
  Window main;
  qv::test::TempDir dir;
  const std::string path = shared_file(dir);
  // As xdg-email does when no mail program is set up.
  ASSERT_TRUE(share_with_mail_program(dir, "exit 3\n", path, main.view));
  GtkWidget* email = entry_labelled(GTK_WIDGET(share::active_share_popover()), "Email");
  ASSERT_NE(email, nullptr);
  gtk_button_clicked(GTK_BUTTON(email));
  // The failure shows only after the child process has exited, so the dialog comes up some time
  // after the click.
  ASSERT_TRUE(qv::test::spin_until([] { return !message_headlines().empty(); }));
  EXPECT_EQ(message_headlines(), std::vector<std::string>{"Couldn't start your email program."});
  // Toplevel windows outlive the test, and a dialog left here would be counted by a later call of
  // message_headlines. The list is a copy, so destroying windows while walking it is fine.
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data)) gtk_widget_destroy(GTK_WIDGET(w->data));
  g_list_free(windows);
}

TEST(SharePicker, ASecondPickerReplacesTheFirst) {
  Window main;
  qv::test::TempDir dir;
  const std::string path = shared_file(dir);
  ASSERT_TRUE(share::show_share_sheet(path, {0, 0, 10, 10}, main.view));
  GtkPopover* first = share::active_share_popover();
  ASSERT_NE(first, nullptr);
  // GObject sets the variable to null when the first picker is disposed of. Comparing the two
  // pointers would prove less, since the new picker could be allocated at the old address.
  g_object_add_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer*>(&first));
  ASSERT_TRUE(share::show_share_sheet(path, {0, 0, 10, 10}, main.view));
  EXPECT_EQ(first, nullptr) << "the first picker is still there";
  EXPECT_NE(share::active_share_popover(), nullptr);
  // Destroying the picker from outside must also clear the pointer that active_share_popover
  // returns, or the next caller would get a dangling one.
  gtk_widget_destroy(GTK_WIDGET(share::active_share_popover()));
  EXPECT_EQ(share::active_share_popover(), nullptr);
}

TEST(ShareCommand, AnswersForFilesAndWindowsThatAreGone) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  // A complete rectangle, so that the first two calls can fail or succeed on the path alone.
  const std::string rect = R"("rect":{"x":1,"y":2,"width":3,"height":4})";
  const auto gone = bridge.call("show_share_sheet", R"({"path":")" + dir.file("gone.pdf") + "\"," + rect + "}");
  EXPECT_EQ(error_of(gone), "Can't share \"gone.pdf\" \u2014 it no longer exists.");
  // Without a main window the picker is not shown; the command has answered.
  const std::string path = shared_file(dir);
  EXPECT_EQ(json_of(bridge.call("show_share_sheet", "{\"path\":" + qv::Json(path).dump() + "," + rect + "}")), "null");
  EXPECT_EQ(share::active_share_popover(), nullptr);
  // The rectangle lacks three fields. Only the start of the message is compared: rfind with
  // position 0 can match nowhere but at the beginning.
  const auto bad = bridge.call("show_share_sheet", "{\"path\":" + qv::Json(path).dump() + R"(,"rect":{"x":1}})");
  EXPECT_EQ(error_of(bad).rfind("invalid args `rect` for command `show_share_sheet`: ", 0), 0u) << error_of(bad);
}

TEST(ShareCommand, TheFileNameInMessages) {
  // A trailing slash is ignored, and a path without a usable last name, such as "/" or one ending
  // in "..", is shown whole. The lone byte e9 is not valid UTF-8 and becomes the three bytes of
  // U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/a/gone.pdf", "gone.pdf"},
      {"/home/a/folder/", "folder"},
      {"gone.pdf", "gone.pdf"},
      {"/", "/"},
      {"/home/..", "/home/.."},
      {"/home/caf\xe9.pdf", "caf\xef\xbf\xbd.pdf"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(share::file_name_of(path), name) << path;
}
