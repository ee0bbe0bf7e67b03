// Archival files made from documents other programs write, each read back
// with qpdf, pdfinfo, pdffonts and pdftoppm: the pages are all there, every
// default colour space names an ICC profile of the right size, nothing the
// standard forbids is left, and the pages look as they did.
#include "archival/archival_support.h"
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

// Page `page` (from 1) drawn gray at 36 dpi by pdftoppm or Ghostscript, as
// PGM samples.
std::vector<unsigned char> gray_page(Reader reader, const std::string& pdf, int page, const std::string& prefix) {
  const std::string n = std::to_string(page);
  test::Run r = reader == Reader::Poppler
                    ? test::run({"pdftoppm", "-r", "36", "-gray", "-f", n, "-l", n, "-singlefile", pdf, prefix})
                    : test::run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pgmraw", "-r36",
                                 "-dFirstPage=" + n, "-dLastPage=" + n, "-o", prefix + ".pgm", pdf});
  EXPECT_EQ(r.status, 0) << r.out;
  Bytes pgm = test::read_file(prefix + ".pgm");
  // "P5\n<w> <h>\n255\n" then the samples.
  std::size_t at = 0;
  for (int lines = 0; lines < 3 && at < pgm.size(); ++at)
    if (pgm[at] == '\n') ++lines;
  return std::vector<unsigned char>(pgm.begin() + std::ptrdiff_t(at), pgm.end());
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

TEST(ArchivalReadBack, EveryOutputKeepsItsPagesAndColourSpacesAndDropsWhatIsForbidden) {
  const Fixture fixtures[] = {
      {"Info names the page tree (PDF/A)", info_is_the_page_tree(), "pdf_a", {}},
      {"Info names the page tree (PDF/X)", info_is_the_page_tree(), "pdf_x", {}},
      {"Info names the page tree (PDF/E)", info_is_the_page_tree(), "pdf_e", {}},
      {"CMYK pages, sparse numbers", cmyk_pages_sparse(), "pdf_a", {"/DefaultCMYK 4", "/DefaultCMYK 4", "/DefaultCMYK 4"},
       Reader::Ghostscript},
      {"LZW one-element filter array and predictor", lzw_streams(), "pdf_a", {}},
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
    // The new Info is a dictionary of its own; the page tree is untouched.
    const Json info = deref(objects, objects["trailer"]["value"]["/Info"]);
    EXPECT_EQ(info["/Producer"], "u:Quorvane PDF Editor");
    EXPECT_FALSE(info.contains("/Kids"));

    for (int p = 1; p <= pages; ++p) {
      const double db = psnr(gray_page(f.reader, x.dir.file("in.pdf"), p, x.dir.file("before")),
                             gray_page(f.reader, out, p, x.dir.file("after")));
      EXPECT_GE(db, 30.0) << "page " << p;
    }
  }
}

}  // namespace
