// The dialog plugin's argument reading, and the dialogs themselves on a real
// display (skipped without one): each answers from its response, once.
#include "lib/host/system_dialogs.h"
#include "support/pdf_builder.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <optional>

using namespace qv;
using namespace qv::lib;

TEST(SystemDialogArgs, FileDialogOptions) {
  auto full = parse_file_dialog_args(Json::parse(R"({"options":{"title":"Pick","defaultPath":"/tmp/a.pdf",
      "multiple":true,"filters":[{"name":"PDF","extensions":["pdf"]}]}})"), "plugin:dialog|open");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->title, "Pick");
  EXPECT_EQ(full->default_path, "/tmp/a.pdf");
  EXPECT_TRUE(full->multiple);
  EXPECT_FALSE(full->directory);
  ASSERT_EQ(full->filters.size(), 1u);
  EXPECT_EQ(full->filters[0].name, "PDF");
  EXPECT_EQ(full->filters[0].extensions, std::vector<std::string>{"pdf"});

  // An empty object without an `options` key is accepted, and the title stays unset instead of
  // turning into an empty string.
  auto none = parse_file_dialog_args(Json::object(), "plugin:dialog|save");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->title.has_value());

  struct Bad {
    const char* args;
    const char* error;
  };
  // Texts are compared whole, so the wording is part of what the parser promises. A wrongly typed
  // field is named in full, as in `options.title`, while trouble inside a filter is reported on
  // `options.filters` without saying which filter it was. An array is refused even when it holds a
  // well-formed options object.
  for (const Bad& b : {
           Bad{R"({"options":3})", "invalid args `options` for command plugin:dialog|open: invalid type: integer `3`, expected a map"},
           Bad{R"({"options":[{"title":"T"}]})", "invalid args `options` for command plugin:dialog|open: invalid type: sequence, expected a map"},
           Bad{R"({"options":{"title":1}})", "invalid args `options.title` for command plugin:dialog|open: expected a string"},
           Bad{R"({"options":{"multiple":"yes"}})", "invalid args `options.multiple` for command plugin:dialog|open: expected a boolean"},
           Bad{R"({"options":{"filters":[{"name":"PDF"}]}})", "invalid args `options.filters` for command plugin:dialog|open: expected {name, extensions}"},
           Bad{R"({"options":{"filters":[{"name":"PDF","extensions":[""]}]}})", "invalid args `options.filters` for command plugin:dialog|open: an extension must be a non-empty string"},
       }) {
    auto r = parse_file_dialog_args(Json::parse(b.args), "plugin:dialog|open");
    // ASSERT leaves the test at the first input that parses, because the error read next exists
    // only on a failed result.
    ASSERT_FALSE(r.ok()) << b.args;
    EXPECT_EQ(r.error(), b.error);
  }
}

TEST(SystemDialogArgs, MessageOptions) {
  auto r = parse_message_args(Json::parse(R"({"message":"Save changes?","title":"Unsaved Changes","kind":"warning",
      "buttons":["Save","Don't Save","Cancel"]})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->message, "Save changes?");
  EXPECT_EQ(r->title, "Unsaved Changes");
  EXPECT_EQ(r->kind, MessageKind::Warning);
  EXPECT_EQ(r->buttons, (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));

  // A null title is taken without a type error. The missing kind and buttons fall back to Info and
  // a lone "OK".
  auto plain = parse_message_args(Json::parse(R"({"message":"Done","title":null})"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->kind, MessageKind::Info);
  EXPECT_EQ(plain->buttons, std::vector<std::string>{"OK"});

  // `message` is required, so the empty object that the file dialogs accept fails here.
  EXPECT_EQ(parse_message_args(Json::object()).error(), "invalid args `message` for command plugin:dialog|message: expected a string");
  EXPECT_EQ(parse_message_args(Json::parse(R"({"message":"x","kind":"fatal"})")).error(),
            "invalid args `kind` for command plugin:dialog|message: expected \"info\", \"warning\" or \"error\"");
  // One empty label refuses the whole list, although the "OK" before it is fine.
  EXPECT_EQ(parse_message_args(Json::parse(R"({"message":"x","buttons":["OK",""]})")).error(),
            "invalid args `buttons` for command plugin:dialog|message: a label must be a non-empty string");
}

TEST(SystemDialogArgs, ExtensionPatternsIgnoreCase) {
  // Each letter turns into a pair of both cases, so the pattern for "pdf" also matches
  // "Report.PDF". The dot within "tar.gz" stays as it is, and a lone "*" gets no "*." in front, so
  // files without an extension still match.
  EXPECT_EQ(extension_pattern("pdf"), "*.[pP][dD][fF]");
  EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(extension_pattern("*"), "*");
}

namespace {

// The finders search the toplevels of the whole process, so a dialog has to be answered and gone
// before the next one of its type opens; otherwise the older one may be found.
class SystemDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtk_init_check reports a missing display where gtk_init would end the process. A skip in
    // SetUp keeps the test body from running.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }

  static void pump() {
    while (gtk_events_pending()) gtk_main_iteration();
  }

  // Runs the main loop until the answer came (some responses finish after
  // asynchronous checks of the chosen file); a minute guards against a hang.
  static void pump_until(const std::optional<Json>& answer) {
    // 6000 rounds of 10 ms make the minute. Running out of rounds is no failure by itself, so
    // callers check the answer afterwards.
    for (int i = 0; i < 6000 && !answer; ++i) {
      pump();
      if (!answer) g_usleep(10000);
    }
  }

  // The one toplevel of the given type that is shown, waited for up to
  // `tries` times 10 ms.
  template <typename Pred>
  static GtkWindow* find_window(Pred pred, int tries = 3000) {
    GtkWindow* found = nullptr;
    // The default of 3000 tries waits about 30 seconds. Each try handles pending events first, so
    // a dialog that is just being shown can become visible.
    for (int i = 0; i < tries && !found; ++i) {
      pump();
      GList* all = gtk_window_list_toplevels();
      // The walk doesn't stop at a match: with two matching windows the later one in the list
      // wins.
      for (GList* l = all; l; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && pred(GTK_WINDOW(l->data))) found = GTK_WINDOW(l->data);
      // Frees the list cells alone; the windows still belong to GTK, and the returned pointer
      // holds no reference.
      g_list_free(all);
      if (!found) g_usleep(10000);
    }
    return found;
  }

  static GtkWindow* message_box(int tries = 3000) {
    return find_window([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); }, tries);
  }

  static GtkWindow* file_chooser() {
    return find_window([](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
  }
};

MessageRequest unsaved() {
  // A label's position is its response number in the tests below: Save is 0, Don't Save 1 and
  // Cancel 2.
  return {"Save changes to \"Report\" before closing?", "Unsaved Changes", MessageKind::Warning,
          {"Save", "Don't Save", "Cancel"}};
}

}  // namespace

TEST_F(SystemDialogs, MessageBoxAnswersThePressedLabelLater) {
  std::optional<Json> answer;
  // The callback writes to a local by reference, so the dialog must be finished before the test
  // returns.
  show_message_dialog(nullptr, unsaved(), [&](Json j) { answer = std::move(j); });
  EXPECT_FALSE(answer.has_value());  // shown, not answered: no nested loop ran
  GtkWindow* box = message_box();
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(gtk_window_get_title(box), "Unsaved Changes");
  EXPECT_TRUE(gtk_window_get_modal(box));
  // The main button sits rightmost with the focus; the rest to its left in order.
  auto button_x = [&](int response) {
    GtkAllocation a;
    gtk_widget_get_allocation(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response), &a);
    return a.x;
  };
  // A larger x is further right, so the row reads Cancel, Don't Save, Save from the left.
  EXPECT_GT(button_x(0), button_x(1));
  EXPECT_GT(button_x(1), button_x(2));
  EXPECT_EQ(gtk_window_get_focus(box), gtk_dialog_get_widget_for_response(GTK_DIALOG(box), 0));
  // Response 1 must come back as the label at index 1, not as the number.
  gtk_dialog_response(GTK_DIALOG(box), 1);
  pump();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, Json("Don't Save"));
  // A single try, since the box must be gone by now and waiting would only slow the test.
  EXPECT_EQ(message_box(1), nullptr);
}

TEST_F(SystemDialogs, MessageBoxDefaultIsTheFirstButtonAndClosingAnswersNull) {
  // Separate variables, so that a late answer from one box can't pass for the answer of the next.
  std::optional<Json> first, closed, destroyed;
  show_message_dialog(nullptr, unsaved(), [&](Json j) { first = std::move(j); });
  GtkWindow* box = message_box();
  ASSERT_NE(box, nullptr);
  gtk_window_activate_default(box);  // what Return does
  pump_until(first);
  EXPECT_EQ(first, Json("Save"));

  show_message_dialog(nullptr, unsaved(), [&](Json j) { closed = std::move(j); });
  box = message_box();
  ASSERT_NE(box, nullptr);
  g_signal_emit_by_name(box, "close");  // what Escape does
  pump_until(closed);
  // An empty optional doesn't equal one holding a JSON null, so a box that never answered fails
  // here too.
  EXPECT_EQ(closed, Json(nullptr));

  // The box is destroyed without being sent a response and must still answer. The counter catches
  // a second call, which would overwrite the value unnoticed.
  int calls = 0;
  show_message_dialog(nullptr, unsaved(), [&](Json j) {
    ++calls;
    destroyed = std::move(j);
  });
  box = message_box();
  ASSERT_NE(box, nullptr);
  gtk_widget_destroy(GTK_WIDGET(box));
  pump();
  EXPECT_EQ(destroyed, Json(nullptr));
  EXPECT_EQ(calls, 1);
}

TEST_F(SystemDialogs, SaveDialogSuggestsTheNameAndAnswersThePath) {
  test::TempDir dir;
  FileDialogRequest req;
  req.default_path = dir.path() + "/Report.pdf";
  req.filters = {{"PDF", {"pdf"}}};
  std::optional<Json> answer;
  show_save_dialog(nullptr, req, [&](Json j) { answer = std::move(j); });
  GtkWindow* chooser = file_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_FALSE(answer.has_value());
  // Accepted without touching the name field, so the answer shows that the folder and name from
  // `default_path` were filled in.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  pump_until(answer);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, Json(dir.path() + "/Report.pdf"));
}

TEST_F(SystemDialogs, OpenDialogCancelledAnswersNull) {
  std::optional<Json> answer;
  show_open_dialog(nullptr, FileDialogRequest{}, [&](Json j) { answer = std::move(j); });
  GtkWindow* chooser = file_chooser();
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  pump_until(answer);
  // Cancelling is an answer of its own: null, the same as for a closed message box.
  EXPECT_EQ(answer, Json(nullptr));
}
