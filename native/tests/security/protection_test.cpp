/*
 * Protects small PDFs and checks the result from two sides: qpdf, run as a separate program on
 * files in a temporary directory, and the library's own read_security_info and decrypt_bytes. The
 * round trip covers passwords, permissions and methods together, and the tests after it take up
 * password limits, header versions and refusals. Others encrypt one document repeatedly and
 * compare the results, since IDs, keys and IVs must not repeat. The last runs the whole path on
 * several threads while the engine renders.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "security/decrypt.h"
#include "security/encrypt.h"
#include "security/security_test_util.h"
#include "engine/engine.h"
#include "support/pdf_builder.h"
#include "support/run.h"

namespace qv::security {
namespace {

using encrypt::EncryptionMethod;
using encrypt::EncryptionParams;
using permissions::Changes;
using permissions::PermissionSet;
using permissions::Printing;

Bytes sample() { return test::make_pdf({test::text_page("hello")}); }

// Strings in the Info dictionary and nested in a page's annotation, and an
// uncompressed content stream, in objects of generations other than 0.
Bytes strings_sample() {
  const std::string content = "BT /F1 24 Tf 72 696 Td (hello) Tj ET";
  // The last argument gives the generation of each object in order and must agree with the
  // references 4 2 R and 5 7 R. RC4-128 and AES-128 derive an object's key from its number and
  // generation, so a writer that assumed generation 0 would produce text qpdf cannot decrypt.
  return test::raw_pdf(
      {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
       "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 2 R"
       "/Annots[<</Type/Annot/Subtype/Text/Rect[0 0 10 10]/Contents(note text)>>]>>",
       "<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content + "\nendstream",
       "<</Title(Quarterly report)>>"},
      "/Info 5 7 R", {0, 0, 0, 2, 7});
}

// One text for each place that encryption has to reach: the Info dictionary, the nested annotation
// and the content stream.
const char* const kPlainTexts[] = {"(Quarterly report)", "(note text)", "(hello) Tj"};

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Overwrites bytes 5 to 7, the version after "%PDF-", in place, so the offsets in the file stay
// valid. The version must have three characters.
std::string with_header(Bytes pdf, const char* version) {
  std::copy(version, version + 3, pdf.begin() + 5);
  return std::string(pdf.begin(), pdf.end());
}

Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An empty user password means the document opens without one; the permissions are then what is
// left to protect.
struct RoundTrip {
  EncryptionMethod method;
  std::string user, owner;
  PermissionSet perms;
};

// For the two AES methods only: RC4-128 would come out as AESv2 as well, so the round trip leaves
// it out before asking.
const char* qpdf_method(EncryptionMethod m) {
  return m == EncryptionMethod::Aes256 ? "AESv3" : "AESv2";
}

// Each case is encrypted once and then read by our report, by qpdf's report, by qpdf's decryption
// and by ours, so a mistake that our writer and reader share would still show.
TEST(Protection, RoundTripsAgreeWithQpdf) {
  const RoundTrip cases[] = {
      {EncryptionMethod::Aes256, "user-pw", "owner-pw", {}},
      {EncryptionMethod::Aes256, "", "owner-pw", {Printing::None, Changes::None, false, false}},
      {EncryptionMethod::Aes256,
       "",
       "",
       {Printing::HighResolution, Changes::CommentFormFill, false, true}},
      {EncryptionMethod::Aes256,
       "пароль",
       "владелец",
       {Printing::HighResolution, Changes::PageAssembly, true, true}},
      {EncryptionMethod::Aes128,
       "u",
       "o",
       {Printing::LowResolution, Changes::PageAssembly, true, false}},
      {EncryptionMethod::Aes128,
       "",
       "o",
       {Printing::HighResolution, Changes::FormFill, false, true}},
      {EncryptionMethod::Rc4_128,
       "pässwörd",
       "",
       {Printing::None, Changes::CommentFormFill, true, true}},
      {EncryptionMethod::Rc4_128,
       "",
       "o",
       {Printing::LowResolution, Changes::AnyExceptExtract, false, false}},
  };
  test::TempDir dir;
  const Bytes input = strings_sample();
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(std::string(encrypt::method_name(c.method)) + " user=" + c.user);
    auto out = encrypt::encrypt_bytes(input, {c.user, c.owner, c.perms, c.method});
    ASSERT_TRUE(out) << out.error();
    const bool aes256 = c.method == EncryptionMethod::Aes256;
    const std::string written(out->begin(), out->end());
    // Skipping the opening parenthesis searches for the text itself, so it would be found even if
    // it were written behind other characters.
    for (const char* t : kPlainTexts) EXPECT_FALSE(contains(written, t + 1)) << t;

    auto info = decrypt::read_security_info(*out);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->method, encrypt::method_name(c.method));
    EXPECT_EQ(info->key_bits, aes256 ? 256u : 128u);
    EXPECT_EQ(info->has_user_password, !c.user.empty());
    EXPECT_EQ(info->permissions, c.perms);

    std::string file = dir.file("protected.pdf"), plain = dir.file("plain.pdf");
    test::write_file(file, *out);
    test::Run shown = test::run({"qpdf", "--show-encryption", "--password=" + c.user, file});
    ASSERT_EQ(shown.status, 0) << shown.out;
    std::int32_t p = permissions::p_value(permissions::permission_flags(c.perms));
    // The revision follows from the method alone: 6 for AES-256, 4 for AES-128 and 3 for RC4-128.
    EXPECT_TRUE(
        contains(shown.out, "R = " + std::string(aes256                                 ? "6"
                                                 : c.method == EncryptionMethod::Aes128 ? "4"
                                                                                        : "3")));
    // The line break ends the number; without it "P = -4" would also be found in "P = -44".
    EXPECT_TRUE(contains(shown.out, "P = " + std::to_string(p) + "\n")) << shown.out;
    if (c.method != EncryptionMethod::Rc4_128) {  // qpdf names crypt filters only
      EXPECT_TRUE(
          contains(shown.out, std::string("stream encryption method: ") + qpdf_method(c.method)));
    }
    EXPECT_TRUE(contains(
        shown.out, std::string("print high resolution: ") +
                       (c.perms.printing == Printing::HighResolution ? "allowed" : "not allowed")));
    EXPECT_TRUE(contains(shown.out, std::string("extract for any purpose: ") +
                                        (c.perms.copy_content ? "allowed" : "not allowed")));
    // The permissions password must be recognised as the owner's, not merely open the file.
    if (!c.owner.empty()) {
      test::Run owner = test::run({"qpdf", "--show-encryption", "--password=" + c.owner, file});
      EXPECT_TRUE(contains(owner.out, "Supplied password is owner password")) << owner.out;
    }
    // Without a password qpdf has to fail exactly when an open password was set, so the comparison
    // checks both directions.
    test::Run none = test::run({"qpdf", "--show-encryption", file});
    EXPECT_EQ(contains(none.out, "Incorrect password supplied"), !c.user.empty()) << none.out;

    // Uncompressed streams let the page text be found by a plain search of the file.
    test::Run decrypted = test::run(
        {"qpdf", "--decrypt", "--stream-data=uncompress", "--password=" + c.user, file, plain});
    ASSERT_EQ(decrypted.status, 0) << decrypted.out;  // 3 would mean warnings
    Bytes qpdf_plain = test::read_file(plain);
    for (const char* t : kPlainTexts)
      EXPECT_TRUE(contains(std::string(qpdf_plain.begin(), qpdf_plain.end()), t)) << t;
    EXPECT_EQ(decrypt::read_security_info(qpdf_plain)->method, "none");

    // The open password is tried even when it is empty, because that is how such a document opens.
    // The permissions password, if the case sets one, must decrypt the document too.
    std::vector<std::string> passwords{c.user};
    if (!c.owner.empty()) passwords.push_back(c.owner);
    for (const std::string& pw : passwords) {
      auto ours = decrypt::decrypt_bytes(*out, pw);
      ASSERT_TRUE(ours) << ours.error();
      for (const char* t : kPlainTexts)
        EXPECT_TRUE(contains(std::string(ours->begin(), ours->end()), t)) << t;
      // A default SecurityInfo describes an unprotected document, so no trace of the old method,
      // key length or restrictions may remain.
      EXPECT_EQ(*decrypt::read_security_info(*ours), decrypt::SecurityInfo{});
    }
    // This holds for the cases with an empty open password too: a wrong password is refused and
    // not replaced by the empty one that would work.
    auto wrong = decrypt::decrypt_bytes(*out, "wrong");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "NEEDS_PASSWORD");
  }
}

TEST(Protection, PasswordsArePreparedAndNeverCut) {
  test::TempDir dir;
  // SASLprep drops the soft hyphen and maps the no-break space to a space;
  // the limit applies to what is left.
  const std::string typed = "pass\u00ADword\u00A0" + std::string(118, 'x');
  // In UTF-8 the typed form has 4 + 2 + 4 + 2 + 118 = 130 bytes and this one 9 + 118 = 127,
  // exactly the limit. Measuring before the preparation would refuse a password that fits.
  const std::string prepared = "password " + std::string(118, 'x');
  ASSERT_EQ(prepared.size(), 127u);
  struct Case {
    EncryptionMethod method;
    std::string user, owner, prepared_user;  // prepared_user empty: refused
    const char* error;
  };
  // The limits are tried from both sides: 127 and 128 prepared bytes for AES-256, 32 and 33
  // characters for RC4-128. The errors also have to name which of the two passwords is too long.
  const Case cases[] = {
      {EncryptionMethod::Aes256, typed, "owner", prepared, ""},
      {EncryptionMethod::Aes256, typed + "x", "owner", "",
       "Could not set up encryption: the open password is longer than 127 bytes of UTF-8"},
      {EncryptionMethod::Aes256, "u", std::string(128, 'o'), "",
       "Could not set up encryption: the permissions password is longer than 127 bytes of UTF-8"},
      {EncryptionMethod::Rc4_128, std::string(32, 'r'), "owner", std::string(32, 'r'), ""},
      {EncryptionMethod::Rc4_128, std::string(33, 'r'), "owner", "",
       "Could not set up encryption: the open password is longer than 32 characters, which RC4-128 cannot "
       "store; choose AES-256 for such a password"},
      {EncryptionMethod::Aes128, "u", std::string(45, 'o'), "",
       "Could not set up encryption: the permissions password is longer than 32 characters, which AES-128 "
       "cannot store; choose AES-256 for such a password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(encrypt::method_name(c.method)) + " " + std::to_string(c.user.size()));
    auto out = encrypt::encrypt_bytes(sample(), {c.user, c.owner, {}, c.method});
    // A password over the limit must stop the encryption. Were it cut silently, the document would
    // open with a different password than the one chosen.
    if (c.prepared_user.empty()) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), c.error);
      continue;
    }
    ASSERT_TRUE(out) << out.error();
    std::string file = dir.file("p.pdf");
    test::write_file(file, *out);
    // qpdf is given the prepared form, which shows what the file was protected with. decrypt_bytes
    // gets the typed form below and has to prepare it in the same way.
    test::Run shown = test::run({"qpdf", "--show-encryption", "--password=" + c.prepared_user, file});
    EXPECT_TRUE(contains(shown.out, "Supplied password is user password")) << shown.out;
    EXPECT_TRUE(decrypt::decrypt_bytes(*out, c.user));
  }
}

// Encrypting refuses more than 127 bytes, but opening uses the first 127 and ignores the rest.
TEST(Protection, OpeningCutsLongPasswordsAsTheStandardDoes) {
  const std::string pw(127, 'L');
  auto out = encrypt::encrypt_bytes(sample(), {pw, "owner", {}, EncryptionMethod::Aes256});
  ASSERT_TRUE(out) << out.error();
  // The lengths are 127, 200 and 131 bytes, all with the same first 127. One byte fewer is a
  // different password and must fail.
  for (const std::string& typed : {pw, pw + std::string(73, 'L'), pw + "tail"}) EXPECT_TRUE(decrypt::decrypt_bytes(*out, typed)) << typed.size();
  EXPECT_FALSE(decrypt::decrypt_bytes(*out, pw.substr(0, 126)));
}

// The older methods store passwords in PDFDocEncoding, which has neither Cyrillic nor Chinese
// characters. AES-256 takes UTF-8, so there only what SASLprep prohibits is refused.
TEST(Protection, RefusesPasswordsThatOlderMethodsCannotStore) {
  for (EncryptionMethod m : {EncryptionMethod::Aes128, EncryptionMethod::Rc4_128}) {
    auto out = encrypt::encrypt_bytes(sample(), {"пароль", "owner", {}, m});
    ASSERT_FALSE(out);
    EXPECT_TRUE(contains(out.error(),
                         "Could not set up encryption: the open password has characters "
                         "outside PDFDocEncoding"))
        << out.error();
    // The open password is empty here, so the error can only be about the permissions password.
    auto owner = encrypt::encrypt_bytes(sample(), {"", "密码", {}, m});
    ASSERT_FALSE(owner);
    EXPECT_TRUE(contains(owner.error(), "the permissions password")) << owner.error();
  }
  // The bell is a control character, which SASLprep prohibits.
  auto prohibited = encrypt::encrypt_bytes(sample(), {"bell\a", "", {}, EncryptionMethod::Aes256});
  ASSERT_FALSE(prohibited);
  EXPECT_TRUE(contains(prohibited.error(), "SASLprep")) << prohibited.error();
}

// Each method has a lowest header version: 1.7 for AES-256, 1.6 for AES-128 and 1.4 for RC4-128. A
// lower header is raised to it, as 1.3 becomes 1.4, and a higher one such as 2.0 stays.
TEST(Protection, HeaderVersions) {
  struct Case {
    const char* in;
    EncryptionMethod method;
    const char* out;
  } cases[] = {
      {"1.4", EncryptionMethod::Aes256, "1.7"},  {"2.0", EncryptionMethod::Aes256, "2.0"},
      {"1.7", EncryptionMethod::Rc4_128, "1.7"}, {"1.3", EncryptionMethod::Rc4_128, "1.4"},
      {"1.4", EncryptionMethod::Aes128, "1.6"},  {"1.7", EncryptionMethod::Aes128, "1.7"},
  };
  for (const Case& c : cases) {
    auto out =
        encrypt::encrypt_bytes(as_bytes(with_header(sample(), c.in)), {"u", "o", {}, c.method});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(test::header_version(*out), c.out) << c.in << " " << encrypt::method_name(c.method);
  }
}

// A string as qpdf prints it, <hex> or (literal) (random bytes can come out
// either way), in lowercase hex.
std::string string_hex(const std::string& token) {
  // Takes a whole token with its delimiters, so it must not be empty. The hex form only loses its
  // brackets.
  if (token.front() == '<') return token.substr(1, token.size() - 2);
  const std::string body = token.substr(1, token.size() - 2);
  // The two strings run in parallel: the position of an escape letter in the first is the position
  // of its byte in the second.
  const std::string named = "nrtbf", named_bytes = "\n\r\t\b\f";
  std::string bytes;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (body[i] != '\\' || i + 1 == body.size()) {
      bytes += body[i];
      continue;
    }
    const char e = body[++i];
    if (e >= '0' && e <= '7') {
      int v = 0;
      // Reads one to three octal digits and stops at the first other character: \101 gives 65, and
      // \12x gives 10 and leaves the x. The loop ends one past the last digit, so the index steps
      // back before the outer loop advances it.
      for (int n = 0; n < 3 && i < body.size() && body[i] >= '0' && body[i] <= '7'; ++n) v = v * 8 + (body[i++] - '0');
      --i;
      bytes += static_cast<char>(v);
    } else {
      const auto at = named.find(e);
      // Other escaped characters stand for themselves, which covers both parentheses and the
      // backslash.
      bytes += at == std::string::npos ? e : named_bytes[at];
    }
  }
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // The bytes must be unsigned: a negative char would index before the digits. 0xA7 gives "a" and
  // then "7".
  for (unsigned char b : bytes) hex += {digits[b >> 4], digits[b & 15]};
  return hex;
}

// The two strings of the trailer's ID in hex, as qpdf reads them.
std::pair<std::string, std::string> qpdf_id(const Bytes& pdf, const std::string& password) {
  test::TempDir dir;
  const std::string file = dir.file("in.pdf");
  test::write_file(file, pdf);
  test::Run shown = test::run({"qpdf", "--show-object=trailer", "--password=" + password, file});
  // Matches either form of string. In the literal form a backslash takes the next character with
  // it, so an escaped parenthesis does not end the string.
  const std::string str = R"((<[0-9a-f]*>|\((?:\\.|[^\\)])*\)))";
  std::smatch m;
  // On failure the second value carries qpdf's output, which the callers print when the length of
  // the first is wrong.
  if (shown.status != 0 || !std::regex_search(shown.out, m, std::regex("/ID \\[ " + str + " " + str + " \\]")))
    return {"?", shown.out};
  return {string_hex(m[1]), string_hex(m[2])};
}

// The stored bytes of every stream.
std::set<std::string> stream_bodies(const Bytes& pdf) {
  std::set<std::string> out;
  const std::string s(pdf.begin(), pdf.end());
  // "endstream" before a line break contains the keyword too; the d in front of it tells the two
  // apart. The 7 is the length of the keyword with its line break.
  for (std::size_t at = s.find("stream\n"); at != std::string::npos; at = s.find("stream\n", at + 1))
    if (at == 0 || s[at - 1] != 'd') out.insert(s.substr(at + 7, s.find("endstream", at) - at - 7));
  return out;
}

// For RC4-128 and AES-128 the file key depends on the passwords, the permissions and the first ID
// string. With the same passwords and a kept first string, two encryptions would share their key.
// The second string takes no part in this and must survive unchanged.
TEST(Protection, EveryEncryptionHasAFreshFirstIdAndKeepsTheSecond) {
  const std::string first = "00112233445566778899aabbccddeeff", second = "ffeeddccbbaa99887766554433221100";
  const std::string content = "BT /F1 24 Tf 72 696 Td (the same text every time) Tj ET";
  const Bytes with_id = test::raw_pdf(
      {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
       "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R>>",
       "<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content + "\nendstream"},
      "/ID[<" + first + "><" + second + ">]");
  for (EncryptionMethod m : {EncryptionMethod::Rc4_128, EncryptionMethod::Aes128, EncryptionMethod::Aes256}) {
    SCOPED_TRACE(encrypt::method_name(m));
    auto one = encrypt::encrypt_bytes(with_id, {"same", "owner", {}, m});
    auto two = encrypt::encrypt_bytes(with_id, {"same", "owner", {}, m});
    ASSERT_TRUE(one && two);
    auto [first1, second1] = qpdf_id(*one, "same");
    auto [first2, second2] = qpdf_id(*two, "same");
    EXPECT_EQ(second1, second);
    EXPECT_EQ(second2, second);
    // 32 hex digits are 16 bytes.
    EXPECT_EQ(first1.size(), 32u) << second1;
    EXPECT_NE(first1, first);
    EXPECT_NE(first1, first2);
    // Under different file keys no stream is stored twice the same.
    auto bodies1 = stream_bodies(*one), bodies2 = stream_bodies(*two);
    // With no streams found, the loop below would pass without comparing anything.
    ASSERT_FALSE(bodies1.empty());
    for (const auto& body : bodies1) EXPECT_EQ(bodies2.count(body), 0u);
    // The new ID must also be the one the keys were made with, or the page would not decrypt to
    // its exact content.
    EXPECT_EQ(test::first_page_content(*decrypt::decrypt_bytes(*one, "same")), content);

    // A document without an ID gets two different random strings.
    auto fresh = encrypt::encrypt_bytes(sample(), {"u", "o", {}, m});
    ASSERT_TRUE(fresh);
    auto [a, b] = qpdf_id(*fresh, "u");
    EXPECT_EQ(a.size(), 32u) << b;
    EXPECT_EQ(b.size(), 32u);
    EXPECT_NE(a, b);
  }
}

// What must differ between two AES-256 encryptions of the same document.
struct Randomness {
  // U holds a password hash with its random salts, and UE the file key encrypted with a key
  // derived from the password. Both change with fresh random values even when the password stays
  // the same.
  Bytes u, ue;
  std::set<Bytes> ivs;  // the first 16 bytes of every stream
};

Randomness randomness_of(const Bytes& pdf) {
  Randomness r{test::encrypt_entry(pdf, "U"), test::encrypt_entry(pdf, "UE"), {}};
  const std::string kw = "stream\n";
  std::string s(pdf.begin(), pdf.end());
  // AES stores the IV as the first 16 bytes of a stream, right after the keyword. The document
  // must therefore be AES-encrypted, with at least 16 bytes behind each match.
  for (std::size_t at = s.find(kw); at != std::string::npos; at = s.find(kw, at + 1))
    if (at == 0 || s[at - 1] != 'd')
      r.ivs.insert(Bytes(pdf.begin() + std::ptrdiff_t(at + kw.size()),
                         pdf.begin() + std::ptrdiff_t(at + kw.size() + 16)));
  return r;
}

// Two processes started together under one stopped clock (so a generator
// seeded from the time would repeat itself) and this one: no key or IV alike.
TEST(Protection, KeysAndIvsDifferBetweenProcessesStartedTogether) {
  test::TempDir dir;
  const Bytes input = sample();
  test::write_file(dir.file("in.pdf"), input);
  // Sized before the threads start, so each writes to its own element and the vector never moves.
  std::vector<test::Run> runs(2);
  std::vector<std::thread> kids;
  for (std::size_t i = 0; i < runs.size(); ++i)
    kids.emplace_back([&, i] {
      runs[i] = test::run({"faketime", "-f", "2021-06-01 12:00:00 x0", QV_ENCRYPT_FILE, dir.file("in.pdf"),
                           dir.file("out" + std::to_string(i))});
    });
  // Both processes must have finished before their status and output files are read.
  for (auto& k : kids) k.join();
  for (const auto& r : runs) ASSERT_EQ(r.status, 0) << r.out;
  std::vector<Bytes> outs = {test::read_file(dir.file("out0")), test::read_file(dir.file("out1"))};
  // The third result comes from this process, which runs without the stopped clock.
  outs.push_back(*encrypt::encrypt_bytes(input, {"same", "same-owner", {}, EncryptionMethod::Aes256}));
  for (std::size_t i = 0; i < outs.size(); ++i)
    for (std::size_t j = i + 1; j < outs.size(); ++j) {
      Randomness a = randomness_of(outs[i]), b = randomness_of(outs[j]);
      // The sizes are those of a revision 6 dictionary. Checking them, and that there are IVs,
      // keeps the comparisons below from passing on missing data.
      ASSERT_EQ(a.u.size(), 48u);
      ASSERT_EQ(a.ue.size(), 32u);
      ASSERT_FALSE(a.ivs.empty());
      EXPECT_NE(a.u, b.u);
      EXPECT_NE(a.ue, b.ue);
      for (const Bytes& iv : a.ivs) EXPECT_EQ(b.ivs.count(iv), 0u);
    }
}

// The first two cases share an unreadable input and differ in the open password. They show that
// the parameters are checked before the document: with nothing to protect, the input's own error
// never appears.
TEST(Protection, Refusals) {
  const Bytes not_pdf = as_bytes("hello, this is not a PDF");
  const PermissionSet no_copy{Printing::HighResolution, Changes::AnyExceptExtract, false, true};
  struct Case {
    Bytes input;
    EncryptionParams params;
    std::string error;  // the whole text, or its start when it ends in ": "
  } cases[] = {
      {not_pdf,
       {"", "", {}, EncryptionMethod::Aes256},
       "Nothing to protect: set an open password or restrict permissions."},
      {not_pdf, {"u", "", {}, EncryptionMethod::Aes256}, "Could not read the PDF to protect it: "},
      {Bytes(),
       {"", "", no_copy, EncryptionMethod::Rc4_128},
       "Could not read the PDF to protect it: "},
      {test::make_pdf({test::text_page("x")}, {test::Encrypt::Aes128, "open", "owner"}),
       {"u", "", {}, EncryptionMethod::Aes256},
       "This document is already encrypted; remove its password first."},
  };
  for (const Case& c : cases) {
    auto out = encrypt::encrypt_bytes(c.input, c.params);
    ASSERT_FALSE(out) << c.error;
    // A reason has to follow the fixed start, whatever its wording.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(out.error().starts_with(c.error) && out.error().size() > c.error.size())
          << out.error();
    else
      EXPECT_EQ(out.error(), c.error);
  }
}

// A document with only a permissions password opens without one, so it can be protected anew,
// unlike the one with an open password among the refusals. The old permissions password is not
// asked for, and the new method replaces the old.
TEST(Protection, ReprotectsADocumentThatOpensWithoutPassword) {
  Bytes owner_only =
      test::make_pdf({test::text_page("hello")}, {test::Encrypt::Rc4_128, "", "owner"});
  auto before = decrypt::read_security_info(owner_only);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->method, "rc4_128");
  EXPECT_FALSE(before->has_user_password);

  auto out = encrypt::encrypt_bytes(owner_only, {"new", "", {}, EncryptionMethod::Aes256});
  ASSERT_TRUE(out) << out.error();
  auto info = decrypt::read_security_info(*out);
  EXPECT_EQ(info->method, "aes256");
  EXPECT_TRUE(info->has_user_password);
  auto plain = decrypt::decrypt_bytes(*out, "new");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(contains(test::first_page_content(*plain), "(hello) Tj"));
}

TEST(Protection, RunsOnSeveralThreadsAtOnceBesideTheEngine) {
  // Each thread protects, reports and decrypts its own documents while the
  // engine thread draws pages: all of them share MuPDF's caches.
  const Bytes input = test::make_pdf({test::text_page("hello"), test::text_page("second")});
  const EncryptionMethod methods[] = {EncryptionMethod::Aes256, EncryptionMethod::Aes128,
                                      EncryptionMethod::Rc4_128, EncryptionMethod::Aes256};
  // The thread number indexes the methods, so there may be no more threads than entries there.
  constexpr int kThreads = 4, kRounds = 5;
  engine::EngineHandle engine = engine::EngineHandle::start();
  auto opened = engine.open_document_bytes(input, std::nullopt);
  ASSERT_TRUE(opened) << opened.error();

  std::vector<std::string> failures(kThreads);
  // Starts at the full count instead of being raised by each thread, so the render loop cannot see
  // zero before the threads have begun.
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes only its own string, and the main thread reads them after joining. The
      // first failure also ends that thread's rounds.
      std::string& failure = failures[std::size_t(t)];
      const EncryptionMethod m = methods[t];
      for (int round = 0; round < kRounds && failure.empty(); ++round) {
        // The password differs for each thread and round, so a result mixed up between threads
        // would not open.
        const std::string pw = "pw" + std::to_string(t) + "-" + std::to_string(round);
        auto out = encrypt::encrypt_bytes(input, {pw, "owner", {}, m});
        if (!out) {
          failure = out.error();
          break;
        }
        auto info = decrypt::read_security_info(*out);
        if (!info || info->method != encrypt::method_name(m) || !info->has_user_password)
          failure = "report: " + (info ? info->method : info.error());
        auto plain = decrypt::decrypt_bytes(*out, pw);
        if (!plain)
          failure = "decrypt: " + plain.error();
        else if (!contains(test::first_page_content(*plain), "(hello) Tj"))
          failure = "decrypted content differs";
      }
      // Reached after a failure as well, since the break leaves only the loop; otherwise the
      // render loop would wait forever.
      --running;
    });
  }
  int renders = 0;
  // At least four renders draw each of the two pages twice, even if the threads finish first.
  while (running > 0 || renders < 4) {
    auto png = engine.render_page(opened->doc_id, std::uint16_t(renders % 2), 300);
    ASSERT_TRUE(png) << png.error();
    ++renders;
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[std::size_t(t)], "") << "thread " << t;
}

}  // namespace
}  // namespace qv::security
