// Portfolios built through the bridge and read back by qpdf and pdftotext.
#include "create/commands/create_commands.h"
#include "create/portfolio.h"

#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>

using qv::Bytes;
using qv::test::error_of;

namespace {

// A finished portfolio with the folder it lies in. The folder belongs to this object, so the file
// can be read as long as the object is held. An empty path means that the build gave no single
// PDF, which is why the tests assert on it before they read anything.
struct Built {
  qv::test::TempDir dir;
  std::string path;
  std::vector<std::pair<int, int>> progress;

  // The portfolio's path goes last, after the options, and the result is what qpdf printed.
  std::string qpdf(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"qpdf"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    return qv::test::run(argv).out;
  }
  // Pages count from 1. The same number as first and last page limits the text to that page, and
  // the final "-" sends it to standard output instead of a file.
  std::string page_text(int page) const {
    const auto n = std::to_string(page);
    return qv::test::run({"pdftotext", "-f", n, "-l", n, "-layout", path, "-"}).out;
  }
  // The page's content stream, uncompressed.
  std::string content(int page) const {
    const std::string qdf = dir.file("qdf.pdf");
    // Only the wanted page is taken over, so a search in the result can't match the operators of
    // another cover. The QDF form leaves streams uncompressed, which lets the tests look for
    // operators as plain text. Each call overwrites qdf.pdf.
    qv::test::run({"qpdf", "--qdf", "--object-streams=disable", "--pages", path, std::to_string(page), "--", path, qdf});
    const Bytes b = qv::test::read_file(qdf);
    return std::string(b.begin(), b.end());
  }
};

// Builds the portfolio of the (name, bytes) items.
std::unique_ptr<Built> build(const std::vector<std::pair<std::string, Bytes>>& items) {
  qv::test::Bridge bridge(qv::lib::register_create_commands);
  std::string args = R"({"items":[)";
  std::vector<Bytes> blobs;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The name passes through the JSON writer, so quotes, backslashes and line breaks in it arrive
    // intact. The bytes are named by index: two items give "$qvbytes":0 and "$qvbytes":1, so the
    // blobs must be pushed in the order of the items.
    args += (i ? "," : "") + std::string(R"({"name":)") + qv::Json(items[i].first).dump() + R"(,"bytes":{"$qvbytes":)" +
            std::to_string(i) + "}}";
    blobs.push_back(items[i].second);
  }
  const auto reply = bridge.call("create_pdf_portfolio", args + "]}", std::move(blobs));
  auto built = std::make_unique<Built>();
  EXPECT_EQ(reply.kind, qv::lib::Reply::Kind::Json) << error_of(reply);
  // The path stays empty here, and the caller's ASSERT_FALSE on it ends the test.
  if (reply.blobs.size() != 1) return built;
  built->path = built->dir.file("portfolio.pdf");
  qv::test::write_file(built->path, reply.blobs[0]);
  for (const auto& e : bridge.sink.events())
    if (e.event == "portfolio-progress") {
      EXPECT_EQ(e.window, "main");
      built->progress.emplace_back(e.payload["done"].get<int>(), e.payload["total"].get<int>());
    }
  return built;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The numbers of the preview's "w 0 0 h x y cm /Im0 Do".
std::vector<double> preview_placement(const std::string& content) {
  std::smatch m;
  // An image fills a unit square, so the matrix gives its size and place directly: w and h are the
  // drawn width and height, x and y the lower left corner. The two fixed zeros admit just an
  // upright picture.
  const std::regex cm(R"(([\d.]+) 0 0 ([\d.]+) ([\d.]+) ([\d.]+) cm\s*/Im0 Do)");
  // An empty list stands for a page without such a preview. Callers check for four numbers before
  // they index.
  if (!std::regex_search(content, m, cm)) return {};
  return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
}

}  // namespace

TEST(Portfolio, AttachesEachFileUnchangedBehindItsCoverPage) {
  const Bytes pdf = qv::test::make_pdf({qv::test::text_page("inside")});
  const Bytes notes = text_bytes("some notes\n");
  auto built = build({{"letter.pdf", pdf}, {"notes.txt", notes}});
  ASSERT_FALSE(built->path.empty());
  // One cover for each file. The pages of the attached letter.pdf are not added to the count.
  EXPECT_EQ(built->qpdf({"--show-npages"}), "2\n");
  const auto json = built->qpdf({"--json"});
  EXPECT_EQ(json.find("/Collection"), std::string::npos);
  EXPECT_EQ(std::regex_search(json, std::regex(R"("/MediaBox":\s*\[\s*0,\s*0,\s*612,\s*792\s*\])")), true);
  for (const auto& [name, bytes] : {std::pair{"letter.pdf", pdf}, std::pair{"notes.txt", notes}}) {
    const auto out = qv::test::run({"qpdf", "--show-attachment=" + std::string(name), built->path});
    EXPECT_EQ(out.status, 0) << name << out.out;
    // The attachment must come back byte for byte, the PDF as well as the text.
    EXPECT_EQ(out.out, std::string(bytes.begin(), bytes.end())) << name;
  }
  // Progress is told after each item with the full count as total, so two files give 1 of 2 and
  // then 2 of 2.
  EXPECT_EQ(built->progress, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
  const auto cover = built->page_text(2);
  EXPECT_NE(cover.find("notes.txt"), std::string::npos) << cover;
  // "some notes" is 10 characters, and the line break makes it 11 bytes.
  EXPECT_NE(cover.find("11 B"), std::string::npos) << cover;
  EXPECT_NE(cover.find("TXT FILE"), std::string::npos) << cover;
}

TEST(Portfolio, AnEmptyListGivesAnEmptyPdf) {
  // No items is a valid request: the reply is a PDF with no pages and no attachments, and no
  // progress is sent.
  auto built = build({});
  ASSERT_FALSE(built->path.empty());
  EXPECT_EQ(built->qpdf({"--show-npages"}), "0\n");
  EXPECT_EQ(built->qpdf({"--list-attachments"}), built->path + " has no embedded files\n");
  EXPECT_TRUE(built->progress.empty());
}

TEST(Portfolio, PreviewsTheFirstPageInsideItsBox) {
  struct Case {
    float width, height;
    double w, h, x, y;
  };
  // The box is 504 x 598 points with its lower left corner at (54, 54). The upright page is bound
  // by height: 598 / 792 = 0.755, so the width is 612 x 0.755 = 462.1, centred at (612 - 462.1) /
  // 2 = 74.95. The wide page is bound by width: 504 / 792 = 0.636 gives a height of 389.45. It
  // hangs from the top of the box, 652 - 389.45 = 262.55, and is not centred vertically.
  for (const Case& c : {Case{612, 792, 462.1, 598, 74.95, 54}, Case{792, 612, 504, 389.45, 54, 262.55}}) {
    auto built = build({{"page.pdf", qv::test::make_pdf({qv::test::text_page("x", c.width, c.height)})}});
    ASSERT_FALSE(built->path.empty());
    const auto got = preview_placement(built->content(1));
    ASSERT_EQ(got.size(), 4u) << c.width;
    EXPECT_NEAR(got[0], c.w, 0.1);
    EXPECT_NEAR(got[1], c.h, 0.1);
    EXPECT_NEAR(got[2], c.x, 0.1);
    EXPECT_NEAR(got[3], c.y, 0.1);
  }
}

TEST(Portfolio, CoverTextsOfNamesAndKinds) {
  // Narrow letters, so that the shortened title stays on the page.
  const std::string long_name = std::string(71, 'i') + ".txt";
  Bytes damaged = qv::test::make_pdf({qv::test::text_page("x")});
  // Cutting off the last two thirds removes the end of the file, where a PDF keeps its
  // cross-reference data. Such an item must not fail the build: it still gets its cover, labelled
  // by its name.
  damaged.resize(damaged.size() / 3);
  auto built = build({{long_name, text_bytes("x")}, {"broken.pdf", damaged}, {"README", Bytes(1024, 'r')}});
  ASSERT_FALSE(built->path.empty());
  // The name has 75 characters. The title keeps 69 of them and adds the ellipsis, 70 in all, so a
  // run of 70 letters must not appear.
  EXPECT_NE(built->page_text(1).find(std::string(69, 'i') + "…"), std::string::npos) << built->page_text(1);
  EXPECT_EQ(built->page_text(1).find(std::string(70, 'i')), std::string::npos);
  EXPECT_NE(built->page_text(2).find("PDF FILE"), std::string::npos) << built->page_text(2);
  const auto readme = built->page_text(3);
  EXPECT_NE(readme.find("1.0 KB"), std::string::npos) << readme;
  EXPECT_NE(readme.find("FILE"), std::string::npos) << readme;
}

TEST(Portfolio, AttachmentNamesAreMadeUnique) {
  // Each case pairs the names given with the names expected, in order. The number goes before the
  // extension and skips those already taken: with "a (2).pdf" present, the second "a.pdf" becomes
  // "a (3).pdf". An empty name turns into "Untitled". A leading dot starts no extension, so
  // ".bashrc" gets its number at the end, and a repeated "draft." loses its closing dot.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"report.pdf", "report.pdf", "report.pdf"}, {"report.pdf", "report (2).pdf", "report (3).pdf"}},
      {{"a (2).pdf", "a.pdf", "a.pdf"}, {"a (2).pdf", "a.pdf", "a (3).pdf"}},
      {{"", ""}, {"Untitled", "Untitled (2)"}},
      {{".bashrc", ".bashrc", "draft.", "draft."}, {".bashrc", ".bashrc (2)", "draft.", "draft (2)"}},
  };
  for (const auto& [given, expected] : cases) {
    // The object remembers the names it has handed out, so each case needs a new one.
    qv::create::AttachmentNames names;
    std::vector<std::string> got;
    for (const auto& n : given) got.push_back(names.take(n));
    EXPECT_EQ(got, expected);
  }
  // Through the build, as qpdf lists them.
  auto built = build({{"r.pdf", text_bytes("1")}, {"r.pdf", text_bytes("2")}, {"", text_bytes("3")}});
  ASSERT_FALSE(built->path.empty());
  // The bodies differ, so a match shows that each name leads to its own file and not to its
  // namesake.
  for (const auto& [name, body] : {std::pair{"r.pdf", "1"}, std::pair{"r (2).pdf", "2"}, std::pair{"Untitled", "3"}})
    EXPECT_EQ(qv::test::run({"qpdf", "--show-attachment=" + std::string(name), built->path}).out, body) << name;
}

TEST(Portfolio, SizeTextsLabelsAndShortening) {
  // The unit changes at exactly 1024, so 1023 stays in bytes. 1280 / 1024 is exactly 1.25, a tie
  // that is expected to come out as 1.2, not 1.3.
  for (const auto& [n, text] : std::vector<std::pair<std::uint64_t, std::string>>{
           {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1280, "1.2 KB"}, {1536, "1.5 KB"},
           {1048576, "1.0 MB"}, {5242880, "5.0 MB"}, {1073741824, "1.0 GB"}})
    EXPECT_EQ(qv::create::size_text(n), text) << n;
  // The label is what follows the last dot, in capitals. Names without a dot, with just a leading
  // one or with nothing after it get the bare "FILE". Capitals may be longer than the original:
  // "ß" becomes "SS".
  for (const auto& [name, label] : std::vector<std::pair<std::string, std::string>>{
           {"notes.txt", "TXT FILE"}, {"a.b.pdf", "PDF FILE"}, {"README", "FILE"}, {".bashrc", "FILE"},
           {"draft.", "FILE"}, {"photo.heic", "HEIC FILE"}, {"straße.ß", "SS FILE"}})
    EXPECT_EQ(qv::create::card_label(name), label) << name;
  // The limit counts characters, not bytes: "ééé" takes six bytes but fits in 3. The ellipsis
  // counts too, so four letters shorten to two and the sign.
  EXPECT_EQ(qv::create::truncate_display("ééé", 3), "ééé");
  EXPECT_EQ(qv::create::truncate_display("éééé", 3), "éé…");
}

TEST(Portfolio, StoresBaseNamesThatEveryLookupFinds) {
  // Folders, parent steps, absolute paths and control characters are
  // dropped; non-ASCII names sit among ASCII ones and duplicates.
  const std::vector<std::pair<std::string, std::string>> given = {
      {"/etc/passwd", "passwd"},           {"../x.pdf", "x.pdf"},
      {"dir/sub/name.pdf", "name.pdf"},    {"C:\\evil\\boot.ini", "boot.ini"},
      {"..", "Untitled"},                  {"line\nbreak.txt", "linebreak.txt"},
      {"report.pdf", "report.pdf"},        {"Größe.pdf", "Größe.pdf"},
      {"résumé.pdf", "résumé.pdf"},        {"日本語.txt", "日本語.txt"},
      {"Zebra.pdf", "Zebra.pdf"},          {"apple.pdf", "apple.pdf"},
      {"Ärger.txt", "Ärger.txt"},          {"report.pdf", "report (2).pdf"},
      {"a/report.pdf", "report (3).pdf"},  {"ñandú.png", "ñandú.png"},
      {"Ωmega.pdf", "Ωmega.pdf"},          {"zz.pdf", "zz.pdf"},
      {"Été.pdf", "Été.pdf"},              {"1.pdf", "1.pdf"},
      {"emoji 😀.txt", "emoji 😀.txt"},    {"~tilde.pdf", "~tilde.pdf"},
  };
  std::vector<std::pair<std::string, Bytes>> items;
  // The body carries the item's index, which tells the three report.pdf files apart: "report
  // (3).pdf" must give back "body 14".
  for (std::size_t i = 0; i < given.size(); ++i) items.push_back({given[i].first, text_bytes("body " + std::to_string(i))});
  auto built = build(items);
  ASSERT_FALSE(built->path.empty());
  EXPECT_EQ(qv::test::run({"qpdf", "--check", built->path}).status, 0);
  const std::string listed = built->qpdf({"--list-attachments"});
  for (std::size_t i = 0; i < given.size(); ++i) {
    const std::string& stored = given[i].second;
    EXPECT_NE(listed.find(stored + " ->"), std::string::npos) << stored << "\n" << listed;
    // The list above shows that the name is stored; this asks for the file by that name, so the
    // lookup must lead to the right body as well.
    EXPECT_EQ(qv::test::run({"qpdf", "--show-attachment=" + stored, built->path}).out, "body " + std::to_string(i))
        << stored;
  }
  for (const char* leaked : {"/etc", "..", "dir/", "C:"}) EXPECT_EQ(listed.find(leaked), std::string::npos) << leaked;
  // MuPDF reads the same names.
  const std::string mu = qv::test::run({"mutool", "portfolio", built->path, "l"}).out +
                         qv::test::run({"mutool", "show", built->path, "trailer/Root/Names/EmbeddedFiles/Names"}).out;
  EXPECT_EQ(mu.find("etc/passwd"), std::string::npos) << mu;
  // The cover shows the base name too.
  EXPECT_NE(built->page_text(1).find("passwd"), std::string::npos);
  EXPECT_EQ(built->page_text(1).find("/etc"), std::string::npos);
}

TEST(Portfolio, LongTitlesFitTheCoverLine) {
  // At 70 characters the name just escapes the shortening, so a smaller type size is what has to
  // make it fit.
  const std::string wide = std::string(66, 'W') + ".pdf";  // 70 characters of the widest letters
  auto built = build({{wide, text_bytes("x")}, {"Quarterly report.pdf", text_bytes("y")}});
  ASSERT_FALSE(built->path.empty());
  // With -bbox, pdftotext gives the coordinates of each word. The name holds no space, so one box
  // spans the whole title.
  const std::string boxes = qv::test::run({"pdftotext", "-bbox", "-f", "1", "-l", "1", built->path, "-"}).out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(boxes, m, std::regex(R"rx(xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)"[^>]*>WWW)rx")))
      << boxes;
  // The line runs from 54 to 612 - 54 = 558 points, and half a point is allowed on either side.
  EXPECT_GE(std::stod(m[1]), 53.5);
  EXPECT_LE(std::stod(m[2]), 558.5);
  // A short title keeps its 16 points.
  EXPECT_NE(built->content(2).find("/F2 16 Tf"), std::string::npos);
}

// The name tree's keys are in the byte order of their written UTF-16: a name
// outside the BMP (a surrogate pair, 0xD8…) comes before names in
// U+E000–U+FFFF, and a reader's byte-wise binary search finds every name.
TEST(Portfolio, NameTreeKeysAreInTheOrderOfTheirBytes) {
  // UTF-8 and UTF-16 disagree on these names. In UTF-8 a character outside the BMP starts with
  // 0xF0 or more and sorts after 0xEF; in UTF-16 it starts with 0xD8 to 0xDB and sorts before
  // 0xE0. Keys sorted by their UTF-8 form would fail here.
  const std::vector<std::string> names = {"\xef\xbc\xa1 wide.txt", "emoji \xf0\x9f\x98\x80.txt", "\xee\x80\x80 private.txt",
                                          "plain.txt", "\xef\xbf\xbd mark.txt", "\xe6\x97\xa5.txt", "\xf0\x9f\x8e\xb5 note.txt"};
  std::vector<std::pair<std::string, Bytes>> items;
  for (const auto& n : names) items.push_back({n, text_bytes(n)});
  auto built = build(items);
  ASSERT_FALSE(built->path.empty());
  // The keys as mutool writes them out: hexadecimal strings in tree order.
  const std::string shown = qv::test::run({"mutool", "show", built->path, "trailer/Root/Names/EmbeddedFiles/Names"}).out;
  std::vector<std::string> keys;
  const std::regex hex("<([0-9A-Fa-f]+)>");
  for (auto it = std::sregex_iterator(shown.begin(), shown.end(), hex); it != std::sregex_iterator(); ++it) {
    std::string bytes;
    const std::string digits = (*it)[1];
    // Two digits make one byte, so "FEFF" gives 0xFE and 0xFF.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) bytes += char(std::stoi(digits.substr(i, 2), nullptr, 16));
    keys.push_back(bytes);
  }
  // A key written in another form than a hexadecimal string would be missed by the pattern and
  // show up here as a wrong count.
  ASSERT_EQ(keys.size(), names.size()) << shown;
  const auto byte_less = [](const std::string& a, const std::string& b) {
    // Where char is signed, 0xD8 would be negative and sort before 0x00, so the bytes are compared
    // as unsigned.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return std::uint8_t(x) < std::uint8_t(y); });
  };
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), byte_less));
  for (const auto& n : names) {
    glong units = 0;
    // The length of -1 reads up to the closing null. A surrogate pair counts as two in units.
    gunichar2* text = g_utf8_to_utf16(n.c_str(), -1, nullptr, &units, nullptr);
    // The expected key is the byte order mark and then each unit with its high byte first,
    // whatever the machine's own order. Plain ASCII names are looked up in this form too, so they
    // must be stored in it.
    std::string key = "\xfe\xff";
    for (glong i = 0; i < units; ++i) key += {char(text[i] >> 8), char(text[i] & 0xff)};
    g_free(text);
    // The search relies on the order just checked: one key out of place could hide others that are
    // present.
    EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), key, byte_less)) << n;
  }
  // Every name is listed with its file (qpdf walks the whole tree here).
  const std::string listed = built->qpdf({"--list-attachments"});
  for (const auto& n : names) EXPECT_NE(listed.find(n + " ->"), std::string::npos) << n << "\n" << listed;
}
