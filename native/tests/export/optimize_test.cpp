// optimize_pdf_bytes, the "pdf_optimized" export and embed_page_thumbnails
// through the command surface, on PDFs made here with MuPDF; the output is
// read back with qpdf, pdfimages and MuPDF's renderer.
#include "engine/mupdf.h"
#include "export/commands/export_commands.h"
#include "export/archival.h"
#include "export/optimize.h"
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"
#include "support/run.h"
#include "support/scan_pdf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

using namespace qv;
using lib::Reply;
using test::error_of;

namespace {

namespace fs = std::filesystem;

// A text document with an outline, an Info dictionary and an embedded file
// whose /Names dictionary is referenced from the catalog.
Bytes text_pdf() {
  std::vector<test::PageSpec> pages;
  for (int i = 0; i < 3; ++i) pages.push_back(test::text_page("Page " + std::to_string(i + 1) + " of some plain text"));
  test::DocExtras extras;
  extras.files.push_back({"notes.txt", Bytes(4000, 'n'), false, false});
  Bytes pdf = test::make_pdf(pages, extras);
  // Moves /Names out of the catalog into its own object and adds an outline.
  mu::Context ctx = mu::Context::clone_for_thread();
  fz_context* c = ctx.get();
  mu::Document doc = mu::open_pdf_memory(c, pdf.data(), pdf.size());
  pdf_document* d = doc.get();
  mu::call(c, [&] {
    pdf_obj* root = pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root));
    pdf_obj* names = pdf_add_object(c, d, pdf_dict_get(c, root, PDF_NAME(Names)));
    pdf_dict_put_drop(c, root, PDF_NAME(Names), names);
    pdf_obj* outlines = pdf_add_new_dict(c, d, 2);
    pdf_dict_put(c, outlines, PDF_NAME(Type), PDF_NAME(Outlines));
    pdf_dict_put_drop(c, root, PDF_NAME(Outlines), outlines);
    pdf_obj* info = pdf_add_new_dict(c, d, 2);
    pdf_dict_put_text_string(c, info, PDF_NAME(Title), "A text document");
    pdf_dict_put_drop(c, pdf_trailer(c, d), PDF_NAME(Info), info);
  });
  return mu::write_pdf(c, d, pdf_default_write_options, pdf.size() * 2);
}

std::string temp_path(const std::string& name) {
  return (fs::temp_directory_path() / ("qv-optimize-" + std::to_string(::getpid()) + "-" + name)).string();
}

std::string saved(const Bytes& b, const std::string& name) {
  std::string p = temp_path(name);
  test::write_file(p, b);
  return p;
}

// Gray renderings of every page at 72 dpi.
std::vector<std::vector<unsigned char>> render(const Bytes& pdf) {
  mu::Context ctx = mu::Context::clone_for_thread();
  fz_context* c = ctx.get();
  mu::Document doc = mu::open_pdf_memory(c, pdf.data(), pdf.size());
  int n = mu::call(c, [&] { return pdf_count_pages(c, doc.get()); });
  std::vector<std::vector<unsigned char>> out;
  for (int i = 0; i < n; ++i) {
    mu::Pixmap pix(c, mu::call(c, [&] {
      return fz_new_pixmap_from_page_number(c, &doc->super, i, fz_identity, fz_device_gray(c), 0);
    }));
    out.emplace_back(pix->samples, pix->samples + std::size_t(pix->stride) * std::size_t(pix->h));
  }
  return out;
}

double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (std::size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

// pdfimages -list rows as "type enc width" for each image.
std::vector<std::string> image_rows(const std::string& path) {
  test::Run r = test::run({"pdfimages", "-list", path});
  EXPECT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  std::string line;
  std::vector<std::string> rows;
  int n = 0;
  while (std::getline(in, line)) {
    if (n++ < 2) continue;  // heading and rule
    std::istringstream f(line);
    std::string page, num, type, width, height, color, comp, bpc, enc;
    f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
    rows.push_back(type + " " + enc + " " + width);
  }
  return rows;
}

struct OptimizeBridge {
  test::Bridge bridge{lib::register_export_commands};

  Reply optimize(const Bytes& pdf, const std::string& options = "{}") {
    return bridge.call("optimize_pdf_bytes", R"({"bytes":{"$qvbytes":0},"options":)" + options + "}", {pdf});
  }
  Reply thumbs(const Bytes& pdf, bool remove) {
    return bridge.call("embed_page_thumbnails",
                       std::string(R"({"bytes":{"$qvbytes":0},"remove":)") + (remove ? "true" : "false") + "}", {pdf});
  }
};

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

std::string qpdf_json(const std::string& path) {
  test::Run r = test::run({"qpdf", "--json", path});
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

void expect_qpdf_accepts(const std::string& path) {
  test::Run r = test::run({"qpdf", "--check", path});
  EXPECT_EQ(r.status, 0) << r.out;
}

// The resources of the form fixtures' pages and appearances: Helvetica as
// object 4.
const std::string kHelvResources = "/Resources << /Font << /Helv 4 0 R >> >>";

// An appearance stream over `box` drawing `content` with those resources.
std::string helv_appearance(const std::string& box, const std::string& content) {
  return test::stream_object("/Type /XObject /Subtype /Form /BBox [" + box + "] " + kHelvResources, content);
}

// A page with a filled text field, a field with no appearance yet, a ticked
// check box, a hidden and a screen-only note, and a link.
Bytes form_pdf() {
  std::vector<std::string> objects = test::page_tree(
      {"/MediaBox [0 0 612 792] " + kHelvResources +
       " /Contents 15 0 R /Annots [5 0 R 7 0 R 10 0 R 12 0 R 14 0 R 16 0 R]"},
      "/AcroForm << /Fields [5 0 R 7 0 R 16 0 R] /DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv 4 0 R >> >> >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");  // 4
  objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Filled value) /F 4 /P 3 0 R "
                    "/Rect [72 600 300 630] /AP << /N 6 0 R >> >>");                                          // 5
  objects.push_back(helv_appearance("0 0 228 30", "/Tx BMC BT /Helv 14 Tf 2 10 Td (Filled value) Tj ET EMC")); // 6
  objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes /F 4 /P 3 0 R "
                    "/Rect [72 500 92 520] /AP << /N << /Yes 8 0 R /Off 9 0 R >> >> >>");                    // 7
  objects.push_back(helv_appearance("0 0 20 20", "0 0 1 rg 2 2 16 16 re f"));                                 // 8
  objects.push_back(helv_appearance("0 0 20 20", ""));                                                        // 9
  objects.push_back("<< /Type /Annot /Subtype /FreeText /F 6 /Rect [72 400 300 430] /DA (/Helv 14 Tf 0 g) "
                    "/AP << /N 11 0 R >> >>");                                                                // 10
  objects.push_back(helv_appearance("0 0 228 30", "BT /Helv 14 Tf 2 10 Td (Hidden words) Tj ET"));           // 11
  objects.push_back("<< /Type /Annot /Subtype /FreeText /F 0 /Rect [72 300 300 330] /DA (/Helv 14 Tf 0 g) "
                    "/AP << /N 13 0 R >> >>");                                                                // 12
  objects.push_back(helv_appearance("0 0 228 30", "BT /Helv 14 Tf 2 10 Td (Screen words) Tj ET"));           // 13
  objects.push_back("<< /Type /Annot /Subtype /Link /Rect [72 200 200 220] /Border [0 0 0] "
                    "/A << /S /URI /URI (https://example.com/) >> >>");                                       // 14
  objects.push_back(test::stream_object("", "BT /Helv 12 Tf 72 700 Td (Page body) Tj ET"));                  // 15
  objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (made) /V (Made here) /F 4 /P 3 0 R "
                    "/DA (/Helv 12 Tf 0 g) /Rect [320 600 560 630] >>");                                     // 16
  return test::raw_pdf(objects, "/Root 1 0 R");
}

// A form as form designers write it: the fields are a tree whose terminal
// fields hold the type, value and appearance settings, and whose widgets are
// their kids. One widget has no appearance, one takes its flags from its
// field, a check box and a radio group have no /AS (their field's value says
// which state shows), and one field sits two levels down.
Bytes field_tree_pdf(bool need_appearances) {
  auto widget = [](int parent, const std::string& rect, const std::string& more) {
    return "<< /Type /Annot /Subtype /Widget /Parent " + std::to_string(parent) + " 0 R /P 3 0 R /Rect [" + rect +
           "] " + more + " >>";
  };
  std::vector<std::string> o = test::page_tree(
      {"/MediaBox [0 0 612 792] " + kHelvResources +
       " /Contents 5 0 R /Annots [7 0 R 9 0 R 11 0 R 14 0 R 17 0 R 18 0 R 22 0 R]"},
      "/AcroForm << /Fields [6 0 R 8 0 R 10 0 R 13 0 R 16 0 R 20 0 R] /DA (/Helv 12 Tf 0 g) " +
          std::string(need_appearances ? "/NeedAppearances true " : "") + "/DR << /Font << /Helv 4 0 R >> >> >>");
  o.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");   // 4
  o.push_back(test::stream_object("", "BT /Helv 12 Tf 72 750 Td (Body) Tj ET"));                      // 5
  o.push_back("<< /FT /Tx /T (a) /V (Alpha) /DA (/Helv 10 Tf 0 g) /Kids [7 0 R] >>");                  // 6
  o.push_back(widget(6, "72 700 272 720", "/F 4 /AP << /N 23 0 R >>"));                                  // 7
  o.push_back("<< /FT /Tx /T (b) /V (Beta) /DA (/Helv 10 Tf 0 g) /Kids [9 0 R] >>");                   // 8
  o.push_back(widget(8, "72 650 272 670", "/F 4"));                                                      // 9
  o.push_back("<< /FT /Btn /T (c) /V /On /Kids [11 0 R] >>");                                            // 10
  o.push_back(widget(10, "72 600 92 620", "/F 4 /AP << /N << /On 12 0 R /Off 24 0 R >> >>"));            // 11
  o.push_back(helv_appearance("0 0 20 20", "0 0 1 rg 2 2 16 16 re f"));                                  // 12
  o.push_back("<< /FT /Tx /T (d) /V (Delta) /F 4 /Kids [14 0 R] /DA (/Helv 10 Tf 0 g) >>");            // 13
  o.push_back(widget(13, "72 550 272 570", "/AP << /N 15 0 R >>"));                                      // 14
  o.push_back(helv_appearance("0 0 200 20", "/Tx BMC BT /Helv 10 Tf 2 6 Td (Delta) Tj ET EMC"));        // 15
  o.push_back("<< /FT /Btn /Ff 49152 /T (e) /V /2 /Kids [17 0 R 18 0 R] >>");                           // 16
  o.push_back(widget(16, "72 500 92 520", "/F 4 /AP << /N << /1 12 0 R /Off 24 0 R >> >>"));             // 17
  o.push_back(widget(16, "100 500 120 520", "/F 4 /AP << /N << /2 19 0 R /Off 24 0 R >> >>"));           // 18
  o.push_back(helv_appearance("0 0 20 20", "1 0 0 rg 2 2 16 16 re f"));                                  // 19
  o.push_back("<< /T (g) /Kids [21 0 R] >>");                                                            // 20
  o.push_back("<< /FT /Tx /T (h) /V (Eta) /Parent 20 0 R /Kids [22 0 R] >>");                           // 21
  o.push_back(widget(21, "72 450 272 470", "/F 4 /AP << /N 25 0 R >>"));                                 // 22
  o.push_back(helv_appearance("0 0 200 20", "/Tx BMC BT /Helv 10 Tf 2 6 Td (Alpha) Tj ET EMC"));        // 23
  o.push_back(helv_appearance("0 0 20 20", ""));                                                         // 24
  o.push_back(helv_appearance("0 0 200 20", "/Tx BMC BT /Helv 10 Tf 2 6 Td (Eta) Tj ET EMC"));          // 25
  return test::raw_pdf(o, "/Root 1 0 R");
}

// pdftotext -bbox words as text → (xMin, yMin) from the top left.
std::map<std::string, std::pair<double, double>> word_boxes(const std::string& path) {
  test::Run r = test::run({"pdftotext", "-bbox", path, "-"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::map<std::string, std::pair<double, double>> words;
  std::size_t at = 0;
  while ((at = r.out.find("<word xMin=\"", at)) != std::string::npos) {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::sscanf(r.out.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0, &x1, &y1);
    std::size_t open = r.out.find('>', at) + 1, close = r.out.find('<', open);
    words[r.out.substr(open, close - open)] = {x0, y0};
    at = close;
  }
  return words;
}

// A 300 x 300 pt page showing a smooth 600 px image 2 inches wide (300 dpi)
// in `colour_space`, then `after` (content drawn over it); `more` are
// objects 7 on.
Bytes gradient_image_pdf(const std::string& colour_space, const std::string& after,
                         const std::vector<std::string>& more = {}) {
  const int px = 600;
  std::string samples(std::size_t(px) * px * 3, '\0');
  for (int y = 0; y < px; ++y)
    for (int x = 0; x < px; ++x) {
      char* p = samples.data() + (std::size_t(y) * px + std::size_t(x)) * 3;
      p[0] = char(96 + x / 8), p[1] = char(160 + y / 8), p[2] = char(200);
    }
  std::vector<std::string> o = test::page_tree(
      {"/MediaBox [0 0 300 300] /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R >> /Font << /F1 6 0 R >> >>"});
  o.push_back(test::stream_object("", "q 144 0 0 144 50 50 cm /Im1 Do Q " + after));  // 4
  o.push_back(test::stream_object("/Type /XObject /Subtype /Image /Width 600 /Height 600 /ColorSpace " + colour_space +
                                      " /BitsPerComponent 8",
                                  samples));                                                          // 5
  o.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");  // 6
  o.insert(o.end(), more.begin(), more.end());
  return test::raw_pdf(o, "/Root 1 0 R");
}

// The RGB colour poppler renders at (x, y) points from the top left, 72 dpi.
std::string pixel_at(const std::string& path, int x, int y) {
  test::Run r = test::run({"pdftoppm", "-r", "72", "-x", std::to_string(x), "-y", std::to_string(y), "-W", "1",
                           "-H", "1", path});
  EXPECT_EQ(r.status, 0);
  if (r.out.size() < 3) return {};
  char hex[8];
  const auto* p = reinterpret_cast<const unsigned char*>(r.out.data() + r.out.size() - 3);
  std::snprintf(hex, sizeof hex, "%02x%02x%02x", p[0], p[1], p[2]);
  return hex;
}

}  // namespace

TEST(OptimizePdfBytes, FlattensPrintableFormsAndAnnotationsIntoThePage) {
  OptimizeBridge b;
  Bytes input = form_pdf();
  const std::string before = saved(input, "form.pdf");
  expect_qpdf_accepts(before);

  Reply r = b.optimize(input, R"({"flatten_forms":true})");
  ASSERT_EQ(r.kind, Reply::Kind::Raw) << error_of(r);
  const std::string path = saved(r.raw, "flattened.pdf");
  expect_qpdf_accepts(path);

  // Printable appearances are page content now, each on its field's rectangle
  // (poppler measures from the top left: 792 - 630 = 162 is the field's top).
  auto words = word_boxes(path);
  for (const char* word : {"Page", "Filled", "Made"}) ASSERT_TRUE(words.count(word)) << word;
  EXPECT_NEAR(words["Filled"].first, 74, 2);
  EXPECT_GT(words["Filled"].second, 162);
  EXPECT_LT(words["Filled"].second, 192);
  EXPECT_GT(words["Made"].first, 320);
  EXPECT_LT(words["Made"].second, 192);
  EXPECT_FALSE(words.count("Hidden"));
  EXPECT_EQ(pixel_at(path, 82, 282), "0000ff");  // the ticked box's own state

  // No widget and no form are left; the link and the annotations that do not
  // print stay annotations.
  const std::string json = qpdf_json(path);
  EXPECT_FALSE(has(json, "/Widget"));
  EXPECT_FALSE(has(json, "/AcroForm"));
  EXPECT_TRUE(has(json, "/Link"));
  EXPECT_TRUE(has(json, "/FreeText"));

  // Without the flag the form is kept as it was.
  Reply kept = b.optimize(input);
  ASSERT_EQ(kept.kind, Reply::Kind::Raw) << error_of(kept);
  const std::string kept_json = qpdf_json(saved(kept.raw, "unflattened.pdf"));
  EXPECT_TRUE(has(kept_json, "/Widget"));
  EXPECT_TRUE(has(kept_json, "/AcroForm"));
}

// The PDF as qpdf protects it with an owner password only, as government
// forms come: anyone opens it, changes are not permitted.
Bytes owner_protected(const Bytes& pdf) {
  const std::string in = saved(pdf, "unprotected.pdf"), out = temp_path("protected.pdf");
  test::Run r = test::run({"qpdf", "--encrypt", "", "owner", "256", "--modify=none", "--extract=n", "--", in, out});
  EXPECT_EQ(r.status, 0) << r.out;
  return test::read_file(out);
}

TEST(OptimizePdfBytes, FlattensFieldTreesWhoseWidgetsInheritFromTheirFields) {
  OptimizeBridge b;
  for (int variant = 0; variant < 3; ++variant) {
    const bool need_appearances = variant == 1;
    SCOPED_TRACE(variant == 0 ? "appearances as they are" : variant == 1 ? "new appearances asked for" : "owner password");
    const Bytes input = variant == 2 ? owner_protected(field_tree_pdf(false)) : field_tree_pdf(need_appearances);
    Reply r = b.optimize(input, R"({"flatten_forms":true})");
    ASSERT_EQ(r.kind, Reply::Kind::Raw) << error_of(r);
    const std::string path = saved(r.raw, "fields.pdf");
    expect_qpdf_accepts(path);
    const std::string json = qpdf_json(path);
    if (variant == 2) {
      EXPECT_TRUE(has(test::run({"qpdf", "--show-encryption", path}).out, "modify anything: not allowed"));
    }
    EXPECT_FALSE(has(json, "/Widget"));
    EXPECT_FALSE(has(json, "/AcroForm"));
    auto words = word_boxes(path);
    for (const char* word : {"Body", "Alpha", "Beta", "Delta", "Eta"}) EXPECT_TRUE(words.count(word)) << word;
    EXPECT_NEAR(words["Delta"].first, 74, 2);  // the widget whose flags are its field's
    EXPECT_GT(words["Delta"].second, 792 - 570);
    if (!need_appearances) {
      // The states the fields' values pick: the check box on, the radio group's second button.
      EXPECT_EQ(pixel_at(path, 82, 182), "0000ff");
      EXPECT_EQ(pixel_at(path, 110, 282), "ff0000");
      EXPECT_EQ(pixel_at(path, 82, 282), "ffffff");
    }
  }
}

// A form as tax forms come: an XFA form beside the fields; a field group
// whose printable text field is its only member, a check box whose widget
// prints, and a text field whose widget has no flags (it does not print).
Bytes xfa_form_pdf() {
  std::vector<std::string> o = test::page_tree(
      {"/MediaBox [0 0 612 792] " + kHelvResources + " /Contents 5 0 R /Annots [7 0 R 9 0 R 11 0 R]"},
      "/AcroForm << /Fields [6 0 R 9 0 R 11 0 R] /DA (/Helv 12 Tf 0 g) /XFA 13 0 R "
      "/DR << /Font << /Helv 4 0 R >> >> >>");
  o.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");  // 4
  o.push_back(test::stream_object("", "BT /Helv 12 Tf 72 750 Td (Body) Tj ET"));                     // 5
  o.push_back("<< /T (Page1[0]) /Kids [7 0 R] >>");                                                  // 6
  o.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f1[0]) /V (Printed) /F 4 /Parent 6 0 R /P 3 0 R "
              "/Rect [72 700 272 720] /AP << /N 8 0 R >> >>");                                      // 7
  o.push_back(helv_appearance("0 0 200 20", "/Tx BMC BT /Helv 10 Tf 2 6 Td (Printed) Tj ET EMC"));  // 8
  o.push_back("<< /Type /Annot /Subtype /Widget /FT /Btn /T (c1[0]) /V /1 /AS /1 /F 4 /P 3 0 R "
              "/Rect [72 650 92 670] /AP << /N << /1 10 0 R /Off 14 0 R >> >> >>");                  // 9
  o.push_back(helv_appearance("0 0 20 20", "0 0 1 rg 2 2 16 16 re f"));                             // 10
  o.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f2[0]) /V (Screen) /P 3 0 R "
              "/Rect [72 600 272 620] /AP << /N 12 0 R >> >>");                                     // 11
  o.push_back(helv_appearance("0 0 200 20", "/Tx BMC BT /Helv 10 Tf 2 6 Td (Screen) Tj ET EMC"));   // 12
  o.push_back(test::stream_object("", "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"/>"));        // 13
  o.push_back(helv_appearance("0 0 20 20", ""));                                                    // 14
  return test::raw_pdf(o, "/Root 1 0 R");
}

// The fields qpdf finds in the form, by full name.
std::vector<std::string> field_names(const std::string& path) {
  test::Run r = test::run({"qpdf", "--json=2", "--json-key=acroform", path});
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> names;
  const Json form = Json::parse(r.out);
  for (const Json& f : form["acroform"]["fields"]) names.push_back(f["fullname"].get<std::string>());
  return names;
}

// Flattening through the export: what was drawn leaves the form (the
// field tree and the XFA that would show it again), and what does not
// print stays a field, which the result says.
TEST(OptimizedExport, FlattenedFieldsLeaveTheFormAndTheResultNamesThoseKept) {
  test::Bridge bridge{lib::register_export_commands};
  const std::string out = temp_path("flattened-export.pdf");
  const std::string args = R"({"req":{"doc_id":1,"format":"pdf_optimized","options":{"optimize":{"flatten_forms":true}},)"
                           R"("out_path":)" + Json(out).dump() + R"(,"session_bytes":{"$qvbytes":0}}})";
  Reply r = bridge.call("export_document", args, {xfa_form_pdf()});
  ASSERT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
  EXPECT_EQ(Json::parse(r.json)["notes"], Json::array({"Kept 1 form field that does not print"}));
  expect_qpdf_accepts(out);
  EXPECT_EQ(field_names(out), std::vector<std::string>{"f2[0]"});
  const std::string json = qpdf_json(out);
  EXPECT_FALSE(has(json, "/XFA"));
  EXPECT_FALSE(has(json, "Page1[0]"));
  auto words = word_boxes(out);
  EXPECT_TRUE(words.count("Printed"));
  EXPECT_EQ(pixel_at(out, 82, 132), "0000ff");
  fs::remove(out);
}

TEST(OptimizePdfBytes, ShrinksScannedAndTextDocumentsAndRendersTheSame) {
  OptimizeBridge b;
  struct Case {
    const char* name;
    Bytes input;
    double min_psnr;
  };
  // 35 dB on the 72 dpi gray rendering: the JPEG of a 150 dpi copy of a
  // 300 dpi scan; text documents render identically.
  std::vector<Case> cases = {{"scan", test::scan_pdf({test::ScanPage{}, test::ScanPage{}}), 35.0}, {"text", text_pdf(), 99.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = b.optimize(c.input);
    ASSERT_EQ(r.kind, Reply::Kind::Raw) << error_of(r);
    EXPECT_LT(r.raw.size(), c.input.size());
    const std::string path = saved(r.raw, std::string(c.name) + ".pdf");
    expect_qpdf_accepts(path);
    // Objects other than streams are packed into object streams, which need
    // a version 1.5 header.
    EXPECT_EQ(std::string(r.raw.begin(), r.raw.begin() + 7), "%PDF-1.");
    EXPECT_GE(r.raw[7], '5');
    test::Run xref = test::run({"qpdf", "--show-xref", path});
    EXPECT_TRUE(has(xref.out, "compressed")) << xref.out;
    auto before = render(c.input);
    auto after = render(r.raw);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_GE(psnr(before[i], after[i]), c.min_psnr) << "page " << i;
  }
}

TEST(OptimizePdfBytes, DownsamplesOnlyOpaqueImagesAboveTheThreshold) {
  OptimizeBridge b;
  struct Case {
    const char* name;
    test::ScanPage page;
    std::string options;
    std::vector<std::string> rows;  // pdfimages: type enc width
  };
  std::vector<Case> cases = {
      // 600 px over 2 inches at threshold and target 150: 300 px.
      {"300 dpi", {600, 600, 144, 144, false}, R"({"threshold_dpi":150,"target_dpi":150})", {"image jpeg 300"}},
      {"at the threshold", {300, 300, 144, 144, false}, R"({"threshold_dpi":150,"target_dpi":100})", {"image image 300"}},
      {"soft mask", {600, 600, 144, 144, true}, R"({"threshold_dpi":150,"target_dpi":150})",
       {"image image 600", "smask ccitt 600"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = b.optimize(test::scan_pdf({c.page}), c.options);
    ASSERT_EQ(r.kind, Reply::Kind::Raw) << error_of(r);
    EXPECT_EQ(image_rows(saved(r.raw, "rows.pdf")), c.rows);
  }
  // An image in an ICC-based RGB space is converted to the RGB the JPEG holds.
  const Bytes& profile = exporter::archival::srgb_profile().bytes;
  const std::string icc(profile.begin(), profile.end());
  const Bytes tagged = gradient_image_pdf("[/ICCBased 7 0 R]", "", {test::stream_object("/N 3", icc)});
  Reply converted = b.optimize(tagged, R"({"threshold_dpi":150,"target_dpi":150})");
  ASSERT_EQ(converted.kind, Reply::Kind::Raw) << error_of(converted);
  EXPECT_EQ(image_rows(saved(converted.raw, "icc.pdf")), std::vector<std::string>{"image jpeg 300"});
  EXPECT_GE(psnr(render(tagged)[0], render(converted.raw)[0]), 35.0);
  // A JPEG is read and downsampled again like any other image: 1200 px
  // over 2 inches become a 600 px JPEG, and that one a 300 px JPEG that
  // still looks like the scan.
  const Bytes scan = test::scan_pdf({{1200, 1200, 144, 144, false}});
  Reply once = b.optimize(scan, R"({"threshold_dpi":150,"target_dpi":300})");
  ASSERT_EQ(once.kind, Reply::Kind::Raw) << error_of(once);
  EXPECT_EQ(image_rows(saved(once.raw, "once.pdf")), std::vector<std::string>{"image jpeg 600"});
  Reply twice = b.optimize(once.raw, R"({"threshold_dpi":150,"target_dpi":150})");
  ASSERT_EQ(twice.kind, Reply::Kind::Raw) << error_of(twice);
  EXPECT_EQ(image_rows(saved(twice.raw, "twice.pdf")), std::vector<std::string>{"image jpeg 300"});
  EXPECT_GE(psnr(render(scan)[0], render(twice.raw)[0]), 35.0);
}

// Replaced images keep their place in the drawing order, so an image that
// later content draws over is downsampled like any other (none is kept
// back for it) and the text still shows on top of it.
TEST(OptimizePdfBytes, ReplacesImagesUnderLaterContentInTheirPlace) {
  const Bytes input = gradient_image_pdf("/DeviceRGB", "BT /F1 20 Tf 0 g 60 110 Td (Over the picture) Tj ET");
  OptimizeBridge b;
  Reply r = b.optimize(input, R"({"threshold_dpi":150,"target_dpi":150})");
  ASSERT_EQ(r.kind, Reply::Kind::Raw) << error_of(r);
  const std::string path = saved(r.raw, "under.pdf");
  expect_qpdf_accepts(path);
  EXPECT_EQ(image_rows(path), std::vector<std::string>{"image jpeg 300"});
  EXPECT_EQ(word_boxes(path).count("Over"), 1u);
  // Drawn as before: the text over the picture (were the picture drawn
  // last, the covered glyphs would take the page below 30 dB).
  auto before = render(input);
  auto after = render(r.raw);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_GE(psnr(before[0], after[0]), 30.0);
}

TEST(OptimizePdfBytes, RemovesTheStructuresAskedFor) {
  OptimizeBridge b;
  Bytes input = text_pdf();
  Reply kept = b.optimize(input);
  ASSERT_EQ(kept.kind, Reply::Kind::Raw) << error_of(kept);
  std::string kept_json = qpdf_json(saved(kept.raw, "kept.pdf"));
  EXPECT_TRUE(has(kept_json, "/EmbeddedFiles"));
  EXPECT_TRUE(has(kept_json, "/Outlines"));
  EXPECT_TRUE(has(kept_json, "A text document"));

  Reply r = b.optimize(input, R"({"discard_metadata":true,"remove_bookmarks":true,"remove_embedded_files":true})");
  ASSERT_EQ(r.kind, Reply::Kind::Raw) << error_of(r);
  std::string path = saved(r.raw, "removed.pdf");
  expect_qpdf_accepts(path);
  std::string json = qpdf_json(path);
  // The embedded file goes although /Names is an indirect object.
  EXPECT_FALSE(has(json, "/EmbeddedFiles"));
  EXPECT_FALSE(has(json, "/EmbeddedFile\""));
  EXPECT_FALSE(has(json, "/Outlines"));
  EXPECT_FALSE(has(json, "A text document"));
}

TEST(OptimizePdfBytes, RefusesWhatItCannotRead) {
  OptimizeBridge b;
  Bytes junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'f'};
  Reply r = b.optimize(junk);
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error.rfind("optimize: load: ", 0), 0u) << r.error;
}

TEST(EmbedPageThumbnails, EmbedsReplacesAndRemovesThumbnails) {
  OptimizeBridge b;
  Bytes input = test::make_pdf({test::text_page("one"), test::text_page("two", 792, 612)});
  Reply once = b.thumbs(input, false);
  ASSERT_EQ(once.kind, Reply::Kind::Raw) << error_of(once);
  Reply twice = b.thumbs(once.raw, false);
  ASSERT_EQ(twice.kind, Reply::Kind::Raw) << error_of(twice);
  std::string path = saved(twice.raw, "thumbs.pdf");
  expect_qpdf_accepts(path);
  std::string json = qpdf_json(path);
  auto count = [](const std::string& s, const std::string& n) {
    std::size_t k = 0;
    for (auto p = s.find(n); p != std::string::npos; p = s.find(n, p + 1)) ++k;
    return k;
  };
  // One thumbnail per page: the first run's streams are pruned.
  EXPECT_EQ(count(json, "\"/Thumb\""), 2u);
  EXPECT_EQ(count(json, "\"/Width\": 120"), 2u);
  EXPECT_TRUE(has(json, "\"/Height\": 155")) << "portrait page";
  EXPECT_TRUE(has(json, "\"/Height\": 93")) << "landscape page";
  EXPECT_TRUE(has(json, "/FlateDecode"));

  Reply removed = b.thumbs(twice.raw, true);
  ASSERT_EQ(removed.kind, Reply::Kind::Raw) << error_of(removed);
  std::string removed_path = saved(removed.raw, "nothumbs.pdf");
  expect_qpdf_accepts(removed_path);
  std::string removed_json = qpdf_json(removed_path);
  EXPECT_FALSE(has(removed_json, "/Thumb"));
  EXPECT_FALSE(has(removed_json, "\"/Width\": 120"));
}

TEST(EmbedPageThumbnails, RefusesWhatItCannotParse) {
  OptimizeBridge b;
  Bytes junk = {'x'};
  // Object streams under a password: nothing can be read without it.
  Bytes locked = test::make_pdf({test::text_page("one")}, test::WriteSpec{test::Encrypt::Aes256, "user", "owner"});
  for (bool remove : {false, true}) {
    Reply r = b.thumbs(junk, remove);
    ASSERT_EQ(r.kind, Reply::Kind::Error);
    const std::string open_error = remove ? "Could not parse PDF: " : "Could not open PDF for thumbnail rendering: ";
    EXPECT_EQ(r.error.rfind(open_error, 0), 0u) << r.error;
    EXPECT_EQ(error_of(b.thumbs(locked, remove)), open_error + "the document is password-protected");
  }
}
