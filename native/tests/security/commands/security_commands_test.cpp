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

TEST(SecurityCommands, ProtectReportAndDecryptRoundTrip) {
  test::Bridge bridge({}, false);
  Bytes plain = test::make_pdf({test::text_page("secret")});
  Reply locked = bridge.call("encrypt_pdf_bytes",
                             R"({"bytes":{"$qvbytes":0},"params":{"userPassword":"open sesame","ownerPassword":"",)"
                             R"("permissions":{"printing":"none","changes":"none","copyContent":false,"accessibility":true},)"
                             R"("method":"aes256"}})",
                             {plain});
  ASSERT_EQ(locked.kind, Reply::Kind::Json) << error_of(locked);
  ASSERT_EQ(locked.blobs.size(), 1u);
  Bytes encrypted = locked.blobs[0];

  EXPECT_EQ(json_of(bridge.call("read_security_info", R"({"bytes":{"$qvbytes":0}})", {encrypted})),
            R"({"method":"aes256","keyBits":256,"hasUserPassword":true,"permissions":)"
            R"({"printing":"none","changes":"none","copyContent":false,"accessibility":true}})");
  EXPECT_EQ(error_of(bridge.call("decrypt_document_bytes", R"({"bytes":{"$qvbytes":0},"password":"nope"})",
                                 {encrypted})),
            "NEEDS_PASSWORD");
  Reply opened = bridge.call("decrypt_document_bytes", R"({"bytes":{"$qvbytes":0},"password":"open sesame"})",
                             {encrypted});
  ASSERT_EQ(opened.kind, Reply::Kind::Json) << error_of(opened);
  EXPECT_EQ(json_of(bridge.call("read_security_info", R"({"bytes":{"$qvbytes":0}})", {opened.blobs.at(0)})).substr(0, 17),
            R"({"method":"none",)");
}

TEST(SecurityCommands, ProtectionRecordsReadAsObjectsOrArrays) {
  namespace se = security::encrypt;
  using security::permissions::Changes;
  using security::permissions::Printing;
  Json object = Json::parse(R"({"method":"rc4_128","ownerPassword":"o","userPassword":"u","extra":1,)"
                            R"("permissions":{"printing":"low_resolution","changes":"form_fill",)"
                            R"("copyContent":false,"accessibility":true}})");
  auto p = lib::decode<se::EncryptionParams>(object);
  EXPECT_EQ(p.user_password, "u");
  EXPECT_EQ(p.owner_password, "o");
  EXPECT_EQ(p.method, se::EncryptionMethod::Rc4_128);
  EXPECT_EQ(p.permissions, (security::permissions::PermissionSet{Printing::LowResolution, Changes::FormFill, false, true}));
  Json array = Json::parse(R"(["", "o", ["none","none",true,true], "aes128"])");
  auto q = lib::decode<se::EncryptionParams>(array);
  EXPECT_EQ(q.method, se::EncryptionMethod::Aes128);
  EXPECT_EQ(q.permissions.printing, Printing::None);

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
  };
  for (const Bad& b : bad) {
    Json v = Json::parse(b.json);
    try {
      lib::decode<se::EncryptionParams>(v);
      ADD_FAILURE() << "read " << b.json;
    } catch (const lib::DecodeError& e) {
      EXPECT_STREQ(e.what(), b.error) << b.json;
    }
  }
}

TEST(SecurityCommands, BadParametersAreArgumentErrors) {
  test::Bridge bridge({}, false);
  EXPECT_EQ(error_of(bridge.call("encrypt_pdf_bytes", R"({"bytes":[1],"params":{"userPassword":"a"}})")),
            "invalid args `params` for command `encrypt_pdf_bytes`: missing field `ownerPassword`");
  EXPECT_EQ(error_of(bridge.call("decrypt_document_bytes", R"({"bytes":[1]})")),
            "invalid args `password` for command `decrypt_document_bytes`: command decrypt_document_bytes missing required key password");
}

}  // namespace
