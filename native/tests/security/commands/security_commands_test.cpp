// Password protection through the command surface.
#include "security/commands/security_args.h"
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

using namespace qv;
using lib::Reply;
using test::error_of;
using test::json_of;

namespace {

// Each step feeds the next: the encrypted bytes are reported on, refused with a wrong password,
// opened with the right one and reported on again. The argument {"$qvbytes":0} stands for the
// first entry in the list of byte blobs passed beside the JSON.
TEST(SecurityCommands, ProtectReportAndDecryptRoundTrip) {
  test::Bridge bridge({}, false);
  Bytes plain = test::make_pdf({test::text_page("secret")});
  Reply locked = bridge.call("encrypt_pdf_bytes",
                             R"({"bytes":{"$qvbytes":0},"params":{"userPassword":"open sesame","ownerPassword":"",)"
                             R"("permissions":{"printing":"none","changes":"none","copyContent":false,"accessibility":true},)"
                             R"("method":"aes256"}})",
                             {plain});
  ASSERT_EQ(locked.kind, Reply::Kind::Json) << error_of(locked);
  // Has to hold before the blob is taken, as indexing an empty vector is undefined.
  ASSERT_EQ(locked.blobs.size(), 1u);
  Bytes encrypted = locked.blobs[0];

  // The report is read without a password. As an unsigned number -3392 is 0xFFFFF2C0: the print,
  // change and copy bits are clear, while bit 10 (0x200), which allows extraction for
  // accessibility, is set.
  EXPECT_EQ(json_of(bridge.call("read_security_info", R"({"bytes":{"$qvbytes":0}})", {encrypted})),
            R"({"method":"aes256","keyBits":256,"hasUserPassword":true,"permissions":)"
            R"({"printing":"none","changes":"none","copyContent":false,"accessibility":true,"pEntry":-3392}})");
  // A wrong password gives the same answer as a missing one, so a caller can simply prompt again.
  EXPECT_EQ(error_of(bridge.call("decrypt_document_bytes", R"({"bytes":{"$qvbytes":0},"password":"nope"})",
                                 {encrypted})),
            "NEEDS_PASSWORD");
  Reply opened = bridge.call("decrypt_document_bytes", R"({"bytes":{"$qvbytes":0},"password":"open sesame"})",
                             {encrypted});
  ASSERT_EQ(opened.kind, Reply::Kind::Json) << error_of(opened);
  // The first 17 characters are exactly {"method":"none", with the comma. The rest of the report
  // is left out of the comparison.
  EXPECT_EQ(json_of(bridge.call("read_security_info", R"({"bytes":{"$qvbytes":0}})", {opened.blobs.at(0)})).substr(0, 17),
            R"({"method":"none",)");
}

TEST(SecurityCommands, ProtectionRecordsReadAsObjectsOrArrays) {
  namespace se = security::encrypt;
  using security::permissions::Changes;
  using security::permissions::Printing;
  // Objects are read by field name, so the order here differs from the array form further down,
  // and the unknown field "extra" is ignored.
  Json object = Json::parse(R"({"method":"rc4_128","ownerPassword":"o","userPassword":"u","extra":1,)"
                            R"("permissions":{"printing":"low_resolution","changes":"form_fill",)"
                            R"("copyContent":false,"accessibility":true}})");
  auto p = lib::decode<se::EncryptionParams>(object);
  EXPECT_EQ(p.user_password, "u");
  EXPECT_EQ(p.owner_password, "o");
  EXPECT_EQ(p.method, se::EncryptionMethod::Rc4_128);
  EXPECT_EQ(p.permissions, (security::permissions::PermissionSet{Printing::LowResolution, Changes::FormFill, false, true}));
  // No pEntry in the input leaves the optional empty and does not make it 0, which would be a
  // value of its own.
  EXPECT_FALSE(p.permissions.p_entry);
  Json kept = Json::parse(R"({"printing":"high_resolution","changes":"any_except_extract","copyContent":true,)"
                          R"("accessibility":true,"pEntry":-1028})");
  EXPECT_EQ(lib::decode<security::permissions::PermissionSet>(kept).p_entry, -1028);
  // Arrays are read by position: user password, owner password, permissions, method. The nested
  // permissions may be an array too, with four elements and no pEntry.
  Json array = Json::parse(R"(["", "o", ["none","none",true,true], "aes128"])");
  auto q = lib::decode<se::EncryptionParams>(array);
  EXPECT_EQ(q.method, se::EncryptionMethod::Aes128);
  EXPECT_EQ(q.permissions.printing, Printing::None);

  // Each row is one input and the full text of its error. Where a row has more than one defect,
  // only one is reported: the numeric userPassword is named although the permissions array beside
  // it is too short. 4294966268 is 2^32 - 1028, the unsigned spelling of -1028, and is refused
  // because the field is a signed 32-bit number.
  struct Bad {
    const char* json;
    const char* error;
  } bad[] = {
      {R"({"userPassword":"","ownerPassword":"","method":"aes256"})", "missing field `permissions`"},
      {R"({"userPassword":1,"ownerPassword":"","permissions":[],"method":"aes256"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"userPassword":"","ownerPassword":"","permissions":["none","none",true,true],"method":"aes512"})",
       "unknown variant `aes512`, expected one of `aes256`, `aes128`, `rc4_128`"},
      {R"({"userPassword":"","ownerPassword":"","permissions":{"printing":"all"},"method":"aes256"})",
       "unknown variant `all`, expected one of `none`, `low_resolution`, `high_resolution`"},
      {R"({"userPassword":"","ownerPassword":"","permissions":["none","none",true],"method":"aes256"})",
       "invalid length 3, expected struct PermissionSet with 4 elements"},
      {R"("aes256")", "invalid type: string \"aes256\", expected struct EncryptionParams"},
      {R"({"userPassword":"","ownerPassword":"","method":"aes256","permissions":)"
       R"({"printing":"none","changes":"none","copyContent":true,"accessibility":true,"pEntry":4294966268}})",
       "invalid value: integer `4294966268`, expected i32"},
      {R"({"userPassword":"","ownerPassword":"","method":"aes256","permissions":)"
       R"({"printing":"none","changes":"none","copyContent":true,"accessibility":true,"pEntry":-4.5}})",
       "invalid type: floating point `-4.5`, expected i32"},
  };
  for (const Bad& b : bad) {
    Json v = Json::parse(b.json);
    // ADD_FAILURE records the row and lets the loop go on, so one input that is wrongly accepted
    // doesn't hide the others.
    try {
      lib::decode<se::EncryptionParams>(v);
      ADD_FAILURE() << "read " << b.json;
    } catch (const lib::DecodeError& e) {
      EXPECT_STREQ(e.what(), b.error) << b.json;
    }
  }
}

// The Protect dialog asks the encryptor's own rule before it offers to apply.
TEST(SecurityCommands, PasswordsAreCheckedByTheEncryptorsRule) {
  test::Bridge bridge({}, false);
  struct Case {
    const char* user;
    const char* owner;
    const char* method;
    const char* answer;
  } cases[] = {
      {"open sesame", "", "aes256", "null"},
      {"пароль", "владелец", "aes256", "null"},
      {"a\\u0007b", "", "aes256", R"("The open password has characters that SASLprep does not allow in a password.")"},
      {"", "\\u200e", "aes256", R"("The permissions password has characters that SASLprep does not allow in a password.")"},
      {"пароль", "", "aes128",
       R"("The open password has characters outside PDFDocEncoding, which AES-128 cannot store; choose AES-256 for such a password.")"},
      {"", "0123456789012345678901234567890123", "rc4_128",
       R"("The permissions password is longer than 32 characters, which RC4-128 cannot store; choose AES-256 for such a password.")"},
      {"pässwörd", "", "rc4_128", "null"},
  };
  // The rule depends on the method: Cyrillic passes for AES-256 but not for AES-128, "pässwörd"
  // passes for RC4-128 because PDFDocEncoding has those letters, and the 34 digits exceed the
  // limit of 32. The message also names which of the two passwords is at fault.
  for (const Case& c : cases) {
    std::string args = std::string(R"({"params":{"userPassword":")") + c.user + R"(","ownerPassword":")" + c.owner +
                       R"(","permissions":["none","none",true,true],"method":")" + c.method + R"("}})";
    EXPECT_EQ(json_of(bridge.call("check_encryption_passwords", args)), c.answer) << args;
  }
  // What the check refuses, protection refuses with the same reason.
  Reply refused = bridge.call("encrypt_pdf_bytes",
                              R"({"bytes":{"$qvbytes":0},"params":{"userPassword":"a\u0007b","ownerPassword":"",)"
                              R"("permissions":["none","none",true,true],"method":"aes256"}})",
                              {test::make_pdf({test::text_page("x")})});
  // The same reason as in the check, but set into a longer sentence, so it starts in lower case
  // and has no full stop.
  EXPECT_EQ(error_of(refused),
            "Could not set up encryption: the open password has characters that SASLprep does not allow in a password");
}

// The single byte given is no PDF, yet the errors are about the arguments: they are decoded before
// the document is looked at.
TEST(SecurityCommands, BadParametersAreArgumentErrors) {
  test::Bridge bridge({}, false);
  // Three fields are missing from params and the first of them, ownerPassword, is the one
  // reported. The prefix names the argument and the command.
  EXPECT_EQ(error_of(bridge.call("encrypt_pdf_bytes", R"({"bytes":[1],"params":{"userPassword":"a"}})")),
            "invalid args `params` for command `encrypt_pdf_bytes`: missing field `ownerPassword`");
  EXPECT_EQ(error_of(bridge.call("decrypt_document_bytes", R"({"bytes":[1]})")),
            "invalid args `password` for command `decrypt_document_bytes`: command decrypt_document_bytes missing required key password");
}

}  // namespace
