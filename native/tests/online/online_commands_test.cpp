// The online commands through the command surface: the token against a real
// Secret Service (with_keyring.sh), the cache paths under the data folder the
// runner sets up.
#include "online/commands/online_commands.h"

#include "online/vault_cache.h"
#include "online/wizard_window.h"

#include <gtest/gtest.h>
#include <glib.h>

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

std::string keyring_lookup() {
  return test::run({"secret-tool", "lookup", "service", "com.quorvane.pdfeditor", "account", "api-token"}).out;
}

TEST(ApiToken, RoundTripThroughTheSecretService) {
  test::Bridge bridge(lib::register_online_commands, false);
  EXPECT_EQ(json_of(bridge.call("get_api_token")), "null");
  EXPECT_EQ(json_of(bridge.call("clear_api_token")), "null") << "clearing nothing succeeds";
  EXPECT_EQ(json_of(bridge.call("set_api_token", R"({"token":"qvk_first"})")), "null");
  EXPECT_EQ(json_of(bridge.call("set_api_token", R"({"token":"qvk_second"})")), "null") << "replaces the item";
  EXPECT_EQ(json_of(bridge.call("get_api_token")), R"("qvk_second")");
  EXPECT_EQ(keyring_lookup(), "qvk_second");
  EXPECT_EQ(json_of(bridge.call("clear_api_token")), "null");
  EXPECT_EQ(json_of(bridge.call("get_api_token")), "null");
  EXPECT_EQ(keyring_lookup(), "");
  EXPECT_EQ(json_of(bridge.call("clear_api_token")), "null");
  EXPECT_EQ(error_of(bridge.call("set_api_token", R"({"token":5})")).rfind("invalid args `token`", 0), 0u);
}

TEST(VaultIds, Rule) {
  const std::string max(128, 'a');
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {{max, true},    {max + "a", false}, {"", false},    {".", false},   {"..", false},
               {"a/b", false}, {"a b", false},     {"é", false},   {"a\\b", false}, {"...", true},
               {".a", true},   {"a..b", true},     {"A-z_0.9", true}};
  for (const auto& c : cases) EXPECT_EQ(online::is_vault_id(c.id), c.ok) << c.id;

  EXPECT_EQ(online::validated_vault_ids("..", "a/b"), "invalid vault account id: \"..\"");
  EXPECT_EQ(online::validated_vault_ids("acc", "a/b"), "invalid vault file id: \"a/b\"");
  EXPECT_EQ(online::validated_vault_ids("a\"\\\n\x01", "f"), "invalid vault account id: \"a\\\"\\\\\\n\\u{1}\"");
  EXPECT_EQ(online::validated_vault_ids("acc", "f"), std::nullopt);
}

TEST(VaultCache, PathsAndRemovalUnderTheDataFolder) {
  test::Bridge bridge(lib::register_online_commands, false);
  const fs::path dir = fs::path(g_get_user_data_dir()) / "com.quorvane.pdfeditor" / "vault" / "acc1";
  const std::string path = Json::parse(json_of(bridge.call("vault_cache_path", R"({"accountId":"acc1","fileId":"f_1"})")));
  EXPECT_EQ(path, (dir / "f_1.pdf").string());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(fs::exists(path)) << "the file itself is not created";
  EXPECT_EQ(json_of(bridge.call("vault_cache_path", R"({"accountId":"acc1","fileId":"f_1"})")), Json(path).dump());

  std::ofstream(dir / "f_1.pdf") << "%PDF";
  std::ofstream(dir / "f_1.pending.json") << "{}";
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

  EXPECT_EQ(error_of(bridge.call("remove_vault_cache_file", R"({"accountId":"acc1","fileId":"f_1","kind":"Content"})")),
            "invalid vault artifact kind: \"Content\"");
  EXPECT_EQ(error_of(bridge.call("vault_cache_path", R"({"accountId":"..","fileId":"x/y"})")),
            "invalid vault account id: \"..\"");
  EXPECT_EQ(error_of(bridge.call("remove_vault_cache_file", R"({"accountId":"a","fileId":"../b","kind":"content"})")),
            "invalid vault file id: \"../b\"");
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(dir.parent_path())) made.push_back(e.path().filename().string());
  EXPECT_EQ(made, std::vector<std::string>{"acc1"}) << "refused ids make no folder";
}

TEST(VaultCache, UnremovableFileIsAnError) {
  test::TempDir data;
  fs::create_directories(fs::path(data.path()) / "vault" / "a" / "f.pdf" / "inner");
  auto removed = online::remove_vault_cache_file(data.path(), "a", "f", "content");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().rfind("could not remove vault cache file: ", 0), 0u) << removed.error();
}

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
  };
  for (const auto& c : cases) {
    auto checked = online::check_wizard_url(c.url, app);
    EXPECT_EQ(checked.ok() ? std::string() : checked.error(), c.error) << c.url;
  }
  auto unparsed = online::check_wizard_url("not a url", app);
  ASSERT_FALSE(unparsed.ok());
  EXPECT_EQ(unparsed.error().rfind("could not parse wizard URL: ", 0), 0u) << unparsed.error();
  // A configured origin with its own port (the tests' stand-in) is matched by port.
  EXPECT_TRUE(online::check_wizard_url("https://127.0.0.1:8445/w", "https://127.0.0.1:8445").ok());
  EXPECT_FALSE(online::check_wizard_url("https://127.0.0.1/w", "https://127.0.0.1:8445").ok());
}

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
