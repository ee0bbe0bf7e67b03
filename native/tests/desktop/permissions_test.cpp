// The permission table as the build resolves it, and the gate's verdicts by
// window and origin.
#include "lib/app_context.h"
#include "lib/bridge/permissions.h"

#include <gtest/gtest.h>

using namespace qv::lib;

namespace {

// The context is built on the first call and then shared by the tests that go through here. It is
// handed out as const, so no test can alter the table another one reads.
const AppContext& ctx() {
  static const AppContext c = build_app_context();
  return c;
}

const std::string kMainPage = "qvapp://localhost/index.html";
const std::string kPrintPage = "qvapp://localhost/print.html?doc=1&pages=1&sizes=612x792";

// check_permission answers with the text of a refusal, so an empty answer means the command may
// run.
bool allowed(const std::string& command, const std::string& window, const std::string& page) {
  return check_permission(ctx().permissions, command, window, page).empty();
}

}  // namespace

TEST(Permissions, LocalWindowsGetTheirPluginCommands) {
  // The two addresses are made from the origins the build resolved, so the rows hold whatever
  // those origins are. They need to be named variables because the table keeps pointers to them.
  const std::string site = ctx().origins.site + "/wizard/step";
  const std::string web_app = ctx().origins.web_app + "/forms/1";
  struct Case {
    const char* command;
    const std::string* window_page;
    const char* window;
    bool want;
  };
  // Grants go by single command, not by plugin: "main" may write an image to the clipboard but not
  // text. The two local windows also differ in opposite ways, since "main" may toggle maximize but
  // not close, while "print" may close but not toggle.
  const Case cases[] = {
      {"plugin:clipboard|write_image", &kMainPage, "main", true},
      {"plugin:clipboard|write_text", &kMainPage, "main", false},
      {"plugin:clipboard|read_text", &kMainPage, "main", true},
      {"plugin:dialog|save", &kMainPage, "main", true},
      {"plugin:updater|download_and_install", &kMainPage, "main", true},
      {"plugin:window|toggle_maximize", &kMainPage, "main", true},
      {"plugin:window|close", &kMainPage, "main", false},
      {"plugin:window|is_maximized", &kMainPage, "main", true},
      {"plugin:event|listen", &kMainPage, "main", true},
      {"plugin:window|close", &kPrintPage, "print", true},
      {"plugin:window|toggle_maximize", &kPrintPage, "print", false},
      {"plugin:updater|check", &kPrintPage, "print", false},
      {"plugin:window|title", &kPrintPage, "print", true},
      // A window label that names no set gets nothing.
      {"plugin:window|title", &kMainPage, "other", false},
      // The wizard's remote pages may emit, on the two service origins only.
      {"plugin:event|emit", &site, "wizard", true},
      {"plugin:event|emit", &web_app, "wizard", true},
      {"plugin:event|listen", &web_app, "wizard", false},
      {"plugin:window|close", &web_app, "wizard", false},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
  for (const auto& c : cases)
    EXPECT_EQ(allowed(c.command, c.window, *c.window_page), c.want)
        << c.command << " from " << c.window;

  EXPECT_FALSE(allowed("plugin:event|emit", "wizard", "https://elsewhere.example/x"));
  // This address begins with the whole text of an accepted origin and still belongs to another
  // host. Comparing the origin as a bare prefix would let it through.
  EXPECT_FALSE(allowed("plugin:event|emit", "wizard", ctx().origins.site + ".evil.example/x"));
  // The same page may emit from "wizard" above, so the verdict depends on window and page
  // together, not on the page alone.
  EXPECT_FALSE(allowed("plugin:event|emit", "main", web_app)) << "main loaded remote content";
}

TEST(Permissions, OwnCommandsAreUngatedLocallyAndRefusedToRemotePages) {
  EXPECT_TRUE(allowed("read_document_bytes", "main", kMainPage));
  EXPECT_TRUE(allowed("render_page_low", "print", kPrintPage));
  // The gate does not check that a command exists; it passes the name on, and the lookup after it
  // has to answer for unknown ones.
  EXPECT_TRUE(allowed("no_such_command", "main", kMainPage)) << "unknown names reach not-found";
  const std::string remote = ctx().origins.web_app + "/x";
  for (const char* command : {"read_document_bytes", "save_document", "get_api_token"}) {
    const std::string text = check_permission(ctx().permissions, command, "wizard", remote);
    // The refusal names only the origin of the remote page: the address asked with ends in "/x",
    // the text does not.
    EXPECT_EQ(text, std::string("command ") + command + " not allowed on window \"wizard\" from " +
                        ctx().origins.web_app);
  }
  // A page of "main" navigated away loses its own commands too.
  EXPECT_FALSE(allowed("read_document_bytes", "main", "https://evil.example/"));
  EXPECT_FALSE(allowed("read_document_bytes", "main", "qvapp://localhost.evil/"));
  // For a local page the refusal ends after the window label, without the "from" part that remote
  // pages get.
  EXPECT_EQ(check_permission(ctx().permissions, "plugin:clipboard|write_text", "main", kMainPage),
            "command plugin:clipboard|write_text not allowed on window \"main\"");
}

TEST(Permissions, TheResolvedTable) {
  const auto& table = ctx().permissions;
  // Sixteen plugin commands beyond the core set, for "main" alone.
  int main_only = 0;
  for (const auto& [command, grants] : table.allowed) {
    bool main = false, print = false;
    for (const auto& g : grants) {
      // The window list must be exactly this one label. A grant naming "main" and "print" together
      // would set neither flag.
      main = main || g.windows == std::vector<std::string>{"main"};
      print = print || g.windows == std::vector<std::string>{"print"};
    }
    // Adds 1 only for a command granted to "main" and not to "print". "plugin:event|emit" has a
    // grant for each of them and so adds 0.
    main_only += main && !print;
  }
  EXPECT_EQ(main_only, 16);
  EXPECT_EQ(table.allowed.at("plugin:opener|reveal_item_in_dir").size(), 2u);
  EXPECT_EQ(table.allowed.at("plugin:event|emit").size(), 4u);  // main, print, wizard x2

  // The opener is judged by the address it is given: mail, telephone and web addresses pass, while
  // local files, the application's own scheme and script addresses do not.
  for (const char* url : {"mailto:a@b.example", "tel:+123", "https://example.com/x", "http://x/"})
    EXPECT_TRUE(opener_allows(table, url)) << url;
  for (const char* url : {"file:///etc/passwd", "qvpdf://auth?token=x", "javascript:alert(1)"})
    EXPECT_FALSE(opener_allows(table, url)) << url;
}

TEST(Permissions, MalformedCapabilityFilesAreRefused) {
  const std::map<std::string, std::string> vars{{"site", "https://s.example"}};
  // Each entry breaks one thing: a permission name, the missing window list, a variable that vars
  // does not hold, an empty list of remote addresses, and text that is not JSON.
  const char* bad[] = {
      R"({"windows": ["main"], "permissions": ["clipboard:allow-everything"]})",
      R"({"permissions": ["core:default"]})",
      R"({"windows": ["w"], "remote": {"urls": ["${nowhere}/*"]}, "permissions": []})",
      R"({"windows": ["w"], "remote": {"urls": []}, "permissions": []})",
      "not json",
  };
  for (const char* json : bad)
    EXPECT_THROW(resolve_permissions({{"x", json}}, vars), std::invalid_argument) << json;
  auto t = resolve_permissions(
      {{"w", R"({"windows": ["w"], "remote": {"urls": ["${site}/*"]}, "permissions": ["plugin:event|emit"]})"}},
      vars);
  ASSERT_EQ(t.allowed.at("plugin:event|emit").size(), 1u);
  EXPECT_EQ(t.allowed.at("plugin:event|emit")[0].url_pattern, "https://s.example/*");
}

TEST(Permissions, UrlPatternsAndOrigins) {
  EXPECT_TRUE(url_matches("https://a.example/*", "https://a.example/"));
  EXPECT_TRUE(url_matches("https://a.example/*", "https://a.example/x/y?z=1"));
  // The slash before the star is literal, so the star may stand for nothing but the slash has to
  // be there.
  EXPECT_FALSE(url_matches("https://a.example/*", "https://a.example"));
  EXPECT_FALSE(url_matches("https://a.example/*", "https://a.example.evil/x"));
  EXPECT_FALSE(url_matches("https://a.example/*", "http://a.example/x"));
  EXPECT_TRUE(url_matches("*", ""));
  // The first star takes "XX" and the second "YY". A pattern has to cover the whole text, so
  // without the final "c" the next line fails.
  EXPECT_TRUE(url_matches("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(url_matches("a*b*c", "aXXbYY"));

  // The scheme is lowered, the port is kept, and path and query are dropped.
  EXPECT_EQ(url_origin("HTTPS://a.example:8443/x?y"), "https://a.example:8443");
  // A user name before the host is left out, so it cannot pass for part of the origin.
  EXPECT_EQ(url_origin("https://user@a.example/x"), "https://a.example");
  EXPECT_EQ(url_origin("qvapp://localhost"), "qvapp://localhost");
  // Without "//" there is no host to name, and the origin is empty.
  EXPECT_EQ(url_origin("mailto:a@b"), "");
  EXPECT_EQ(url_origin(""), "");
  // Both scheme and host have to match for an address to be local.
  EXPECT_TRUE(is_local_url("qvapp://localhost/index.html"));
  EXPECT_FALSE(is_local_url("qvapp://other/index.html"));
  EXPECT_FALSE(is_local_url("about:blank"));
}
