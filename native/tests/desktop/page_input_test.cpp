// What the shell hands the page of a file drop, and which keys go to the page
// before the menu's accelerators.
#include "lib/host/page_input.h"

#include <gtest/gtest.h>

using namespace qv::lib;

TEST(PageInput, LocalPathsOfAUriList) {
  const auto paths = paths_from_uri_list(
      "# dropped\r\nfile:///home/u/A%20report.pdf\r\nhttps://example.com/x.pdf\r\n"
      "file:///tmp/%C3%A9t%C3%A9.png\r\n\r\nfile:///last.pdf");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/A report.pdf", "/tmp/été.png", "/last.pdf"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
  EXPECT_TRUE(paths_from_uri_list("not a uri\n").empty());
}

TEST(PageInput, EditingShortcuts) {
  const auto ctrl = GDK_CONTROL_MASK;
  for (guint key : {GDK_KEY_c, GDK_KEY_v, GDK_KEY_x, GDK_KEY_a, GDK_KEY_C})
    EXPECT_TRUE(is_editing_shortcut(key, ctrl)) << key;
  // Caps Lock and Num Lock do not matter.
  EXPECT_TRUE(is_editing_shortcut(GDK_KEY_c, static_cast<GdkModifierType>(ctrl | GDK_LOCK_MASK | GDK_MOD2_MASK)));
  EXPECT_FALSE(is_editing_shortcut(GDK_KEY_c, static_cast<GdkModifierType>(0)));
  EXPECT_FALSE(is_editing_shortcut(GDK_KEY_C, static_cast<GdkModifierType>(ctrl | GDK_SHIFT_MASK)));
  EXPECT_FALSE(is_editing_shortcut(GDK_KEY_v, static_cast<GdkModifierType>(ctrl | GDK_MOD1_MASK)));
  EXPECT_TRUE(is_editing_shortcut(GDK_KEY_z, ctrl));
  EXPECT_TRUE(is_editing_shortcut(GDK_KEY_Z, static_cast<GdkModifierType>(ctrl | GDK_SHIFT_MASK)));
  EXPECT_FALSE(is_editing_shortcut(GDK_KEY_z, static_cast<GdkModifierType>(0)));
  EXPECT_FALSE(is_editing_shortcut(GDK_KEY_z, static_cast<GdkModifierType>(ctrl | GDK_MOD1_MASK)));
  EXPECT_FALSE(is_editing_shortcut(GDK_KEY_d, static_cast<GdkModifierType>(ctrl | GDK_SHIFT_MASK)));
}
