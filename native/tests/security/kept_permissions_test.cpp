// Writing a protected file again keeps its restrictions bit for bit: the
// report keeps the file's P entry and protection writes it back, for files
// that qpdf, Ghostscript and mutool made with every method.
#include <gtest/gtest.h>

#include <sstream>

#include "security/decrypt.h"
#include "security/encrypt.h"
#include "security/security_test_util.h"
#include "support/pdf_builder.h"

namespace qv::security {
namespace {

using encrypt::EncryptionMethod;
using permissions::Changes;
using permissions::PermissionSet;
using permissions::Printing;

// qpdf's report of the restrictions: R, P and every allowed/not allowed line.
std::string restrictions(const std::string& file, const std::string& password) {
  test::Run shown = test::run({"qpdf", "--show-encryption", "--password=" + password, file});
  EXPECT_EQ(shown.status, 0) << shown.out;
  std::istringstream in(shown.out);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("P = ", 0) == 0 || line.find("allowed") != std::string::npos) out += line + "\n";
  return out;
}

enum class Tool { Qpdf, Ghostscript, Mutool };

struct Maker {
  const char* name;
  EncryptionMethod method;
  Tool tool;
  std::vector<std::string> options;  // qpdf's key length and method, or mutool's method
};

struct Restriction {
  std::int32_t p;
  std::vector<std::string> qpdf;  // qpdf options that give this P
  bool rc4_only;                  // qpdf clears accessibility only for RC4-128 (mutool makes the AES ones)
};

// Makes `made` protected as m and r say, with the open password `user`.
test::Run make_protected(const Maker& m, const Restriction& r, const std::string& user, const std::string& plain,
                         const std::string& made) {
  if (m.tool == Tool::Ghostscript)
    return test::run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", made,
                      "-sOwnerPassword=the-owner", "-sUserPassword=" + user, "-dPermissions=" + std::to_string(r.p),
                      "-dEncryptionR=3", "-dKeyLength=128", plain});
  if (m.tool == Tool::Mutool)
    return test::run({"mutool", "clean", "-E", m.options.at(0), "-O", "the-owner", "-U", user, "-P",
                      std::to_string(r.p), plain, made});
  std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--encrypt", user, "the-owner"};
  argv.insert(argv.end(), m.options.begin(), m.options.end());
  argv.insert(argv.end(), r.qpdf.begin(), r.qpdf.end());
  argv.insert(argv.end(), {"--", plain, made});
  return test::run(argv);
}

TEST(KeptPermissions, SavingAgainKeepsEveryRestrictionOfTheFile) {
  const Maker makers[] = {
      {"rc4_128", EncryptionMethod::Rc4_128, Tool::Qpdf, {"128", "--use-aes=n"}},
      {"aes128", EncryptionMethod::Aes128, Tool::Qpdf, {"128", "--use-aes=y"}},
      {"aes256", EncryptionMethod::Aes256, Tool::Qpdf, {"256"}},
      {"ghostscript", EncryptionMethod::Rc4_128, Tool::Ghostscript, {}},
      {"mutool aes128", EncryptionMethod::Aes128, Tool::Mutool, {"aes-128"}},
      {"mutool aes256", EncryptionMethod::Aes256, Tool::Mutool, {"aes-256"}},
  };
  const Restriction restrictions_table[] = {
      {-4, {}, false},
      {-1028, {"--assemble=n"}, false},
      {-2076, {"--print=low", "--modify=annotate", "--extract=n"}, false},
      {-2112, {"--print=none", "--modify=form", "--extract=n"}, false},
      {-44, {"--modify=form"}, false},
      {-3392, {"--print=none", "--modify=none", "--extract=n"}, false},
      {-3904, {"--print=none", "--modify=none", "--extract=n", "--accessibility=n"}, true},
  };
  test::TempDir dir;
  const std::string plain = dir.file("plain.pdf"), made = dir.file("made.pdf"), saved = dir.file("saved.pdf");
  test::write_file(plain, test::make_pdf({test::text_page("one"), test::text_page("two")}));

  for (const Maker& m : makers) {
    for (const Restriction& r : restrictions_table) {
      if (m.tool == Tool::Ghostscript && r.p != -3904 && r.p != -1028) continue;
      if (m.tool == Tool::Mutool && !r.rc4_only) continue;
      if (m.tool == Tool::Qpdf && r.rc4_only && m.method != EncryptionMethod::Rc4_128) continue;
      for (const char* user : {"", "open-pw"}) {
        SCOPED_TRACE(std::string(m.name) + " P=" + std::to_string(r.p) + " user=" + user);
        test::Run maker = make_protected(m, r, user, plain, made);
        ASSERT_EQ(maker.status, 0) << maker.out;
        const std::string before = restrictions(made, user);
        ASSERT_NE(before.find("P = " + std::to_string(r.p) + "\n"), std::string::npos) << before;

        // What a save does: report, decrypt, then protect again with the
        // reported permissions (AES-256 when the open password is kept).
        const Bytes bytes = test::read_file(made);
        auto info = decrypt::read_security_info(bytes);
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->permissions.p_entry, r.p);
        auto clear = decrypt::decrypt_bytes(bytes, user);
        ASSERT_TRUE(clear) << clear.error();
        const EncryptionMethod again = *user ? EncryptionMethod::Aes256 : m.method;
        auto out = encrypt::encrypt_bytes(*clear, {user, "", info->permissions, again});
        if (!*user && r.p == -4) {  // the save drops a protection that protects nothing
          EXPECT_FALSE(out);
          continue;
        }
        ASSERT_TRUE(out) << out.error();
        test::write_file(saved, *out);
        EXPECT_EQ(restrictions(saved, user), before);
        auto reread = decrypt::read_security_info(*out);
        ASSERT_TRUE(reread) << reread.error();
        EXPECT_EQ(reread->permissions.p_entry, r.p);
      }
    }
  }
}

// qpdf's allowed/not allowed lines alone (revisions 2 and 3 write different
// P values for the same restrictions).
std::string allowed_lines(const std::string& shown) {
  std::istringstream in(shown);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("P = ", 0) != 0) out += line + "\n";
  return out;
}

// A 40-bit file has no bits of its own for assembly, form filling,
// accessibility and full-quality printing: written again as RC4-128 (or
// AES-256 with its open password) it keeps what the older bits allowed.
TEST(KeptPermissions, FortyBitFilesKeepTheirRestrictionsAsLaterRevisions) {
  struct Case {
    std::vector<std::string> qpdf;
    std::int32_t p, later;  // the file's P and the P written again
  } cases[] = {
      {{"--modify=n"}, -12, -1036},
      {{"--annotate=n", "--extract=n"}, -52, -820},
      {{"--print=n"}, -8, -2056},
      {{"--print=n", "--modify=n", "--extract=n", "--annotate=n"}, -64, -3904},
  };
  test::TempDir dir;
  const std::string plain = dir.file("plain.pdf"), made = dir.file("made.pdf"), saved = dir.file("saved.pdf");
  test::write_file(plain, test::make_pdf({test::text_page("one")}));
  for (const Case& c : cases) {
    for (const char* user : {"", "open-pw"}) {
      SCOPED_TRACE("P=" + std::to_string(c.p) + " user=" + user);
      std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--encrypt", user, "the-owner", "40"};
      argv.insert(argv.end(), c.qpdf.begin(), c.qpdf.end());
      argv.insert(argv.end(), {"--", plain, made});
      test::Run maker = test::run(argv);
      ASSERT_EQ(maker.status, 0) << maker.out;
      const std::string before = restrictions(made, user);
      ASSERT_NE(before.find("P = " + std::to_string(c.p) + "\n"), std::string::npos) << before;
      const Bytes bytes = test::read_file(made);
      auto info = decrypt::read_security_info(bytes);
      ASSERT_TRUE(info) << info.error();
      EXPECT_EQ(info->method, "rc4_40");
      EXPECT_EQ(info->permissions.p_entry, c.later);
      EXPECT_TRUE(permissions::fields_match_p_entry(info->permissions));
      auto clear = decrypt::decrypt_bytes(bytes, user);
      ASSERT_TRUE(clear) << clear.error();
      auto out = encrypt::encrypt_bytes(*clear, {user, "", info->permissions,
                                                 *user ? EncryptionMethod::Aes256 : EncryptionMethod::Rc4_128});
      ASSERT_TRUE(out) << out.error();
      test::write_file(saved, *out);
      const std::string after = restrictions(saved, user);
      EXPECT_NE(after.find("P = " + std::to_string(c.later) + "\n"), std::string::npos) << after;
      EXPECT_EQ(allowed_lines(after), allowed_lines(before));
    }
  }
}

// A change names what it changes: widening printing of a kept P entry
// leaves every other bit, assembly included, as the file had it.
TEST(KeptPermissions, AChangedEntryWritesOnlyWhatItNames) {
  test::TempDir dir;
  const Bytes input = test::make_pdf({test::text_page("x")});
  // -2076 with printing raised to high resolution (0x800): -28.
  PermissionSet widened = permissions::from_p_entry(-2076 | 0x800);
  ASSERT_EQ(widened.printing, Printing::HighResolution);
  auto out = encrypt::encrypt_bytes(input, {"", "", widened, EncryptionMethod::Aes128});
  ASSERT_TRUE(out) << out.error();
  test::write_file(dir.file("w.pdf"), *out);
  const std::string shown = restrictions(dir.file("w.pdf"), "");
  EXPECT_NE(shown.find("P = -28\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("modify document assembly: allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("extract for any purpose: not allowed"), std::string::npos) << shown;
}

TEST(KeptPermissions, EntriesAndFieldsMustAgree) {
  const Bytes input = test::make_pdf({test::text_page("x")});
  struct Case {
    PermissionSet set;
    const char* error;  // null: protects
  } cases[] = {
      // The entry says no assembly: something to protect, though the four
      // fields alone read as everything allowed.
      {permissions::from_p_entry(-1028), nullptr},
      // Everything allowed with no password is nothing to protect, whatever
      // the reserved bits.
      {permissions::from_p_entry(-1), "Nothing to protect: set an open password or restrict permissions."},
      // Stale entry: the fields were changed without it.
      {[] {
         PermissionSet s = permissions::from_p_entry(-2076);
         s.printing = Printing::None;
         return s;
       }(),
       "Could not set up encryption: the permissions do not match the P entry they were read with"},
  };
  for (const Case& c : cases) {
    auto out = encrypt::encrypt_bytes(input, {"", "", c.set, EncryptionMethod::Aes256});
    if (!c.error) {
      ASSERT_TRUE(out) << out.error();
      auto info = decrypt::read_security_info(*out);
      ASSERT_TRUE(info);
      EXPECT_EQ(info->permissions.p_entry, c.set.p_entry);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), c.error);
    }
  }
  // Equality is about what a set allows.
  EXPECT_NE(permissions::from_p_entry(-1028), permissions::full_permissions());
  EXPECT_EQ(permissions::from_p_entry(-4), permissions::full_permissions());
  EXPECT_EQ(permissions::from_p_entry(-2112).changes, Changes::FormFill);
}

}  // namespace
}  // namespace qv::security
