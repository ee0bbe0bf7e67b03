/*
 * Checks the conversions between a permission set, the bits of a P entry and their JSON form, and
 * the naming of an encryption method from three values of an encryption dictionary. No PDF is
 * written here and the tests share no state. A table pins the bit values first, then a round trip
 * takes each combination of fields out to P and back.
 */
#include "security/permissions.h"

#include <gtest/gtest.h>

#include "security/decrypt.h"
#include "security/encrypt.h"

namespace qv::security {
namespace {

using permissions::Changes;
using permissions::PermissionSet;
using permissions::Printing;

TEST(Permissions, FlagsAndPValues) {
  struct Case {
    PermissionSet set;
    std::uint32_t flags;
    // The flags are laid over the fixed bits 0xFFFFF0C0. High-resolution printing (0x804), form
    // filling (0x100) and copying (0x10) add up to 0x914, while no flags at all leave -3904.
    std::int32_t p;
  } cases[] = {
      {{Printing::None, Changes::None, false, false}, 0, -3904},
      {{}, 0xF3C, -4},
      {{Printing::LowResolution, Changes::PageAssembly, false, false},
       0x404,
       std::int32_t(0xFFFFF0C0u | 0x404)},
      {{Printing::HighResolution, Changes::FormFill, true, false},
       0x914,
       std::int32_t(0xFFFFF0C0u | 0x914)},
      {{Printing::None, Changes::CommentFormFill, false, true},
       0x320,
       std::int32_t(0xFFFFF0C0u | 0x320)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(permissions::permission_flags(c.set), c.flags);
    EXPECT_EQ(permissions::p_value(c.flags), c.p);
  }
}

TEST(Permissions, EverySetDecodesBackToItself) {
  for (int pr = 0; pr < 3; ++pr)
    for (int ch = 0; ch < 5; ++ch)
      for (int bits = 0; bits < 4; ++bits) {
        // The casts walk the enumerators by number, 3 x 5 x 4 = 60 sets; bit 0 of bits is copying
        // and bit 1 accessibility.
        PermissionSet s{Printing(pr), Changes(ch), (bits & 1) != 0, (bits & 2) != 0};
        std::uint32_t p = std::uint32_t(permissions::p_value(permissions::permission_flags(s)));
        EXPECT_EQ(permissions::from_p(p), s) << pr << " " << ch << " " << bits;
      }
  // Print at full quality without print is no printing; fill + annotate is
  // comment_form_fill even without modify.
  EXPECT_EQ(permissions::from_p(0x800).printing, Printing::None);
  EXPECT_EQ(permissions::from_p(0x520).changes, Changes::CommentFormFill);
  // Modify without page assembly is not any change but extraction.
  EXPECT_EQ(permissions::from_p(0xFFFFFBFC).changes, Changes::CommentFormFill);
  // The modify bit counts for nothing without the bits for filling and annotating.
  EXPECT_EQ(permissions::from_p(0x8).changes, Changes::None);
  // The two lowest bits are set here but not in -4, and must not make the sets differ.
  EXPECT_EQ(permissions::from_p(0xFFFFFFFF), permissions::full_permissions());
}

TEST(Permissions, JsonWriters) {
  PermissionSet s{Printing::LowResolution, Changes::FormFill, false, true};
  Json j = permissions::to_json(s);
  // The whole text is compared, so the names and the order of the keys are fixed too.
  EXPECT_EQ(
      j.dump(),
      R"({"printing":"low_resolution","changes":"form_fill","copyContent":false,"accessibility":true})");

  decrypt::SecurityInfo info{"aes256", 256, true, s};
  EXPECT_EQ(
      decrypt::to_json(info).dump(),
      R"({"method":"aes256","keyBits":256,"hasUserPassword":true,"permissions":)" + j.dump() + "}");
}

TEST(Permissions, MethodAndKeyBits) {
  struct Case {
    std::int64_t v;
    std::uint32_t length;
    // Only version 4 looks at the crypt filter: AESV2 under version 2 is still rc4_128. Known
    // methods may override the stated length, as 40 becomes 128 under version 4, but an unknown
    // method reports it unchanged.
    std::optional<std::string> cfm;
    const char* method;
    std::uint32_t bits;
  } cases[] = {
      {1, 128, std::nullopt, "rc4_40", 40},   {2, 40, std::nullopt, "rc4_128", 40},
      {2, 128, "AESV2", "rc4_128", 128},      {4, 40, "V2", "rc4_128", 128},
      {4, 40, "AESV2", "aes128", 128},        {4, 256, "AESV3", "unknown", 256},
      {4, 40, std::nullopt, "unknown", 40},   {5, 40, std::nullopt, "aes256", 256},
      {3, 128, std::nullopt, "unknown", 128}, {6, 40, "AESV3", "unknown", 40},
      {-1, 40, std::nullopt, "unknown", 40},  {0, 0, std::nullopt, "unknown", 0},
  };
  for (const Case& c : cases) {
    auto m = decrypt::method_and_key_bits(c.v, c.length, c.cfm);
    EXPECT_EQ(m.method, c.method) << c.v;
    EXPECT_EQ(m.key_bits, c.bits) << c.v;
  }
}

}  // namespace
}  // namespace qv::security
