// Archival conversion and pre-flight through the command surface, on PDFs
// made here; the output is read back with qpdf, Ghostscript, pdffonts,
// pdfimages, xmllint and openssl.
#include "engine/mupdf.h"
#include "engine/page_helper.h"
#include "export/archival.h"
#include "archival/archival_support.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace qv;
using lib::Reply;
using test::error_of;

namespace {

namespace fs = std::filesystem;
namespace arch = exporter::archival;
using namespace test::archival;

// The builder's /F1 (Helvetica, shared by every page) replaced by an embedded
// Liberation Sans.
Bytes embed_f1(const Bytes& pdf) {
  mu::Context ctx = mu::Context::clone_for_thread();
  fz_context* c = ctx.get();
  mu::Document doc = mu::open_pdf_memory(c, pdf.data(), pdf.size());
  pdf_document* d = doc.get();
  // fz calls report errors by longjmp, so they run inside mu::call. The font is swapped under its
  // old object number, so each page that refers to /F1 gets the embedded font without its own
  // resources being touched.
  mu::call(c, [&] {
    // The lookup goes through the first page only. It needs /F1 to be an indirect reference,
    // because pdf_to_num gives 0 for a direct object and there would then be no number to update.
    pdf_obj* f1 = pdf_dict_getp(c, pdf_lookup_page_obj(c, d, 0), "Resources/Font/F1");
    fz_font* font = fz_new_font_from_file(c, nullptr, "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", 0, 0);
    pdf_obj* embedded = pdf_add_simple_font(c, d, font, PDF_SIMPLE_ENCODING_LATIN);
    // pdf_add_simple_font hands back a reference to a new object. Resolving it stores the font
    // dictionary itself under the number of /F1, not a reference that points on to another object.
    pdf_update_object(c, d, pdf_to_num(c, f1), pdf_resolve_indirect(c, embedded));
    // The document holds its own references by now, so the two made here, to the font object and
    // to the fz_font, are dropped.
    pdf_drop_obj(c, embedded);
    fz_drop_font(c, font);
  });
  return mu::write_pdf(c, d, pdf_default_write_options, pdf.size() * 2);
}

Bytes doc_of(const std::vector<test::PageSpec>& pages) { return embed_f1(test::make_pdf(pages)); }

// A page drawn with the embedded /F1 only.
test::PageSpec embedded_page(const std::string& text, const std::string& extra = "") {
  test::PageSpec p = test::text_page(text);
  // The extra operators are appended straight after the text, so callers start them with a space
  // to keep them apart from the last token.
  p.content += extra;
  return p;
}

// Times-Bold /F5 is not embedded.
test::PageSpec unembedded_page() {
  test::PageSpec p;
  p.more_fonts = true;
  p.content = "BT /F5 24 Tf 72 700 Td (Not embedded) Tj ET";
  return p;
}

std::string xpath(const std::string& file, const std::string& expr) {
  test::Run r = test::run({"xmllint", "--xpath", expr, file});
  // A failed xmllint run comes back as text with its status in front, so the caller's comparison
  // fails and prints the reason rather than an empty string.
  if (r.status != 0) return "(xmllint " + std::to_string(r.status) + ") " + r.out;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  // xmllint ends its result with a newline. Without the trimming above, no comparison with a plain
  // value such as "0" would hold.
  return r.out;
}

// The XMP packet of the file, saved beside it.
std::string xmp_file(const std::string& pdf) {
  // The search runs over the raw bytes of the PDF, so it finds the packet only if the metadata
  // stream is stored without a filter.
  const std::string text = text_of(test::read_file(pdf));
  const auto begin = text.find("<?xpacket begin");
  const std::string end_mark = "<?xpacket end=\"w\"?>";
  // The end mark is looked for after the start mark. If there is no start mark the search begins
  // at 0, since npos is not a usable position, and the failed expectation below reports it.
  const auto end = text.find(end_mark, begin == std::string::npos ? 0 : begin);
  EXPECT_NE(begin, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  const std::string out = pdf + ".xmp";
  if (begin != std::string::npos && end != std::string::npos) {
    // The slice includes the end mark itself, so the saved file is the whole packet, from one
    // processing instruction to the other.
    const std::string packet = text.substr(begin, end + end_mark.size() - begin);
    test::write_file(out, Bytes(packet.begin(), packet.end()));
  }
  // The path is returned even when no packet was found. Nothing has been written then, and the
  // xmllint runs that follow have no packet from this call to read.
  return out;
}

// Matching on local-name() ignores the namespace prefix. string() takes the first match in
// document order and gives "" when there is none, which the callers use to test for absence.
std::string local(const std::string& name) { return "string(//*[local-name()='" + name + "'])"; }

// The ICC profile of the output intent: its bytes as qpdf decodes them.
std::string intent_profile(const std::string& pdf, const Json& objects) {
  const Json intents = catalog_of(objects)["/OutputIntents"];
  // Anything but exactly one output intent gives an empty profile, which the size check in the
  // caller then turns into a failure.
  if (!intents.is_array() || intents.size() != 1) return "";
  const Json intent = deref(objects, intents[0]);
  const std::string ref = intent["/DestOutputProfile"].get<std::string>();
  // The reference reads like "9 0 R". Cutting at the first space leaves "9", the object number
  // that --show-object takes, and --filtered-stream-data makes qpdf undo the stream's filters.
  test::Run r = test::run({"qpdf", "--show-object=" + ref.substr(0, ref.find(' ')), "--filtered-stream-data", pdf});
  return r.out;
}

// Fonts are checked on `font_pages` ("" for all; "2" for page 2 only).
void expect_independent_readers_accept(const std::string& path, const std::string& font_page = "") {
  test::Run check = test::run({"qpdf", "--check", path});
  EXPECT_EQ(check.status, 0) << check.out;
  // The nullpage device interprets each page without producing output, so this run only shows
  // whether Ghostscript can get through the file.
  test::Run gs = test::run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", path});
  EXPECT_EQ(gs.status, 0) << gs.out;
  // Ghostscript can print a complaint and still exit with 0, so its text is searched too. "rror"
  // matches both "Error" and "error".
  EXPECT_FALSE(has(gs.out, "rror")) << gs.out;
  test::Run fonts = font_page.empty() ? test::run({"pdffonts", path})
                                      : test::run({"pdffonts", "-f", font_page, "-l", font_page, path});
  // ASSERT leaves only this helper. The test that called it is marked as failed but carries on
  // with its next statement.
  ASSERT_EQ(fonts.status, 0) << fonts.out;
  std::istringstream lines(fonts.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    // pdffonts prints a line of column titles and a line of dashes first, so the fonts start at
    // the third line.
    if (++n <= 2 || line.empty()) continue;
    EXPECT_TRUE(has(line, " yes ")) << "a font is not embedded: " << line;
  }
  const Bytes out = test::read_file(path);
  // The header is 9 bytes of version line, newline included, then a percent sign and four bytes
  // above 127, 14 in all. Those high bytes mark the file as binary for programs that guess the
  // type from its start.
  EXPECT_EQ(text_of(Bytes(out.begin(), out.begin() + 14)), "%PDF-1.7\n%\xE2\xE3\xCF\xD3");
  // Together with the next check this requires a classic cross-reference table and rules out a
  // cross-reference stream.
  EXPECT_TRUE(has(text_of(out), "\nxref\n"));
  EXPECT_FALSE(has(text_of(out), "/XRef"));
}

// One row of the parameterised test: the format name given to the converter and what the finished
// file must then say about itself.
struct FlavourCase {
  const char* format;
  const char* intent_s;
  // Written without the "u:" that qpdf puts before text strings in its JSON; the test adds it when
  // comparing.
  const char* condition;
  const char* profile_class;  // ICC device class and colour space in the header
  // Local name of the XMP property that identifies the standard, looked up without its namespace;
  // id_value is the text expected in it.
  const char* id_prop;
  const char* id_value;
};

class Flavours : public ::testing::TestWithParam<FlavourCase> {};

// Gray and CMYK drawing, which every flavour accepts; a title with an accent.
Bytes plain_document() {
  // The first page sets gray with g, the second black with k. Only the second uses DeviceCMYK,
  // which the test for /DefaultCMYK relies on.
  std::vector<test::PageSpec> pages = {
      embedded_page("First page", " 0.5 g 72 72 200 100 re f"),
      embedded_page("Second page", " 0 0 0 1 k 72 300 50 50 re f"),
  };
  Bytes pdf = doc_of(pages);
  mu::Context ctx = mu::Context::clone_for_thread();
  fz_context* c = ctx.get();
  mu::Document doc = mu::open_pdf_memory(c, pdf.data(), pdf.size());
  pdf_document* d = doc.get();
  mu::call(c, [&] {
    // The dictionary is added as an object of its own, and pdf_dict_put_drop below hands the
    // reference over to the trailer, so nothing is left to drop here.
    pdf_obj* info = pdf_add_new_dict(c, d, 3);
    pdf_dict_put_text_string(c, info, PDF_NAME(Title), "Café report");
    // An author made only of spaces. The test expects it to count as no author, with neither a
    // /Author entry nor an XMP creator in the output.
    pdf_dict_put_text_string(c, info, PDF_NAME(Author), "   ");
    // An old date, so that a creation date carried over from the input would differ from a
    // modification date set by the conversion.
    pdf_dict_put_text_string(c, info, PDF_NAME(CreationDate), "D:19990101000000Z");
    pdf_dict_put_drop(c, pdf_trailer(c, d), PDF_NAME(Info), info);
  });
  return mu::write_pdf(c, d, pdf_default_write_options, pdf.size() * 2);
}

TEST_P(Flavours, WritesAFileIdentifiedAsItsStandard) {
  const FlavourCase& k = GetParam();
  Converter x;
  const Bytes input = plain_document();
  Reply r = x.run(input, k.format, "out.pdf");
  // The reply must be JSON before it is parsed; on an error the message shows why the conversion
  // was refused.
  ASSERT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
  const std::string out = x.dir.file("out.pdf");
  const Json result = Json::parse(r.json);
  EXPECT_EQ(result["bytes_written"].get<std::uint64_t>(), fs::file_size(out));
  EXPECT_EQ(result["before_bytes"].get<std::uint64_t>(), input.size());
  // The complete list is compared, so order counts. The rasterising step is announced even here,
  // where both pages draw with an embedded font and none needs it.
  EXPECT_EQ(x.labels(), (std::vector<std::string>{"Checking the document",
                                                  "Rasterizing pages whose fonts are not embedded",
                                                  "Removing content archival PDF forbids", "Embedding the output intent",
                                                  "Writing archival metadata", "Done"}));
  expect_independent_readers_accept(out);
  const test::Run text = test::run({"pdftotext", out, "-"});
  EXPECT_TRUE(has(text.out, "First page") && has(text.out, "Second page")) << text.out;
  EXPECT_FALSE(has(text.out, "Syntax Error")) << text.out;

  const Json objects = qpdf_objects(out);
  const Json intents = catalog_of(objects)["/OutputIntents"];
  // This stops the test unless there is exactly one intent, since intents[0] is read right after.
  ASSERT_TRUE(intents.is_array() && intents.size() == 1) << intents.dump();
  const Json intent = deref(objects, intents[0]);
  EXPECT_EQ(intent["/S"], k.intent_s);
  // qpdf's JSON marks text strings with "u:" and binary strings with "b:", while names such as /S
  // keep only their slash.
  EXPECT_EQ(intent["/OutputConditionIdentifier"], std::string("u:") + k.condition);
  const std::string icc = intent_profile(out, objects);
  // An ICC header is 128 bytes long, so a larger size means there is something behind it, and the
  // two substr calls below stay in range.
  ASSERT_GT(icc.size(), 128u);
  EXPECT_EQ(icc.substr(36, 4), "acsp");
  // Bytes 12 to 15 hold the device class and 16 to 19 the colour space, both padded to four
  // characters. "mntr" and "RGB " therefore compare as "mntrRGB ", trailing space included.
  EXPECT_EQ(icc.substr(12, 8), k.profile_class);

  const std::string xmp = xmp_file(out);
  // Well-formed, every prefix declared (xmllint reports namespace errors as warnings).
  const test::Run lint = test::run({"xmllint", "--noout", xmp});
  EXPECT_EQ(lint.status, 0);
  // The exit status stays 0 when there are only namespace warnings, so the output has to be empty
  // as well.
  EXPECT_EQ(lint.out, "");
  EXPECT_EQ(xpath(xmp, local(k.id_prop)), k.id_value);
  EXPECT_EQ(xpath(xmp, local("Producer")), "Quorvane PDF Editor");
  EXPECT_EQ(xpath(xmp, "string(//*[local-name()='title']//*[local-name()='li'])"), "Café report");
  // The blank author must leave no creator element at all; an empty element would give a count of
  // 1.
  EXPECT_EQ(xpath(xmp, "count(//*[local-name()='creator'])"), "0");
  // The part property belongs to PDF/A. The other two standards must not carry it, or the file
  // would claim a conformance it was not made for.
  if (std::string(k.format) != "pdf_a") EXPECT_EQ(xpath(xmp, local("part")), "");

  const Json info = deref(objects, objects["trailer"]["value"]["/Info"]);
  EXPECT_EQ(info["/Title"], "u:Café report");
  EXPECT_FALSE(info.contains("/Author"));
  EXPECT_EQ(info["/CreationDate"], info["/ModDate"]);
  // The Info key for the PDF/X version must be there for pdf_x and missing for the other two.
  EXPECT_EQ(info.contains("/GTS_PDFXVersion"), std::string(k.format) == "pdf_x");
  // With the prefix the value reads like "u:D:20260314091502Z", so the year starts at offset 4,
  // the month at 8, the day at 10 and the time at 12. Put together again it gives
  // 2026-03-14T09:15:02Z, the form XMP uses for the same moment.
  EXPECT_EQ(xpath(xmp, local("CreateDate")), info["/ModDate"].get<std::string>().substr(4, 4) + "-" +
                                                 info["/ModDate"].get<std::string>().substr(8, 2) + "-" +
                                                 info["/ModDate"].get<std::string>().substr(10, 2) + "T" +
                                                 info["/ModDate"].get<std::string>().substr(12, 2) + ":" +
                                                 info["/ModDate"].get<std::string>().substr(14, 2) + ":" +
                                                 info["/ModDate"].get<std::string>().substr(16, 2) + "Z");

  // The first ID is a digest of the input, read back with openssl.
  x.dir.file("in.pdf");
  test::write_file(x.dir.file("in.pdf"), input);
  // With -r, openssl prints the digest first on the line and the file name after it, so the hex
  // digits start at offset 0.
  test::Run sha = test::run({"openssl", "dgst", "-sha256", "-r", x.dir.file("in.pdf")});
  const Json id = objects["trailer"]["value"]["/ID"];
  ASSERT_TRUE(id.is_array() && id.size() == 2) << id.dump();
  // SHA-256 has 64 hex digits. The ID keeps the first 32 of them, which is 16 bytes. The second ID
  // is not compared with anything.
  EXPECT_EQ(id[0].get<std::string>(), "b:" + sha.out.substr(0, 32));
}

// The last argument names each case after its format, so these names must stay unique. PDF/E
// shares the intent type and profile of PDF/A here; the identifying property is what tells the two
// apart.
INSTANTIATE_TEST_SUITE_P(
    Archival, Flavours,
    ::testing::Values(FlavourCase{"pdf_a", "/GTS_PDFA1", "sRGB IEC61966-2.1", "mntrRGB ", "part", "2"},
                      FlavourCase{"pdf_x", "/GTS_PDFX", "Custom", "prtrCMYK", "GTS_PDFXVersion", "PDF/X-4"},
                      FlavourCase{"pdf_e", "/GTS_PDFA1", "sRGB IEC61966-2.1", "mntrRGB ", "ISO_PDFEVersion", "PDF/E-1"}),
    [](const auto& info) { return std::string(info.param.format); });

TEST(ArchivalConversion, PdfAGivesDeviceCmykPagesTheirDefaultSpaceAndPdfXTrimBoxes) {
  Converter x;
  const Bytes input = plain_document();
  ASSERT_EQ(x.run(input, "pdf_a", "a.pdf").kind, Reply::Kind::Json);
  ASSERT_EQ(x.run(input, "pdf_x", "x.pdf").kind, Reply::Kind::Json);
  const Json a = qpdf_objects(x.dir.file("a.pdf"));
  const Json x_objects = qpdf_objects(x.dir.file("x.pdf"));
  // Reads only the direct children of the root /Pages node. That is enough while the tree is flat;
  // with nested nodes it would return those nodes instead of pages.
  auto pages = [](const Json& objects) {
    std::vector<Json> out;
    const Json tree = deref(objects, catalog_of(objects)["/Pages"]);
    for (const Json& kid : tree["/Kids"]) out.push_back(deref(objects, kid));
    return out;
  };
  const auto a_pages = pages(a);
  ASSERT_EQ(a_pages.size(), 2u);
  // Looks references up in the PDF/A output, because it captures a. It must not be given pages of
  // the PDF/X file, whose object numbers mean something else.
  auto default_cmyk = [&](const Json& page) {
    const Json res = deref(a, page["/Resources"]);
    return res.contains("/ColorSpace") && deref(a, res["/ColorSpace"]).contains("/DefaultCMYK");
  };
  // Page 0 paints only in gray, so it gets no default space; page 1 uses k and does.
  EXPECT_FALSE(default_cmyk(a_pages[0]));
  EXPECT_TRUE(default_cmyk(a_pages[1]));
  for (const Json& page : pages(x_objects)) EXPECT_EQ(page["/TrimBox"], page["/MediaBox"]);
}

TEST(ArchivalConversion, RasterisesPagesWithUnembeddedFontsKeepingTheirAnnotationsInPlace) {
  // Page 1 is turned and its crop box does not start at the origin.
  test::PageSpec turned = unembedded_page();
  turned.rotate = 90;
  // The box is 572 wide and 742 high. Turned by 90 degrees the page is shown as 742 x 572, the
  // size expected after the conversion.
  turned.crop = test::Box{20, 30, 592, 772};
  // Flag value 2 is Hidden. The square must come out visible and printable, so its flags are
  // checked at the end along with its position.
  turned.annots = {"<< /Type /Annot /Subtype /Square /Rect [100 200 150 260] /F 2 /C [1 0 0] >>"};
  const Bytes input = doc_of({embedded_page("Kept as text"), turned});
  Converter x;

  Reply refused = x.run(input, "pdf_a", "no.pdf", R"({"rasterize_unembeddable":false})");
  // Page numbers in messages count from 0, so [1] is the second page. With rasterising switched
  // off, the conversion has to refuse and leave no file behind.
  EXPECT_EQ(error_of(refused), "archival: fonts not embedded on pages [1]");
  EXPECT_FALSE(fs::exists(x.dir.file("no.pdf")));

  // Where the square was shown before: displayed space, y down.
  mu::Context ctx = mu::Context::clone_for_thread();
  fz_context* c = ctx.get();
  mu::Document before = mu::open_pdf_memory(c, input.data(), input.size());
  engine::PageHelper old_page = engine::PageHelper::lookup(c, before.get(), 1);
  const fz_rect shown = fz_transform_rect(fz_rect{100, 200, 150, 260}, old_page.to_displayed());

  Reply r = x.run(input, "pdf_a", "out.pdf");
  ASSERT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
  const std::string out = x.dir.file("out.pdf");
  // Page 1 keeps the builder's shared resources, unused fonts among them.
  expect_independent_readers_accept(out, "2");
  EXPECT_EQ(test::run({"pdffonts", "-f", "2", "-l", "2", out}).out.find("Times"), std::string::npos);
  test::Run images = test::run({"pdfimages", "-list", out});
  // 742 x 300 / 72 is 3091.67, which rounds to 3092. The height fits that rounded width: 572 x
  // 3092 / 742 is 2383.6, so 2384, while 572 x 300 / 72 alone is 2383.3.
  EXPECT_TRUE(has(images.out, " 3092  2384 ")) << images.out;  // 742 x 572 pt as displayed, at 300 dpi
  EXPECT_TRUE(has(images.out, " jpeg ")) << images.out;
  test::Run text = test::run({"pdftotext", out, "-"});
  EXPECT_TRUE(has(text.out, "Kept as text"));
  EXPECT_FALSE(has(text.out, "Not embedded"));

  const Bytes bytes = test::read_file(out);
  mu::Document after = mu::open_pdf_memory(c, bytes.data(), bytes.size());
  pdf_document* d = after.get();
  engine::PageHelper page = engine::PageHelper::lookup(c, d, 1);
  EXPECT_FLOAT_EQ(page.width(), 742.f);
  EXPECT_FLOAT_EQ(page.height(), 572.f);
  mu::call(c, [&] {
    pdf_obj* p = page.obj();
    // The turn and the crop are now part of the image, so both keys must be gone. If either
    // stayed, a viewer would apply it a second time.
    EXPECT_FALSE(pdf_dict_get(c, p, PDF_NAME(Rotate)));
    EXPECT_FALSE(pdf_dict_get(c, p, PDF_NAME(CropBox)));
    pdf_obj* annot = pdf_array_get(c, pdf_dict_get(c, p, PDF_NAME(Annots)), 0);
    // The stored /Rect may differ from the original, since the page has new coordinates. Only the
    // place on the displayed page must match, so both rectangles are compared in displayed space,
    // with a small tolerance for rounding.
    const fz_rect now = fz_transform_rect(pdf_dict_get_rect(c, annot, PDF_NAME(Rect)), page.to_displayed());
    EXPECT_NEAR(now.x0, shown.x0, 0.01);
    EXPECT_NEAR(now.y0, shown.y0, 0.01);
    EXPECT_NEAR(now.x1, shown.x1, 0.01);
    EXPECT_NEAR(now.y1, shown.y1, 0.01);
    EXPECT_EQ(pdf_dict_get_int(c, annot, PDF_NAME(F)), 4);  // Hidden cleared, Print set
  });
}

TEST(ArchivalConversion, TextInFormsNeedsEmbeddedFontsToo) {
  test::PageSpec in_form;
  in_form.more_fonts = true;
  in_form.form = "BT /F5 24 Tf 72 700 Td (Inside a form) Tj ET";
  // The page's own content selects no font. The unembedded one is found only by following the Do
  // into the form.
  in_form.content = "/Fm1 Do";
  const Bytes input = doc_of({in_form});
  Converter x;
  mu::Context ctx = mu::Context::clone_for_thread();
  auto report = arch::preflight(ctx.get(), input);
  ASSERT_TRUE(report.ok()) << report.error();
  // The note before the export names the page the export rasterises.
  EXPECT_EQ(report->non_embedded_font_pages, std::vector<std::uint16_t>{0});
  EXPECT_EQ(error_of(x.run(input, "pdf_a", "no.pdf", R"({"rasterize_unembeddable":false})")),
            "archival: fonts not embedded on pages [0]");
  ASSERT_EQ(x.run(input, "pdf_a", "out.pdf").kind, Reply::Kind::Json);
  // 612 x 792 points at 300 dpi: 612 x 300 / 72 is 2550 and 792 x 300 / 72 is 3300.
  EXPECT_TRUE(has(test::run({"pdfimages", "-list", x.dir.file("out.pdf")}).out, " 2550  3300 "));
  EXPECT_FALSE(has(test::run({"pdftotext", x.dir.file("out.pdf"), "-"}).out, "Inside a form"));
  // PDF/X-4 takes no DeviceRGB: the page image is marked as the sRGB it is.
  ASSERT_EQ(x.run(input, "pdf_x", "x.pdf").kind, Reply::Kind::Json);
  expect_independent_readers_accept(x.dir.file("x.pdf"));
  EXPECT_TRUE(has(test::run({"pdfimages", "-list", x.dir.file("x.pdf")}).out, " icc ")) << "the page image is ICC-based";
}

TEST(ArchivalConversion, ACancelledConversionStopsAfterItsCheck) {
  mu::Context ctx = mu::Context::clone_for_thread();
  engine::JobControl job;
  std::vector<std::string> labels;
  job.progress = [&](std::uint32_t, std::uint32_t, const std::string& label) { labels.push_back(label); };
  // The flag is set before the conversion starts. The first step still reports its label, and no
  // later step may.
  job.cancel->store(true);
  auto out = arch::convert(ctx.get(), doc_of({unembedded_page()}), exporter::ExportFormat::PdfA, {}, job);
  // A conversion that succeeds against expectation becomes "", so the comparison fails without
  // asking a successful result for its error.
  EXPECT_EQ(out.ok() ? "" : out.error(), "cancelled");
  EXPECT_EQ(labels, std::vector<std::string>{"Checking the document"});
}

// A comment whose appearance shows text in a font that is neither embedded
// nor a standard one.
Bytes unembeddable_appearance() {
  // A tree with one page takes objects 1 to 3, so those pushed here become 4 for the annotation, 5
  // for its appearance and 6 for the font. The references in the strings depend on this order.
  std::vector<std::string> annotated = test::page_tree({"/MediaBox [0 0 200 200] /Annots [4 0 R]"});
  annotated.push_back("<< /Type /Annot /Subtype /FreeText /Rect [10 10 100 40] /DA (/Helv 12 Tf) /AP << /N 5 0 R >> >>");
  annotated.push_back(test::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 90 30] "
                                          "/Resources << /Font << /Helv 6 0 R >> >>",
                                          "BT /Helv 12 Tf 2 10 Td (Note) Tj ET"));
  // The resource name /Helv looks like a standard font, but /BaseFont is Verdana and there is no
  // font descriptor, hence no embedded font program.
  annotated.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /Verdana /Encoding /WinAnsiEncoding >>");
  return test::raw_pdf(annotated, "/Root 1 0 R");
}

// An annotation of a kind no program knows how to draw, without an appearance.
Bytes no_appearance() {
  std::vector<std::string> o = test::page_tree({"/MediaBox [0 0 200 200] /Annots [4 0 R]"});
  // Flag 4 is Print without Hidden, so the annotation counts as one to be shown, and it has no /AP
  // to show it with.
  o.push_back("<< /Type /Annot /Subtype /Widget /FT /Gadget /T (gadget) /Rect [10 10 100 40] /F 4 >>");
  return test::raw_pdf(o, "/Root 1 0 R");
}

TEST(ArchivalConversion, RasterisesCommentsInFontsItCannotEmbedWithTheirPage) {
  Converter x;
  const Bytes input = unembeddable_appearance();
  // The page itself has no text, so the message names annotation appearances and not just fonts.
  EXPECT_EQ(error_of(x.run(input, "pdf_e", "no.pdf", R"({"rasterize_unembeddable":false})")),
            "archival: fonts not embedded in annotation appearances on pages [0]");
  EXPECT_FALSE(fs::exists(x.dir.file("no.pdf")));
  Reply r = x.run(input, "pdf_a", "out.pdf");
  ASSERT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
  const std::string out = x.dir.file("out.pdf");
  expect_independent_readers_accept(out);
  // The page is 200 points square, and 200 x 300 / 72 is 833.3, which gives 833 pixels each way.
  EXPECT_TRUE(has(test::run({"pdfimages", "-list", out}).out, " 833   833 ")) << "the page image, 300 dpi";
  EXPECT_FALSE(has(test::run({"pdftotext", out, "-"}).out, "Note"));
  EXPECT_FALSE(has(text_of(test::read_file(out)), "/FreeText")) << "the comment is part of the page now";
}

TEST(ArchivalConversion, RefusesWhatItCannotMakeConform) {
  const Bytes locked = test::make_pdf({embedded_page("Secret")}, test::WriteSpec{test::Encrypt::Aes128, "user", "owner"});
  // With an empty user password the file opens without asking for one, yet it must be refused in
  // the same words as the locked one.
  const Bytes open_locked = test::make_pdf({embedded_page("Secret")}, test::WriteSpec{test::Encrypt::Rc4_128, "", "owner"});
  // These bytes do not parse as a PDF but contain /Encrypt. Pre-flight must still succeed and
  // report encryption, whereas the bytes "nope" in the pre-flight test end in a parse error.
  const Bytes garbage = [] {
    std::string s = "%PDF-1.7\nnot a pdf /Encrypt at all";
    return Bytes(s.begin(), s.end());
  }();
  struct Case {
    const char* name;
    Bytes input;
    const char* format;
    std::string error;
  } cases[] = {
      {"an annotation nothing can draw", no_appearance(), "pdf_x", "archival: annotations without an appearance on pages [0]"},
      {"a password", locked, "pdf_a", "archival: remove the password first"},
      {"an owner password only", open_locked, "pdf_e", "archival: remove the password first"},
  };
  for (const Case& k : cases) {
    Converter x;
    EXPECT_EQ(error_of(x.run(k.input, k.format, "out.pdf")), k.error) << k.name;
    EXPECT_FALSE(fs::exists(x.dir.file("out.pdf"))) << k.name;
  }
  mu::Context ctx = mu::Context::clone_for_thread();
  auto report = arch::preflight(ctx.get(), garbage);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(report->has_encryption);
}

// ---- pre-flight ----

TEST(ArchivalPreflight, ReportsWhatTheConversionMustDealWith) {
  test::PageSpec transparent = embedded_page("See through", " /GS50 gs 0 0 1 rg 72 72 200 200 re f");
  test::PageSpec cmyk_ops = embedded_page("Ink", " 0 0 0 1 k 72 72 20 20 re f");
  // Selects the same colour space by name through cs and sc. The report lists only pages that use
  // k, so this page stays out of device_cmyk_pages.
  test::PageSpec cmyk_name_only = embedded_page("Named", " /DeviceCMYK cs 0 0 0 1 sc 72 72 20 20 re f");
  test::PageSpec launch = embedded_page("Launch");
  launch.annots = {"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /Launch /F (x.sh) >> >>"};
  test::PageSpec js_link = embedded_page("Script link");
  // A script that runs only from a link does not set has_javascript; the two documents below, with
  // a name tree and an open action in the catalog, do.
  js_link.annots = {"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /JavaScript /JS (app.alert(1)) >> >>"};

  std::vector<std::string> js_tree = test::page_tree({"/MediaBox [0 0 200 200]"}, "/Names << /JavaScript 4 0 R >>");
  js_tree.push_back("<< /Names [(a) << /S /JavaScript /JS (1) >>] >>");
  std::vector<std::string> js_open = test::page_tree({"/MediaBox [0 0 200 200]"}, "/OpenAction 4 0 R");
  js_open.push_back("<< /S /JavaScript /JS (1) >>");
  // A CMYK image drawn by the page itself, and one only inside a form.
  std::vector<std::string> images = test::page_tree(
      {"/MediaBox [0 0 200 200] /Contents 5 0 R /Resources << /XObject << /Im1 6 0 R >> >>",
       "/MediaBox [0 0 200 200] /Contents 7 0 R /Resources << /XObject << /Fm1 8 0 R >> >>"});
  // Two pages take objects 1 to 4, so numbering goes on from 5, and the trailing numbers must stay
  // in step with the references above.
  images.push_back(test::stream_object("", "q 10 0 0 10 0 0 cm /Im1 Do Q"));  // 5
  // One CMYK pixel needs four bytes. The length is passed explicitly because the data starts with
  // a zero byte, at which a plain C string would end.
  images.push_back(test::stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceCMYK "
                                       "/BitsPerComponent 8",
                                       std::string("\x00\x00\x00\xff", 4)));  // 6
  images.push_back(test::stream_object("", "/Fm1 Do"));  // 7
  // The form carries the image in its own resources. The second page therefore has no CMYK image
  // at its top level, and only page 0 is expected in the report.
  images.push_back(test::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
                                       "/Resources << /XObject << /Im1 6 0 R >> >>",
                                       "q 10 0 0 10 0 0 cm /Im1 Do Q"));  // 8

  struct Case {
    const char* name;
    Bytes pdf;
    // Compared as a complete string, so key order and spacing count. The refusals key is expected
    // only when there is something to refuse. The encrypted case lists no font pages, although its
    // /F1 was never embedded.
    const char* json;
  } cases[] = {
      {"nothing to report", doc_of({embedded_page("Plain"), embedded_page("Text")}),
       R"({"non_embedded_font_pages":[],"has_encryption":false,"has_javascript":false,"has_launch_actions":false,"device_cmyk_pages":[]})"},
      {"transparency is allowed", doc_of({transparent}),
       R"({"non_embedded_font_pages":[],"has_encryption":false,"has_javascript":false,"has_launch_actions":false,"device_cmyk_pages":[]})"},
      {"unembedded fonts", doc_of({embedded_page("a"), unembedded_page(), embedded_page("b"), unembedded_page()}),
       R"({"non_embedded_font_pages":[1,3],"has_encryption":false,"has_javascript":false,"has_launch_actions":false,"device_cmyk_pages":[]})"},
      {"encryption", test::make_pdf({embedded_page("x")}, test::WriteSpec{test::Encrypt::Aes256, "u", "o"}),
       R"({"non_embedded_font_pages":[],"has_encryption":true,"has_javascript":false,"has_launch_actions":false,"device_cmyk_pages":[]})"},
      {"k operators, not a named space", doc_of({cmyk_name_only, cmyk_ops}),
       R"({"non_embedded_font_pages":[],"has_encryption":false,"has_javascript":false,"has_launch_actions":false,"device_cmyk_pages":[1]})"},
      {"top-level CMYK images only", test::raw_pdf(images, "/Root 1 0 R"),
       R"({"non_embedded_font_pages":[],"has_encryption":false,"has_javascript":false,"has_launch_actions":false,"device_cmyk_pages":[0]})"},
      {"launch action", doc_of({embedded_page("a"), launch}),
       R"({"non_embedded_font_pages":[],"has_encryption":false,"has_javascript":false,"has_launch_actions":true,"device_cmyk_pages":[]})"},
      {"JavaScript on a link only", doc_of({js_link}),
       R"({"non_embedded_font_pages":[],"has_encryption":false,"has_javascript":false,"has_launch_actions":false,"device_cmyk_pages":[]})"},
      {"JavaScript name tree", test::raw_pdf(js_tree, "/Root 1 0 R"),
       R"({"non_embedded_font_pages":[],"has_encryption":false,"has_javascript":true,"has_launch_actions":false,"device_cmyk_pages":[]})"},
      {"JavaScript open action", test::raw_pdf(js_open, "/Root 1 0 R"),
       R"({"non_embedded_font_pages":[],"has_encryption":false,"has_javascript":true,"has_launch_actions":false,"device_cmyk_pages":[]})"},
      // Pages whose comments show fonts that cannot be embedded are rasterised with them.
      {"an appearance in a font that cannot be embedded", unembeddable_appearance(),
       R"({"non_embedded_font_pages":[0],"has_encryption":false,"has_javascript":false,"has_launch_actions":false,"device_cmyk_pages":[]})"},
      // What the export will refuse, in its own words.
      {"an annotation nothing can draw", no_appearance(),
       R"({"non_embedded_font_pages":[],"has_encryption":false,"has_javascript":false,"has_launch_actions":false,"device_cmyk_pages":[],)"
       R"("refusals":["archival: annotations without an appearance on pages [0]"]})"},
  };
  test::Bridge bridge{lib::register_export_commands};
  for (const Case& k : cases) {
    // The 0 in $qvbytes is the position of the document in the list of byte buffers passed as the
    // last argument.
    Reply r = bridge.call("archival_preflight", R"({"sessionBytes":{"$qvbytes":0}})", {k.pdf});
    ASSERT_EQ(r.kind, Reply::Kind::Json) << k.name << ": " << error_of(r);
    EXPECT_EQ(r.json, k.json) << k.name;
  }
  Reply bad = bridge.call("archival_preflight", R"({"sessionBytes":{"$qvbytes":0}})", {Bytes{'n', 'o', 'p', 'e'}});
  // Only the prefix is fixed; the rest of the message may vary with the parser.
  EXPECT_TRUE(error_of(bad).starts_with("archival: parse: ")) << error_of(bad);
}

// ---- sanitising ----

TEST(ArchivalSanitize, RemovesWhatArchivalFilesMayNotHold) {
  // 1 catalog, 2 pages, 3 page, then the objects below from 4.
  std::vector<std::string> o = test::page_tree(
      {"/MediaBox [0 0 200 200] /Contents 4 0 R /Annots [5 0 R << /Type /Annot /Subtype /Link /Rect [0 0 1 1] /F 1 "
       "/A << /S /URI /URI (https://example.org) >> >> << /Type /Annot /Subtype /Link /Rect [0 0 1 1] /F 262 "
       "/A << /S /GoTo /D [3 0 R /Fit] /Next [<< /S /JavaScript /JS (2) >> << /S /Named /N /NextPage >>] >> >>] "
       "/AA << /O 6 0 R >> /Resources << /XObject << /Im1 7 0 R /Fm1 8 0 R >> /ExtGState << /G1 11 0 R >> /Font << /TR 12 0 R >> >>"},
      "/OpenAction << /S /JavaScript /JS (1) >> /AA << /WC 6 0 R >> /Names << /JavaScript << /Names [] >> >>");
  o.push_back(test::stream_object("", "/Im1 Do /Fm1 Do"));                                    // 4
  // This link has no /F at all and its only action is a script. The script must go and the Print
  // flag must appear, while the annotation itself stays.
  o.push_back("<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A 6 0 R /AP << /N 12 0 R /D 12 0 R /R 12 0 R >> >>");  // 5
  o.push_back("<< /S /JavaScript /JS (app.alert(1)) >>");                                     // 6
  o.push_back(test::stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8 /Alternates [] /OPI << >>",
                                  std::string(1, '\x80')));                                   // 7
  o.push_back(test::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /OPI << >> "
                                  "/Resources << /XObject << /PS1 9 0 R >> >>",
                                  ""));                                                       // 8
  o.push_back(test::stream_object("/Type /XObject /Subtype /PS", "showpage"));              // 9
  // Nothing in the document refers to objects 10, 13 and 14, so they are converted only if the
  // clean-up goes through the objects by number and not just along the page tree.
  o.push_back(test::stream_object("/Filter /LZWDecode", lzw("plain text")));                // 10
  o.push_back("<< /TR /Identity /TR2 /Identity /CA 0.5 >>");                                  // 11
  o.push_back(test::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", ""));    // 12
  // Predictor 2 adds the sample to the left. /Columns defaults to 1, so each row is a single byte
  // with nothing to its left, and the data still decodes to "xy".
  o.push_back(test::stream_object("/Filter /LZWDecode /DecodeParms << /Predictor 2 >>", lzw("xy")));  // 13
  o.push_back(test::stream_object("/Filter /LZWDecode", lzw("")));                          // 14
  const Bytes pdf = test::raw_pdf(o, "/Root 1 0 R");

  mu::Context ctx = mu::Context::clone_for_thread();
  fz_context* c = ctx.get();
  mu::Document doc = mu::open_pdf_memory(c, pdf.data(), pdf.size());
  pdf_document* d = doc.get();
  // Every LZW stream is converted: with a predictor, and one that decodes to nothing.
  const std::vector<std::string> notes = arch::sanitize(c, d);
  EXPECT_EQ(notes, std::vector<std::string>{});

  mu::call(c, [&] {
    auto obj = [&](int n) { return pdf_load_object(c, d, n); };
    pdf_obj* cat = obj(1);
    EXPECT_FALSE(pdf_dict_gets(c, cat, "OpenAction"));
    EXPECT_FALSE(pdf_dict_get(c, cat, PDF_NAME(AA)));
    EXPECT_FALSE(pdf_dict_getp(c, cat, "Names/JavaScript"));
    pdf_obj* page = obj(3);
    EXPECT_FALSE(pdf_dict_get(c, page, PDF_NAME(AA)));
    pdf_obj* annots = pdf_dict_get(c, page, PDF_NAME(Annots));
    pdf_obj* js_link = obj(5);
    EXPECT_FALSE(pdf_dict_get(c, js_link, PDF_NAME(A)));
    EXPECT_EQ(pdf_dict_get_int(c, js_link, PDF_NAME(F)), 4);
    // All three appearance states were given, and only one entry may remain in the dictionary.
    EXPECT_EQ(pdf_dict_len(c, pdf_dict_get(c, js_link, PDF_NAME(AP))), 1);
    pdf_obj* uri = pdf_array_get(c, annots, 1);
    EXPECT_TRUE(pdf_dict_get(c, uri, PDF_NAME(A)));
    // Flag 1 is Invisible. It is cleared and Print, 4, is set, while the URI action is left alone.
    EXPECT_EQ(pdf_dict_get_int(c, uri, PDF_NAME(F)), 4);  // Invisible cleared too
    pdf_obj* go = pdf_array_get(c, annots, 2);
    // 262 is 256 + 4 + 2. Clearing ToggleNoView and Hidden leaves the 4 for Print.
    EXPECT_EQ(pdf_dict_get_int(c, go, PDF_NAME(F)), 4);   // Hidden, Print, ToggleNoView
    pdf_obj* next = pdf_dict_getp(c, go, "A/Next");
    // The script is taken out of the /Next array and the named action after it moves up to index
    // 0. The ASSERT leaves only this lambda, before that index is read.
    ASSERT_EQ(pdf_array_len(c, next), 1);
    EXPECT_TRUE(pdf_name_eq(c, pdf_dict_get(c, pdf_array_get(c, next, 0), PDF_NAME(N)), PDF_NAME(NextPage)));
    pdf_obj* image = obj(7);
    // The source image has no /Interpolate, so the key must have been added. The first half checks
    // that it exists, as a missing key would also read as false.
    EXPECT_TRUE(pdf_dict_get(c, image, PDF_NAME(Interpolate)) && !pdf_dict_get_bool(c, image, PDF_NAME(Interpolate)));
    EXPECT_FALSE(pdf_dict_gets(c, image, "Alternates"));
    EXPECT_FALSE(pdf_dict_gets(c, image, "OPI"));
    pdf_obj* form = obj(8);
    EXPECT_TRUE(pdf_dict_gets(c, form, "OPI"));
    // The PostScript XObject is an empty form in its place, still there for the Do that draws it.
    pdf_obj* ps = pdf_dict_getp(c, form, "Resources/XObject/PS1");
    EXPECT_TRUE(pdf_name_eq(c, pdf_dict_get(c, ps, PDF_NAME(Subtype)), PDF_NAME(Form)));
    EXPECT_TRUE(pdf_is_stream(c, ps));
    pdf_obj* gs = obj(11);  // an ExtGState without /Type
    // /TR is removed from graphics states only, so the match has to depend on where the dictionary
    // is used and not on the key alone.
    EXPECT_TRUE(pdf_dict_getp(c, page, "Resources/Font/TR")) << "a font named TR is not a transfer function";
    EXPECT_FALSE(pdf_dict_get(c, gs, PDF_NAME(TR)));
    EXPECT_FALSE(pdf_dict_get(c, gs, PDF_NAME(TR2)));
    EXPECT_TRUE(pdf_dict_get(c, gs, PDF_NAME(CA)));
    // The new filter is left open here; the stream only has to stop using LZW. Its content is
    // checked below.
    EXPECT_FALSE(pdf_name_eq(c, pdf_dict_get(c, obj(10), PDF_NAME(Filter)), PDF_NAME(LZWDecode)));
    for (int n : {13, 14}) {
      EXPECT_FALSE(pdf_dict_get(c, obj(n), PDF_NAME(Filter))) << n;  // too short to gain from Flate
      EXPECT_FALSE(pdf_dict_get(c, obj(n), PDF_NAME(DecodeParms))) << n;
    }
    // Dropping the filter is not enough, so each stream is decoded and compared with what went
    // into lzw(). std::pair turns the literals into const char*, which gives the three entries one
    // type despite their different lengths.
    for (auto [n, text] : {std::pair{10, "plain text"}, std::pair{13, "xy"}, std::pair{14, ""}}) {
      fz_buffer* plain = pdf_load_stream_number(c, d, n);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain->data), plain->len), text) << n;
      // pdf_load_stream_number returns a buffer the caller owns, so it is dropped on each pass.
      fz_drop_buffer(c, plain);
    }
  });
}

TEST(ArchivalNumbers, PageSizesGiveTheirRasterWidthsAndContentNumbers) {
  struct Case {
    float w, h;
    std::uint32_t px;
  } widths[] = {{612, 792, 2550}, {595.276f, 841.89f, 2480}, {200, 3000, 833}, {1176, 1176, 4898}, {5000, 5000, 4898},
                {0, 100, 1}, {100000, 10, 20000}};
  // 595.276 points give 2480.3 and so 2480. A square of 1176 points would be 4900 wide but stops
  // at 4898, as does one of 5000, so large areas are scaled down. A zero width still gives 1
  // pixel, and the very wide strip ends at 20000.
  for (const Case& k : widths) EXPECT_EQ(arch::raster_width(k.w, k.h), k.px) << k.w << " x " << k.h;
  EXPECT_EQ(arch::fmt_pt(612), "612");
  // Up to three decimals are kept and no trailing zeros are written, so whole numbers appear
  // without a point.
  EXPECT_EQ(arch::fmt_pt(595.276f), "595.276");
  EXPECT_EQ(arch::fmt_pt(0.5f), "0.5");
  EXPECT_EQ(arch::fmt_pt(0), "0");
  auto t = arch::parse_iso_utc("2026-03-14T09:15:02Z");
  ASSERT_TRUE(t);
  // Packs the date into one number: 2026 x 10000 + 3 x 100 + 14 is 20260314, so a mistake in any
  // of the three fields shows.
  EXPECT_EQ(t->year * 10000 + t->month * 100 + t->day, 20260314u);
  // The separator must be a T, and in the next line a letter in place of a digit is refused as
  // well.
  EXPECT_FALSE(arch::parse_iso_utc("2026-03-14 09:15:02Z"));
  EXPECT_FALSE(arch::parse_iso_utc("2026-03-14T09:15:0xZ"));
}

}  // namespace
