/*
 * Checks updating in stages, from signatures, feed answers and file replacement on their own to a
 * whole update over HTTPS. The plain tests call the functions directly and hold many errors to
 * their exact text, so rewording one fails them. The fixture joins the pieces: it writes a
 * certificate and a pretend program into a temporary directory, serves feed and package from a
 * local service, and gives each Updater settings that point at them. For an install to succeed,
 * check() has to come first, as its answer holds the rid that install() passes on. Both helpers
 * turn callbacks into return values by running the main loop.
 */
#include "updater/updater.h"

#include "lib/app_context.h"
#include "support/pdf_builder.h"
#include "stand_in.h"
#include "updater/feed.h"
#include "updater/install.h"
#include "updater/signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace qv::updater {
namespace {

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(UpdateSignature, VerifiesOnlyTheSignedPackageWithTheKey) {
  test::SigningKey key;
  // The id differs from that of the first key, which sets the "another key" case apart from a
  // signature that carries the right id but does not match.
  test::SigningKey other({9, 9, 9, 9, 9, 9, 9, 9});
  auto pub = parse_public_key(key.public_file());
  ASSERT_TRUE(pub) << pub.error();
  const Bytes package = bytes("the new program");

  // A signature file with its trusted comment altered after signing.
  std::string forged;
  {
    gsize n = 0;
    guchar* raw = g_base64_decode(key.signature_file(package).c_str(), &n);
    std::string text(reinterpret_cast<char*>(raw), n);
    g_free(raw);
    // Only the trusted comment changes. The package signature in the file still fits the package,
    // so it is the signature over the comment that has to catch this.
    text.replace(text.find("file:package"), 12, "file:another");
    forged = test::b64(text);
  }
  struct Case {
    const char* what;
    std::string signature;
    Bytes package;
    std::string error;  // empty: verifies
  };
  const std::vector<Case> cases = {
      {"signed", key.signature_file(package), package, ""},
      {"signed over its digest", key.signature_file(package, true), package, ""},
      {"another package", key.signature_file(package), bytes("the new program!"),
       "the update signature does not match the package"},
      {"another key", other.signature_file(package), package, "the update was signed with another key"},
      {"an altered trusted comment", forged, package, "the update signature's trusted comment does not verify"},
      {"not Base64", "%%%", package, "the update signature is not Base64"},
      {"a short file", test::b64("untrusted comment: x\n"), package, "the update signature is malformed"},
  };
  for (const auto& c : cases) {
    Status s = verify_package(*pub, c.signature, c.package);
    // Success is compared as an empty string, so a case that verifies when it should fail shows up
    // as a mismatch too.
    EXPECT_EQ(s ? "" : s.error(), c.error) << c.what;
  }
}

TEST(UpdateSignature, ReadsTheBuiltInKeyAndRefusesMalformedOnes) {
  const auto context = lib::build_app_context();
  // A key file laid out as SigningKey writes it has a 56-byte comment line, 56 characters of key
  // and a newline. That is 113 bytes, or 38 groups of three with padding, and so 152 Base64
  // characters.
  EXPECT_EQ(context.updater.pubkey.size(), 152u);
  EXPECT_TRUE(parse_public_key(context.updater.pubkey));
  // The outer Base64 decodes here, but the key line holds 4 characters where 42 bytes of key data
  // take 56. The next case already fails at the outer Base64.
  EXPECT_EQ(parse_public_key(test::b64("untrusted comment: k\nRWQ=\n")).error(), "the update key is malformed");
  EXPECT_EQ(parse_public_key("not base64!").error(), "the update key is not Base64");
}

TEST(ReleaseFeed, UrlAndAnswers) {
  EXPECT_EQ(feed_url("https://quorvane.com/releases/pdf-editor/{{target}}/{{current_version}}", "linux-x86_64", "1.9.5"),
            "https://quorvane.com/releases/pdf-editor/linux-x86_64/1.9.5");
  const auto context = lib::build_app_context();
  ASSERT_EQ(context.updater.endpoints.size(), 1u);
  EXPECT_TRUE(context.updater.endpoints[0].ends_with("/releases/pdf-editor/{{target}}/{{current_version}}"));
  EXPECT_TRUE(context.updater.endpoints[0].starts_with("https://"));

  const lib::SemVer current = lib::parse_semver("1.9.5");
  const auto offer = [](const std::string& version, const std::string& url = "https://cdn.example/p") {
    return Json{{"version", version}, {"url", url}, {"signature", "c2ln"}, {"notes", "n"}, {"pub_date", "d"}}.dump();
  };
  auto newer = read_feed_answer(200, offer("2.0.0"), current);
  // The answer has two levels: the Result tells whether the feed's answer was accepted, the
  // optional inside it whether something newer is on offer.
  ASSERT_TRUE(newer && *newer);
  EXPECT_EQ((*newer)->version, "2.0.0");
  EXPECT_EQ((*newer)->url, "https://cdn.example/p");
  // A leading "v" is dropped from the version. The parts compare as numbers, so 1.10.0 is newer
  // than 1.9.5, although as text it would sort before it.
  EXPECT_EQ((*read_feed_answer(200, offer("v1.10.0"), current))->version, "1.10.0");

  // Nothing newer: the same version, an older one, or 204.
  for (const auto& answer : {read_feed_answer(200, offer("1.9.5"), current), read_feed_answer(200, offer("1.2.9"), current),
                             read_feed_answer(204, "", current)}) {
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
  }
  const std::vector<std::pair<Result<std::optional<Release>>, std::string>> errors = {
      {read_feed_answer(200, offer("2.0.0", "http://cdn.example/p"), current), "the release feed's package URL is not HTTPS"},
      {read_feed_answer(200, offer("2.0"), current), "the release feed offers an unreadable version"},
      {read_feed_answer(200, "[1]", current), "the release feed's answer is not a JSON object"},
      {read_feed_answer(200, R"({"version":"2.0.0","url":"https://x/p"})", current), "the release feed gives no signature"},
      {read_feed_answer(500, "", current), "the release feed answered HTTP 500"},
  };
  for (const auto& [answer, text] : errors) EXPECT_EQ(answer ? "(ok)" : answer.error(), text);
}

TEST(InstallExecutable, ReplacesTheFileWholeOrNotAtAll) {
  test::TempDir dir;
  const std::string target = dir.file("quorvane-pdf-editor");
  write_file(target, "old");
  // Starting from 0700 makes the later check for 0755 meaningful: the mode has to be set by the
  // replacement, since keeping the old file's mode would fail.
  chmod(target.c_str(), 0700);
  ASSERT_TRUE(replace_executable(target, bytes("new program")));
  EXPECT_EQ(read_file(target), "new program");
  struct stat st{};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Exactly one directory entry means that no temporary or backup file stays behind next to the
  // program.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  // The directory "gone" does not exist, so the system reports ENOENT, which is error 2 on Linux.
  const Status missing = replace_executable(dir.file("gone/program"), bytes("x"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
  EXPECT_FALSE(replace_executable(target, {}));
  EXPECT_EQ(read_file(target), "new program");
}

// The updater against a stand-in release service on 127.0.0.1.
class UpdaterService : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(ca, cert.cert_pem);
    write_file(program, "the running program");
  }
  UpdaterSettings settings() {
    UpdaterSettings s;
    s.endpoint = service.url("/releases/pdf-editor/{{target}}/{{current_version}}");
    s.pubkey = key.public_file();
    s.current = lib::parse_semver("1.9.5");
    s.ca_file = ca;
    s.executable = program;
    return s;
  }
  // The version here has to equal settings().current. If they differ, the Updater asks for a path
  // that has no answer and gets a 404.
  std::string feed_path() const { return "/releases/pdf-editor/" + platform_target() + "/1.9.5"; }
  void offer(const std::string& package_signature) {
    service.answer(feed_path(), {200, Json{{"version", "2.0.0"}, {"url", service.url("/pkg")},
                                           {"signature", package_signature}, {"pub_date", "2026-01-01"}}
                                          .dump()});
  }
  Result<Json> check(Updater& u) {
    // The optional doubles as the sign that the callback has run. If it has not within spin()'s
    // limit, the expectation fails and the caller gets a "no answer" error instead of an empty
    // optional.
    std::optional<Result<Json>> got;
    u.check([&](Result<Json> r) { got.emplace(std::move(r)); });
    EXPECT_TRUE(test::spin([&] { return got.has_value(); }));
    return got ? std::move(*got) : Result<Json>(Error{"no answer"});
  }
  Status install(Updater& u, std::uint32_t rid, std::vector<Json>& events) {
    std::optional<Status> got;
    u.download_and_install(rid, [&](Json e) { events.push_back(std::move(e)); }, [&](Status s) { got.emplace(std::move(s)); });
    EXPECT_TRUE(test::spin([&] { return got.has_value(); }));
    return got ? std::move(*got) : Status(Error{"no answer"});
  }

  // Members are built in this order, and later ones use earlier ones: the two paths need dir, and
  // service needs cert. Moving dir or cert below their users would read them before they exist.
  test::TempDir dir;
  std::string ca = dir.file("ca.pem");
  std::string program = dir.file("quorvane-pdf-editor");
  test::LoopbackCertificate cert;
  test::StandInService service{cert};
  test::SigningKey key;
  const std::string package = std::string(200000, 'p') + "the new program";
};

TEST_F(UpdaterService, OffersANewerVersionThenInstallsItsSignedPackage) {
  offer(key.signature_file(bytes(package)));
  service.answer("/pkg", {200, package});
  Updater updater(settings());
  auto offered = check(updater);
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ((*offered)["version"], "2.0.0");
  EXPECT_EQ((*offered)["currentVersion"], "1.9.5");
  EXPECT_EQ((*offered)["date"], "2026-01-01");
  std::vector<Json> events;
  Status done = install(updater, (*offered)["rid"].get<std::uint32_t>(), events);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(program), package);

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"rid", 1}, {"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), (Json{{"rid", 1}, {"event", "Finished"}}));
  std::size_t sum = 0;
  // The first and last events are left out, as they are Started and Finished. How the download is
  // split is not fixed, so the test only requires that the pieces add up to the package's 200015
  // bytes.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(sum, package.size());
}

TEST_F(UpdaterService, RefusesAPackageWhoseSignatureFailsAndLeavesTheProgram) {
  // Built with the default id, this key carries the same id as the fixture's key but is a
  // different pair. The id therefore raises no objection, and the refusal has to come from the
  // signature itself, as the error text below confirms.
  test::SigningKey stranger;
  offer(stranger.signature_file(bytes(package)));
  service.answer("/pkg", {200, package, true});
  Updater updater(settings());
  auto offered = check(updater);
  ASSERT_TRUE(offered) << offered.error();
  std::vector<Json> events;
  const Status done = install(updater, (*offered)["rid"].get<std::uint32_t>(), events);
  EXPECT_EQ(done ? "(installed)" : done.error(), "the update signature does not match the package");
  EXPECT_EQ(read_file(program), "the running program");
  // Chunked: no announced length.
  ASSERT_FALSE(events.empty());
  // A default Json is null, so the length is reported as unknown and not as zero.
  EXPECT_EQ(events.front()["data"]["contentLength"], Json());
  EXPECT_EQ(install(updater, 77, events).error(), "no such update: 77");
}

TEST_F(UpdaterService, CurrentVersionsAndUnreachableFeeds) {
  service.answer(feed_path(), {204, ""});
  Updater updater(settings());
  auto none = check(updater);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->is_null());

  // Without the stand-in's certificate the TLS check fails.
  UpdaterSettings untrusted = settings();
  // With no CA file to vouch for it, the self-signed certificate has no trusted issuer.
  untrusted.ca_file.clear();
  Updater strict(untrusted);
  auto distrusted = check(strict);
  ASSERT_FALSE(distrusted);
  EXPECT_TRUE(distrusted.error().starts_with("could not fetch https://127.0.0.1:")) << distrusted.error();

  // Plain HTTP is never asked.
  UpdaterSettings plain = settings();
  plain.endpoint = "http://127.0.0.1:9/releases/{{target}}/{{current_version}}";
  Updater refusing(plain);
  auto refused = check(refusing);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("only HTTPS is allowed"), std::string::npos);
  // Only the trusted client got as far as asking.
  EXPECT_EQ(service.requests(feed_path()), 1);
}

}  // namespace
}  // namespace qv::updater
