// The export records, the content model's rules, table detection and the
// writers' exact forms, on content built here.
#include "export/commands/export_args.h"
#include "export/content.h"
#include "export/table.h"
#include "export/writers.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv;
using namespace qv::exporter;

namespace {

// An error comes back as text with a prefix, so one string comparison covers both outcomes and a
// failing test prints the reason.
std::string text(const Result<Bytes>& r) {
  if (!r) return "error: " + r.error();
  return std::string(r->begin(), r->end());
}

// A width of 0 means that it is worked out as 6 pt for each byte, so "Item" is 24 pt wide. The
// column tests depend on this, since a gap is what lies between the end of one run and the start
// of the next.
engine::Run run(std::string t, float size = 12, float x = 72, float w = 0) {
  engine::Run r;
  r.text = std::move(t);
  r.size = size;
  r.x_pts = x;
  r.w_pts = w ? w : 6.0f * float(r.text.size());
  return r;
}

engine::Line line(std::vector<engine::Run> runs, float baseline) {
  engine::Line l;
  // The line's text is joined here, before the runs are moved away. The box starts 10 pt above the
  // baseline, because in this model y grows downwards.
  for (const auto& r : runs) l.text += r.text;
  l.runs = std::move(runs);
  l.baseline_y = baseline;
  l.rect = {l.runs.empty() ? 0 : l.runs[0].x_pts, baseline - 10, 100, 12};
  return l;
}

// Level 0 is body text, and higher values are heading levels. The box is that of the first line
// only, which is enough for the ordering test.
TextBlock block(std::vector<engine::Line> lines, std::uint8_t level = 0) {
  TextBlock t;
  t.rect = lines.empty() ? engine::MatchRect{} : lines[0].rect;
  t.lines = std::move(lines);
  t.level = level;
  return t;
}

PageContent page(std::uint16_t index, std::vector<Block> blocks, float w = 612, float h = 792) {
  PageContent p;
  p.index = index;
  p.blocks = std::move(blocks);
  p.width_pts = w;
  p.height_pts = h;
  return p;
}

// One full-page image and no text block is what the writers take for a scanned page.
PageContent scanned(std::uint16_t index) {
  ImageBlock img;
  img.full_page = true;
  return page(index, {img});
}

TEST(ExportRecords, PageSelectionAndPerPageNames) {
  // No list means all pages, while an empty list means none. Otherwise the indexes are sorted,
  // repeats are merged and those past the end are dropped: 5, 2, 2, 99 of ten pages leave 2 and 5.
  struct Case {
    std::optional<std::vector<std::uint16_t>> pages;
    std::size_t count;
    std::vector<std::uint16_t> want;
  } cases[] = {
      {std::vector<std::uint16_t>{5, 2, 2, 99}, 10, {2, 5}},
      {std::nullopt, 3, {0, 1, 2}},
      {std::vector<std::uint16_t>{}, 10, {}},
  };
  for (const auto& c : cases) {
    ExportOptions o;
    o.pages = c.pages;
    EXPECT_EQ(selected_pages(o, c.count), c.want);
  }
  // A single output keeps the path it was given. With several, the number goes before the
  // extension, padded to the digits of the count, so that names sort in page order: 12 pages start
  // at 01, 100 at 001.
  EXPECT_EQ(output_paths("/out/report.png", 1), std::vector<std::string>{"/out/report.png"});
  auto twelve = output_paths("/out/report.png", 12);
  EXPECT_EQ(twelve.front(), "/out/report-01.png");
  EXPECT_EQ(twelve.back(), "/out/report-12.png");
  EXPECT_EQ(output_paths("/out/report.png", 100)[0], "/out/report-001.png");
  EXPECT_EQ(output_paths("report", 2), (std::vector<std::string>{"report-1", "report-2"}));
  // Numbered images take their format's extension unless the target has one of its own.
  EXPECT_EQ(output_paths("/out/exp.txt", 2, ExportFormat::Png),
            (std::vector<std::string>{"/out/exp-1.png", "/out/exp-2.png"}));
  // A target without an extension stays without one even when the format is known, and an
  // extension that fits the format keeps its own capitals.
  EXPECT_EQ(output_paths("/out/scan", 2, ExportFormat::Jpeg),
            (std::vector<std::string>{"/out/scan-1", "/out/scan-2"}));
  EXPECT_EQ(output_paths("/out/scan.JPEG", 2, ExportFormat::Jpeg)[1], "/out/scan-2.JPEG");
  // With one output nothing is numbered, so even an extension that doesn't fit the format is left
  // alone.
  EXPECT_EQ(output_paths("/out/exp.txt", 1, ExportFormat::Tiff), std::vector<std::string>{"/out/exp.txt"});
}

TEST(ExportRecords, OptionsTakeDefaultsAndRefuseNulls) {
  // A field the options don't know is ignored, so this decodes to the plain defaults.
  Json unknown = Json::parse(R"({"foo":1})");
  ExportOptions o = lib::decode<ExportOptions>(unknown);
  EXPECT_EQ(o.dpi, 150u);
  EXPECT_EQ(o.jpeg_quality, 85u);
  EXPECT_FALSE(o.grayscale);
  EXPECT_FALSE(o.pages);
  EXPECT_TRUE(o.include_images && o.one_sheet_per_page && o.rasterize_unembeddable);
  EXPECT_EQ(o.optimize.threshold_dpi, 150u);
  EXPECT_EQ(o.optimize.jpeg_quality, 75u);
  EXPECT_TRUE(o.optimize.remove_thumbnails);
  EXPECT_FALSE(o.optimize.discard_metadata || o.optimize.flatten_forms || o.optimize.remove_bookmarks ||
               o.optimize.remove_embedded_files);
  // Null is accepted for the page list, where it means the same as leaving it out. For a flag or
  // the nested options it is an error, as the cases below show.
  Json null_pages = Json::parse(R"({"pages":null,"optimize":{"target_dpi":96}})");
  ExportOptions p = lib::decode<ExportOptions>(null_pages);
  EXPECT_FALSE(p.pages);
  EXPECT_EQ(p.optimize.target_dpi, 96u);
  // Besides the nulls, numbers outside their type are refused and not wrapped: -1 for an unsigned
  // value, and 70000 where a page index ends at 65535.
  for (const char* bad : {R"({"grayscale":null})", R"({"dpi":-1})", R"({"pages":[70000]})", R"({"optimize":null})"}) {
    Json v = Json::parse(bad);
    EXPECT_THROW(lib::decode<ExportOptions>(v), lib::DecodeError) << bad;
  }
  ExportResult r{"/a.txt", {}, 7, std::nullopt};
  EXPECT_EQ(to_json(r).dump(), R"({"path":"/a.txt","extra_files":[],"bytes_written":7,"before_bytes":null})");
}

TEST(ContentModel, BodySizeHeadingLevelsAndBlockOrder) {
  // Without any text the body size falls back to 12. Otherwise sizes are rounded to half points
  // and the characters of each bucket are added up: 11.74 gives 11.5 and 11.76 gives 12, so five
  // characters beat three.
  EXPECT_EQ(modal_body_size({}), 12.0f);
  EXPECT_EQ(modal_body_size({{11.74f, 5}, {11.76f, 3}}), 11.5f);
  EXPECT_EQ(modal_body_size({{11.76f, 3}, {11.74f, 3}}), 11.5f);  // the later bucket wins a tie
  // Here 10 and 10.1 share a bucket and reach five characters against four at 14. Counted apart,
  // 10 and 14 would tie.
  EXPECT_EQ(modal_body_size({{10, 4}, {10.1f, 1}, {14, 4}}), 10.0f);

  // With a body of 10 the levels begin at 1.6, 1.3 and 1.15 times its size, each limit included:
  // 16 is level 1 and 15.9 already level 2, while 11.4 is body text.
  struct Case {
    float size;
    std::uint8_t level;
  } cases[] = {{16, 1}, {15.9f, 2}, {13, 2}, {11.5f, 3}, {11.4f, 0}, {8, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(heading_level({line({run("Heading", c.size)}, 10)}, 10), c.level) << c.size;
  // The run with the most characters decides; no characters: body text.
  EXPECT_EQ(heading_level({line({run("Big", 30), run("small words", 10)}, 10)}, 10), 0);
  EXPECT_EQ(heading_level({}, 10), 0);

  // The text keeps the order it comes in (the layout's: column after
  // column, the right column's top a hair above the left one's); each
  // picture goes in its column before the first text below it.
  auto picture = [](float x, float y, float w, std::uint32_t label) {
    ImageBlock i;
    i.x_pts = x;
    i.y_pts = y;
    i.w_pts = w;
    i.h_pts = 40;
    // The pixel width has no part in the ordering expected here, so it carries a number by which
    // each picture is recognised afterwards.
    i.px_width = label;
    return i;
  };
  std::vector<Block> blocks = {
      block({line({run("left top", 12, 72)}, 110)}),  block({line({run("left low", 12, 72)}, 410)}),
      block({line({run("right top", 12, 300)}, 109)}), block({line({run("right low", 12, 300)}, 410)}),
      picture(300, 200, 100, 1),  // in the right column, between its paragraphs
      picture(72, 600, 100, 2),   // below the left column
      picture(72, 20, 330, 3),    // across both columns, above them
      picture(500, 99, 50, 4),    // beside the columns, just above their tops
  };
  // Text boxes start 10 pt above their baselines, so the left column begins at 100 and the right
  // one at 99. Picture 2, at 600, follows the whole left column but still comes before the right
  // one. Picture 4, at 99, overlaps neither column and goes before the first text at or below it,
  // which is "left top" at 100.
  order_blocks(blocks);
  std::vector<std::string> order;
  for (const Block& b : blocks) {
    if (const auto* t = std::get_if<TextBlock>(&b)) order.push_back(t->lines[0].text);
    else order.push_back("picture " + std::to_string(std::get<ImageBlock>(b).px_width));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"picture 3", "picture 4", "left top", "left low", "picture 2",
                                             "right top", "picture 1", "right low"}));
}

TEST(Tables, CellValues) {
  // A cell is a number only if all of its text reads as one once the currency sign, thousands
  // commas and percent sign are gone. Two points, a lone minus, an exponent or a following word
  // leave it as text, trimmed of spaces.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    table::Cell want;
  } cases[] = {
      {"$1,234.50", 1234.5}, {"12%", 12.0}, {"-3", -3.0}, {".5", 0.5}, {"7.", 7.0},
      {"1.2.3", std::string("1.2.3")}, {"-", std::string("-")}, {"  Total  ", std::string("Total")},
      {"12 apples", std::string("12 apples")}, {"", std::string("")},
      {"1e5", std::string("1e5")},
  };
  for (const auto& c : cases) EXPECT_EQ(table::parse_cell(c.text), c.want) << c.text;
  // 400 digits are more than a double can hold, so the result is an infinity with its sign kept.
  // The writers have to deal with that value themselves.
  EXPECT_EQ(table::parse_cell(std::string(400, '9')), table::Cell(inf));
  EXPECT_EQ(table::parse_cell("-" + std::string(400, '9')), table::Cell(-inf));
}

TEST(Tables, RowsColumnsAndSheets) {
  // Two rows whose gaps line up split into columns; a lone gap does not.
  auto two_cols = [](float y, std::string a, std::string b, float bx = 300) {
    return line({run(std::move(a), 12, 72), run(std::move(b), 12, bx)}, y);
  };
  PageContent p = page(0, {block({two_cols(100, "Item", "Price"), two_cols(103, "Apples", "3", 305),
                                  two_cols(130, "odd", "gap", 500)})});
  auto rows = table::rows_from_page(p);
  ASSERT_EQ(rows.size(), 2u);  // baselines 100 and 103 share a row (tolerance 3)
  p = page(0, {block({two_cols(100, "Item", "Price"), two_cols(120, "Apples", "3", 305),
                      two_cols(140, "odd", "gap", 500)})});
  auto cells = table::split_columns(table::rows_from_page(p));
  EXPECT_EQ(cells, (std::vector<std::vector<std::string>>{{"Item", "Price"}, {"Apples", "3"}, {"odd gap"}}));

  DocumentContent doc;
  for (std::uint16_t i = 0; i < 3; ++i) doc.pages.push_back(page(i, {block({line({run("Row" + std::to_string(i))}, 100)})}));
  doc.pages.push_back(scanned(3));
  // The scanned page still gets its sheet, though an empty one, so that sheet numbers keep
  // matching page numbers.
  auto per_page = table::sheets(doc, true);
  ASSERT_EQ(per_page.size(), 4u);
  EXPECT_EQ(per_page[2].name, "Page 3");
  EXPECT_TRUE(per_page[3].rows.empty());
  // On the single sheet the rows of all pages follow each other, and the scanned page adds
  // nothing: three rows from four pages.
  auto one = table::sheets(doc, false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].name, "Document");
  EXPECT_EQ(one[0].rows.size(), 3u);
  // Without pages there is no sheet at all, not one empty sheet.
  EXPECT_TRUE(table::sheets(DocumentContent{}, false).empty());
}

TEST(Writers, PlainTextPagesAndTheNoTextRefusal) {
  DocumentContent doc;
  doc.pages = {page(0, {block({line({run("one")}, 10), line({run("two")}, 20)}), block({line({run("three")}, 40)})}),
               scanned(1), page(2, {block({line({run("last")}, 10)})}), scanned(3)};
  // Blocks are parted by an empty line. Four pages give only two form feeds here: the scanned page
  // in the middle adds no second one, and the one before the scanned last page stays at the end.
  EXPECT_EQ(text(txt::write(doc)), "one\ntwo\n\nthree\n\f\nlast\n\f\n");
  DocumentContent none;
  // With scanned pages alone, all three text-only writers must answer the same error instead of an
  // empty file.
  none.pages = {scanned(0)};
  EXPECT_EQ(text(txt::write(none)), std::string("error: ") + kNoTextError);
  EXPECT_EQ(text(xml2003::write(none, {})), std::string("error: ") + kNoTextError);
  EXPECT_EQ(text(xlsx::write(none, {})), std::string("error: ") + kNoTextError);
}

TEST(Writers, HtmlEscapingAndRunStyles) {
  // The apostrophe is left as it is, so escaped text belongs in attributes with double quotes. The
  // second function also removes characters that XML 1.0 forbids, here a form feed, a control code
  // and U+FFFF, but keeps the tab.
  EXPECT_EQ(html::escape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
  EXPECT_EQ(html::xml_text("x\f<y\x01\tz\xEF\xBF\xBF"), "x&lt;y\tz");

  engine::Run serif = run("serif");
  serif.serif = true;
  engine::Run grey = run("grey");
  grey.color = {64, 64, 64, 255};
  // This size lies exactly halfway between two printed values, and the expected 10.2 shows that it
  // goes to the even digit and not up.
  grey.size = 10.25f;
  engine::Run both = run("both");
  both.bold = both.italic = true;
  engine::Run mono = run("mono");
  mono.fixed = true;
  // A run marked both fixed and serif must come out as monospace, so the fixed flag has to be
  // looked at first.
  mono.serif = true;
  DocumentContent doc;
  doc.title = std::string("A <title>\f");
  // Outline entries hold a zero-based page index, so 1 becomes the link to page-2. An entry
  // without a page is listed as plain text.
  doc.outline = {{"Has page", 1, 0}, {"No page", std::nullopt, 1}};
  doc.pages = {page(4, {block({line({run("Head", 20)}, 10)}, 1), block({line({serif, grey}, 30), line({both, mono}, 44)})})};
  std::string h = text(html::write(doc, {}));
  EXPECT_EQ(h.rfind("<!doctype html>\n<html><head><meta charset=\"utf-8\">\n<title>A &lt;title&gt;</title>\n<style>", 0), 0u) << h;
  EXPECT_NE(h.find("<nav><ul><li><a href=\"#page-2\">Has page</a></li><li>No page</li></ul></nav>\n"), std::string::npos);
  // A bold or italic run gets its tags and no style span. The space before it comes from joining
  // two lines of one paragraph; the runs within a line meet without one.
  EXPECT_NE(h.find("<section class=\"page\" data-page=\"5\" id=\"page-5\">\n<h1>Head</h1>\n<p>"
                   "<span style=\"font-family:serif;font-size:12.0pt;color:#000000\">serif</span>"
                   "<span style=\"font-family:sans-serif;font-size:10.2pt;color:#404040\">grey</span> "
                   "<b><i>both</i></b>"
                   "<span style=\"font-family:monospace;font-size:12.0pt;color:#000000\">mono</span></p>\n</section>\n"),
            std::string::npos)
      << h;
  // An empty document still gives a page, with a default title. 51 is the length of the fixed text
  // before the title tag: 16 + 12 + 23.
  EXPECT_EQ(text(html::write(DocumentContent{}, {})).find("<title>Document</title>"), 51u);
}

TEST(Writers, RtfEscapesPaperAndRuns) {
  // RTF writes Unicode as signed 16-bit numbers, so U+FFFD, 65533, becomes 65533 - 65536 = -3, and
  // a character beyond 16 bits goes out as its two surrogates. The question mark is what a reader
  // without Unicode shows instead.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"\xC3\xA9", "\\u233?"}, {"\xEF\xBF\xBD", "\\u-3?"}, {"\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},
               {"{a}\\", "\\{a\\}\\\\"}, {"plain\t", "plain\t"}};
  for (const auto& c : cases) EXPECT_EQ(rtf::escape_text(c.in), c.out) << c.in;

  // The text begins with a digit on purpose: the space after the control word i must be there, or
  // a reader would take 12 as its parameter and lose it from the text.
  engine::Run both = run("12 both");
  both.bold = both.italic = true;
  engine::Run serif = run("serif text", 14);
  serif.serif = true;
  DocumentContent doc;
  // This is an A4 page. 595.276 x 20 = 11905.52 is cut to 11905 and not rounded, and 841.89 x 20 =
  // 16837.8 to 16837.
  doc.pages = {page(0, {block({line({run("Body words here"), both}, 10)}), block({line({serif}, 30)}, 2)}, 595.276f, 841.89f),
               page(1, {})};
  std::string r = text(rtf::write(doc, {}));
  EXPECT_NE(r.find("\\paperw11905\\paperh16837\\margl1440"), std::string::npos);
  // RTF font sizes are in half points, so 12 pt is fs24 and the 14 pt heading fs28. The empty
  // second page still gets its page break.
  EXPECT_NE(r.find("\\pard\\plain\\sa120\\f0\\fs24 Body words here{\\b {\\i 12 both}}\\par\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\\pard\\plain\\sb200\\sa100\\b\\f1\\fs28 serif text\\par\n\\page\n}"), std::string::npos) << r;
  EXPECT_EQ(r.back(), '}');
  EXPECT_NE(text(rtf::write(DocumentContent{}, {})).find("\\paperw12240\\paperh15840"), std::string::npos);
}

TEST(Writers, SpreadsheetNumbersAreExactAndFinite) {
  // Numbers are written out in plain digits without an exponent, even at 1e21, and a whole number
  // has no decimal point. Negative zero keeps its sign.
  struct Case {
    double v;
    const char* out;
  } cases[] = {{1234.5, "1234.5"}, {100.0, "100"}, {0.5, "0.5"}, {-0.0, "-0"}, {1e21, "1000000000000000000000"},
               {0.1, "0.1"}};
  for (const auto& c : cases) EXPECT_EQ(xml2003::number_text(c.v), c.out);

  // The gap before x = 300 appears in both lines, so each splits into two cells. One holds markup
  // that needs escaping, and another a number too large for a double, which must end up as the
  // text inf.
  DocumentContent doc;
  doc.pages = {page(0, {block({line({run("<tag>", 12, 72), run(std::string(400, '9'), 12, 300)}, 10),
                               line({run("a", 12, 72), run("2", 12, 300)}, 30)})})};
  std::string x = text(xml2003::write(doc, {}));
  EXPECT_EQ(x.rfind("<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n<Workbook ", 0), 0u) << x;
  EXPECT_NE(x.find("<Row><Cell><Data ss:Type=\"String\">&lt;tag&gt;</Data></Cell><Cell><Data ss:Type=\"String\">inf"
                   "</Data></Cell></Row><Row><Cell><Data ss:Type=\"String\">a</Data></Cell><Cell><Data "
                   "ss:Type=\"Number\">2</Data></Cell></Row></Table></Worksheet></Workbook>"),
            std::string::npos)
      << x;
  // The two header lines take 63 bytes, so a search from 64 starts inside the Workbook tag: the
  // rest of the file is a single line.
  EXPECT_EQ(x.find('\n', 64), std::string::npos);

  // The workbook holds the overflowing value as text, never as INF.
  auto book = xlsx::write(doc, {});
  ASSERT_TRUE(book) << book.error();
  test::TempDir dir;
  test::write_file(dir.file("t.xlsx"), *book);
  test::Run sheet = test::run({"unzip", "-p", dir.file("t.xlsx"), "xl/worksheets/sheet1.xml"});
  EXPECT_EQ(sheet.out.find("INF"), std::string::npos) << sheet.out;
  EXPECT_NE(sheet.out.find("<t>inf</t>"), std::string::npos) << sheet.out;
  EXPECT_NE(sheet.out.find("<v>2</v>"), std::string::npos) << sheet.out;
  EXPECT_NE(sheet.out.find("<t>&lt;tag&gt;</t>"), std::string::npos) << sheet.out;
}

}  // namespace
