// The application context, the configuration the front end reads, launch
// arguments and the grace period that reveals a window nobody showed.
#include "lib/app.h"
#include "lib/app_config.h"
#include "lib/app_context.h"
#include "lib/host/reveal_guard.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace qv::lib;

TEST(AppContext, IdentityWindowAndPolicy) {
  const AppContext c = build_app_context();
  EXPECT_EQ(c.product_name, "Quorvane PDF Editor");
  EXPECT_EQ(c.version.text(), "1.9.5");
  EXPECT_EQ(c.identifier, "com.quorvane.pdfeditor");
  // Stops the test here if the count is wrong, since the next line takes the first window by
  // reference.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& main = c.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Quorvane PDF Editor");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1280, 800));
  EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(900, 600));
  // The window starts hidden, so something has to show it later; the RevealGuard tests below cover
  // the case where nothing does.
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(main.background_rgb, 0x0e0e11u);

  // Made-up origins keep the expected text independent of the build's own. They end the
  // connect-src list in the order they are given.
  EXPECT_EQ(content_security_policy(ServiceOrigins{"https://api.x", "https://x", "https://app.x"}),
            "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; base-uri 'none'; form-action 'none'; object-src 'none'; "
            "connect-src ipc: http://ipc.localhost https://api.x "
            "https://x https://app.x");
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"qvpdf"});
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  // The two names in double braces stay unfilled in the context; only the site origin is put in.
  EXPECT_EQ(c.updater.endpoints[0],
            c.origins.site + "/releases/pdf-editor/{{target}}/{{current_version}}");
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  for (const auto* o : {&c.origins.api, &c.origins.site, &c.origins.web_app})
    EXPECT_EQ(o->rfind("https://", 0), 0u) << *o;
}

TEST(AppContext, ApiOverrideJoinsTheConnectSources) {
  // The variable is read anew at each build_app_context, so every change must come before the
  // build that should see it. The last argument, 1, allows overwriting; without it the second
  // setenv would leave the first value standing.
  setenv("QVPDF_API_BASE", "http://127.0.0.1:8765/api/v1", 1);
  const std::string with = build_app_context().csp;
  setenv("QVPDF_API_BASE", "javascript:alert(1)", 1);
  const std::string odd = build_app_context().csp;
  unsetenv("QVPDF_API_BASE");
  const std::string plain = build_app_context().csp;
  EXPECT_EQ(with, plain + " http://127.0.0.1:8765");
  EXPECT_EQ(odd, plain);
}

TEST(AppContext, ApiBaseCarriesTheTokenOnlyOverHttpsOrToThisMachine) {
  struct Case {
    const char* base;
    bool ok;
  } cases[] = {
      {"https://api.example.com", true},
      {"https://api.example.com:8443/v1", true},
      {"HTTPS://API.example.com", true},
      {"http://127.0.0.1:8765/api/v1", true},
      {"http://127.8.9.10", true},
      {"http://localhost:9", true},
      {"http://LOCALHOST", true},
      {"http://[::1]:9/x", true},
      {"http://192.0.2.7:8080", false},
      {"http://10.0.0.1", false},
      {"http://api.example.com", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://127.1", false},
      {"http://0x7f.0.0.1", false},
      {"http://127.0.0.256", false},
      {"http://0127.0.0.1:9", false},
      {"http://127.0.0.01", false},
      {"http://127.00.0.1", false},
      {"http://127.0.0.0", true},
      {"http://127.0.0.10", true},
      {"http://[::2]", false},
      {"http://user:pw@127.0.0.1", false},
      {"https://user@api.example.com", false},
      {"http://evil.example\\@127.0.0.1", false},
      {"http://127.0.0.1 .evil.example", false},
      {"ftp://127.0.0.1", false},
      {"javascript:alert(1)", false},
      {"file:///etc", false},
      {"/v1", false},
      {"127.0.0.1:8765", false},
  };
  // Every address goes through the check itself, the front end's configuration and the content
  // policy, so the three cannot drift apart unnoticed.
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(checked_api_base(c.base, &why).has_value(), c.ok) << c.base << ": " << why;
    // An accepted address is kept letter for letter, capitals included; a refused one gives way to
    // the built-in address.
    EXPECT_EQ(make_app_config(c.base).api_base, c.ok ? c.base : builtin_origins().api) << c.base;
    setenv("QVPDF_API_BASE", c.base, 1);
    const std::string csp = build_app_context().csp;
    unsetenv("QVPDF_API_BASE");
    // The right-hand policy is built after the variable is removed, so it is the one without an
    // override. Equal texts mean the address added nothing.
    EXPECT_EQ(csp == build_app_context().csp, !c.ok) << c.base << " widens the policy only when accepted";
  }
}

TEST(AppContext, Versions) {
  EXPECT_EQ(parse_semver("10.0.12").text(), "10.0.12");
  // Refused are too few or too many parts, a leading zero, an empty part, letters, an empty text,
  // a trailing dash, and a number that does not fit in 32 bits.
  for (const char* bad : {"1.9", "1.9.5.1", "01.2.3", "1..3", "a.b.c", "", "1.2.3-", "99999999999.0.0"})
    EXPECT_THROW(parse_semver(bad), std::invalid_argument) << bad;
}

TEST(AppConfig, BaseAddressVersionAndStoreFlag) {
  const std::string builtin = builtin_origins().api;
  // A null pointer, meaning the variable is not set, gives the built-in address, whereas an empty
  // text is taken as it is.
  EXPECT_EQ(make_app_config(nullptr).api_base, builtin);
  EXPECT_EQ(make_app_config("").api_base, "");
  EXPECT_EQ(make_app_config("http://127.0.0.1:9/x").api_base, "http://127.0.0.1:9/x");
  // The byte 0xff cannot occur in UTF-8, and such a value is treated as if none were set.
  EXPECT_EQ(make_app_config("\xff\xfe").api_base, builtin) << "not valid Unicode";
  // The dump is compared as a whole, so names, order and the empty apiBase are all fixed.
  EXPECT_EQ(app_config_json(make_app_config("")).dump(),
            R"({"apiBase":"","appVersion":"1.9.5","storeBuild":false,"serviceOrigins":{"api":")" + builtin + R"(","site":")" +
                builtin_origins().site + R"(","webApp":")" + builtin_origins().web_app + R"("}})");

  // Read once, at the first request (which may have come earlier in this
  // process): a later change of the variable changes nothing.
  setenv("QVPDF_API_BASE", "https://first.example", 1);
  const std::string first = app_config().api_base;
  setenv("QVPDF_API_BASE", "https://second.example", 1);
  EXPECT_EQ(app_config().api_base, first);
  EXPECT_NE(first, "https://second.example");
  unsetenv("QVPDF_API_BASE");
}

TEST(Launch, OptionsAndOpenedFiles) {
  // Writable arrays, because argv holds char pointers and a string literal does not convert to
  // one.
  char a0[] = "quorvane-pdf-editor", a1[] = "--automation", a2[] = "/tmp/a.pdf";
  char* argv[] = {a0, a1, a2};
  auto o = parse_launch_options(3, argv);
  EXPECT_TRUE(o.automation);
  // The flag is taken out of the list, while the program name stays first.
  EXPECT_EQ(o.args, (std::vector<std::string>{"quorvane-pdf-editor", "/tmp/a.pdf"}));

  // An empty path means the address is refused. The host must be absent or "localhost", and
  // percent codes are decoded, so "%20" becomes a space. The ending is compared without regard to
  // case, and a name that is nothing but ".pdf" does not count.
  struct Case {
    const char* uri;
    const char* path;
  } cases[] = {
      {"file:///tmp/A.PDF", "/tmp/A.PDF"},
      {"file:///tmp/with%20space.pdf", "/tmp/with space.pdf"},
      {"file://localhost/srv/x.pdf", "/srv/x.pdf"},
      {"file:///tmp/caf%C3%A9.Pdf", "/tmp/café.Pdf"},
      {"file:///tmp/notes.txt", ""},
      {"file:///tmp/.pdf", ""},
      {"file:///tmp/dir/", ""},
      {"file://server/share/x.pdf", ""},
      {"qvpdf://auth?token=abc", ""},
      {"qvpdf:x.pdf", ""},
      {"not a uri", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(local_pdf_path(c.uri), c.path) << c.uri;
}

namespace {

// Runs the default main loop until done() or the time runs out.
void spin_until(const std::function<bool()>& done, int max_ms) {
  // GLib's monotonic clock counts microseconds, so 20 ms becomes 20000. The loop below does not
  // block in an iteration and sleeps 1 ms between two, which keeps it from spinning at full speed.
  const gint64 end = g_get_monotonic_time() + max_ms * 1000;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
}

}  // namespace

TEST(RevealGuard, ShowsOnceWhenNobodySaidReady) {
  int shown = 0;
  // The second argument is the delay after the page has loaded, the third the limit from arming.
  // One is short and the other a minute, so within the 5 second wait only the short one can fire.
  RevealGuard after_load([&] { ++shown; }, 20, 60000);
  after_load.arm();
  after_load.page_loaded();
  spin_until([&] { return shown > 0; }, 5000);
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(after_load.revealed());

  int overall_shown = 0;
  // Delays the other way round and no page_loaded call, so only the overall limit can show the
  // window.
  RevealGuard overall([&] { ++overall_shown; }, 60000, 20);
  overall.arm();
  spin_until([&] { return overall_shown > 0; }, 5000);
  EXPECT_EQ(overall_shown, 1);

  // Nothing fires again afterwards.
  after_load.page_loaded();
  // A condition that is never true makes this run for its full 60 ms, long enough for a 20 ms
  // timer to fire again if one were left.
  spin_until([] { return false; }, 60);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(overall_shown, 1);
}

TEST(RevealGuard, ReadyDisarmsIt) {
  int shown = 0;
  {
    // The guard would fire 10 ms after loading or 30 ms after arming; the 100 ms wait below passes
    // both.
    RevealGuard guard([&] { ++shown; }, 10, 30);
    guard.arm();
    guard.page_loaded();
    guard.ready();
    spin_until([] { return false; }, 100);
    // Being told the window is ready does not count as the guard having revealed it.
    EXPECT_FALSE(guard.revealed());
    // Destroyed while armed: its timers go with it.
    RevealGuard dropped([&] { ++shown; }, 10, 10);
    dropped.arm();
  }
  // The loop has to run after the scope has ended, or a timer that outlived its guard would go
  // unseen. The counter lives outside the scope so that such a call could still be counted.
  spin_until([] { return false; }, 60);
  EXPECT_EQ(shown, 0);
}
