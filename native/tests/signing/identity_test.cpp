// Signing identities: the generated certificate, the stored form, PKCS#12
// import (modern and legacy encryption) and the summary.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "signing/identity.h"
#include "signing/signing_test_util.h"
#include "support/run.h"

namespace qv::signing {
namespace {

using test::run;
using test::TempDir;

// Reads the certificate field by field through OpenSSL. The extensions are looked up by position,
// so their order is part of what is checked, and so is the absence of a fourth.
TEST(GeneratedIdentity, IsAThreeExtensionV3RootThatVerifiesWithItsOwnKey) {
  auto id = generate_self_signed(kAppIdentityName, kAppKeyBits);
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_EQ(id->certs_der.size(), 1u);
  auto cert = leaf(*id);
  ASSERT_TRUE(cert.ok());
  X509* x = cert->get();
  EXPECT_EQ(X509_get_version(x), X509_VERSION_3);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
  EXPECT_LE(serial->length, 16);
  EXPECT_EQ(serial->type, V_ASN1_INTEGER);  // positive
  ASSERT_EQ(X509_get_ext_count(x), 3);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(x, 0))), NID_subject_key_identifier);
  EXPECT_FALSE(X509_EXTENSION_get_critical(X509_get_ext(x, 0)));
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(x, 1))), NID_basic_constraints);
  EXPECT_TRUE(X509_EXTENSION_get_critical(X509_get_ext(x, 1)));
  // 1 means a CA by its basic constraints; OpenSSL gives other non-zero values for certificates
  // that it accepts on weaker grounds.
  EXPECT_EQ(X509_check_ca(x), 1);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(x, 2))), NID_key_usage);
  // Compared for equality, so a further usage bit would fail the test as well as a missing one.
  EXPECT_EQ(X509_get_key_usage(x), std::uint32_t(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  EVP_PKEY* pub = X509_get0_pubkey(x);
  // Written as a number, so a change of kAppKeyBits has to be repeated here.
  EXPECT_EQ(EVP_PKEY_get_bits(pub), 3072);
  // Checks the certificate's signature with the key it carries, which holds only for a self-signed
  // one.
  EXPECT_EQ(X509_verify(x, pub), 1);
  auto key = signing_key(*id);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(X509_check_private_key(x, key->get()), 1);

  auto info = describe(*id, "app");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->subject, "CN=Quorvane PDF Editor (this Mac)");
  EXPECT_EQ(info->issuer, info->subject);
  EXPECT_TRUE(info->self_signed);
  long long expected = std::time(nullptr) + kAppValiditySeconds;
  // The clock is read after the certificate was made, so the two differ by the time that took; 120
  // seconds are allowed.
  EXPECT_NEAR(double(not_after_seconds(x)), double(expected), 120.0);
  // Matches the start of the text, so the order of the keys counts and not just their values.
  EXPECT_EQ(to_json(*info).dump().rfind("{\"subject\":", 0), 0u);
}

TEST(IdentitySummary, PrintsNamesAsUtf8AndDatesInUtc) {
  // The letters outside ASCII must come back as UTF-8, not as backslash escapes of their bytes.
  auto id = generate_self_signed("Jürgen Müller", 2048);
  ASSERT_TRUE(id.ok());
  auto info = describe(*id, "file");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->subject, "CN=Jürgen Müller");
  EXPECT_EQ(info->source, "file");
  struct Case {
    long long seconds;
    const char* text;
  };
  // Times before 1970 are held at 0, as -5 shows. 951782400 is 11016 days and falls on 29 February
  // 2000, a leap day in a century year.
  for (const Case& c : {Case{0, "1970-01-01T00:00:00Z"}, Case{-5, "1970-01-01T00:00:00Z"},
                        Case{951782400, "2000-02-29T00:00:00Z"}, Case{1954957565, "2031-12-13T19:46:05Z"}})
    EXPECT_EQ(iso_utc(utc_from_seconds(c.seconds)), c.text) << c.seconds;
}

TEST(IdentityErrors, NameTheMissingOrUnreadablePart) {
  // Three bytes that are no key, and an empty certificate list, so each part fails with its own
  // message.
  Identity none(Bytes{1, 2, 3}, {});
  EXPECT_EQ(leaf(none).error(), "The identity has no certificate.");
  EXPECT_EQ(describe(none, "app").error(), "The identity has no certificate.");
  EXPECT_EQ(signing_key(none).error().rfind("Could not read the signing key: ", 0), 0u);
  // 0x30 0x03 announces a sequence of three bytes, so the outer frame is sound and only the
  // content is no certificate.
  Identity bad_cert(test::test_identity().key_der, {Bytes{0x30, 0x03, 1, 2, 3}});
  EXPECT_EQ(leaf(bad_cert).error().rfind("Could not read the certificate: ", 0), 0u);
}

TEST(StoredForm, RoundTripsCompactlyAndRefusesOtherTextsWithoutQuotingThem) {
  const Identity& id = test::test_identity();
  std::string text = to_stored_form(id);
  EXPECT_EQ(text.rfind("{\"key_der\":[", 0), 0u);
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = from_stored_form(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->key_der, id.key_der);
  EXPECT_EQ(back->certs_der, id.certs_der);
  // Unknown keys, another order and an empty certificate list are all accepted.
  EXPECT_TRUE(from_stored_form(R"({"extra":1,"certs_der":[],"key_der":[1]})").ok());
  // In turn: no JSON, a missing list, a missing key, a key given twice, a number above 255, a
  // fraction, a negative number, a string among the bytes, and an array in place of the object.
  for (const char* bad : {"not json", R"({"key_der":[1]})", R"({"certs_der":[]})",
                          R"({"key_der":[1],"certs_der":[],"key_der":[2]})", R"({"key_der":[256],"certs_der":[]})",
                          R"({"key_der":[1.5],"certs_der":[]})", R"({"key_der":[-1],"certs_der":[]})",
                          R"({"key_der":[1],"certs_der":[[1,"secretbytes"]]})", "[]"}) {
    auto r = from_stored_form(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().rfind("The stored signing identity is unreadable: ", 0), 0u);
    // The stored text holds a private key, so the error must not repeat any of it.
    EXPECT_EQ(r.error().find("secret"), std::string::npos);
    EXPECT_EQ(r.error().find("not json"), std::string::npos);
  }
}

// Key, certificate and .p12 files made by the openssl tool.
class P12Import : public ::testing::Test {
 protected:
  // Makes two unrelated pairs; the second certificate serves as one that does not belong to
  // key.pem. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.file("key.pem"), "-out",
                   dir.file("cert.pem"), "-days", "30", "-subj", "/CN=Ada Lovelace/O=Analytical Engines"})
                  .status,
              0);
    ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.file("other.pem"),
                   "-out", dir.file("other-cert.pem"), "-days", "30", "-subj", "/CN=Other"})
                  .status,
              0);
  }
  // Exports under the fixed password "s3cret"; extra says which key and certificates go in. The
  // name should be new within a test, as the file of that name is written again.
  Bytes export_p12(const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> argv = {"openssl", "pkcs12", "-export", "-out", dir.file(name), "-passout", "pass:s3cret"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    test::Run r = run(argv);
    EXPECT_EQ(r.status, 0) << r.out;
    return test::read_file(dir.file(name));
  }
  // gtest builds a new fixture for every test, so each has its own directory object and key files.
  TempDir dir;
};

TEST_F(P12Import, OpensModernAndLegacyFilesWithTheRightPassword) {
  for (bool legacy : {false, true}) {
    std::vector<std::string> args = {"-inkey", dir.file("key.pem"), "-in", dir.file("cert.pem")};
    if (legacy) args.push_back("-legacy");
    Bytes p12 = export_p12(legacy ? "legacy.p12" : "modern.p12", args);
    auto id = load_p12(p12, "s3cret");
    ASSERT_TRUE(id.ok()) << (legacy ? "legacy: " : "modern: ") << id.error();
    auto info = describe(*id, "file");
    ASSERT_TRUE(info.ok());
    // The subject was given as CN, then O; the RFC 4514 text lists the parts from last to first.
    EXPECT_EQ(info->subject, "O=Analytical Engines,CN=Ada Lovelace");
    EXPECT_TRUE(info->self_signed);
    EXPECT_TRUE(signing_key(*id).ok());
    EXPECT_EQ(load_p12(p12, "wrong").error(), "NEEDS_PASSWORD");
    // An empty password gives the same answer as a wrong one, so a caller can ask for the password
    // in both cases.
    EXPECT_EQ(load_p12(p12, "").error(), "NEEDS_PASSWORD");
  }
}

TEST_F(P12Import, ReadsTheCommonNameFromItsAttribute) {
  // The RFC 4514 text escapes these; the attribute holds them as they are.
  struct Case {
    std::vector<std::string> subj;
    std::string text, common_name;
  };
  // An empty text means that the subject is not compared, as for the name part holding both CN and
  // UID. Of two common names the last in the certificate counts: /CN=Outer/OU=Unit/CN=Inner gives
  // Inner, which the reversed text shows first. Without one the name is empty.
  const Case cases[] = {
      {{"-subj", "/CN=Leaf Person, Jr./O=Acme"}, "O=Acme,CN=Leaf Person\\, Jr.", "Leaf Person, Jr."},
      {{"-subj", "/O=Acme/CN=A\\+B"}, "CN=A\\+B,O=Acme", "A+B"},
      {{"-multivalue-rdn", "-subj", "/O=Acme/CN=Ada+UID=7"}, "", "Ada"},
      {{"-subj", "/O=Ünïcødé/CN=Jürgen Müller"}, "CN=Jürgen Müller,O=Ünïcødé", "Jürgen Müller"},
      {{"-subj", "/CN=Outer/OU=Unit/CN=Inner"}, "CN=Inner,OU=Unit,CN=Outer", "Inner"},
      {{"-subj", "/O=No Name"}, "O=No Name", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string cert = dir.file("cn" + std::to_string(n) + ".pem");
    // Signs with the key from SetUp, so no case has to generate its own; -utf8 makes openssl read
    // the subject as UTF-8.
    std::vector<std::string> argv = {"openssl", "req", "-x509", "-new", "-key", dir.file("key.pem"),
                                     "-utf8", "-days", "2", "-out", cert};
    argv.insert(argv.end(), c.subj.begin(), c.subj.end());
    test::Run made = run(argv);
    ASSERT_EQ(made.status, 0) << made.out;
    // The number goes up only here, so the certificate and the .p12 file of a case share it.
    Bytes p12 = export_p12("cn" + std::to_string(n++) + ".p12", {"-inkey", dir.file("key.pem"), "-in", cert});
    auto id = load_p12(p12, "s3cret");
    ASSERT_TRUE(id.ok()) << id.error();
    auto info = describe(*id, "file");
    ASSERT_TRUE(info.ok());
    if (!c.text.empty()) EXPECT_EQ(info->subject, c.text);
    EXPECT_EQ(info->subject_common_name, c.common_name) << info->subject;
    // The certificates are self-signed, so issuer and subject carry the same name.
    EXPECT_EQ(info->issuer_common_name, c.common_name) << info->issuer;
  }
  // The same must hold for a certificate made by this program: the comma is escaped in the text
  // and plain in the attribute.
  auto own = generate_self_signed("Leaf Person, Jr.", 2048);
  ASSERT_TRUE(own.ok());
  auto info = describe(*own, "app");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->subject, "CN=Leaf Person\\, Jr.");
  EXPECT_EQ(info->subject_common_name, "Leaf Person, Jr.");
  EXPECT_EQ(to_json(*info)["subjectCommonName"], "Leaf Person, Jr.");
}

TEST_F(P12Import, TellsDamagedFilesMissingKeysAndForeignKeysApart) {
  Bytes good = export_p12("good.p12", {"-inkey", dir.file("key.pem"), "-in", dir.file("cert.pem")});
  // The outer length still promises the whole file, so the structure ends too early.
  Bytes truncated(good.begin(), good.begin() + long(good.size() / 2));
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 0xFF;
  // Has the right password and a sound structure, so only the missing key is left to report.
  Bytes certs_only = export_p12("certs.p12", {"-nokeys", "-in", dir.file("cert.pem")});
  // Packs key.pem with the certificate of the other pair, so both parts are present but don't
  // match.
  Bytes foreign = export_p12("foreign.p12", {"-inkey", dir.file("key.pem"), "-nocerts", "-certfile", dir.file("other-cert.pem")});
  struct Case {
    const char* what;
    Bytes file;
    std::string error;
  };
  const std::string damaged = "That file is not a digital ID, or it is damaged.";
  // Input that can't be parsed is called damaged and not NEEDS_PASSWORD, since no password would
  // help.
  for (const Case& c : {Case{"empty", {}, damaged}, Case{"text", Bytes{'h', 'e', 'l', 'l', 'o'}, damaged},
                        Case{"truncated", truncated, damaged},
                        Case{"certificates only", certs_only, "That file has no private key."},
                        Case{"key with another's certificate", foreign,
                             "The digital ID has no certificate for its private key."}}) {
    auto r = load_p12(c.file, "s3cret");
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(r.error().find("s3cret"), std::string::npos);
  }
  // A flipped byte either breaks the structure or the integrity check.
  auto r = load_p12(flipped, "s3cret");
  // Which error comes depends on where the byte falls, so only a failure with some text is
  // required.
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error(), "");
}

}  // namespace
}  // namespace qv::signing
