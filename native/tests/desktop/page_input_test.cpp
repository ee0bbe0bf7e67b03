// What the shell hands the page of a file drop, and which keys go to the page
// before the menu's accelerators.
#include "lib/host/page_input.h"

#include <gtest/gtest.h>

using namespace qv::lib;

TEST(PageInput, LocalPathsOfAUriList) {
  // The list mixes a comment line, a web address, an empty line and a last line without a line
  // end. Only the file addresses yield paths, in their order, with the escapes decoded: "%20"
  // becomes a space and "%C3%A9" the two bytes of "é".
  const auto paths = paths_from_uri_list(
      "# dropped\r\nfile:///home/u/A%20report.pdf\r\nhttps://example.com/x.pdf\r\n"
      "file:///tmp/%C3%A9t%C3%A9.png\r\n\r\nfile:///last.pdf");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/A report.pdf", "/tmp/été.png", "/last.pdf"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
  // A line that is no address is passed over without an error.
  EXPECT_TRUE(paths_from_uri_list("not a uri\n").empty());
}

TEST(PageInput, TheMenuBarKey) {
  EXPECT_TRUE(is_menu_bar_key(GDK_KEY_F10, static_cast<GdkModifierType>(0)));
  // Num Lock does not matter; a modifier makes it another key.
  EXPECT_TRUE(is_menu_bar_key(GDK_KEY_F10, GDK_MOD2_MASK));
  // Shift with F10 is left alone, unlike Num Lock above.
  EXPECT_FALSE(is_menu_bar_key(GDK_KEY_F10, GDK_SHIFT_MASK));
  EXPECT_FALSE(is_menu_bar_key(GDK_KEY_F11, static_cast<GdkModifierType>(0)));
}

// Keys pressed in turn and keys the page hands back unhandled, each with
// what the route does with it.
TEST(PageInput, KeysReachTheAcceleratorsInTheOrderPressed) {
  using Way = KeyRoute::Way;
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const auto none = static_cast<GdkModifierType>(0);
  // Names for the first field of a step, so that the table reads as a sequence: a key is pressed,
  // or the page hands it back.
  constexpr bool back = true, pressed = false;
  // One key event with the way it must be sent. The time ties a key handed back to its earlier
  // press, so both steps carry the same one.
  struct Step {
    bool back;
    guint32 time;
    guint keyval;
    GdkModifierType state;
    Way way;
    bool is_modifier = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t left;  // keys still on their way at the end
  };
  // The count left follows from the steps. In the typing case the save handed back at 70 also
  // clears the keys of 10, 30 and 50, so 0 remain. Shift pressed alone is not counted, which
  // leaves 2 of that case's 3 keys. In the last case the first return is unknown and goes to the
  // page, which puts it on its way; the second then matches it and leaves 0.
  const std::vector<Case> cases = {
      {"a save alone goes by the page first", {{pressed, 10, GDK_KEY_s, ctrl, Way::PageFirst}, {back, 10, GDK_KEY_s, ctrl, Way::Accelerators}}, 0},
      {"redo, redo, save: the save waits behind the redos",
       {{pressed, 10, GDK_KEY_Z, ctrl_shift, Way::PageFirst},
        {pressed, 30, GDK_KEY_Z, ctrl_shift, Way::PageFirst},
        {pressed, 50, GDK_KEY_s, ctrl, Way::PageFirst},
        {back, 10, GDK_KEY_Z, ctrl_shift, Way::Accelerators},
        {back, 30, GDK_KEY_Z, ctrl_shift, Way::Accelerators},
        {back, 50, GDK_KEY_s, ctrl, Way::Accelerators}},
       0},
      {"letters typed, then a save: the letters the page kept are passed over",
       {{pressed, 10, GDK_KEY_End, none, Way::PageFirst},
        {pressed, 30, GDK_KEY_a, none, Way::PageFirst},
        {pressed, 50, GDK_KEY_N, GDK_SHIFT_MASK, Way::PageFirst},
        {pressed, 70, GDK_KEY_s, ctrl, Way::PageFirst},
        {back, 70, GDK_KEY_s, ctrl, Way::Accelerators}},
       0},
      {"presses within one millisecond are not taken for keys handed back",
       {{pressed, 10, GDK_KEY_Z, ctrl_shift, Way::PageFirst},
        {pressed, 10, GDK_KEY_Z, ctrl_shift, Way::PageFirst},
        {pressed, 10, GDK_KEY_s, ctrl, Way::PageFirst},
        {back, 10, GDK_KEY_Z, ctrl_shift, Way::Accelerators},
        {back, 10, GDK_KEY_Z, ctrl_shift, Way::Accelerators},
        {back, 10, GDK_KEY_s, ctrl, Way::Accelerators}},
       0},
      {"modifiers alone keep their usual way",
       {{pressed, 10, GDK_KEY_v, ctrl, Way::PageFirst},
        {pressed, 30, GDK_KEY_Shift_L, ctrl, Way::Default, true},
        {pressed, 40, GDK_KEY_F11, none, Way::PageFirst}},
       2},
      {"a key the page kept is forgotten after a while",
       {{pressed, 10, GDK_KEY_c, ctrl, Way::PageFirst},
        {pressed, 10 + KeyRoute::kForgetMs + 1, GDK_KEY_s, ctrl, Way::PageFirst}},
       1},
      {"a modifier handed back, older than the keys on their way, leaves them there",
       {{pressed, 10, GDK_KEY_Control_L, none, Way::Default, true},
        {pressed, 20, GDK_KEY_Z, ctrl_shift, Way::PageFirst},
        {pressed, 30, GDK_KEY_Z, ctrl_shift, Way::PageFirst},
        {back, 10, GDK_KEY_Control_L, none, Way::Default, true},
        {pressed, 40, GDK_KEY_s, ctrl, Way::PageFirst}},
       3},
      {"a key handed back that was forgotten goes to the page once more, then to the accelerators",
       {{back, 10, GDK_KEY_z, ctrl, Way::PageFirst}, {back, 10, GDK_KEY_z, ctrl, Way::Accelerators}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a new route, since keys still on their way would affect the next one.
    KeyRoute route;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // The hardware code is made up from the low byte of the key value. It only has to be the
      // same for a press and its return.
      const guint16 keycode = guint16(s.keyval & 0xff);
      // The last argument is true for a fresh press. Two presses within one millisecond can agree
      // in time, key and state, so this alone tells a second press from a return.
      EXPECT_EQ(route.route({s.time, s.keyval, keycode}, s.state, s.is_modifier, !s.back), s.way) << "step " << i;
    }
    EXPECT_EQ(route.on_the_way(), c.left);
  }
}

TEST(PageInput, KeysThePageKeepsDoNotPileUp) {
  KeyRoute route;
  // The same key is pressed at a new time in each round and never handed back, three times as
  // often as the route has room for.
  for (guint32 t = 0; t < 3 * KeyRoute::kMaxOnTheWay; ++t) route.route({t, GDK_KEY_c, 54}, GDK_CONTROL_MASK, false, true);
  // The count stops exactly at the limit, so keys that the page keeps cannot make the list grow
  // without end.
  EXPECT_EQ(route.on_the_way(), KeyRoute::kMaxOnTheWay);
}
