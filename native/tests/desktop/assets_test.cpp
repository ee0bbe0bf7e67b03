// The embedded asset table: how request paths resolve, bodies, content types
// and the per-load security policy of pages.
#include "lib/app_context.h"
#include "lib/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>

using namespace qv;
using namespace qv::lib;

namespace {

// Compresses at quality 5 with the default window. A failed call is recorded with EXPECT because
// ASSERT cannot be used in a function that returns a value.
Bytes compress(std::string_view text) {
  Bytes out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // The size goes in as the capacity of the buffer and comes back as the length written, which is
  // what the buffer is then trimmed to.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A table over compressed copies of the given bodies.
struct TestTable {
  // The entries hold raw pointers into the bodies. A deque does not move its existing elements
  // when more are appended, so whatever points at an earlier key or body stays valid while the
  // table is being filled.
  std::deque<std::string> keys;
  std::deque<Bytes> bodies;
  std::vector<Asset> entries;
  AssetTable table;

  TestTable(std::initializer_list<std::pair<std::string, std::string>> files, bool corrupt_index = false) {
    for (const auto& [key, body] : files) {
      keys.push_back(key);
      bodies.push_back(compress(body));
      // Half a Brotli stream cannot be decompressed to its end. The cut comes before the entry is
      // made, so that the entry records the shortened size.
      if (corrupt_index && key == "/index.html") bodies.back().resize(bodies.back().size() / 2);
      entries.push_back(Asset{keys.back(), bodies.back().data(), bodies.back().size()});
    }
    // The table is made last, once every entry is in place.
    table = AssetTable(entries);
  }
};

// The length is given explicitly: 8 bytes of PNG signature and 4 of filler make 12.
const std::string kPng("\x89PNG\r\n\x1a\n....", 12);

// The table is returned as a temporary and so is built directly in the caller's variable. A copy
// would have entries that still point into the bodies of the original.
TestTable site() {
  return TestTable{
      {"/index.html", "<html>index</html>"},
      {"/print.html", "<style nonce=\"__QVPDF_STYLE_NONCE__\">p{}</style><p>print</p>"},
      {"/assets/main-1.js", "export {}"},
      {"/assets/main-1.css", "p{}"},
      {"/assets/mark.png", kPng},
      {"/assets/face.woff2", "wOF2...."},
      {"/assets/face.woff", "wOFF...."},
      {"/docs/index.html", "<html>docs</html>"},
      {"/naïve.txt", "accented"},
  };
}

// Gives pages the policy of the built-in origins and leaves the other fields at their defaults.
PagePolicy policy() {
  PagePolicy p;
  p.csp = content_security_policy(builtin_origins());
  return p;
}

}  // namespace

TEST(Assets, RequestPathsResolveToTheirAsset) {
  TestTable t = site();
  // Each case gives a request path, the key it must end at and the content type. An exact name
  // wins, "/print" finds "/print.html", and "/docs" finds "/docs/index.html". Percent escapes are
  // decoded first, so "%70" reads as "p" and "/%70rint.html" is the print page.
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/print.html", "/print.html", "text/html"},
      {"/print", "/print.html", "text/html"},
      {"/print.html/", "/print.html", "text/html"},
      {"/%70rint.html", "/print.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/main-1.js", "/assets/main-1.js", "text/javascript"},
      {"/assets/main-1.css", "/assets/main-1.css", "text/css"},
      {"/assets/mark.png", "/assets/mark.png", "image/png"},
      {"/assets/face.woff2", "/assets/face.woff2", "font/woff2"},
      {"/assets/face.woff", "/assets/face.woff", "font/woff"},
      {"/na%C3%AFve.txt", "/naïve.txt", "text/plain"},
      // Names that are no asset get the index page (front-end routes, typos).
      {"/assets/nope.js", "/index.html", "text/html"},
      {"/tabs/3", "/index.html", "text/html"},
      {"/%FF%FE", "/index.html", "text/html"},
      {"/../../etc/passwd", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    // The callable replaces the default last argument with a constant 7. Nothing checked in this
    // loop depends on the number.
    auto r = serve_asset(t.table, c.path, policy(), [] { return 7ull; });
    ASSERT_TRUE(r.ok()) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
    EXPECT_EQ(r->content_type, c.type) << c.path;
  }
  // The table holds the stylesheet compressed, so getting "p{}" back shows that the body is
  // decompressed on the way out.
  auto css = serve_asset(t.table, "/assets/main-1.css", policy());
  EXPECT_EQ(std::string(css->body.begin(), css->body.end()), "p{}");
  EXPECT_TRUE(css->csp.empty()) << "only pages carry a policy";
}

TEST(Assets, CorruptStreamsAndMissingIndex) {
  // A stream that does not decompress counts as a miss; the next candidate wins.
  TestTable corrupt({{"/index.html", "<html>index</html>"}, {"/a.html", "<p>a</p>"}}, true);
  // "/a" has no entry of its own, and the intact "/a.html" is found although the index page is
  // damaged.
  EXPECT_EQ(serve_asset(corrupt.table, "/a", policy())->key, "/a.html");
  // "/b" matches nothing and would fall back to the index page, but that stream is cut short, so
  // no candidate is left.
  auto miss = serve_asset(corrupt.table, "/b", policy());
  ASSERT_FALSE(miss.ok());
  EXPECT_EQ(miss.error(), "asset not found");

  // Without an index page even "/" has nothing to fall back on.
  TestTable empty({{"/a.js", "x"}});
  EXPECT_EQ(serve_asset(empty.table, "/", policy()).error(), "asset not found");
}

TEST(Assets, EachLoadOfAPageGetsFreshNoncesInPageAndPolicy) {
  TestTable t = site();
  // Gathers the nonce of each load; a repeated one would leave the set smaller than two.
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    auto r = serve_asset(t.table, "/print.html", policy());
    ASSERT_TRUE(r.ok());
    const std::string page(r->body.begin(), r->body.end());
    EXPECT_EQ(page.find("__QVPDF_STYLE_NONCE__"), std::string::npos);
    // The 7 is the length of nonce=" so start is the first character of the value, which runs to
    // the next quote.
    const auto start = page.find("nonce=\"") + 7;
    const std::string nonce = page.substr(start, page.find('"', start) - start);
    EXPECT_FALSE(nonce.empty());
    EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos);
    // The nonce read from the page must be the very one in the policy, or the browser would not
    // match the style element to it. It stands after the sources already in the directive.
    EXPECT_NE(r->csp.find("style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "'"),
              std::string::npos)
        << r->csp;
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 2u);

  // The index page has no placeholder: its policy is the base policy.
  auto index = serve_asset(t.table, "/", policy());
  EXPECT_EQ(index->csp, policy().csp);
}

TEST(Assets, CompletingThePolicy) {
  // An empty list leaves its directive alone. A directive the base lacks is appended with 'self'
  // in front of the new sources; one that exists gains 'self' only if it is not there yet. The
  // last case also shows that blank directives are dropped and the spacing evened out.
  struct Case {
    const char* base;
    std::vector<std::string> style, script;
    const char* want;
  } cases[] = {
      {"default-src 'self'", {}, {}, "default-src 'self'"},
      {"default-src 'self'; style-src 'unsafe-inline'", {"'nonce-1'"}, {},
       "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-1'"},
      {"default-src 'self'", {}, {"'nonce-2'", "'sha256-x'"},
       "default-src 'self'; script-src 'self' 'nonce-2' 'sha256-x'"},
      {"script-src 'self' ;  ; img-src data:", {}, {"'sha256-y'"},
       "script-src 'self' 'sha256-y'; img-src data:"},
  };
  for (const auto& c : cases) EXPECT_EQ(complete_policy(c.base, c.style, c.script), c.want);
}

TEST(Assets, EmbeddedFrontEnd) {
  const AssetTable& table = embedded_assets();
  ASSERT_NE(table.find("/index.html"), nullptr);
  PagePolicy p;
  p.csp = build_app_context().csp;
  auto index = serve_asset(table, "/", p);
  ASSERT_TRUE(index.ok());
  const std::string page(index->body.begin(), index->body.end());
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(index->csp.rfind("default-src 'self'; img-src 'self' blob: data:; ", 0), 0u);
  // The page's module script is in the table and served as JavaScript.
  const auto src = page.find("src=\"./assets/");
  ASSERT_NE(src, std::string::npos);
  // The dot of the relative address is skipped as well, so the path starts with a slash as the
  // table's keys do.
  const auto begin = src + 6;  // after src=".
  const std::string path = page.substr(begin, page.find('"', begin) - begin);
  auto script = serve_asset(table, path, p);
  ASSERT_TRUE(script.ok()) << path;
  // Success alone would prove little, since an unknown path is answered with the index page. The
  // key shows that the script itself was found.
  EXPECT_EQ(script->key, path);
  EXPECT_EQ(script->content_type, "text/javascript");
}

TEST(Assets, EmbeddedPrintPageWithItsScriptsAndStylesheet) {
  const AssetTable& table = embedded_assets();
  PagePolicy p;
  p.csp = build_app_context().csp;
  std::string nonces[2];
  // The page is loaded twice so that the two nonces can be compared at the end.
  for (auto& nonce : nonces) {
    auto r = serve_asset(table, "/print.html", p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->key, "/print.html");
    const std::string page(r->body.begin(), r->body.end());
    const auto at = page.find("<style nonce=\"");
    ASSERT_NE(at, std::string::npos);
    // The 14 is the length of <style nonce=" up to and including the quote.
    const auto begin = at + 14;
    nonce = page.substr(begin, page.find('"', begin) - begin);
    EXPECT_NE(r->csp.find("'nonce-" + nonce + "'"), std::string::npos) << r->csp;
    // The print script, the shared chunk and the theme stylesheet it links.
    int linked = 0;
    for (std::size_t pos = 0; (pos = page.find("./assets/", pos)) != std::string::npos; ++linked) {
      // Takes the address from after its dot up to the closing quote. With the match at 100 and
      // the quote at 120, it takes 19 characters from 101.
      const std::string path = page.substr(pos + 1, page.find('"', pos) - pos - 1);
      auto asset = serve_asset(table, path, p);
      ASSERT_TRUE(asset.ok()) << path;
      EXPECT_EQ(asset->key, path);
      // Steps over the 9 characters of "./assets/"; without this the next search would find the
      // same link again.
      pos += 9;
    }
    EXPECT_EQ(linked, 3);
  }
  EXPECT_NE(nonces[0], nonces[1]);
}
