// The signing commands through the command surface, with a real Secret
// Service (see with_keyring.sh).
#include "signing/commands/signing_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

using namespace qv;
using lib::Reply;
using test::error_of;
using test::json_of;

namespace {

// The bytes entry names buffer 0 of the list passed along with the call. The options go in as raw
// JSON, so a test can send malformed values, and the path goes in unescaped, so it must hold no
// quotes or backslashes.
std::string certify_args(const std::string& options, const std::string& out) {
  return R"({"bytes":{"$qvbytes":0},"options":)" + options + R"(,"outPath":")" + out + R"(","bookmark":null})";
}

// Follows one bridge through its states: app identity, refused import, imported file, failed
// import, signing, and back to the app identity. Each step relies on the state left by the one
// before, so the order can't be changed.
TEST(SigningCommands, IdentityFollowsImportsUntilTheAppIdentityIsChosen) {
  test::Bridge bridge(lib::register_signing_commands, false);
  Json app = Json::parse(json_of(bridge.call("sign_identity_info")));
  EXPECT_EQ(app["subject"], "CN=Quorvane PDF Editor (this Mac)");
  EXPECT_EQ(app["source"], "app");
  EXPECT_EQ(app["selfSigned"], true);

  test::TempDir dir;
  // The key is written without a passphrase (-nodes), so the export below can read it without a
  // prompt.
  ASSERT_EQ(test::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.file("k.pem"),
                       "-out", dir.file("c.pem"), "-days", "3", "-subj", "/CN=Grace Hopper"})
                .status,
            0);
  ASSERT_EQ(test::run({"openssl", "pkcs12", "-export", "-legacy", "-inkey", dir.file("k.pem"), "-in", dir.file("c.pem"),
                       "-out", dir.file("id.p12"), "-passout", "pass:pw"})
                .status,
            0);
  Bytes p12 = test::read_file(dir.file("id.p12"));
  // Ends inside the open password string; each call adds the password, the closing quote and the
  // brace.
  const std::string import = R"({"bytes":{"$qvbytes":0},"password":")";
  EXPECT_EQ(error_of(bridge.call("import_p12_identity", import + R"(wrong"})", {p12})), "NEEDS_PASSWORD");
  // The wrong password must leave the app identity in use.
  EXPECT_EQ(Json::parse(json_of(bridge.call("sign_identity_info")))["source"], "app");
  Json file = Json::parse(json_of(bridge.call("import_p12_identity", import + R"(pw"})", {p12})));
  EXPECT_EQ(file["subject"], "CN=Grace Hopper");
  EXPECT_EQ(file["source"], "file");
  // A failed import keeps the imported identity.
  EXPECT_EQ(error_of(bridge.call("import_p12_identity", import + R"(pw"})", {Bytes{1, 2, 3}})),
            "That file is not a digital ID, or it is damaged.");
  EXPECT_EQ(Json::parse(json_of(bridge.call("sign_identity_info")))["subject"], "CN=Grace Hopper");

  // Certifying uses the imported identity.
  Bytes pdf = test::make_pdf({test::text_page("a"), test::text_page("b")});
  std::string out = dir.file("certified.pdf");
  // Pages count from 0, so page 1 is the second of the two pages made above.
  Reply done = bridge.call("certify_document",
                           certify_args(R"({"mode":"certify_no_changes","name":"Grace","placement":"bottom_right","page":1})", out),
                           {pdf});
  // Success answers null; the result is the file at outPath.
  ASSERT_EQ(done.kind, Reply::Kind::Null) << error_of(done);
  // pdfsig reads the file independently of the code under test, and the signer's name proves that
  // the imported key signed, not the app's.
  test::Run sig = test::run({"pdfsig", out});
  EXPECT_NE(sig.out.find("Signer Certificate Common Name: Grace Hopper"), std::string::npos) << sig.out;
  EXPECT_NE(sig.out.find("Signature is Valid"), std::string::npos) << sig.out;

  Json back = Json::parse(json_of(bridge.call("use_app_identity")));
  EXPECT_EQ(back["subject"], app["subject"]);
  // The same end date shows that the first app identity came back; one made now would normally end
  // later.
  EXPECT_EQ(back["notAfter"], app["notAfter"]);
  EXPECT_EQ(back["source"], "app");
}

// A digital ID that imports must be able to sign: keys of other types are
// refused at import, naming the type, and the imported identity stays.
TEST(SigningCommands, ImportRefusesIdentitiesThatCannotSign) {
  test::Bridge bridge(lib::register_signing_commands, false);
  test::TempDir dir;
  // Makes a self-signed certificate and packs it with its key; the name serves as common name and
  // as file name, so each call needs its own. Checks here use EXPECT because ASSERT can't be used
  // in a function that returns a value.
  auto make_p12 = [&](const std::string& name, const std::vector<std::string>& key_args) {
    std::vector<std::string> req = {"openssl", "req", "-x509", "-nodes", "-keyout", dir.file(name + ".key"),
                                    "-out", dir.file(name + ".crt"), "-days", "3", "-subj", "/CN=" + name};
    // Position 3 is just behind "openssl req -x509", so the key options land among the options of
    // req.
    req.insert(req.begin() + 3, key_args.begin(), key_args.end());
    test::Run made = test::run(req);
    EXPECT_EQ(made.status, 0) << made.out;
    test::Run exported = test::run({"openssl", "pkcs12", "-export", "-inkey", dir.file(name + ".key"), "-in",
                                    dir.file(name + ".crt"), "-out", dir.file(name + ".p12"), "-passout", "pass:pw"});
    EXPECT_EQ(exported.status, 0) << exported.out;
    return test::read_file(dir.file(name + ".p12"));
  };
  const std::string import = R"({"bytes":{"$qvbytes":0},"password":"pw"})";
  Bytes rsa = make_p12("Ada", {"-newkey", "rsa:2048"});
  // An RSA identity goes in first, so that there is one the refused imports could wrongly replace.
  ASSERT_EQ(Json::parse(json_of(bridge.call("import_p12_identity", import, {rsa})))["subject"], "CN=Ada");

  struct Case {
    const char* name;
    std::vector<std::string> key;
    const char* error;
  };
  for (const Case& c : {
           Case{"P256", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"},
                "This digital ID has a key of type EC; only digital IDs with an RSA key can sign here."},
           Case{"Ed", {"-newkey", "ed25519"},
                "This digital ID has a key of type ED25519; only digital IDs with an RSA key can sign here."},
       }) {
    // The file and its password are good in both cases, so the refusal rests on the key type
    // alone.
    EXPECT_EQ(error_of(bridge.call("import_p12_identity", import, {make_p12(c.name, c.key)})), c.error) << c.name;
  }
  EXPECT_EQ(Json::parse(json_of(bridge.call("sign_identity_info")))["subject"], "CN=Ada");
}

// Certifying a file whose cross-reference table needed repair writes a
// rewrite of it with the signature, which readers validate.
TEST(SigningCommands, CertifyWritesARepairedFileAfresh) {
  test::Bridge bridge(lib::register_signing_commands, false);
  test::TempDir dir;
  Bytes pdf = test::make_pdf({test::text_page("a"), test::text_page("b")});
  const std::string pad = "% shifted\n";
  // The comment goes in behind the header line and moves everything after it by 10 bytes, so the
  // offsets in the file no longer fit and a reader has to rebuild the table. Being a comment, it
  // leaves the content as it was.
  pdf.insert(std::find(pdf.begin(), pdf.end(), '\n') + 1, pad.begin(), pad.end());
  std::string out = dir.file("certified.pdf");
  Reply done = bridge.call("certify_document",
                           certify_args(R"({"mode":"certify_no_changes","name":"Q","placement":"invisible","page":0})", out),
                           {pdf});
  ASSERT_EQ(done.kind, Reply::Kind::Null) << error_of(done);
  test::Run sig = test::run({"pdfsig", out});
  EXPECT_NE(sig.out.find("Signature is Valid"), std::string::npos) << sig.out;
  // qpdf exits with 0 only when it has neither errors nor warnings, so offsets that were still
  // wrong would show here.
  test::Run check = test::run({"qpdf", "--check", out});
  EXPECT_EQ(check.status, 0) << check.out;
}

// Every case names the same existing file as its target, and its old content must survive all the
// refusals.
TEST(SigningCommands, CertifyRefusesBadOptionsAndKeepsTheTarget) {
  test::Bridge bridge(lib::register_signing_commands, false);
  test::TempDir dir;
  std::string out = dir.file("kept.pdf");
  test::write_file(out, Bytes{'o', 'l', 'd'});
  Bytes pdf = test::make_pdf({test::text_page("a")});
  struct Case {
    const char* options;
    const char* error;
  };
  // The first five fail on the options themselves, the last on the document: page 1 counts from 0,
  // so the message speaks of page 2 of a one-page file. Texts are compared whole, including the
  // lists of accepted names, so a new mode or placement changes them.
  for (const Case& c : {
           Case{R"({"mode":"certify_no_changes","name":"n","placement":"invisible","page":1.5})",
                "invalid args `options` for command `certify_document`: invalid type: floating point `1.5`, expected u64"},
           Case{R"({"mode":"certify_no_changes","name":"n","placement":"invisible","page":-1})",
                "invalid args `options` for command `certify_document`: invalid value: integer `-1`, expected u64"},
           Case{R"({"mode":"certify","name":"n","placement":"invisible","page":0})",
                "invalid args `options` for command `certify_document`: unknown variant `certify`, expected one of "
                "`sign`, `certify_no_changes`, `certify_form_fill`, `certify_form_fill_comments`"},
           Case{R"({"mode":"sign","placement":"invisible","page":0})",
                "invalid args `options` for command `certify_document`: missing field `name`"},
           Case{R"({"mode":"sign","name":"n","placement":"middle","page":0})",
                "invalid args `options` for command `certify_document`: unknown variant `middle`, expected one of "
                "`invisible`, `bottom_left`, `bottom_right`, `top_left`, `top_right`"},
           Case{R"({"mode":"sign","name":"n","placement":"invisible","page":1})", "This document has no page 2."},
       }) {
    EXPECT_EQ(error_of(bridge.call("certify_document", certify_args(c.options, out), {pdf})), c.error) << c.options;
  }
  // Read once after the loop, which is enough, since a write by any of the cases would have
  // replaced these three bytes.
  EXPECT_EQ(test::read_file(out), (Bytes{'o', 'l', 'd'}));
}

}  // namespace
