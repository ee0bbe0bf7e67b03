// Archival files made from documents other programs write, each read back
// with qpdf, pdfinfo, pdffonts, pdftoppm and Ghostscript: the pages are all
// there, every default colour space names an ICC profile of the right size,
// nothing the standard forbids is left, and the pages look as they did. And
// the pre-flight foretells what the export refuses.
#include "archival/archival_support.h"
#include "engine/mupdf.h"
#include "export/archival.h"
#include "support/office_pages.h"
#include "support/raw_pdf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

using namespace qv;
using lib::Reply;
using test::error_of;
using namespace test::archival;

namespace {

namespace fs = std::filesystem;

// The page count pdfinfo reads.
int pdfinfo_pages(const std::string& path) {
  test::Run r = test::run({"pdfinfo", path});
  const auto at = r.out.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(r.out.substr(at + 6));
}

enum class Reader { Poppler, Ghostscript };

// Page `page` (from 1) drawn in RGB at 36 dpi by pdftoppm or Ghostscript,
// as PPM samples.
std::vector<unsigned char> page_samples(Reader reader, const std::string& pdf, int page, const std::string& prefix) {
  const std::string n = std::to_string(page);
  test::Run r = reader == Reader::Poppler
                    ? test::run({"pdftoppm", "-r", "36", "-f", n, "-l", n, "-singlefile", pdf, prefix})
                    : test::run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw", "-r36",
                                 "-dFirstPage=" + n, "-dLastPage=" + n, "-o", prefix + ".ppm", pdf});
  EXPECT_EQ(r.status, 0) << r.out;
  Bytes ppm = test::read_file(prefix + ".ppm");
  // "P6\n<w> <h>\n255\n" then the samples.
  std::size_t at = 0;
  for (int lines = 0; lines < 3 && at < ppm.size(); ++at)
    if (ppm[at] == '\n') ++lines;
  return std::vector<unsigned char>(ppm.begin() + std::ptrdiff_t(at), ppm.end());
}

double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (std::size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

// Every default colour space in the file, with the profile's component count
// ("/DefaultCMYK 4"); a space that does not resolve to an ICC stream shows
// as "/DefaultCMYK bad <json>".
std::vector<std::string> default_spaces(const Json& objects) {
  std::vector<std::string> out;
  std::function<void(const Json&)> walk = [&](const Json& v) {
    if (v.is_array()) {
      for (const Json& e : v) walk(e);
      return;
    }
    if (!v.is_object()) return;
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      if (key == "/DefaultCMYK" || key == "/DefaultRGB" || key == "/DefaultGray") {
        const Json space = deref(objects, it.value());
        bool icc = space.is_array() && space.size() == 2 && space[0] == "/ICCBased";
        const Json profile = icc ? deref(objects, space[1]) : Json();
        icc = icc && profile.is_object() && profile.contains("/N") && space[1].is_string() &&
              objects["obj:" + space[1].get<std::string>()].contains("stream");
        out.push_back(key + (icc ? " " + profile["/N"].dump() : " bad " + space.dump()));
      }
      walk(it.value());
    }
  };
  for (auto it = objects.begin(); it != objects.end(); ++it) walk(it.value());
  return out;
}

struct Fixture {
  const char* name;
  Bytes pdf;
  const char* format;
  // How many of each default space the output holds ("/DefaultCMYK 4" x 3).
  std::vector<std::string> spaces;
  // Poppler draws DeviceCMYK without a profile, Ghostscript through the one
  // the archival file names for it: CMYK pages are compared by Ghostscript.
  Reader reader = Reader::Poppler;
  // How many fonts pdffonts lists (each must be embedded).
  std::size_t fonts = 0;
};

// Two pages drawn in gray; the trailer's /Info names the page tree, as
// some producers write it.
Bytes info_is_the_page_tree() {
  std::vector<std::string> o = test::page_tree({"/MediaBox [0 0 200 200] /Contents 5 0 R",
                                                "/MediaBox [0 0 200 200] /Contents 5 0 R"});
  o.push_back(test::stream_object("", "0.3 g 20 20 100 60 re f"));  // 5
  return test::raw_pdf(o, "/Root 1 0 R /Info 2 0 R");
}

// Three CMYK pages sharing a direct resources dictionary inherited from the
// page tree, which names a CMYK shading; unreferenced objects in between
// make every object move when the file is renumbered.
Bytes cmyk_pages_sparse() {
  std::vector<std::string> o = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [6 0 R 7 0 R 8 0 R] /Count 3 /MediaBox [0 0 200 200] "
      "/Resources << /Shading << /Sh1 10 0 R >> /ExtGState << /G1 << /CA 1 >> >> >> >>",
      "<< /Unused 1 >>",  // 3
      "<< /Unused 2 >>",  // 4
      "<< /Unused 3 >>",  // 5
      "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>",
      test::stream_object("", "0 0.8 0.8 0 k 20 20 60 40 re f q 100 20 60 40 re W n /Sh1 sh Q"),  // 9
      "<< /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [100 0 160 0] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >> /Extend [true true] >>",  // 10
      "<< /Unused 4 >>",  // 11
  };
  return test::raw_pdf(o, "/Root 1 0 R /Info 3 0 R");
}

// A page whose content is LZW-compressed with a one-element filter array,
// and a form XObject compressed with LZW and a PNG predictor.
Bytes lzw_streams() {
  std::vector<std::string> o =
      test::page_tree({"/MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /XObject << /Fm1 5 0 R >> >>"});
  o.push_back(test::stream_object("/Filter [/LZWDecode]", lzw("0.4 g 20 20 100 60 re f /Fm1 Do")));  // 4
  // PNG "None" predictor rows of 8 bytes: a zero tag byte before each row.
  const std::string rows = std::string(1, '\0') + "0.1 g 20" + std::string(1, '\0') + " 120 40 " +
                           std::string(1, '\0') + "30 re f ";
  o.push_back(test::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Filter /LZWDecode "
                                  "/DecodeParms << /Predictor 10 /Columns 8 >>",
                                  lzw(rows)));  // 5
  return test::raw_pdf(o, "/Root 1 0 R");
}

// What office suites write: DeviceRGB fills, an RGB image, a form XObject
// with resources of its own and an annotation whose appearance paints RGB.
Bytes rgb_office_page() {
  std::vector<std::string> o = test::page_tree(
      {"/MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R /Fm1 6 0 R >> >> "
       "/Annots [<< /Type /Annot /Subtype /Square /Rect [120 120 180 180] /F 4 /C [0 0 1] /AP << /N 7 0 R >> >>]"});
  o.push_back(test::stream_object("", "0.9 0.1 0.1 rg 20 20 80 40 re f q 60 0 0 40 20 80 cm /Im1 Do Q /Fm1 Do"));  // 4
  o.push_back(test::stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                                  "/BitsPerComponent 8",
                                  std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 12)));  // 5
  o.push_back(test::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << >>",
                                  "0.1 0.6 0.2 RG 4 w 110 30 60 60 re S"));  // 6
  o.push_back(test::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 60 60]",
                                  "0 0 1 RG 3 w 2 2 56 56 re S"));  // 7
  return test::raw_pdf(o, "/Root 1 0 R");
}

// A form as office suites and form designers write it: Helvetica text
// fields (one without an appearance, which the form asks to be made), a
// ZapfDingbats check box, and a free-text comment in Times.
Bytes standard_font_form() {
  const std::string fonts = "/Resources << /Font << /Helv 4 0 R /ZaDb 5 0 R /TiRo 6 0 R >> >>";
  auto form = [&](const std::string& box, const std::string& content) {
    return test::stream_object("/Type /XObject /Subtype /Form /BBox [" + box + "] " + fonts, content);
  };
  std::vector<std::string> o = test::page_tree(
      {"/MediaBox [0 0 300 300] /Contents 7 0 R /Annots [8 0 R 10 0 R 11 0 R 14 0 R]"},
      "/AcroForm << /Fields [8 0 R 10 0 R 11 0 R] /DA (/Helv 10 Tf 0 g) /DR " + fonts.substr(11) + " >>");
  o.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");  // 4
  o.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>");                          // 5
  o.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");                           // 6
  o.push_back(test::stream_object("", "0.5 g 20 20 260 4 re f"));                                     // 7
  o.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ada Lovelace) /F 4 /P 3 0 R "
              "/Rect [20 240 220 260] /DA (/Helv 12 Tf 0 g) /AP << /N 9 0 R >> >>");                  // 8
  o.push_back(form("0 0 200 20", "/Tx BMC BT /Helv 12 Tf 0 g 2 5 Td (Ada Lovelace) Tj ET EMC"));      // 9
  o.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (city) /V (London) /F 4 /P 3 0 R "
              "/Rect [20 200 220 220] /DA (/Helv 12 Tf 0 g) >>");                                      // 10
  o.push_back("<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes /F 4 /P 3 0 R "
              "/Rect [20 160 40 180] /AP << /N << /Yes 12 0 R /Off 13 0 R >> >> >>");                   // 11
  o.push_back(form("0 0 20 20", "BT /ZaDb 14 Tf 0 g 3 4 Td (4) Tj ET"));                              // 12
  o.push_back(form("0 0 20 20", ""));                                                                 // 13
  o.push_back("<< /Type /Annot /Subtype /FreeText /F 4 /Rect [20 100 220 130] /DA (/TiRo 14 Tf 0 g) "
              "/Contents (A comment) /AP << /N 15 0 R >> >>");                                        // 14
  // Drawn as the producer chose, which a remade appearance would not keep.
  o.push_back(form("0 0 200 30", "0.8 0 0 rg 0 0 200 6 re f BT /TiRo 14 Tf 0 g 2 10 Td (A comment) Tj ET"));  // 15
  return test::raw_pdf(o, "/Root 1 0 R");
}

// Each font pdffonts lists, with "yes" when it is embedded.
std::vector<std::string> font_rows(const std::string& path) {
  test::Run r = test::run({"pdffonts", path});
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> rows;
  for (int n = 0; std::getline(lines, line);)
    if (++n > 2 && !line.empty()) rows.push_back(line);
  return rows;
}

TEST(ArchivalReadBack, EveryOutputKeepsItsPagesAndColourSpacesAndDropsWhatIsForbidden) {
  const Fixture fixtures[] = {
      {"Info names the page tree (PDF/A)", info_is_the_page_tree(), "pdf_a", {}},
      {"Info names the page tree (PDF/X)", info_is_the_page_tree(), "pdf_x", {}},
      {"Info names the page tree (PDF/E)", info_is_the_page_tree(), "pdf_e", {}},
      {"CMYK pages, sparse numbers", cmyk_pages_sparse(), "pdf_a", {"/DefaultCMYK 4", "/DefaultCMYK 4", "/DefaultCMYK 4"},
       Reader::Ghostscript},
      {"LZW one-element filter array and predictor", lzw_streams(), "pdf_a", {}},
      // Helvetica (the form's and the one the made appearance names),
      // ZapfDingbats and Times-Roman.
      {"Standard fonts in form appearances (PDF/A)", standard_font_form(), "pdf_a", {}, Reader::Poppler, 4},
      {"Standard fonts in form appearances (PDF/X)", standard_font_form(), "pdf_x", {"/DefaultRGB 3"}, Reader::Poppler, 4},
      {"Standard fonts in form appearances (PDF/E)", standard_font_form(), "pdf_e", {}, Reader::Poppler, 4},
      // Poppler proofs the page through the CMYK output intent; Ghostscript
      // draws it as sRGB, as the page asks.
      {"RGB office page under the CMYK intent", rgb_office_page(), "pdf_x",
       {"/DefaultRGB 3", "/DefaultRGB 3", "/DefaultRGB 3"}, Reader::Ghostscript},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    Converter x;
    test::write_file(x.dir.file("in.pdf"), f.pdf);
    const int pages = pdfinfo_pages(x.dir.file("in.pdf"));
    ASSERT_GT(pages, 0);
    Reply r = x.run(f.pdf, f.format, "out.pdf");
    ASSERT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
    const std::string out = x.dir.file("out.pdf");
    test::Run check = test::run({"qpdf", "--check", out});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(pdfinfo_pages(out), pages);

    const Json objects = qpdf_objects(out);
    EXPECT_EQ(default_spaces(objects), f.spaces);
    const std::string dump = objects.dump();
    for (const char* forbidden : {"/LZWDecode", "/NeedAppearances"}) EXPECT_FALSE(has(dump, forbidden)) << forbidden;
    const std::vector<std::string> fonts = font_rows(out);
    EXPECT_EQ(fonts.size(), f.fonts);
    for (const std::string& row : fonts) EXPECT_TRUE(has(row, " yes ")) << "not embedded: " << row;
    // Every annotation shows what its appearance draws.
    for (auto it = objects.begin(); it != objects.end(); ++it) {
      const Json v = it.value().contains("value") ? it.value()["value"] : Json();
      if (v.is_object() && v.contains("/Subtype") && v["/Subtype"] != "/Link" && v.contains("/Rect")) {
        EXPECT_TRUE(v.contains("/AP")) << it.key() << " " << v.dump();
      }
    }
    // The new Info is a dictionary of its own; the page tree is untouched.
    const Json info = deref(objects, objects["trailer"]["value"]["/Info"]);
    EXPECT_EQ(info["/Producer"], "u:Quorvane PDF Editor");
    EXPECT_FALSE(info.contains("/Kids"));

    for (int p = 1; p <= pages; ++p) {
      const double db = psnr(page_samples(f.reader, x.dir.file("in.pdf"), p, x.dir.file("before")),
                             page_samples(f.reader, out, p, x.dir.file("after")));
      EXPECT_GE(db, 30.0) << "page " << p;

    }
  }
}

}  // namespace

namespace {

// ---- what the pre-flight says before saving ----

// An annotation of a kind nothing knows how to draw, without an appearance.
Bytes annotation_nothing_draws() {
  std::vector<std::string> o = test::page_tree({"/MediaBox [0 0 200 200] /Annots [4 0 R]"});
  o.push_back("<< /Type /Annot /Subtype /Gadget /Rect [10 10 100 40] /F 4 >>");
  return test::raw_pdf(o, "/Root 1 0 R");
}

// LZW data behind a filter whose decoding is not exact: it cannot be
// decoded and stored again unchanged.
Bytes lzw_behind_a_lossy_filter() {
  std::vector<std::string> o =
      test::page_tree({"/MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R >> >>"});
  o.push_back(test::stream_object("", "q 100 0 0 100 20 20 cm /Im1 Do Q"));  // 4
  o.push_back(test::stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8 /Filter [/RunLengthDecode /DCTDecode /LZWDecode]",
                                  lzw(std::string(1, '\x80'))));  // 5
  return test::raw_pdf(o, "/Root 1 0 R");
}

// A page of text in Times-Bold, which is not embedded.
Bytes bare_font_page() {
  std::vector<std::string> o = test::page_tree({"/MediaBox [0 0 200 200] /Contents 4 0 R "
                                                "/Resources << /Font << /F1 5 0 R >> >>"});
  o.push_back(test::stream_object("", "BT /F1 14 Tf 20 100 Td (Bare) Tj ET"));  // 4
  o.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>");      // 5
  return test::raw_pdf(o, "/Root 1 0 R");
}

// Two pages Ghostscript writes from PostScript, converted to CMYK: text in
// the Helvetica it substitutes and embeds, and filled shapes.
Bytes ghostscript_cmyk_pages() {
  test::TempDir dir;
  const std::string ps =
      "%!PS\n/Helvetica findfont 18 scalefont setfont\n"
      "72 700 moveto (Minutes of the meeting) show 0.2 0.5 0.8 setrgbcolor 72 500 200 100 rectfill showpage\n"
      "/Helvetica findfont 18 scalefont setfont\n"
      "72 700 moveto (Second page) show 0.9 0.3 0.1 setrgbcolor 100 300 150 150 rectfill showpage\n";
  test::write_file(dir.file("in.ps"), Bytes(ps.begin(), ps.end()));
  test::Run r = test::run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                           "-sColorConversionStrategy=CMYK", "-o", dir.file("out.pdf"), dir.file("in.ps")});
  EXPECT_EQ(r.status, 0) << r.out;
  return test::read_file(dir.file("out.pdf"));
}

// The PDF as qpdf rewrites it with object streams.
Bytes with_object_streams(const Bytes& pdf) {
  test::TempDir dir;
  test::write_file(dir.file("in.pdf"), pdf);
  test::Run r = test::run({"qpdf", "--object-streams=generate", dir.file("in.pdf"), dir.file("out.pdf")});
  EXPECT_EQ(r.status, 0) << r.out;
  return test::read_file(dir.file("out.pdf"));
}

// What the Save As flow tells before saving that the export would refuse,
// from the pre-flight: the password, its first refusal, or (with
// rasterising turned off) fonts that are not embedded. Empty: it expects
// the export to succeed.
std::string foretold(const exporter::archival::Preflight& p, bool rasterize) {
  if (p.has_encryption) return "archival: remove the password first";
  if (!p.refusals.empty()) return p.refusals.front();
  if (!rasterize && !p.non_embedded_font_pages.empty()) return "archival: fonts not embedded";
  return "";
}

// On ordinary documents, LibreOffice's among them, and on what cannot be
// made to conform, for every standard and with and without rasterising: the
// pre-flight foretells each refusal in the export's own words, and
// whatever it lets through is written and reads back with all its pages.
TEST(ArchivalPreflight, ForetellsWhatTheExportRefusesAndNothingElse) {
  const struct {
    const char* name;
    Bytes pdf;
  } documents[] = {
      {"Info names the page tree", info_is_the_page_tree()},
      {"CMYK pages, sparse numbers", cmyk_pages_sparse()},
      {"LZW streams", lzw_streams()},
      {"standard fonts in form appearances", standard_font_form()},
      {"RGB office page", rgb_office_page()},
      {"LibreOffice Calc table", test::office_pdf("table")},
      {"LibreOffice Writer columns", test::office_pdf("columns")},
      {"LibreOffice Writer tagged, with a picture", test::office_pdf("tagged")},
      {"Ghostscript CMYK pages", ghostscript_cmyk_pages()},
      {"LibreOffice columns in qpdf object streams", with_object_streams(test::office_pdf("columns"))},
      {"an annotation nothing can draw", annotation_nothing_draws()},
      {"LZW behind a lossy filter", lzw_behind_a_lossy_filter()},
      {"a font that is not embedded", bare_font_page()},
      {"a password", test::make_pdf({test::text_page("Secret")}, test::WriteSpec{test::Encrypt::Aes128, "u", "o"})},
  };
  mu::Context ctx = mu::Context::clone_for_thread();
  int refused = 0, written = 0;
  for (const auto& d : documents) {
    auto report = exporter::archival::preflight(ctx.get(), d.pdf);
    ASSERT_TRUE(report.ok()) << d.name << ": " << report.error();
    for (const char* format : {"pdf_a", "pdf_x", "pdf_e"}) {
      for (bool rasterize : {true, false}) {
        SCOPED_TRACE(std::string(d.name) + ", " + format + (rasterize ? "" : ", not rasterising"));
        const std::string expected = foretold(*report, rasterize);
        Converter x;
        Reply r = x.run(d.pdf, format, "out.pdf",
                        std::string(R"({"rasterize_unembeddable":)") + (rasterize ? "true" : "false") + "}");
        if (!expected.empty()) {
          ++refused;
          EXPECT_TRUE(error_of(r).starts_with(expected)) << "refused with \"" << error_of(r) << "\"";
          EXPECT_FALSE(fs::exists(x.dir.file("out.pdf")));
          continue;
        }
        ++written;
        ASSERT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
        EXPECT_EQ(test::run({"qpdf", "--check", x.dir.file("out.pdf")}).status, 0);
        test::write_file(x.dir.file("in.pdf"), d.pdf);
        EXPECT_EQ(pdfinfo_pages(x.dir.file("out.pdf")), pdfinfo_pages(x.dir.file("in.pdf")));
      }
    }
  }
  // Both sides were tried.
  EXPECT_GT(refused, 0);
  EXPECT_GT(written, 0);
}

TEST(ArchivalAttachments, PdfAKeepsOnlyPdfAAttachmentsAndSaysWhatItRemoved) {
  const std::string pdfa = "%PDF-1.7\n<x:xmpmeta><pdfaid:part>2</pdfaid:part></x:xmpmeta>\n%%EOF\n";
  const std::string pdfa3 = "%PDF-1.7\n<x:xmpmeta pdfaid:part=\"3\"/>\n%%EOF\n";
  test::DocExtras extras;
  extras.files.push_back({"notes.txt", Bytes(300, 'n'), true, false});
  extras.files.push_back({"archive.pdf", Bytes(pdfa.begin(), pdfa.end()), false, false});
  extras.files.push_back({"newer.pdf", Bytes(pdfa3.begin(), pdfa3.end()), false, false});
  const Bytes input = test::make_pdf({test::PageSpec{}}, extras);
  Converter x;
  Reply a = x.run(input, "pdf_a", "a.pdf");
  ASSERT_EQ(a.kind, Reply::Kind::Json) << error_of(a);
  EXPECT_EQ(Json::parse(a.json)["notes"],
            Json::array({"Removed 2 embedded files PDF/A-2b does not allow (notes.txt, newer.pdf)"}));
  test::Run list = test::run({"qpdf", "--list-attachments", x.dir.file("a.pdf")});
  EXPECT_TRUE(has(list.out, "archive.pdf")) << list.out;
  EXPECT_FALSE(has(list.out, "notes.txt")) << list.out;
  EXPECT_FALSE(has(list.out, "newer.pdf")) << list.out;
  EXPECT_EQ(test::run({"qpdf", "--check", x.dir.file("a.pdf")}).status, 0);

  // PDF/X and PDF/E keep them all, and have nothing to say.
  Reply e = x.run(input, "pdf_e", "e.pdf");
  ASSERT_EQ(e.kind, Reply::Kind::Json) << error_of(e);
  EXPECT_FALSE(Json::parse(e.json).contains("notes"));
  EXPECT_TRUE(has(test::run({"qpdf", "--list-attachments", x.dir.file("e.pdf")}).out, "notes.txt"));
}

// Annotations that draw nothing and have no appearance: PDF/A-2 removes the
// types it forbids and says so, and gives the others an empty appearance;
// PDF/X and PDF/E keep them all, each with an empty appearance.
TEST(ArchivalAnnotations, ThoseThatDrawNothingGetAnEmptyLookOrGoWhereForbidden) {
  std::string annots;
  int y = 10;
  for (const char* type : {"3D", "Screen", "Movie", "RichMedia", "Watermark", "PrinterMark", "Gadget"}) {
    annots += "<< /Type /Annot /Subtype /" + std::string(type) + " /Rect [10 " + std::to_string(y) + " 60 " +
              std::to_string(y + 10) + "] /F 4" + (std::string(type) == "Movie" ? " /Movie << /F (m.mpg) >>" : "") +
              " >> ";
    y += 14;
  }
  std::vector<std::string> o = test::page_tree({"/MediaBox [0 0 200 200] /Annots [" + annots + "]"});
  const Bytes input = test::raw_pdf(o, "/Root 1 0 R");
  Converter x;
  struct Case {
    const char* format;
    Json notes;  // null when none
    int kept;
  };
  for (const Case& c : {Case{"pdf_a", Json::array({"Removed 5 annotations PDF/A-2b does not allow (3D, Gadget, Movie, RichMedia, Screen)"}), 2},
                        Case{"pdf_x", Json(), 7}, Case{"pdf_e", Json(), 7}}) {
    SCOPED_TRACE(c.format);
    Reply r = x.run(input, c.format, "out.pdf");
    ASSERT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
    const Json reply = Json::parse(r.json);
    if (c.notes.is_null())
      EXPECT_FALSE(reply.contains("notes")) << r.json;
    else
      EXPECT_EQ(reply["notes"], c.notes);
    const std::string out = x.dir.file("out.pdf");
    EXPECT_EQ(test::run({"qpdf", "--check", out}).status, 0);
    // qpdf's normalised form: every annotation left has a normal appearance.
    test::Run qdf = test::run({"qpdf", "--qdf", "--object-streams=disable", out, x.dir.file("out.qdf")});
    const Bytes b = test::read_file(x.dir.file("out.qdf"));
    const std::string text(b.begin(), b.end());
    int annotations = 0, looks = 0;
    for (std::size_t at = text.find("/Type /Annot"); at != std::string::npos; at = text.find("/Type /Annot", at + 1)) {
      ++annotations;
      const std::size_t begin = text.rfind(" obj\n", at), end = text.find("endobj", at);
      if (text.substr(begin, end - begin).find("/AP") != std::string::npos) ++looks;
    }
    EXPECT_EQ(annotations, c.kept);
    EXPECT_EQ(looks, c.kept);
  }
}

}  // namespace
