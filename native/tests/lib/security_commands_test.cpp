// Password protection through the command surface.
#include "bridge_harness.h"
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
  // `{"$qvbytes":0}` stands for the first entry of the byte list passed after the JSON. The owner
  // password may be empty as long as its field is there.
  Reply locked = bridge.call("encrypt_pdf_bytes",
                             R"({"bytes":{"$qvbytes":0},"params":{"userPassword":"open sesame","ownerPassword":"",)"
                             R"("permissions":{"printing":"none","changes":"none","copyContent":false,"accessibility":true},)"
                             R"("method":"aes256"}})",
                             {plain});
  // Stops here with the command's error text, as the blob read below exists only after a success.
  ASSERT_EQ(locked.kind, Reply::Kind::Json) << error_of(locked);
  ASSERT_EQ(locked.blobs.size(), 1u);
  Bytes encrypted = locked.blobs[0];

  // The report needs no password, even though the file now asks for one. It is compared as one
  // string, so the order of the keys counts too.
  EXPECT_EQ(json_of(bridge.call("read_security_info", R"({"bytes":{"$qvbytes":0}})", {encrypted})),
            R"({"method":"aes256","keyBits":256,"hasUserPassword":true,"permissions":)"
            R"({"printing":"none","changes":"none","copyContent":false,"accessibility":true}})");
  // A wrong password answers the bare code, which a caller can compare without parsing a sentence.
  EXPECT_EQ(error_of(bridge.call("decrypt_document_bytes", R"({"bytes":{"$qvbytes":0},"password":"nope"})",
                                 {encrypted})),
            "NEEDS_PASSWORD");
  Reply opened = bridge.call("decrypt_document_bytes", R"({"bytes":{"$qvbytes":0},"password":"open sesame"})",
                             {encrypted});
  ASSERT_EQ(opened.kind, Reply::Kind::Json) << error_of(opened);
  // The first 17 characters run up to and including the comma after "none"; the rest of the report
  // is left open.
  EXPECT_EQ(json_of(bridge.call("read_security_info", R"({"bytes":{"$qvbytes":0}})", {opened.blobs.at(0)})).substr(0, 17),
            R"({"method":"none",)");
}

TEST(SecurityCommands, BadParametersAreArgumentErrors) {
  test::Bridge bridge({}, false);
  // The single byte is no PDF, yet the error is about the arguments: they are checked before the
  // bytes are read as a document. A field missing inside `params` is blamed on `params`, while a
  // missing top-level key, as below, has its own wording.
  EXPECT_EQ(error_of(bridge.call("encrypt_pdf_bytes", R"({"bytes":[1],"params":{"userPassword":"a"}})")),
            "invalid args `params` for command `encrypt_pdf_bytes`: missing field `ownerPassword`");
  EXPECT_EQ(error_of(bridge.call("decrypt_document_bytes", R"({"bytes":[1]})")),
            "invalid args `password` for command `decrypt_document_bytes`: command decrypt_document_bytes missing required key password");
}

}  // namespace
