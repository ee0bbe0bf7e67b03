/*
 * Runs the menu commands through the bridge and checks what they leave in the shared menu state. A
 * page's push is parsed first, then written to the state, and then the rebuild callback is called;
 * here that callback only counts its calls and can be told to fail. Arguments that don't parse
 * stop the push before the state and the rebuild. A failing rebuild comes after the write, so its
 * error is answered while the new values stay.
 */
#include "menu/menu_commands.h"

#include "support/bridge_harness.h"

#include <gtest/gtest.h>

namespace qv::menu {
namespace {

using test::error_of;
using test::json_of;

// The bridge with the menu commands over a rebuild that records what it saw.
struct MenuBridge {
  // The counter and the error text are declared before the bridge, so they exist before its
  // callback can run and outlive it. That callback keeps `this`, so a MenuBridge must stay where
  // it was made.
  int rebuilds = 0;
  std::string fail;  // the next rebuilds' error, when set
  test::Bridge bridge{[this](lib::CommandTable& t) {
                        register_menu_commands(t, [this](lib::MenuState&) -> Status {
                          // Counted before the failure check, so a failing rebuild counts as well.
                          ++rebuilds;
                          if (!fail.empty()) return Error{fail};
                          return ok_status();
                        });
                      },
                      false};
  lib::MenuState& state() { return bridge.states.menu; }
};

TEST(MenuCommands, PushesWriteTheStateAndRebuildOnce) {
  MenuBridge m;
  EXPECT_EQ(json_of(m.bridge.call("update_recents_menu",
                                  R"({"recents":[{"path":"/x/a:b.pdf","name":"Q&A"},{"path":"/y.pdf","name":"y"}]})")),
            "null");
  EXPECT_EQ(m.state().recents.get(),
            (std::vector<lib::RecentEntry>{{"/x/a:b.pdf", "Q&A"}, {"/y.pdf", "y"}}));
  // An empty list replaces the stored entries; it isn't taken as "no change".
  EXPECT_EQ(json_of(m.bridge.call("update_recents_menu", R"({"recents":[]})")), "null");
  EXPECT_TRUE(m.state().recents.get().empty());

  // The command doesn't judge the theme's name: even an empty or unknown one is accepted and kept.
  for (const char* theme : {"light", "", "anything"}) {
    EXPECT_EQ(json_of(m.bridge.call("set_theme_checked", Json{{"theme", theme}}.dump())), "null");
    EXPECT_EQ(m.state().theme.get(), theme);  // stored unchanged
  }

  EXPECT_EQ(json_of(m.bridge.call("set_doc_context", R"({"hasDoc":true,"dirty":true,"canUndo":true,"canRedo":false,
      "canRevert":true,"hasPath":false,"clipboardKind":"image"})")),
            "null");
  EXPECT_TRUE(m.state().has_doc.get());
  EXPECT_TRUE(m.state().dirty.get());
  EXPECT_TRUE(m.state().can_undo.get());
  EXPECT_FALSE(m.state().can_redo.get());
  EXPECT_TRUE(m.state().can_revert.get());
  EXPECT_FALSE(m.state().has_path.get());
  EXPECT_EQ(m.state().clipboard_kind.get(), lib::ClipboardKind::Image);
  // Two recents pushes, three themes and one document context make 6.
  EXPECT_EQ(m.rebuilds, 6);  // one per accepted push
}

TEST(MenuCommands, BadArgumentsChangeNothing) {
  MenuBridge m;
  // The second case repeats a key. A parser that quietly kept one of the two paths would let it
  // through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"recents":[{"path":"/a.pdf"}]})",
       "invalid args `recents` for command `update_recents_menu`: missing field `name`"},
      {R"({"recents":[{"path":"/a.pdf","path":"/b.pdf","name":"n"}]})",
       "invalid args `recents` for command `update_recents_menu`: duplicate field `path`"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(error_of(m.bridge.call("update_recents_menu", args)), text);
  // `clipboardKind` alone is wrong and it comes last, so the check on `has_doc` below shows that
  // the good values before it weren't written either.
  EXPECT_EQ(error_of(m.bridge.call("set_doc_context", R"({"hasDoc":true,"dirty":true,"canUndo":true,"canRedo":true,
      "canRevert":true,"hasPath":true,"clipboardKind":"both"})")),
            "invalid args `clipboardKind` for command `set_doc_context`: unknown variant `both`, expected one of "
            "`none`, `image`, `text`");
  // Only the field's name is looked for here, so the rest of the wording may change.
  EXPECT_NE(error_of(m.bridge.call("set_doc_context", R"({"hasDoc":true})")).find("dirty"), std::string::npos);
  EXPECT_NE(error_of(m.bridge.call("set_theme_checked", R"({"theme":1})")).find("`theme`"), std::string::npos);
  EXPECT_TRUE(m.state().recents.get().empty());
  EXPECT_FALSE(m.state().has_doc.get());
  // Still the starting theme, as the push with a number was refused.
  EXPECT_EQ(m.state().theme.get(), "dark");
  EXPECT_EQ(m.rebuilds, 0);
}

TEST(MenuCommands, AFailedRebuildAnswersItsTextAndKeepsTheValues) {
  MenuBridge m;
  m.fail = "menu build failed: invalid accelerator";
  EXPECT_EQ(error_of(m.bridge.call("set_theme_checked", R"({"theme":"light"})")),
            "menu build failed: invalid accelerator");
  // The write isn't rolled back, so the next successful rebuild works from "light".
  EXPECT_EQ(m.state().theme.get(), "light");
}

}  // namespace
}  // namespace qv::menu
