// Reading a document's properties, checked against poppler's readings of the
// same files and against documents built object by object.
#include "properties/properties.h"
#include "support/raw_pdf.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

using namespace qv;
using properties::read_properties;

namespace {

// `pdfinfo` of a file: its "Key: value" lines, and the page sizes it lists.
struct PdfInfo {
  // Keyed by the text before a line's first colon, so a value such as a time of day keeps its own
  // colons.
  std::map<std::string, std::string> fields;
  std::vector<std::pair<float, float>> sizes;
};

// Giving -f and -l makes pdfinfo print one size line for each page in the range. With the default
// of 1 only the first page's size is listed, so a caller that compares sizes must pass the page
// count.
PdfInfo pdfinfo(const Bytes& bytes, int pages = 1) {
  test::TempDir dir;
  test::write_file(dir.file("a.pdf"), bytes);
  auto r = test::run({"pdfinfo", "-f", "1", "-l", std::to_string(pages), dir.file("a.pdf")});
  EXPECT_EQ(r.status, 0) << r.out;
  PdfInfo info;
  std::istringstream lines(r.out);
  // The whole line must match, so the closing .* takes in what may follow the size, such as a
  // paper name. "Page    1 size: 612 x 792 pts (letter)" gives 612 and 792.
  static const std::regex size(R"(Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts.*)");
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, m, size)) {
      info.sizes.emplace_back(std::stof(m[1]), std::stof(m[2]));
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      auto value = line.substr(colon + 1);
      // For a value that is empty or all spaces find_first_not_of returns npos, and erasing npos
      // characters leaves an empty string.
      value.erase(0, value.find_first_not_of(' '));
      info.fields[line.substr(0, colon)] = value;
    }
  }
  return info;
}

TEST(ReadProperties, PagesVersionAndProducerAgreeWithPdfinfo) {
  Bytes made = test::make_pdf({test::text_page("one"), test::text_page("two", 595, 842),
                               test::text_page("three", 1000.5f, 300)});
  // A second document with a 2.0 header and a producer of its own.
  auto objects = test::page_tree({"/MediaBox [0 0 200 100]"});
  // A tree with one page takes up objects 1 to 3, the catalog, the page tree node and the page, so
  // the first object added is number 4, which the trailer's /Info names. The tests below count
  // their references the same way.
  objects.push_back("<< /Producer (Tests' own writer) >>");
  Bytes raw = test::raw_pdf(objects, "/Root 1 0 R /Info 4 0 R", "%PDF-2.0");
  // The catalog's /Version counts when it is later than the header's.
  Bytes later = test::raw_pdf(test::page_tree({"/MediaBox [0 0 10 10]"}, "/Version /1.7"), "/Root 1 0 R", "%PDF-1.4");
  // The other way round: the catalog's 1.3 is older than the header's 1.6, so the header's version
  // stands.
  Bytes earlier = test::raw_pdf(test::page_tree({"/MediaBox [0 0 10 10]"}, "/Version /1.3"), "/Root 1 0 R", "%PDF-1.6");
  EXPECT_EQ(read_properties(later)->pdf_version, "1.7");
  EXPECT_EQ(read_properties(earlier)->pdf_version, "1.6");
  for (const Bytes& bytes : {made, raw, later, earlier}) {
    auto props = read_properties(bytes);
    ASSERT_TRUE(props.ok()) << props.error();
    PdfInfo info = pdfinfo(bytes, int(props->page_count));
    EXPECT_EQ(std::to_string(props->page_count), info.fields["Pages"]);
    EXPECT_EQ(props->pdf_version, info.fields["PDF version"]);
    // A file without a producer gives an empty string on both sides: value_or fills in ours, and
    // the map's operator[] creates an empty entry for a key that pdfinfo did not print.
    EXPECT_EQ(props->description.producer.value_or(""), info.fields["Producer"]);
    ASSERT_EQ(props->page_sizes.size(), info.sizes.size());
    for (std::size_t i = 0; i < info.sizes.size(); ++i) {
      // pdfinfo prints rounded decimals, so sizes are compared with a tolerance and not exactly.
      EXPECT_NEAR(props->page_sizes[i].width_pts, info.sizes[i].first, 0.01) << i;
      EXPECT_NEAR(props->page_sizes[i].height_pts, info.sizes[i].second, 0.01) << i;
    }
  }
}

TEST(ReadProperties, FontsAreThoseThatPdffontsLists) {
  test::PageSpec page = test::text_page("fonts");
  page.more_fonts = true;
  Bytes bytes = test::make_pdf({page, page});
  auto props = read_properties(bytes);
  ASSERT_TRUE(props.ok()) << props.error();

  test::TempDir dir;
  test::write_file(dir.file("f.pdf"), bytes);
  auto r = test::run({"pdffonts", dir.file("f.pdf")});
  ASSERT_EQ(r.status, 0) << r.out;
  // name, emb: the first column and the "emb" column (third from the right);
  // Type 3 glyphs live in the font itself, which pdffonts counts as embedded.
  std::vector<std::pair<std::string, bool>> listed;
  std::istringstream lines(r.out);
  std::string line;
  // The first two lines are the column titles and the row of dashes under them.
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    ASSERT_GE(w.size(), 6u) << line;
    bool type3 = line.find("Type 3") != std::string::npos;
    // Counted from the right because the type can be more than one word. In "Helvetica Type 1
    // WinAnsi no no no 7 0" the object ID takes two words and uni and sub one each, so the fifth
    // word from the end is emb. The size check above keeps this index in range.
    listed.emplace_back(w[0] == "[none]" ? "Unknown" : w[0], !type3 && w[w.size() - 5] == "yes");
  }
  std::vector<std::pair<std::string, bool>> ours;
  for (const auto& f : props->fonts) ours.emplace_back(f.name, f.embedded);
  // The two lists need not come in the same order. Sorting keeps repeated entries, so a font
  // listed twice on one side only still fails.
  std::sort(listed.begin(), listed.end());
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, listed);
  // Keeps the comparison from passing on two lists that are both empty or too short to mean
  // anything.
  EXPECT_GE(ours.size(), 6u);
}

TEST(ReadProperties, DescribesEachFontFromItsDictionary) {
  // Fonts: subset names, a Type0 font with an embedded descendant, a Type0
  // font whose DescendantFonts is a reference, an encoding dictionary, an
  // inline font on two pages and one shared font.
  auto objects = test::page_tree(
      {"/MediaBox [0 0 100 100] /Resources << /Font << /A 5 0 R /B 6 0 R /C 8 0 R /D << /Type /Font "
       "/Subtype /Type1 /BaseFont /Inline >> /E 10 0 R /F 11 0 R >> >>",
       "/MediaBox [0 0 100 100] /Resources << /Font << /A 5 0 R /D << /Type /Font /Subtype /Type1 "
       "/BaseFont /Inline >> >> >>"});
  // Two pages use objects 1 to 4, so the fonts start at 5. The references in the page resources
  // and between the fonts depend on the order of these lines: a new object belongs at the end.
  objects.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Family /Encoding /WinAnsiEncoding >>");
  objects.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H /DescendantFonts [7 0 R] >>");
  objects.push_back("<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor << /FontFile2 9 0 R >> >>");
  objects.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /AbCDEF+Lower /DescendantFonts 12 0 R >>");
  objects.push_back(test::stream_object("", "font"));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF-Hyphen /Encoding << /Differences [] >> >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 >>");
  objects.push_back("[7 0 R]");
  auto props = read_properties(test::raw_pdf(objects, "/Root 1 0 R"));
  ASSERT_TRUE(props.ok()) << props.error();
  struct Want {
    std::string name, subtype;
    std::optional<std::string> encoding;
    bool embedded, subset;
  };
  // Fonts come in page order. Object 5, used by both pages, is listed once, while the inline font
  // has no object number to be recognised by and appears once for each page. A subset name needs
  // six capital letters and a plus sign: AbCDEF+ has a small letter and ABCDEF- has no plus. An
  // encoding that is a dictionary gives no name.
  std::vector<Want> want = {{"ABCDEF+Family", "TrueType", "WinAnsiEncoding", false, true},
                            {"Cid", "Type0", "Identity-H", true, false},
                            {"AbCDEF+Lower", "Type0", std::nullopt, false, false},
                            {"Inline", "Type1", std::nullopt, false, false},
                            {"ABCDEF-Hyphen", "Type1", std::nullopt, false, false},
                            {"Unknown", "Type1", std::nullopt, false, false},
                            {"Inline", "Type1", std::nullopt, false, false}};
  ASSERT_EQ(props->fonts.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& f = props->fonts[i];
    EXPECT_EQ(f.name, want[i].name) << i;
    EXPECT_EQ(f.subtype, want[i].subtype) << i;
    EXPECT_EQ(f.encoding, want[i].encoding) << i;
    EXPECT_EQ(f.embedded, want[i].embedded) << i;
    EXPECT_EQ(f.subset, want[i].subset) << i;
  }
}

TEST(ReadProperties, PageLabelsFollowTheirRanges) {
  using Labels = std::vector<std::optional<std::string>>;
  struct Case {
    const char* tree;
    int pages;
    Labels want;
  };
  // Pages before the first range have no label, while a range without /S gives its prefix alone,
  // even when that is empty. Letters repeat after Z: 27 is one past 26 and gives AA, 53 is one
  // past 52 and gives aaa. Roman numerals have no zero, so only the prefix q is left. Of two
  // ranges starting at the same page the later one counts. The number 200000000 would need 7692308
  // letters and is written in digits instead.
  const Case cases[] = {
      {"", 2, {std::nullopt, std::nullopt}},
      {"/PageLabels << /Nums [2 << /S /D >>] >>", 3, {std::nullopt, std::nullopt, "1"}},
      {"/PageLabels << /Nums [0 << /S /r >> 4 << /S /D /St 1 >>] >>", 5, {"i", "ii", "iii", "iv", "1"}},
      {"/PageLabels << /Nums [0 << /P (A-) >> 2 << >>] >>", 3, {"A-", "A-", ""}},
      {"/PageLabels << /Nums [0 << /S /A /St 27 >>] >>", 2, {"AA", "BB"}},
      {"/PageLabels << /Nums [0 << /S /a /St 53 >>] >>", 1, {"aaa"}},
      {"/PageLabels << /Nums [0 << /S /D /St 0 /P (p) >> 1 << /S /R /St 0 /P (q) >>] >>", 2, {"p0", "q"}},
      {"/PageLabels << /Nums [0 << /S /D >> 0 << /S /R >>] >>", 2, {"I", "II"}},
      {"/PageLabels << /Nums [0 << /S /R /St 4000 >>] >>", 1, {"MMMM"}},
      {"/PageLabels << /Nums [0 << /S /A /St 200000000 >>] >>", 1, {"200000000"}},
      {"/PageLabels << /Kids [<< /Nums [1 << /S /D /St 7 >>] >>] >>", 2, {std::nullopt, "7"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> pages(c.pages, "/MediaBox [0 0 10 10]");
    auto props = read_properties(test::raw_pdf(test::page_tree(pages, c.tree), "/Root 1 0 R"));
    ASSERT_TRUE(props.ok()) << props.error();
    Labels got;
    for (const auto& p : props->page_sizes) got.push_back(p.label);
    EXPECT_EQ(got, c.want) << c.tree;
  }
}

TEST(ReadProperties, NumberTreesAreReadSeventeenLevelsDeep) {
  // Twenty nested Kids levels; the range at level n starts at page n.
  std::string tree = "<< /Nums [20 << /P (deep) >>] >>";
  // Builds from the inside out, each pass wrapping the tree so far as the kid of a new node. The
  // last pass makes level 0, the root, so level 16 is the seventeenth node on the way down.
  for (int level = 19; level >= 0; --level)
    tree = "<< /Nums [" + std::to_string(level) + " << /P (L" + std::to_string(level) + ") >>] /Kids [" + tree + "] >>";
  std::vector<std::string> pages(21, "/MediaBox [0 0 10 10]");
  auto props = read_properties(test::raw_pdf(test::page_tree(pages, "/PageLabels " + tree), "/Root 1 0 R"));
  ASSERT_TRUE(props.ok()) << props.error();
  EXPECT_EQ(props->page_sizes[16].label, "L16");
  // Levels 17 and deeper are not read, so the last range found, L16, runs on to the end of the
  // document. The reading stops there without failing.
  EXPECT_EQ(props->page_sizes[17].label, "L16");
  EXPECT_EQ(props->page_sizes[20].label, "L16");
}

TEST(ReadProperties, PageSizesComeFromTheUnrotatedMediaBox) {
  struct Case {
    const char* entries;
    float width, height;
  };
  // Corners may come in either order, and 110 - 10 by 70 - 20 gives 100 by 50 whatever the
  // rotation, crop box or user unit. A page's own box that is empty, too short or not all numbers
  // gives 612 by 792, not the box inherited from the tree.
  const Case cases[] = {
      {"/MediaBox [0 0 300 400]", 300, 400},
      {"/MediaBox [612 792 0 0]", 612, 792},
      {"/MediaBox [10 20 110 70] /Rotate 90 /CropBox [0 0 5 5] /UserUnit 2", 100, 50},
      {"/MediaBox [0 0 0 792]", 612, 792},
      {"/MediaBox [0 0 300]", 612, 792},
      {"/MediaBox [0 0 (a) 300]", 612, 792},
      {"", 200, 100},  // inherited from the page tree
  };
  for (const auto& c : cases) {
    auto objects = test::page_tree({c.entries});
    // Puts the box just before the closing >> of the page tree node, which is the second object.
    // Every case has it to inherit, so the broken boxes show that they do not fall back to it.
    objects[1].insert(objects[1].size() - 2, "/MediaBox [0 0 200 100] ");
    auto props = read_properties(test::raw_pdf(objects, "/Root 1 0 R"));
    ASSERT_TRUE(props.ok()) << props.error();
    EXPECT_EQ(props->page_sizes.at(0).width_pts, c.width) << c.entries;
    EXPECT_EQ(props->page_sizes.at(0).height_pts, c.height) << c.entries;
  }
}

TEST(ReadProperties, DescriptionAndCustomEntriesComeFromTheInfoDictionary) {
  auto objects = test::page_tree({"/MediaBox [0 0 10 10]"}, "/MarkInfo << /Marked true >> /Metadata 6 0 R");
  // The title is UTF-16 with a byte order mark: 00C9, 0074 and 00E9 become the UTF-8 bytes C3 89,
  // t and C3 A9 expected below.
  objects.push_back(
      "<< /Title <FEFF00C9007400E9> /Author () /Subject 5 0 R /Keywords (k) /Company (Acme) /Trapped /False "
      "/title (lower) /Count 3 /Empty () /CreationDate (D:20240105093000+01'00) >>");
  objects.push_back("(by reference)");
  objects.push_back(test::stream_object("/Type /Metadata /Subtype /XML", "not really"));
  auto props = read_properties(test::raw_pdf(objects, "/Root 1 0 R /Info 4 0 R"));
  ASSERT_TRUE(props.ok()) << props.error();
  const auto& d = props->description;
  EXPECT_EQ(d.title, "\xC3\x89t\xC3\xA9");
  // An empty string counts as no author, and a subject given by reference is not followed.
  EXPECT_EQ(d.author, std::nullopt);
  EXPECT_EQ(d.subject, std::nullopt);
  EXPECT_EQ(d.keywords, "k");
  EXPECT_EQ(d.creation_date, "D:20240105093000+01'00");
  EXPECT_EQ(d.mod_date, std::nullopt);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Key names are case-sensitive, so /title is a custom entry beside /Title. Entries that hold no
  // string, /Trapped and /Count, are left out, but an empty string is kept here, unlike in the
  // description.
  EXPECT_EQ(props->custom, (Pairs{{"Company", "Acme"}, {"title", "lower"}, {"Empty", ""}}));
  EXPECT_TRUE(props->tagged);
  EXPECT_TRUE(props->has_xmp);
  EXPECT_FALSE(props->fast_web_view);
}

TEST(ReadProperties, FlagsLookWhereTheyAreMeantTo) {
  auto plain = test::page_tree({"/MediaBox [0 0 10 10]"}, "/MarkInfo << /Marked false >>");
  // A marker early in the file without a linearization dictionary of the
  // file's length is not Fast Web View.
  Bytes early = test::raw_pdf(plain, "/Root 1 0 R", "%PDF-1.7\n% /Linearized");
  auto late = plain;
  // The padding pushes /Linearized more than 2100 bytes into the file. The note holds the opening
  // of an XMP packet as plain text, with no /Metadata in the catalog.
  late.push_back("<< /Padding (" + std::string(2100, 'x') + ") /Linearized 1 /Note (<x:xmpmeta) >>");
  Bytes far = test::raw_pdf(late, "/Root 1 0 R");
  auto a = read_properties(early), b = read_properties(far);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE(a->fast_web_view);
  EXPECT_FALSE(a->has_xmp);
  EXPECT_FALSE(a->tagged);
  EXPECT_FALSE(b->fast_web_view);
  // The packet's opening text is enough for this flag, wherever it stands in the file.
  EXPECT_TRUE(b->has_xmp);
}

TEST(ReadProperties, FastWebViewAgreesWithPdfinfo) {
  test::TempDir dir;
  test::write_file(dir.file("in.pdf"), test::make_pdf({test::text_page("one"), test::text_page("two")}));
  auto r = test::run({"qpdf", "--linearize", dir.file("in.pdf"), dir.file("lin.pdf")});
  ASSERT_EQ(r.status, 0) << r.out;
  Bytes linear = test::read_file(dir.file("lin.pdf"));
  // Changed after linearizing: an update appended, so /L no longer fits.
  Bytes updated = linear;
  const std::string tail = "\n% appended update\n";
  // The linearization dictionary records the file's length in /L. These extra bytes make the file
  // longer than that, though nothing before them has changed.
  updated.insert(updated.end(), tail.begin(), tail.end());
  for (const auto& [bytes, optimized] : {std::pair{linear, true}, std::pair{updated, false}}) {
    auto props = read_properties(bytes);
    ASSERT_TRUE(props.ok()) << props.error();
    EXPECT_EQ(props->fast_web_view, optimized);
    // pdfinfo must give the same answer for both files, so the expected values do not rest on our
    // own reading alone.
    EXPECT_EQ(pdfinfo(bytes, 2).fields["Optimized"], optimized ? "yes" : "no");
  }
}

TEST(ReadProperties, RefusesWhatItCannotReadOrUnlock) {
  auto garbage = read_properties(Bytes{'n', 'o', 't'});
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().rfind("Could not read the PDF: ", 0), 0u) << garbage.error();
  // The file needs a password to open, and read_properties is given none, so it must fail with an
  // error that mentions the password.
  Bytes locked = test::make_pdf({test::text_page("x")}, {test::Encrypt::Aes128, "open", "owner"});
  auto protected_read = read_properties(locked);
  ASSERT_FALSE(protected_read.ok());
  EXPECT_NE(protected_read.error().find("password"), std::string::npos) << protected_read.error();
}

}  // namespace
