// Exports of pages other programs made: the structure tree per page (a
// root that spans pages gives each page only the elements with content on
// it), on hand-made files and LibreOffice's; a spreadsheet's table as cells.
#include "export/export_bridge.h"
#include "export/structtree.h"
#include "support/office_pages.h"
#include "support/raw_pdf.h"
#include "support/text_compare.h"
#include "support/vertical_pages.h"
#include "support/test_doc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

using namespace qv;
using namespace qv::exporter::structtree;
using namespace qv::test::exporting;

namespace {

// Document (on both pages) > Figure "Chart" (MCID 0 of page 1), P (MCID 1
// of page 1, named by an MCR), P (MCID 0 of page 2, its page only in the
// parent tree), P (MCIDs 1 of page 2 and 2 of page 1: it goes on over the
// page break backwards, as footnotes may).
Bytes two_page_tagged() {
  return test::raw_pdf({
      "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R /MarkInfo << /Marked true >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /StructParents 0 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /StructParents 1 >>",
      "<< /Type /StructTreeRoot /K 6 0 R /ParentTree << /Nums [0 [7 0 R 8 0 R 10 0 R] 1 [9 0 R 10 0 R]] >> >>",
      "<< /Type /StructElem /S /Document /P 5 0 R /Pg 3 0 R /K [7 0 R 8 0 R 9 0 R 10 0 R] >>",
      "<< /Type /StructElem /S /Figure /P 6 0 R /Pg 3 0 R /Alt (Chart) /K 0 >>",
      "<< /Type /StructElem /S /P /P 6 0 R /K << /Type /MCR /Pg 3 0 R /MCID 1 >> >>",
      "<< /Type /StructElem /S /P /P 6 0 R /Pg 4 0 R /K 0 >>",
      "<< /Type /StructElem /S /P /P 6 0 R /K [<< /Type /MCR /Pg 4 0 R /MCID 1 >> << /Type /MCR /Pg 3 0 R /MCID 2 >>] >>",
  }, "/Root 1 0 R");
}

std::vector<std::string> kinds(const StructNode& n) {
  std::vector<std::string> out;
  for (const auto& c : n.children) out.push_back(c.kind + (c.alt_text ? " " + *c.alt_text : ""));
  return out;
}

TEST(TaggedPages, EachPageHoldsTheElementsWithContentOnIt) {
  test::TestDoc owner(test::make_pdf({test::text_page("x")}));
  auto read_back = read(owner.ctx(), two_page_tagged());
  ASSERT_TRUE(read_back) << read_back.error();
  ASSERT_TRUE(read_back->has_value());
  const auto& pages = **read_back;
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[0].nodes.size(), 1u);
  ASSERT_EQ(pages[1].nodes.size(), 1u);
  const StructNode& one = pages[0].nodes[0];
  const StructNode& two = pages[1].nodes[0];
  EXPECT_EQ(kinds(one), (std::vector<std::string>{"Figure Chart", "P", "P"}));
  EXPECT_EQ(kinds(two), (std::vector<std::string>{"P", "P"}));
  EXPECT_EQ(one.children[0].mcids, std::vector<std::int32_t>{0});
  EXPECT_EQ(one.children[1].mcids, std::vector<std::int32_t>{1});
  EXPECT_EQ(one.children[2].mcids, std::vector<std::int32_t>{2});
  EXPECT_EQ(two.children[0].mcids, std::vector<std::int32_t>{0});
  EXPECT_EQ(two.children[1].mcids, std::vector<std::int32_t>{1});
}

std::string between(const std::string& s, std::size_t from, std::size_t to) {
  return s.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// LibreOffice tags a whole document under one Document element: the
// picture's alternate text is written on its page only, and each page's
// paragraphs take that page's text.
TEST(TaggedPages, AccessibleTextAndTaggedXmlFollowThePages) {
  ExportBridge x;
  test::TempDir dir;
  const Bytes pdf = test::office_pdf("tagged");
  const auto doc = x.open(pdf);
  const std::string bytes = R"(,"session_bytes":{"$qvbytes":0})";
  ASSERT_EQ(x.run(doc, "txt_accessible", dir.file("a.txt"), "{}", bytes, {pdf}).kind, Reply::Kind::Json);
  const std::string txt = read_text(dir.file("a.txt"));
  const std::size_t first_break = txt.find("\f\n");
  const std::size_t second_break = txt.find("\f\n", first_break + 1);
  ASSERT_NE(second_break, std::string::npos) << txt;
  const std::string one = between(txt, 0, first_break);
  const std::string two = between(txt, first_break, second_break);
  const std::string three = between(txt, second_break, std::string::npos);
  EXPECT_EQ(count_of(txt, "[Alt: Sales chart"), 1u) << txt;
  EXPECT_TRUE(contains(one, "[Alt: Sales chart")) << txt;
  EXPECT_TRUE(contains(one, "First page words before the chart.")) << txt;
  EXPECT_TRUE(contains(one, "First page words after the chart.")) << txt;
  EXPECT_LT(one.find("before the chart"), one.find("[Alt:"));
  EXPECT_TRUE(contains(two, "Second page opening words.\nSecond page closing words.")) << txt;
  EXPECT_FALSE(contains(two, "First page")) << txt;
  EXPECT_TRUE(contains(three, "Third page words.")) << txt;
  EXPECT_FALSE(contains(three, "Second page")) << txt;

  ASSERT_EQ(x.run(doc, "xml10", dir.file("t.xml"), "{}", bytes, {pdf}).kind, Reply::Kind::Json);
  const std::string xml = read_text(dir.file("t.xml"));
  const std::size_t part2 = xml.find("<Part>", xml.find("<Part>") + 1);
  ASSERT_NE(part2, std::string::npos) << xml;
  EXPECT_EQ(count_of(xml, "<Figure"), 1u) << xml;
  EXPECT_LT(xml.find("<Figure"), part2) << xml;
  const std::size_t part3 = xml.find("<Part>", part2 + 1);
  EXPECT_TRUE(contains(between(xml, part2, part3), "<P>Second page opening words.")) << xml;
  EXPECT_FALSE(contains(between(xml, part2, part3), "First page")) << xml;
  EXPECT_TRUE(contains(xml.substr(part3), "<P>Third page words.</P></Part>")) << xml;
  test::Run lint = test::run({"xmllint", "--noout", dir.file("t.xml")});
  EXPECT_EQ(lint.status, 0) << lint.out;
}

// A table printed by LibreOffice Calc, one font, columns far apart, comes
// back as its cells, the numbers as numbers, in both spreadsheet formats.
TEST(OfficeTables, ColumnsBecomeCellsAndNumbersNumbers) {
  ExportBridge x;
  test::TempDir dir;
  const auto doc = x.open(test::office_pdf("table"));
  ASSERT_EQ(x.run(doc, "xml2003", dir.file("t.xml")).kind, Reply::Kind::Json);
  ASSERT_EQ(x.run(doc, "xlsx", dir.file("t.xlsx")).kind, Reply::Kind::Json);
  const std::string xml = read_text(dir.file("t.xml"));
  for (const char* number : {"2662", "198.72", "528992.64", "-24", "8548.56"})
    EXPECT_TRUE(contains(xml, std::string("<Data ss:Type=\"Number\">") + number + "</Data>")) << number << xml;
  for (const char* text : {"West Flange", "Central Valve", "Revenue", "Ana"})
    EXPECT_TRUE(contains(xml, std::string("<Data ss:Type=\"String\">") + text + "</Data>")) << text << xml;

  // LibreOffice reads the workbook back as the table's grid, the numbers as
  // numbers.
  const std::string csv = libreoffice({dir.file("t.xlsx")}, "csv", dir)["t.xlsx"];
  for (const char* row : {"Region,Units,Price,Revenue,Change,Rep", "West Flange,2662,198.72,528992.64,-24,Ana",
                          "Central Valve,2298,246.09,565514.82,5,Ana"})
    EXPECT_TRUE(contains(csv, row)) << row << "\n" << csv;
  const std::string sheet = libreoffice({dir.file("t.xlsx")}, "fods", dir)["t.xlsx"];
  for (const char* number : {"2662", "198.72", "528992.64", "-24", "8548.56"})
    EXPECT_TRUE(contains(sheet, std::string("office:value-type=\"float\" office:value=\"") + number + "\""))
        << number << "\n" << sheet;
  for (const char* text : {"West Flange", "Revenue"})
    EXPECT_TRUE(std::regex_search(sheet, std::regex(std::string("office:value-type=\"string\"[^>]*>\\s*<text:p>") +
                                                    text + "</text:p>")))
        << text << "\n" << sheet;
}

// A Calc sheet in narrow columns, figures typed as numbers: each cell its
// own, found from the glyphs' own places (a right-aligned figure stands a
// few points before the name after it); LibreOffice reads the workbook
// back with the figures as numbers.
TEST(OfficeTables, NarrowColumnsBecomeCellsByTheirGlyphs) {
  ExportBridge x;
  test::TempDir dir;
  ASSERT_EQ(x.run(x.open(test::office_pdf("sheet")), "xlsx", dir.file("s.xlsx")).kind, Reply::Kind::Json);
  const std::string sheet = libreoffice({dir.file("s.xlsx")}, "fods", dir)["s.xlsx"];
  std::size_t numbers = 0, figures = 0;
  for (const auto& row : test::office_table_cells())
    for (std::size_t k = 1; k < 5; ++k) figures += row[k] != "Units" && row[k] != "Price" && row[k] != "Revenue" && row[k] != "Change";
  static const std::regex number(R"re(office:value-type="(float|currency|percentage)")re");
  for (std::sregex_iterator it(sheet.begin(), sheet.end(), number), end; it != end; ++it) ++numbers;
  std::printf("sheet: %zu of %zu figures read back as numbers\n", numbers, figures);
  EXPECT_GE(double(numbers), 0.9 * double(figures)) << sheet;
  for (const char* text : {"West Flange", "Central Valve", "Ana", "Rep"})
    EXPECT_TRUE(std::regex_search(sheet, std::regex(std::string("office:value-type=\"string\"[^>]*>\\s*<text:p>") +
                                                    text + "</text:p>")))
        << text << "\n" << sheet;
}

// A page whose only picture is an RGB image with a soft mask: every
// content format carries the picture beside the page's words.
TEST(ExportedPictures, SoftMaskedPicturesAreKept) {
  std::string rgb, alpha;
  for (int i = 0; i < 16 * 12; ++i) {
    rgb += {char(200), char(i), char(40)};
    alpha.push_back(char(i % 16 < 8 ? 255 : 90));
  }
  auto objects = test::page_tree({"/MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 << "
                                  "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << /Im1 5 0 R >> >>"});
  objects.push_back(test::stream_object("", "BT /F1 12 Tf 72 720 Td (A chart of the harbour) Tj ET "
                                            "q 390.5 0 0 313.5 72 300 cm /Im1 Do Q"));
  objects.push_back(test::stream_object("/Type /XObject /Subtype /Image /Width 16 /Height 12 /ColorSpace /DeviceRGB "
                                        "/BitsPerComponent 8 /SMask 6 0 R", rgb));
  objects.push_back(test::stream_object("/Type /XObject /Subtype /Image /Width 16 /Height 12 /ColorSpace /DeviceGray "
                                        "/BitsPerComponent 8", alpha));
  const Bytes pdf = test::raw_pdf(objects, "/Root 1 0 R");
  ExportBridge x;
  test::TempDir dir;
  const auto doc = x.open(pdf);
  const std::string bytes = R"(,"session_bytes":{"$qvbytes":0})";
  for (const char* format : {"docx", "html", "rtf", "xml10", "txt_accessible"}) {
    const Reply r = x.run(doc, format, dir.file(std::string("p.") + format), "{}", bytes, {pdf});
    ASSERT_EQ(r.kind, Reply::Kind::Json) << format << ": " << test::error_of(r);
  }
  const test::Run media = test::run({"python3", "-c", "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist())",
                                     dir.file("p.docx")});
  EXPECT_TRUE(contains(media.out, "word/media/image1.png")) << media.out;
  EXPECT_TRUE(contains(read_text(dir.file("p.html")), "<img src=\"data:image/png;base64,"));
  EXPECT_TRUE(contains(read_text(dir.file("p.rtf")), "\\pngblip"));
  EXPECT_TRUE(contains(read_text(dir.file("p.xml10")), "<ImageData src=\"p_images/img_1.png\"/>"))
      << read_text(dir.file("p.xml10"));
  EXPECT_TRUE(contains(read_text(dir.file("p.txt_accessible")), "[Image]"));
  // The picture is the image at its own size, not its mask.
  const test::Run size = test::run({"python3", "-c",
                                    "import sys, struct; d = open(sys.argv[1], 'rb').read(); "
                                    "print(struct.unpack('>II', d[16:24]), d[25])",
                                    dir.file("p_images/img_1.png")});
  EXPECT_EQ(size.out, "(16, 12) 6\n");
}

// Pages turned by /Rotate export as their upright selves: the same text,
// the same table cells, the same words in the same order.
TEST(OfficeTables, TurnedPagesExportAsUpright) {
  ExportBridge x;
  test::TempDir dir;
  struct Case {
    const char* page;
    const char* format;
  };
  for (const Case& c : {Case{"table", "xml2003"}, Case{"table", "txt"}, Case{"columns", "txt"}, Case{"columns", "html"}}) {
    const Bytes pdf = test::office_pdf(c.page);
    const std::string upright = dir.file(std::string(c.page) + "." + c.format);
    const Reply made = x.run(x.open(pdf), c.format, upright);
    ASSERT_EQ(made.kind, Reply::Kind::Json) << c.page << " " << c.format << ": " << test::error_of(made);
    for (int degrees : {90, 180, 270}) {
      SCOPED_TRACE(std::string(c.page) + " " + c.format + " turned " + std::to_string(degrees));
      const std::string turned = dir.file(std::string(c.page) + std::to_string(degrees) + "." + c.format);
      const Reply r = x.run(x.open(test::rotated_pdf(pdf, degrees)), c.format, turned);
      ASSERT_EQ(r.kind, Reply::Kind::Json) << test::error_of(r);
      EXPECT_EQ(read_text(turned), read_text(upright));
    }
  }
}

// Vertical Japanese beside a title and a page number set across exports
// to plain text as pdftotext reads the page: the title, the vertical lines
// from the right, the page number; turned by a /Rotate, the same.
TEST(VerticalPages, PlainTextReadsTheVerticalLinesInOrder) {
  ExportBridge x;
  test::TempDir dir;
  const Bytes pdf = test::mixed_vertical_page();
  const Reply r = x.run(x.open(pdf), "txt", dir.file("v.txt"));
  ASSERT_EQ(r.kind, Reply::Kind::Json) << test::error_of(r);
  const std::string text = read_text(dir.file("v.txt"));
  const auto want = test::words_of(test::pdftotext(pdf, 1));
  const auto got = test::words_of(text);
  EXPECT_GE(test::word_match(want, got), 0.98) << text;
  EXPECT_GE(test::order_match(want, got), 0.95) << text;
  EXPECT_EQ(got, (std::vector<std::string>{"縦書きの見本", "日本語の文章を", "縦に書きます", "行は右から左へ", "読み進めます", "12"}))
      << text;
  // And the same page turned by a /Rotate exports the same text.
  for (int degrees : {90, 180, 270}) {
    const std::string turned = dir.file("v" + std::to_string(degrees) + ".txt");
    ASSERT_EQ(x.run(x.open(test::rotated_pdf(pdf, degrees)), "txt", turned).kind, Reply::Kind::Json);
    EXPECT_EQ(read_text(turned), text) << degrees;
  }
}

}  // namespace
