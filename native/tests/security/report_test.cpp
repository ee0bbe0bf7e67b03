/*
 * Checks how protection is reported, removed and refused. Most reports are read from small
 * hand-written PDFs, whose Encrypt dictionary is text put together here, so that combinations a
 * normal writer would not produce can be tried; a few come from make_pdf. The other tests pass
 * whole files through decrypt_bytes and encrypt_bytes, and look at the returned bytes or at the
 * start of the error text. Nothing is shared between the tests but the constant strings below.
 */
#include <gtest/gtest.h>

#include "security/decrypt.h"
#include "security/encrypt.h"
#include "security/security_test_util.h"
#include "support/pdf_builder.h"

namespace qv::security {
namespace {

using decrypt::SecurityInfo;
using permissions::Changes;
using permissions::PermissionSet;
using permissions::Printing;

// 64 hex digits make a string of 32 bytes, the length of O and U up to revision 4.
const std::string kO = "<" + std::string(64, 'A') + ">";
// The V5 case takes the first 65 characters of this, the opening bracket and its 64 digits, and
// adds the closing bracket itself.
const std::string kU32 = "<" + std::string(64, 'B') + ">";
// 96 hex digits make 48 bytes, the length of O and U in revision 6.
const std::string kU48 = "<" + std::string(96, 'B') + ">";
const std::string kId = "/ID[<00112233445566778899AABBCCDDEEFF><00112233445566778899AABBCCDDEEFF>]";

// A one-page document whose trailer holds `encrypt` (a dictionary body, or
// any other value when `raw_value`); object 4 is the integer 128.
Bytes with_encrypt(const std::string& encrypt, bool raw_value = false) {
  // The order matters: body i becomes object i + 1, and the references 2 0 R, 3 0 R and 4 0 R are
  // written to fit it.
  std::vector<std::string> bodies = {"<</Type/Catalog/Pages 2 0 R>>",
                                     "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                     "<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 100]>>", "128"};
  std::string entry = "/Encrypt " + encrypt;
  if (!raw_value) {
    // Four bodies come before this one, so it becomes object 5. Another body added above would
    // need a new number in the reference.
    bodies.push_back(encrypt);
    entry = "/Encrypt 5 0 R";
  }
  return test::raw_pdf(bodies, entry + " " + kId);
}

// What a P entry of the file reads as; the report keeps the entry.
PermissionSet entry(std::int32_t p) { return permissions::from_p_entry(p); }

TEST(SecurityReport, EncryptionDictionaries) {
  // Expected values are the method, the key length in bits, whether a password is needed, and the
  // permissions. Only direct integers count: P as 4 0 R or -3904.0 gives the default permissions,
  // and Length as 4 0 R gives 40, although object 4 holds 128. In revision 2, P -12 lacks the
  // modify bit (8), so assembly (1024) goes too: -12 - 1024 = -1036. P -24 lacks print (4) and
  // copy (16), so full quality (2048) and accessibility (512) go: -24 - 2560 = -2584. P -1856 has
  // bit 2048 set but print (4) clear.
  struct Case {
    const char* name;
    Bytes pdf;
    SecurityInfo expected;
  } cases[] = {
      {"V2 without Length",
       with_encrypt("<</Filter/Standard/V 2/R 3/P -3904/O" + kO + "/U" + kU32 + ">>"),
       {"rc4_128", 40, true, entry(-3904)}},
      {"V4 with AESV3",
       with_encrypt(
           "<</Filter/Standard/V 4/R 4/Length 128/P -4/CF<</StdCF<</CFM/AESV3/Length 16>>>>"
           "/StmF/StdCF/StrF/StdCF/O" +
           kO + "/U" + kU32 + ">>"),
       {"unknown", 128, true, entry(-4)}},
      {"V4 with AESV2",
       with_encrypt(
           "<</Filter/Standard/V 4/R 4/Length 128/P -4/CF<</StdCF<</CFM/AESV2/Length 16>>>>"
           "/StmF/StdCF/StrF/StdCF/O" +
           kO + "/U" + kU32 + ">>"),
       {"aes128", 128, true, entry(-4)}},
      {"V5 with an indirect P",
       with_encrypt(
           "<</Filter/Standard/V 5/R 6/Length 256/P 4 0 R/CF<</StdCF<</CFM/AESV3/Length 32>>>>"
           "/StmF/StdCF/StrF/StdCF/O" +
           kU48 + "/U" + kU48 + "/OE" + kU32.substr(0, 65) + ">/UE" + kU32.substr(0, 65) +
           ">/Perms<" + std::string(32, 'C') + ">>>"),
       {"aes256", 256, true, {}}},
      {"P missing",
       with_encrypt("<</Filter/Standard/V 2/R 3/Length 128/O" + kO + "/U" + kU32 + ">>"),
       {"rc4_128", 128, true, {}}},
      {"a real P and an indirect Length",
       with_encrypt("<</Filter/Standard/V 2/R 3/Length 4 0 R/P -3904.0/O" + kO + "/U" + kU32 +
                    ">>"),
       {"rc4_128", 40, true, {}}},
      {"print at full quality alone",
       with_encrypt("<</Filter/Standard/V 2/R 3/Length 128/P -1856/O" + kO + "/U" + kU32 + ">>"),
       {"rc4_128", 128, true, entry(-1856)}},
      // Revision 2 has no assembly, form, accessibility or full-quality bits:
      // the report reads them from modify, annotate, copy and print.
      {"V1 R2 with modify off",
       with_encrypt("<</Filter/Standard/V 1/R 2/P -12/O" + kO + "/U" + kU32 + ">>"),
       {"rc4_40", 40, true, entry(-1036)}},
      {"V1 without R, copy and print off",
       with_encrypt("<</Filter/Standard/V 1/P -24/O" + kO + "/U" + kU32 + ">>"),
       {"rc4_40", 40, true, entry(-2584)}},
      {"Encrypt is a number", with_encrypt("5", true), {}},
      {"V3, which the engine cannot open",
       with_encrypt("<</Filter/Standard/V 3/R 3/Length 128/P -4/O" + kO + "/U" + kU32 + ">>"),
       {"unknown", 128, true, entry(-4)}},
      {"another security handler",
       with_encrypt("<</Filter/Adobe.PubSec/SubFilter/adbe.pkcs7.s5/V 4/Length 128/P -3904"
                    "/CF<</DefaultCryptFilter<</CFM/AESV2>>>>/StmF/DefaultCryptFilter>>"),
       {"unknown", 128, true, entry(-3904)}},
      {"written by MuPDF with AES-256",
       test::make_pdf({test::text_page("x")}, {test::Encrypt::Aes256, "u", "o"}),
       {"aes256", 256, true, entry(-4)}},
      {"opens without a password",
       test::make_pdf({test::text_page("x")}, {test::Encrypt::Aes128, "", "o"}),
       {"aes128", 128, false, entry(-4)}},
      {"not protected", test::make_pdf({test::text_page("x")}), {}},
  };
  for (const Case& c : cases) {
    auto info = decrypt::read_security_info(c.pdf);
    ASSERT_TRUE(info) << c.name << ": " << info.error();
    // Compares what to_json writes, so a field that it left out would go unchecked here.
    EXPECT_EQ(decrypt::to_json(*info), decrypt::to_json(c.expected)) << c.name;
  }
}

// With nothing to decrypt the password is not checked, and the input comes back byte for byte,
// including what follows its end.
TEST(SecurityReport, DecryptingAnUnprotectedDocumentAnswersItsBytes) {
  Bytes pdf = test::make_pdf({test::text_page("x")});
  pdf.insert(pdf.end(), {'%', ' ', 'k', 'e', 'e', 'p'});  // not what a rewrite gives
  auto out = decrypt::decrypt_bytes(pdf, "anything");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, pdf);
}

TEST(SecurityReport, UnreadableInputs) {
  Bytes protected_pdf = *encrypt::encrypt_bytes(test::make_pdf({test::text_page("hello")}),
                                                {"u", "o", {}, encrypt::EncryptionMethod::Aes256});
  // Gives the first n bytes; n must not exceed the size of the protected file.
  auto cut = [&](std::size_t n) {
    return Bytes(protected_pdf.begin(), protected_pdf.begin() + std::ptrdiff_t(n));
  };
  const std::string text = "plain text, no PDF here";
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"empty", {}},
      {"not a PDF", Bytes(text.begin(), text.end())},
      {"header only", cut(12)},
      {"cut in half", cut(protected_pdf.size() / 2)},
      {"cut before its trailer", cut(protected_pdf.size() - 120)},
  };
  for (const auto& [name, pdf] : inputs) {
    auto info = decrypt::read_security_info(pdf);
    ASSERT_FALSE(info) << name;
    EXPECT_TRUE(info.error().starts_with("Could not read the PDF: "))
        << name << ": " << info.error();
    // This is the right open password, so the failure has to come from the damaged file.
    auto plain = decrypt::decrypt_bytes(pdf, "u");
    ASSERT_FALSE(plain) << name;
    EXPECT_TRUE(plain.error().starts_with("Could not read the PDF: "))
        << name << ": " << plain.error();
    // Protecting has an error prefix of its own, so a caller can tell which operation failed.
    auto again = encrypt::encrypt_bytes(pdf, {"u", "o", {}, encrypt::EncryptionMethod::Aes128});
    ASSERT_FALSE(again) << name;
    EXPECT_TRUE(again.error().starts_with("Could not read the PDF to protect it: "))
        << name << ": " << again.error();
  }
}

}  // namespace
}  // namespace qv::security
