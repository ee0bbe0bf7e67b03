// The online commands through the command surface: the token against a real
// Secret Service (with_keyring.sh), the cache paths under the data folder the
// runner sets up.
#include "online/commands/online_commands.h"

#include "online/api_token.h"
#include "online/vault_cache.h"
#include "online/wizard_window.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

using namespace qv;
using test::error_of;
using test::json_of;

namespace fs = std::filesystem;

namespace {

// Reads the item with the secret-tool program instead of the bridge, so the checks see what the
// Secret Service really holds. The exit status is ignored, and a missing item shows up as an empty
// string.
std::string keyring_lookup() {
  return test::run({"secret-tool", "lookup", "service", "com.quorvane.pdfeditor", "account", "api-token"}).out;
}

// Follows one keyring item from absent to set, replaced, trimmed, filled to the limit and cleared.
// The steps build on each other: the first check needs a keyring without the item, and the last
// ones leave it that way again.
TEST(ApiToken, RoundTripThroughTheSecretService) {
  test::Bridge bridge(lib::register_online_commands, false);
  EXPECT_EQ(json_of(bridge.call("get_api_token")), "null");
  EXPECT_EQ(json_of(bridge.call("clear_api_token")), "null") << "clearing nothing succeeds";
  EXPECT_EQ(json_of(bridge.call("set_api_token", R"({"token":"qvk_first"})")), "null");
  EXPECT_EQ(json_of(bridge.call("set_api_token", R"({"token":"qvk_second"})")), "null") << "replaces the item";
  EXPECT_EQ(json_of(bridge.call("get_api_token")), R"("qvk_second")");
  EXPECT_EQ(keyring_lookup(), "qvk_second");
  // Only printable ASCII can ever go into the request header.
  for (const char* bad : {R"("qvk_cut\u0000rest")", R"("qvk_zw\u200b")", R"("qvk_a\nb")", R"("qvk_\ttab")",
                          R"("qvk_del\u007f")", R"("qvk_\u00e9")"}) {
    // The bad values are spliced in as raw JSON literals, so their escapes are decoded by the
    // command's own JSON parsing. The NUL in the first one thus arrives inside the string rather
    // than ending it here.
    EXPECT_EQ(error_of(bridge.call("set_api_token", std::string(R"({"token":)") + bad + "}")), online::kBadToken) << bad;
  }
  EXPECT_EQ(keyring_lookup(), "qvk_second") << "a refused token leaves the stored one";
  // Trimmed as a pasted token is; nothing left, or more than a header is sure to carry, is refused.
  for (const std::string& bad : {std::string(""), std::string("   "), std::string("\t\n"), std::string(10000, 'a'),
                                 std::string(online::kMaxTokenLength + 1, 'a')}) {
    // Here dump() does the escaping of the tab and newline. The failure message prints the length
    // because the values are blank or thousands of characters long.
    EXPECT_EQ(error_of(bridge.call("set_api_token", Json{{"token", bad}}.dump())), online::kBadToken) << bad.size();
  }
  EXPECT_EQ(keyring_lookup(), "qvk_second");
  // The \n is a JSON escape inside a raw string, so the command receives two leading spaces, a
  // trailing space and a newline, and stores the token without them.
  EXPECT_EQ(json_of(bridge.call("set_api_token", R"({"token":"  qvk_spaced \n"})")), "null");
  EXPECT_EQ(json_of(bridge.call("get_api_token")), R"("qvk_spaced")");
  // The limit is inclusive: this length is stored whole, while one character more was refused
  // above.
  const std::string longest(online::kMaxTokenLength, 'b');
  EXPECT_EQ(json_of(bridge.call("set_api_token", Json{{"token", longest}}.dump())), "null");
  EXPECT_EQ(keyring_lookup(), longest);
  EXPECT_EQ(json_of(bridge.call("clear_api_token")), "null");
  EXPECT_EQ(json_of(bridge.call("get_api_token")), "null");
  EXPECT_EQ(keyring_lookup(), "");
  EXPECT_EQ(json_of(bridge.call("clear_api_token")), "null");
  // A number fails while the arguments are read, with a different error from the one for a string
  // that breaks the token rule.
  EXPECT_EQ(error_of(bridge.call("set_api_token", R"({"token":5})")).rfind("invalid args `token`", 0), 0u);
}

// The rule itself does not trim: a leading or trailing space is refused here, though the command
// accepts such input because it trims first. A space inside is allowed, and 4096 characters pass
// where 4097 do not. The case with a NUL gives its length of 6 explicitly; without it the string
// would end at "qvk_" and no longer test the NUL.
TEST(ApiToken, StorableForm) {
  struct Case {
    std::string token;
    bool ok;
  } cases[] = {{"qvk_abc", true},         {"qvk a~!", true},       {"", false},
               {" qvk", false},           {"qvk ", false},         {std::string(4096, 'x'), true},
               {std::string(4097, 'x'), false},
               {"qvk_\x1f", false},       {"qvk_\x7f", false},     {std::string("qvk_\0x", 6), false},
               {"qvk_\xe2\x80\x8b", false}, {"\tqvk", false},        {"qvk\r\n", false}};
  for (const auto& c : cases) EXPECT_EQ(online::is_storable_token(c.token), c.ok) << c.token;
}

// An id becomes a folder or file name, so separators, spaces and non-ASCII letters are refused, as
// are the two special names "." and "..". Dots are otherwise ordinary: "...", ".a" and "a..b"
// pass. The longest id accepted is 128 characters.
TEST(VaultIds, Rule) {
  const std::string max(128, 'a');
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {{max, true},    {max + "a", false}, {"", false},    {".", false},   {"..", false},
               {"a/b", false}, {"a b", false},     {"é", false},   {"a\\b", false}, {"...", true},
               {".a", true},   {"a..b", true},     {"A-z_0.9", true}};
  for (const auto& c : cases) EXPECT_EQ(online::is_vault_id(c.id), c.ok) << c.id;

  // Both ids are bad here, and the account id is the one reported, so the order of the two checks
  // is part of the contract.
  EXPECT_EQ(online::validated_vault_ids("..", "a/b"), "invalid vault account id: \"..\"");
  EXPECT_EQ(online::validated_vault_ids("acc", "a/b"), "invalid vault file id: \"a/b\"");
  EXPECT_EQ(online::validated_vault_ids("a\"\\\n\x01", "f"), "invalid vault account id: \"a\\\"\\\\\\n\\u{1}\"");
  EXPECT_EQ(online::validated_vault_ids("acc", "f"), std::nullopt);
}

TEST(VaultCache, PathsAndRemovalUnderTheDataFolder) {
  test::Bridge bridge(lib::register_online_commands, false);
  const fs::path dir = fs::path(g_get_user_data_dir()) / "com.quorvane.pdfeditor" / "vault" / "acc1";
  // Asking for the path has a side effect: it creates the account's folder, but not the file. The
  // same question asked again below must give the same answer with the folder already there.
  const std::string path = Json::parse(json_of(bridge.call("vault_cache_path", R"({"accountId":"acc1","fileId":"f_1"})")));
  EXPECT_EQ(path, (dir / "f_1.pdf").string());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(fs::exists(path)) << "the file itself is not created";
  EXPECT_EQ(json_of(bridge.call("vault_cache_path", R"({"accountId":"acc1","fileId":"f_1"})")), Json(path).dump());

  std::ofstream(dir / "f_1.pdf") << "%PDF";
  std::ofstream(dir / "f_1.pending.json") << "{}";
  // The kind selects which of the two files goes: "pending" removes the .pending.json and
  // "content" the .pdf. Both exist at this point, so each removal also shows that it leaves the
  // other file alone.
  EXPECT_EQ(json_of(bridge.call("remove_vault_cache_file", R"({"accountId":"acc1","fileId":"f_1","kind":"pending"})")),
            "null");
  EXPECT_FALSE(fs::exists(dir / "f_1.pending.json"));
  EXPECT_TRUE(fs::exists(dir / "f_1.pdf"));
  EXPECT_EQ(json_of(bridge.call("remove_vault_cache_file", R"({"accountId":"acc1","fileId":"f_1","kind":"content"})")),
            "null");
  EXPECT_FALSE(fs::exists(dir / "f_1.pdf"));
  EXPECT_EQ(json_of(bridge.call("remove_vault_cache_file", R"({"accountId":"acc1","fileId":"f_1","kind":"content"})")),
            "null")
      << "a missing file counts as removed";

  // Kinds are matched by exact case, so "Content" is an error and not another spelling of
  // "content".
  EXPECT_EQ(error_of(bridge.call("remove_vault_cache_file", R"({"accountId":"acc1","fileId":"f_1","kind":"Content"})")),
            "invalid vault artifact kind: \"Content\"");
  EXPECT_EQ(error_of(bridge.call("vault_cache_path", R"({"accountId":"..","fileId":"x/y"})")),
            "invalid vault account id: \"..\"");
  EXPECT_EQ(error_of(bridge.call("remove_vault_cache_file", R"({"accountId":"a","fileId":"../b","kind":"content"})")),
            "invalid vault file id: \"../b\"");
  // The vault folder must hold acc1 and nothing else, so this check needs a data folder without
  // other accounts. The tests below create acc2 and acc3 under the same path.
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(dir.parent_path())) made.push_back(e.path().filename().string());
  EXPECT_EQ(made, std::vector<std::string>{"acc1"}) << "refused ids make no folder";
}

// lstat describes a link itself and not its target. The mask drops the file type bits, so the
// result compares directly with values such as 0700. If the call fails, the test is marked failed
// and the zeroed struct gives 0, which none of the callers expects.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(VaultCache, OnlyTheUserReachesCachedFiles) {
  test::Bridge bridge(lib::register_online_commands, false);
  const fs::path vault = fs::path(g_get_user_data_dir()) / "com.quorvane.pdfeditor" / "vault";
  const fs::path dir = vault / "acc2";
  // A cache left by an earlier version: open folders and files.
  fs::create_directories(dir);
  // The modes are set explicitly because those given by create_directories and ofstream depend on
  // the umask of the process.
  fs::permissions(vault, fs::perms(0755));
  fs::permissions(dir, fs::perms(0755));
  std::ofstream(dir / "old.pdf") << "%PDF-1.4 old";
  fs::permissions(dir / "old.pdf", fs::perms(0644));
  // One request for the path must tighten the vault folder, the account folder and the file
  // already in it.
  EXPECT_EQ(json_of(bridge.call("vault_cache_path", R"({"accountId":"acc2","fileId":"old"})")),
            Json((dir / "old.pdf").string()).dump());
  EXPECT_EQ(mode_of(vault), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "old.pdf"), 0600u);

  std::ofstream(dir / "old.pending.json") << "{}";
  fs::permissions(dir / "old.pending.json", fs::perms(0664));
  // The answer names only the .pdf, yet the pending marker beside it must become private too.
  EXPECT_EQ(json_of(bridge.call("vault_cache_path", R"({"accountId":"acc2","fileId":"old"})")),
            Json((dir / "old.pdf").string()).dump());
  EXPECT_EQ(mode_of(dir / "old.pending.json"), 0600u);
  // A link in the folder is not followed, nor its target changed.
  test::TempDir elsewhere;
  const fs::path outside = fs::path(elsewhere.path()) / "outside.pdf";
  std::ofstream(outside) << "%PDF";
  fs::permissions(outside, fs::perms(0644));
  fs::create_symlink(outside, dir / "link.pdf");
  // The link's own path is still returned. A chmod through the link would have turned the target's
  // 0644 into 0600, which the next check would catch.
  EXPECT_EQ(json_of(bridge.call("vault_cache_path", R"({"accountId":"acc2","fileId":"link"})")),
            Json((dir / "link.pdf").string()).dump());
  EXPECT_EQ(mode_of(outside), 0644u);
}

// A cached copy is replaced only by bytes that open, with the expected page
// count when one is given; what is stored is private from its creation.
TEST(VaultCache, StoresOnlyWhatOpensAndPrivateFromCreation) {
  test::Bridge bridge(lib::register_online_commands);
  const fs::path dir = fs::path(g_get_user_data_dir()) / "com.quorvane.pdfeditor" / "vault" / "acc3";
  // With a umask of 0 the system removes no permission bits, so the private modes checked below
  // have to come from the storing code itself. The old mask is put back at the end of the test.
  const mode_t mask = ::umask(0);
  const Bytes good = test::make_pdf({test::text_page("one"), test::text_page("two")});
  // The file's bytes travel beside the JSON, which carries only a placeholder for them. The extra
  // text is pasted in just before the closing brace, so it has to begin with a comma.
  auto store = [&](const std::string& kind, const Bytes& bytes, const std::string& extra = "") {
    return bridge.call("store_vault_file",
                       R"({"accountId":"acc3","fileId":"f","kind":")" + kind + R"(","bytes":{"$qvbytes":0})" + extra + "}",
                       {bytes});
  };
  EXPECT_EQ(json_of(store("content", good, R"(,"pageCount":2)")), "null");
  EXPECT_EQ(test::read_file((dir / "f.pdf").string()), good);
  EXPECT_EQ(mode_of(dir / "f.pdf"), 0600u) << "0600 even with a umask of 0";
  EXPECT_EQ(mode_of(dir), 0700u);

  const std::string page = "<!doctype html><!-- %PDF-1.7 --><html><body><p>Please sign in</p></body></html>\n";
  const Bytes html(page.begin(), page.end());
  const Bytes cut(good.begin(), good.begin() + good.size() / 3);
  const struct {
    const char* label;
    Bytes bytes;
    std::string extra;
    std::string error;
  } refused[] = {
      {"a page with a PDF header in it", html, "", "Stowbox answered something other than a PDF: "},
      {"nothing", Bytes{}, "", "Stowbox answered something other than a PDF: "},
      {"a third of a PDF", cut, "", "Stowbox answered something other than a PDF: "},
      {"another page count", good, R"(,"pageCount":3)", "Stowbox answered a PDF of 2 pages, not the 3 expected"},
  };
  // The good two-page file stored above stays in place throughout, so every refused row is
  // compared with the same bytes. Errors are matched by their start only.
  for (const auto& r : refused) {
    const std::string error = error_of(store("content", r.bytes, r.extra));
    EXPECT_EQ(error.rfind(r.error, 0), 0u) << r.label << ": " << error;
    EXPECT_EQ(test::read_file((dir / "f.pdf").string()), good) << r.label << ": the cached copy stays";
  }

  // A protected document reads whole without its password, or is refused.
  const Bytes locked = test::make_pdf({test::text_page("one"), test::text_page("two"), test::text_page("three")},
                                      test::WriteSpec{test::Encrypt::Aes256, "pw", "owner"});
  // The same pages kept in object streams, which only the password opens (qpdf writes them).
  test::TempDir work;
  const std::string plain_path = (fs::path(work.path()) / "plain.pdf").string();
  const std::string packed_path = (fs::path(work.path()) / "packed.pdf").string();
  test::write_file(plain_path, test::make_pdf({test::text_page("one"), test::text_page("two"), test::text_page("three")}));
  // The user password is "pw", the owner password is "owner" and the key length is 256 bits. An
  // ASSERT is used because the rows below depend on the packed file.
  ASSERT_EQ(test::run({"qpdf", "--object-streams=generate", "--encrypt", "pw", "owner", "256", "--", plain_path, packed_path}).status, 0);
  const Bytes packed = test::read_file(packed_path);
  const std::string zeros(64, '0');
  // An HTML page whose comment holds a catalog, an empty page tree, an encryption dictionary and a
  // trailer, so that a reader searching the bytes for objects can find what looks like a protected
  // document. Each string of 64 hex digits stands for 32 bytes.
  const std::string trailer = "<!doctype html><p>Please sign in</p><!-- %PDF-1.7\n"
                              "1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                              "2 0 obj <</Type/Pages/Kids[]/Count 0>> endobj\n"
                              "3 0 obj <</Filter/Standard/V 2/R 3/Length 128/P -4/O <" + zeros + ">/U <" + zeros + ">>> endobj\n"
                              "trailer <</Root 1 0 R/Encrypt 3 0 R/ID[<00><00>]>>\n%%EOF -->\n";
  const Bytes html_trailer(trailer.begin(), trailer.end());
  // Multiplying before dividing keeps the integer arithmetic exact enough: 70 percent of 1,000
  // bytes is 700, whereas 70 / 100 on its own would be 0.
  const auto cut_at = [](const Bytes& b, int percent) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(b.size() * percent / 100)); };
  // Its end kept, a stretch of its middle lost.
  Bytes holed = locked;
  // Takes out the bytes from 40 to 50 percent: of 1,000 bytes, those at 400 to 499 go and 900
  // remain. The trailer survives, but the offsets recorded for everything behind the gap are now
  // too large by the gap's length.
  holed.erase(holed.begin() + std::ptrdiff_t(holed.size() * 4 / 10), holed.begin() + std::ptrdiff_t(holed.size() * 5 / 10));
  const std::string unreadable = "Stowbox answered a protected PDF that does not read whole: ";
  const std::string cut_short = "Stowbox answered a PDF that is cut short: ";
  const std::string not_pdf = "Stowbox answered something other than a PDF: ";
  // The cut at 90 percent appears with and without a page count and expects the same error, so a
  // cut has to be noticed without help from the count. The row sent as 5 pages shows that the
  // count is compared for a protected document as well, though no password is given.
  const struct {
    std::string label;
    Bytes bytes;
    std::string extra;
    std::string error;  // its start; empty: stored
  } protected_rows[] = {
      {"a page with an /Encrypt trailer in a comment", html_trailer, "", unreadable},
      // Cut before its trailer names /Encrypt, a file opens as some other document.
      {"a protected PDF cut at 30 %", cut_at(locked, 30), R"(,"pageCount":3)", not_pdf},
      {"a protected PDF cut at 50 %", cut_at(locked, 50), R"(,"pageCount":3)", cut_short},
      {"a protected PDF cut at 70 %", cut_at(locked, 70), R"(,"pageCount":3)", cut_short},
      {"a protected PDF cut at 90 %", cut_at(locked, 90), R"(,"pageCount":3)", cut_short},
      {"a protected PDF cut at 90 %, no count known", cut_at(locked, 90), "", cut_short},
      {"packed in object streams, cut at 70 %", cut_at(packed, 70), "", not_pdf},
      {"a protected PDF missing a stretch of its middle", holed, R"(,"pageCount":3)", unreadable},
      {"a protected 3-page PDF sent as 5 pages", locked, R"(,"pageCount":5)",
       "Stowbox answered a PDF of 3 pages, not the 5 expected"},
      {"the whole protected PDF", locked, R"(,"pageCount":3)", ""},
      {"the whole PDF packed in object streams", packed, R"(,"pageCount":3)", ""},
  };
  for (const auto& r : protected_rows) {
    // Read afresh for each row, because a row with an empty error replaces the cached file and
    // changes what a later refusal would have to preserve.
    const Bytes before = test::read_file((dir / "f.pdf").string());
    const auto answer = store("content", r.bytes, r.extra);
    if (r.error.empty()) {
      EXPECT_EQ(json_of(answer), "null") << r.label;
      // The stored file must equal the bytes sent, so a protected document stays protected in the
      // cache and is not rewritten.
      EXPECT_EQ(test::read_file((dir / "f.pdf").string()), r.bytes) << r.label;
    } else {
      const std::string error = error_of(answer);
      EXPECT_EQ(error.rfind(r.error, 0), 0u) << r.label << ": " << error;
      EXPECT_EQ(test::read_file((dir / "f.pdf").string()), before) << r.label << ": the cached copy stays";
    }
  }

  // A pending marker is JSON, so the demand that the bytes open as a PDF cannot apply to this
  // kind. The private mode still does.
  const std::string marker = R"({"etag":"e1","savedAt":1})";
  EXPECT_EQ(json_of(store("pending", Bytes(marker.begin(), marker.end()))), "null");
  EXPECT_EQ(mode_of(dir / "f.pending.json"), 0600u);
  EXPECT_EQ(error_of(store("Content", good)), "invalid vault artifact kind: \"Content\"");
  // The account id is refused even though the bytes are an empty plain array, so the id error
  // takes precedence over any complaint about the content.
  EXPECT_EQ(error_of(bridge.call("store_vault_file", R"({"accountId":"..","fileId":"f","kind":"content","bytes":[]})")),
            "invalid vault account id: \"..\"");
  ::umask(mask);
}

// A folder with something inside it stands where the cached file would be, so removing it fails
// whatever rights the user running the test has. This must be reported, unlike a missing file,
// which counts as removed. The function is called directly with a temporary data folder, so the
// vault lies right beneath that folder.
TEST(VaultCache, UnremovableFileIsAnError) {
  test::TempDir data;
  fs::create_directories(fs::path(data.path()) / "vault" / "a" / "f.pdf" / "inner");
  auto removed = online::remove_vault_cache_file(data.path(), "a", "f", "content");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().rfind("could not remove vault cache file: ", 0), 0u) << removed.error();
}

// Scheme, host and port all have to match the configured origin. Case does not matter in the
// scheme or host, and an explicit 443 equals no port at all. Subdomains, the parent domain, longer
// hosts that merely begin with the right name, and URLs carrying user information are refused,
// with the URL quoted in the message as it was given.
TEST(WizardUrl, OriginRule) {
  const std::string app = "https://app.quorvane.com";
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  } cases[] = {
      {"https://app.quorvane.com/w/1?s=2", ""},
      {"https://app.quorvane.com:443/w", ""},
      {"HTTPS://APP.quorvane.com/w", ""},
      {"http://app.quorvane.com/x", "wizard URL is not on https://app.quorvane.com: \"http://app.quorvane.com/x\""},
      {"https://quorvane.com/x", "wizard URL is not on https://app.quorvane.com: \"https://quorvane.com/x\""},
      {"https://a.app.quorvane.com/x", "wizard URL is not on https://app.quorvane.com: \"https://a.app.quorvane.com/x\""},
      {"https://app.quorvane.com:8443/x",
       "wizard URL is not on https://app.quorvane.com: \"https://app.quorvane.com:8443/x\""},
      {"https://app.quorvane.com.evil.example/x",
       "wizard URL is not on https://app.quorvane.com: \"https://app.quorvane.com.evil.example/x\""},
      {"https://user:pw@app.quorvane.com/w",
       "wizard URL is not on https://app.quorvane.com: \"https://user:pw@app.quorvane.com/w\""},
      {"https://user@app.quorvane.com/w", "wizard URL is not on https://app.quorvane.com: \"https://user@app.quorvane.com/w\""},
  };
  for (const auto& c : cases) {
    auto checked = online::check_wizard_url(c.url, app);
    // An accepted URL is turned into an empty string, so one comparison covers both outcomes and
    // prints the unexpected error if there is one.
    EXPECT_EQ(checked.ok() ? std::string() : checked.error(), c.error) << c.url;
  }
  auto unparsed = online::check_wizard_url("not a url", app);
  ASSERT_FALSE(unparsed.ok());
  EXPECT_EQ(unparsed.error().rfind("could not parse wizard URL: ", 0), 0u) << unparsed.error();
  // A configured origin with its own port (the tests' stand-in) is matched by port.
  EXPECT_TRUE(online::check_wizard_url("https://127.0.0.1:8445/w", "https://127.0.0.1:8445").ok());
  // Without a port an https URL means 443, which differs from the configured 8445.
  EXPECT_FALSE(online::check_wizard_url("https://127.0.0.1/w", "https://127.0.0.1:8445").ok());
}

// The web app's origin has a port of its own here, so the same host without that port, or with the
// next one, is refused. The API origin is refused too, although it belongs to the same set. Of the
// about: pages listed, only blank and srcdoc pass, and other schemes such as file, data and
// javascript do not.
TEST(WizardNavigation, OnlyTheSiteAndWebAppOrigins) {
  const lib::ServiceOrigins o{"https://api.q.example", "https://q.example", "https://app.q.example:8445"};
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://app.q.example:8445/wizard/2", true},
      {"HTTPS://APP.Q.EXAMPLE:8445/x", true},
      {"https://q.example/documents", true},
      {"https://q.example:443/documents", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"https://app.q.example/x", false},
      {"https://app.q.example:8446/x", false},
      {"http://q.example/x", false},
      {"https://api.q.example/v1/me", false},
      {"https://evil.example/evil-download.sh", false},
      {"https://q.example.evil.example/", false},
      {"https://user@q.example/", false},
      {"file:///home/user/.bashrc", false},
      {"qvpdf://auth?token=qvk_x", false},
      {"data:text/html,<p>x", false},
      {"javascript:alert(1)", false},
      {"about:config", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(online::may_navigate(c.url, o), c.ok) << c.url;
}

// Two conditions must hold together: the page comes from the site or web app origin, and the event
// is the one wizard event. The first rows vary the event on an accepted page, and the later ones
// vary the page while keeping the accepted event.
TEST(WizardRelay, OnlyTheWizardEventFromTheServiceOrigins) {
  const lib::ServiceOrigins o{"https://api.q.example", "https://q.example", "https://app.q.example"};
  struct Case {
    const char* page;
    const char* event;
    bool ok;
  } cases[] = {
      {"https://app.q.example/w/done", "wizard-assembled", true},
      {"https://q.example/documents/x", "wizard-assembled", true},
      {"https://app.q.example/w/done", "menu", false},
      {"https://app.q.example/w/done", "", false},
      {"https://api.q.example/x", "wizard-assembled", false},
      {"https://evil.example/x", "wizard-assembled", false},
      {"http://app.q.example/x", "wizard-assembled", false},
      {"qvapp://localhost/index.html", "wizard-assembled", false},
      {"", "wizard-assembled", false},
  };
  for (const auto& c : cases) EXPECT_EQ(online::may_relay(c.page, c.event, o), c.ok) << c.page << " " << c.event;
}

// loopback_host answers the host part, with the brackets kept for IPv6, or an empty string when it
// refuses. An origin passes only as https, a loopback host and an optional numeric port; a
// trailing slash, a user name or a longer host that starts with the loopback address is enough to
// refuse it.
TEST(ServiceOrigins, OnlyLoopbackOriginsReplaceTheBuiltInOnes) {
  struct Case {
    const char* origin;
    const char* host;  // empty: refused
  } cases[] = {
      {"https://127.0.0.1:8443", "127.0.0.1"},
      {"https://localhost", "localhost"},
      {"https://[::1]:9", "[::1]"},
      {"http://127.0.0.1:8443", ""},
      {"https://127.0.0.1:8443/", ""},
      {"https://127.0.0.1.evil.example", ""},
      {"https://api.quorvane.com", ""},
      {"https://127.0.0.1:84x3", ""},
      {"https://user@127.0.0.1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::loopback_host(c.origin), c.host) << c.origin;

  // The two variables exist only around the one call that reads them and are removed before any
  // check, so later tests do not see them. Each origin is decided on its own: the loopback value
  // replaces the web app origin, while the other value is ignored and the site keeps its built-in
  // one.
  setenv("QVPDF_WEB_APP_ORIGIN", "https://127.0.0.1:8445", 1);
  setenv("QVPDF_SITE_ORIGIN", "https://evil.example", 1);
  const lib::ServiceOrigins o = lib::configured_origins();
  unsetenv("QVPDF_WEB_APP_ORIGIN");
  unsetenv("QVPDF_SITE_ORIGIN");
  EXPECT_EQ(o.web_app, "https://127.0.0.1:8445");
  EXPECT_EQ(o.site, lib::builtin_origins().site);
  EXPECT_EQ(o.api, lib::builtin_origins().api);
}

}  // namespace
