// DOCX and PPTX packages, accessible text and tagged XML: built from small
// content models and PDFs the tests make, read back with unzip, xmllint,
// qpdf and LibreOffice.
#include "export/export_bridge.h"
#include "export/pptx.h"
#include "export/tagged.h"
#include "export/writers.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace qv;
using namespace qv::exporter;
using lib::Reply;
using test::error_of;

namespace {

using namespace test::exporting;
namespace fs = std::filesystem;

// The text goes into both the line and its single run, so a writer finds the same words whichever
// it reads. The default colour is opaque black, which the DOCX test counts on when it counts
// colour elements.
engine::Line line(const std::string& text, float size = 12, engine::Colour colour = {0, 0, 0, 255}) {
  engine::Line l;
  l.text = text;
  engine::Run r;
  r.text = text;
  r.size = size;
  r.color = colour;
  l.runs.push_back(r);
  return l;
}

// A level of 2 comes out as Heading2 in DOCX and as H2 in tagged XML; the default 0 is used for
// plain paragraphs.
TextBlock text_block(std::vector<engine::Line> lines, std::uint8_t level = 0) {
  TextBlock b;
  b.lines = std::move(lines);
  b.level = level;
  return b;
}

// The bytes are just the first four of the PNG signature and cannot be decoded, so the sizes have
// to come from the fields. Points and pixels share the same 2:1 shape.
ImageBlock image_block(bool full_page = false) {
  ImageBlock b;
  b.png = {0x89, 'P', 'N', 'G'};
  b.w_pts = 100;
  b.h_pts = 50;
  b.px_width = 2;
  b.px_height = 1;
  b.full_page = full_page;
  return b;
}

// Pages are US Letter, 612 x 792 pt, unless a test changes them afterwards. Tests that pass a
// structure tree need distinct indexes, because the tree names its page by index.
PageContent page(std::vector<Block> blocks, std::uint16_t index = 0) {
  PageContent p;
  p.blocks = std::move(blocks);
  p.width_pts = 612;
  p.height_pts = 792;
  p.index = index;
  return p;
}

// The named entry of a ZIP file.
std::string unzip_entry(const std::string& zip, const std::string& entry) {
  std::string pattern;  // unzip reads names as patterns
  // An opening bracket would start a character class, so it is wrapped in a class of its own:
  // [Content_Types].xml is asked for as [[]Content_Types].xml. A closing bracket alone is literal.
  for (char c : entry) pattern += c == '[' ? std::string("[[]") : std::string(1, c);
  test::Run r = test::run({"unzip", "-p", zip, pattern});
  EXPECT_EQ(r.status, 0) << entry << r.out;
  return r.out;
}

// Names come back in archive order, so callers can check the order of the parts as well as their
// presence.
std::vector<std::string> unzip_names(const std::string& zip) {
  test::Run r = test::run({"zipinfo", "-1", zip});
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> out;
  std::size_t at = 0;
  // Each name ends at its newline; anything after the last newline is dropped, so no empty name is
  // added.
  for (std::size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(r.out.substr(at, nl - at));
  return out;
}

// Checks that the XML and relationship parts parse, not that they follow a schema. Every part is
// copied over the same lint.xml, so the parts have to be checked one after another.
void expect_well_formed(const std::string& zip, const std::vector<std::string>& names, const test::TempDir& dir) {
  for (const auto& n : names) {
    if (!n.ends_with(".xml") && !n.ends_with(".rels")) continue;
    const std::string copy = dir.file("lint.xml");
    const std::string text = unzip_entry(zip, n);
    test::write_file(copy, Bytes(text.begin(), text.end()));
    test::Run lint = test::run({"xmllint", "--noout", copy});
    EXPECT_EQ(lint.status, 0) << n << ": " << lint.out;
  }
}

TEST(OfficeExport, DocxRunsStylesAndPictures) {
  test::TempDir dir;
  DocumentContent content;
  // The second block holds the awkward cases: an ampersand to escape, a form feed and U+FFFE,
  // which XML 1.0 does not allow, a size between half points, and black that is not opaque.
  content.pages.push_back(page({text_block({line("Title line", 20)}, 2),
                                text_block({line("A & B\f\xEF\xBF\xBE", 10.25f, {0, 0, 0, 128}), line("second")}),
                                Block{image_block()}, Block{image_block(true)}}));
  content.pages.push_back(page({text_block({line("Red", 12, {255, 0, 16, 255})}), Block{image_block()}}));
  // Less 144 pt this leaves 156 pt, still wider than the 100 pt picture, so the picture keeps its
  // size.
  content.pages[1].width_pts = 300;

  auto bytes = docx::write(content, ExportOptions{});
  ASSERT_TRUE(bytes) << bytes.error();
  const std::string path = dir.file("a.docx");
  test::write_file(path, *bytes);
  const auto names = unzip_names(path);
  // The three pictures have identical bytes, yet each gets a media part of its own.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                             "word/_rels/document.xml.rels", "word/styles.xml", "word/media/image1.png",
                                             "word/media/image2.png", "word/media/image3.png"}));
  expect_well_formed(path, names, dir);
  // Pins the length of the stylesheet; a change to its text that alters the length has to change
  // this number too.
  EXPECT_EQ(unzip_entry(path, "word/styles.xml").size(), 906u);
  const std::string doc = unzip_entry(path, "word/document.xml");
  EXPECT_TRUE(contains(doc, R"(<w:pStyle w:val="Heading2"/>)"));
  // Word sizes are in half points: 10.25 pt is 20.5, rounded up to 21. The alpha of 128 is lost,
  // but it is why the black is written out.
  EXPECT_TRUE(contains(doc, R"(<w:color w:val="000000"/><w:sz w:val="21"/><w:szCs w:val="21"/></w:rPr><w:t xml:space="preserve">A &amp; B</w:t>)"));
  // The two lines of a block share a paragraph, joined by a run that holds a single space.
  EXPECT_TRUE(contains(doc, R"(</w:r><w:r><w:t xml:space="preserve"> </w:t></w:r><w:r>)"));
  EXPECT_TRUE(contains(doc, R"(<w:color w:val="FF0010"/>)"));
  EXPECT_EQ(count_of(doc, "<w:color "), 2u);  // opaque black has none
  // Two pages need one break, between them and not after the last.
  EXPECT_EQ(count_of(doc, R"(<w:br w:type="page"/>)"), 1u);
  EXPECT_TRUE(contains(doc, R"(<wp:docPr id="2" name="Picture 2" descr="Page image"/>)"));
  // Picture relationships start at rId2, so the third picture is rId4.
  EXPECT_TRUE(contains(doc, R"(<a:blip r:embed="rId4"/>)"));
  // 100 x 50 pt, within every page's width less 144 pt.
  EXPECT_EQ(count_of(doc, R"(<wp:extent cx="1270000" cy="635000"/>)"), 3u);
  // Twentieths of a point: 612 x 20 = 12240 and 792 x 20 = 15840.
  EXPECT_TRUE(contains(doc, R"(<w:pgSz w:w="12240" w:h="15840"/>)"));
  EXPECT_TRUE(contains(unzip_entry(path, "word/_rels/document.xml.rels"), R"(Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image3.png")"));

  ExportOptions no_images;
  no_images.include_images = false;
  auto plain = docx::write(content, no_images);
  ASSERT_TRUE(plain);
  test::write_file(path, *plain);
  // The eight parts less the three pictures.
  EXPECT_EQ(unzip_names(path).size(), 5u);
  EXPECT_FALSE(contains(unzip_entry(path, "word/document.xml"), "<w:drawing>"));

  auto empty = docx::write(DocumentContent{}, ExportOptions{});
  ASSERT_TRUE(empty);
  test::write_file(path, *empty);
  EXPECT_TRUE(contains(unzip_entry(path, "word/document.xml"), R"(<w:body><w:sectPr><w:pgSz w:w="12240" w:h="15840"/>)"));
}

// A point is 12700 EMU, so 612 pt gives 7772400. 5000 pt would give 63500000, above the 51206400
// limit, so both sides are scaled by 0.8064 and the height becomes 10241280. Sides under the
// minimum are raised separately, which gives up the proportions.
TEST(OfficeExport, SlideSizesKeepProportionsWithinTheFormatsLimits) {
  struct Case {
    float w, h;
    std::int64_t cx, cy;
  } cases[] = {
      {612, 792, 7772400, 10058400},
      {5000, 1000, 51206400, 10241280},
      {20, 10, pptx::kMinSlide, pptx::kMinSlide},  // below one inch: raised
      {0, 0, pptx::kMinSlide, pptx::kMinSlide},
  };
  for (const auto& c : cases) {
    auto s = pptx::slide_size(c.w, c.h);
    EXPECT_EQ(s.cx, c.cx) << c.w;
    EXPECT_EQ(s.cy, c.cy) << c.h;
  }
}

TEST(OfficeExport, PptxOneSlidePerPageOpensInLibreOffice) {
  ExportBridge x;
  test::TempDir dir;
  std::vector<test::PageSpec> pages(2);
  pages[0].width = 5000;
  pages[0].height = 1000;
  for (auto& p : pages) p.content = "BT /F1 24 Tf 20 20 Td (Slide words) Tj ET";
  const auto doc = x.open(test::make_pdf(pages, test::DocExtras{}));
  const std::string out = dir.file("deck.pptx");
  // At 10 dpi the 5000 pt page is only about 694 pixels wide, which keeps the test quick.
  Reply r = x.run(doc, "pptx", out, R"({"dpi":10})");
  ASSERT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
  EXPECT_EQ(Json::parse(r.json)["bytes_written"], fs::file_size(out));
  const auto names = unzip_names(out);
  // Twelve parts belong to the deck and three to each slide, which puts slide 1 at index 12 and
  // the last picture at 17.
  ASSERT_EQ(names.size(), 12u + 2 * 3);
  EXPECT_EQ(names[0], "[Content_Types].xml");
  EXPECT_EQ(names[12], "ppt/slides/slide1.xml");
  EXPECT_EQ(names[17], "ppt/media/image2.png");
  expect_well_formed(out, names, dir);
  // The first page sets the slide size for the whole deck.
  EXPECT_TRUE(contains(unzip_entry(out, "ppt/presentation.xml"), R"(<p:sldSz cx="51206400" cy="10241280"/>)"));
  // The Letter page is fitted by height, 10241280 x 612 / 792 = 7913716, and centred: (51206400 -
  // 7913716) / 2 = 21646342.
  EXPECT_TRUE(contains(unzip_entry(out, "ppt/slides/slide2.xml"),
                       R"(<a:off x="21646342" y="0"/><a:ext cx="7913716" cy="10241280"/>)"));
  // The document has no page 7, so no slide is left to write, and the failure must not leave a
  // file behind.
  EXPECT_EQ(error_of(x.run(doc, "pptx", dir.file("none.pptx"), R"({"pages":[7]})")), "pptx: at least one slide is required");
  EXPECT_FALSE(fs::exists(dir.file("none.pptx")));

  // LibreOffice opens it: one page per slide once converted to PDF.
  test::Run lo = test::run({"soffice", "-env:UserInstallation=file://" + dir.file("lo-profile"), "--headless",
                            "--convert-to", "pdf", "--outdir", dir.file("lo-out"), out});
  ASSERT_EQ(lo.status, 0) << lo.out;
  test::Run pagesn = test::run({"qpdf", "--show-npages", dir.file("lo-out/deck.pdf")});
  EXPECT_EQ(pagesn.out, "2\n") << lo.out;
}

TEST(TaggedExport, AccessibleTextFollowsStructureOrBlocks) {
  DocumentContent content;
  content.pages.push_back(page({text_block({line("one"), line("two")}), text_block({line("three")}, 2)}, 0));
  content.pages.push_back(page({Block{image_block(true)}}, 1));
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  // Lines end with a newline, a blank line parts blocks and a form feed on its own line parts
  // pages. Heading levels leave no mark.
  EXPECT_EQ(text(accessible::write(content, std::nullopt)), "one\ntwo\n\nthree\n\f\n[Image: Page image]\n");

  using structtree::StructNode;
  StructNode figure{"Figure", {1}, {}, std::string("Chart"), {}};
  StructNode bare{"Figure", {2}, {}, {}, {}};
  StructNode spoken{"P", {0}, {}, {}, std::string("spoken")};
  StructNode para{"P", {3}, {}, {}, {}};
  StructNode late{"P", {4}, {}, {}, {}};  // no segment left, no actual text
  // The tree covers page 0 only, so the second page adds nothing after its form feed, not even its
  // image. On page 0 the actual text replaces the first block and the next paragraph takes the
  // second, "three".
  StructureTree tree = std::vector<structtree::PageTree>{{0, {figure, spoken, bare, para, late}}};
  EXPECT_EQ(text(accessible::write(content, tree)), "[Alt: Chart]\nspoken\n[Image]\nthree\n\f\n");
}

TEST(TaggedExport, TaggedXmlStoresImagesBesideIt) {
  test::TempDir dir;
  DocumentContent content;
  content.title = "Report <1>";
  content.pages.push_back(page({text_block({line("Big"), line("Words")}, 2), Block{image_block()}}, 0));
  content.pages.push_back(page({Block{image_block()}, Block{image_block()}}, 1));
  const std::string out = dir.file("report.xml");
  auto w = xml10::write(content, std::nullopt, out);
  ASSERT_TRUE(w) << w.error();
  // Numbering runs on across pages, and the directory is named after the output file's stem.
  EXPECT_EQ(w->image_files, (std::vector<std::string>{dir.file("report_images/img_1.png"), dir.file("report_images/img_2.png"),
                                                      dir.file("report_images/img_3.png")}));
  const std::string xml(w->xml.begin(), w->xml.end());
  EXPECT_TRUE(contains(xml, "<rdf:li xml:lang=\"x-default\">Report &lt;1&gt;</rdf:li>"));
  EXPECT_FALSE(contains(xml, "bookmark-tree"));
  EXPECT_TRUE(contains(xml, "<Part><H2>Big Words</H2><Figure><ImageData src=\"report_images/img_1.png\"/></Figure></Part>"));
  // The writer stores the images itself but returns the XML in memory, so the caller saves it.
  test::write_file(out, w->xml);
  test::Run lint = test::run({"xmllint", "--noout", out});
  EXPECT_EQ(lint.status, 0) << lint.out;

  // A store that fails removes the images written before it.
  const std::string other = dir.file("sub/other.xml");
  // A directory already holding the third image's name makes that store fail after two images are
  // written.
  fs::create_directories(dir.file("sub/other_images/img_3.png"));
  auto failed = xml10::write(content, std::nullopt, other);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(fs::exists(dir.file("sub/other_images/img_1.png")));
  EXPECT_FALSE(fs::exists(dir.file("sub/other_images/img_2.png")));

  // No images: no directory; more figures than images: alternate text.
  DocumentContent words;
  words.pages.push_back(page({text_block({line("w")})}));
  auto plain = xml10::write(words, std::nullopt, dir.file("w.xml"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(fs::exists(dir.file("w_images")));
  std::string figures;
  // A null image falls back to escaped alternate text, or to an empty element when there is none.
  xml10::push_figure(figures, nullptr, std::string("A&B"));
  xml10::push_figure(figures, nullptr, std::nullopt);
  EXPECT_EQ(figures, "<Figure>A&amp;B</Figure><Figure/>");
}

}  // namespace
