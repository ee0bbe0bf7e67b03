// Page-image and PostScript export: the encoders and the PostScript text, and whole
// exports read back by ImageMagick's identify and Ghostscript.
#include "export/export_bridge.h"
#include "export/export_fixtures.h"
#include "export/ps.h"
#include "export/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

using namespace qv;
using lib::Reply;
using test::error_of;

namespace {

using namespace test::exporting;
namespace fs = std::filesystem;

// "<width> <height> <dpi>" of the image, the density rounded to whole dots
// per inch (PNG stores it per metre).
std::string identify(const std::string& path) {
  // The answer goes through sscanf, which stops after the three leading numbers, so a unit name
  // printed after the density does no harm. Output that does not parse is returned raw, so the
  // caller's comparison fails with the tool's own words in the message.
  test::Run r = test::run({"identify", "-units", "PixelsPerInch", "-format", "%w %h %x", path});
  EXPECT_EQ(r.status, 0) << r.out;
  int w = 0, h = 0;
  double dpi = 0;
  if (std::sscanf(r.out.c_str(), "%d %d %lf", &w, &h, &dpi) != 3) return r.out;
  return std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(std::lround(dpi));
}

// Ghostscript renders the file; answers the number of pages it drew.
int gs_pages(const std::string& file, const std::string& outdir, bool eps) {
  // Every .png in the directory is counted below, so each call needs a directory of its own; a
  // leftover image would be taken for a page.
  fs::create_directories(outdir);
  // 20 dpi keeps the drawings small: a page 595 points wide becomes about 165 pixels.
  std::vector<std::string> argv = {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=png16m", "-r20"};
  if (eps) argv.push_back("-dEPSCrop");
  // Ghostscript puts the page number in place of %d, which gives one file per page; with a fixed
  // name the pages would overwrite each other.
  argv.push_back("-sOutputFile=" + outdir + "/p%d.png");
  argv.push_back(file);
  test::Run r = test::run(argv);
  EXPECT_EQ(r.status, 0) << r.out;
  // PostScript errors are looked for in the output as well, so the check does not rest on the exit
  // status alone.
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  int n = 0;
  for (const auto& entry : fs::directory_iterator(outdir)) n += entry.path().extension() == ".png";
  return n;
}

Bytes sized_pdf(const std::vector<std::pair<float, float>>& sizes) {
  std::vector<test::PageSpec> pages;
  for (auto [w, h] : sizes) {
    test::PageSpec p;
    p.width = w;
    p.height = h;
    // The text and the filled rectangle lie within the lower left 100 x 100 points, so they fit on
    // the smallest page used here.
    p.content = "BT /F1 12 Tf 10 10 Td (Page) Tj ET 0.2 0.4 0.8 rg 20 30 40 20 re f";
    pages.push_back(p);
  }
  return test::make_pdf(pages, test::DocExtras{});
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  // A directory iterator has no defined order; sorting lets callers compare the whole list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RasterBasics, Ascii85MatchesTheFilterAlphabet) {
  struct Case {
    Bytes in;
    std::string out;
  } cases[] = {
      {{}, ""},
      {{0, 0, 0, 0}, "z"},
      {{0}, "!!"},
      {{0, 0, 0, 0, 0}, "z!!"},
      {{'M', 'a', 'n', ' '}, "9jqo^"},
      {{'M', 'a', 'n'}, "9jqo"},
      {{0xff, 0xff, 0xff, 0xff}, "s8W-!"},
      {{'s', 'u', 'r', 'e', '.'}, "F*2M7/c"},
  };
  // Four zero bytes shorten to "z", but a partial group of n bytes gives n + 1 characters, so a
  // single zero is "!!". "sure." is one full group and one byte: 5 + 2 = 7 characters. The "~>"
  // end mark is not part of this result; write_page adds it.
  for (const auto& c : cases) EXPECT_EQ(exporter::ps::ascii85(c.in), c.out) << c.out;
}

TEST(RasterBasics, HeadersAndPageLines) {
  using exporter::ps::header;
  // The box is rounded up so that it encloses the page: 595.28 becomes 596 and 841.89 becomes 842.
  EXPECT_EQ(header(exporter::ps::Size{595.28f, 841.89f}, 3, false),
            "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 596 842\n%%LanguageLevel: 2\n%%Pages: 3\n%%EndComments\n");
  EXPECT_EQ(header(exporter::ps::Size{612, 792}, 1, true),
            "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 612 792\n%%HiResBoundingBox: 0 0 612.000 792.000\n"
            "%%LanguageLevel: 2\n%%EndComments\n");
  // Without a size the box is all zeros; the 35 characters compared end after its third number.
  EXPECT_EQ(header(std::nullopt, 0, false).substr(0, 35), "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 0");

  // The 100 data bytes are more than 4 x 6 gray samples need; write_page encodes the bytes it is
  // given, and their number serves the line length check below.
  exporter::ps::PageImage page{Bytes(100, 0x41), 595.28f, 841.89f, 4, 6, true};
  std::string out;
  exporter::ps::write_page(out, 2, page, false);
  // The page size is rounded to the nearest point, unlike the bounding box: 595.28 is 595 here and
  // 596 in the header. The scale keeps the fractions.
  EXPECT_EQ(out.substr(0, out.find("<< /ImageType")),
            "%%Page: 2 2\n<< /PageSize [595 842] >> setpagedevice\ngsave 595.280 841.890 scale\n/DeviceGray setcolorspace\n");
  // The matrix maps the unit square, already scaled to the page, onto 4 x 6 samples. The negative
  // height flips it, because image rows run from the top and PostScript's y axis runs upwards.
  EXPECT_TRUE(contains(out, "/Width 4 /Height 6 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [4 0 0 -6 0 6]"));
  // 100 bytes: 125 characters, one full line of 76 and the rest.
  const std::string tail = out.substr(out.find(">> image\n") + 9);
  EXPECT_EQ(tail.find('\n'), 76u);
  EXPECT_TRUE(tail.ends_with("~>\ngrestore\nshowpage\n"));
  std::string eps;
  exporter::ps::write_page(eps, 1, page, true);
  // An EPS file is placed inside another page, so it must not set the device's page size.
  EXPECT_FALSE(contains(eps, "setpagedevice"));
}

TEST(RasterBasics, TargetWidthAndEncoderChoice) {
  using exporter::raster::target_width;
  // Width is points x dpi / 72, rounded to nearest: 612.4 x 150 / 72 = 1275.8, so 1276. A sliver
  // of a page still gets one pixel.
  EXPECT_EQ(target_width(612.4f, 150), 1276u);
  EXPECT_EQ(target_width(612, 72), 612u);
  EXPECT_EQ(target_width(0.1f, 72), 1u);
  // 14400 x 4000000000 / 72 is 800 thousand million, beyond 32 bits. The result stops one past the
  // cap, so it cannot wrap round to a small width and still counts as too large.
  EXPECT_EQ(target_width(14400, 4000000000u), engine::picture_cap(engine::Picture::Export).width + 1);

  engine::PageImage image(8, 4, 3);
  std::fill(image.samples(), image.samples() + image.stride() * 4, 128);
  using exporter::ExportFormat;
  EXPECT_EQ(exporter::raster::encode(image, ExportFormat::Jp2, 85).error(), exporter::raster::kJp2Unavailable);
  EXPECT_EQ(exporter::raster::encode(image, ExportFormat::Docx, 85).error(), "Docx is not a raster format");
  EXPECT_EQ(exporter::raster::encode(image, ExportFormat::TxtAccessible, 85).error(),
            "TxtAccessible is not a raster format");
  // Quality 0 is quality 1, and anything above 100 is 100.
  EXPECT_EQ(*exporter::raster::encode(image, ExportFormat::Jpeg, 0), *exporter::raster::encode(image, ExportFormat::Jpeg, 1));
  EXPECT_EQ(*exporter::raster::encode(image, ExportFormat::Jpeg, 255),
            *exporter::raster::encode(image, ExportFormat::Jpeg, 100));
  // The two qualities must differ, or the equalities above would also hold for an encoder that
  // ignored quality.
  EXPECT_NE(*exporter::raster::encode(image, ExportFormat::Jpeg, 10),
            *exporter::raster::encode(image, ExportFormat::Jpeg, 100));
}

TEST(RasterExport, WritesOneImagePerPageWithSizeAndDensity) {
  ExportBridge x;
  test::TempDir dir;
  const auto doc = x.open(sized_pdf({{612.4f, 792}, {300, 200}, {200, 300}}));

  // One page: the target itself, and progress for the page then "Done".
  const std::string one = dir.file("one.png");
  // Page indexes count from 0, while progress labels and file numbers count from 1. With no dpi
  // given the export uses 150, as the density read back shows.
  Reply r = x.run(doc, "png", one, R"({"pages":[0]})");
  ASSERT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
  Json j = Json::parse(r.json);
  EXPECT_EQ(j["path"], one);
  EXPECT_TRUE(j["extra_files"].empty());
  EXPECT_EQ(j["bytes_written"], fs::file_size(one));
  EXPECT_EQ(identify(one), "1276 1650 150");
  auto events = x.progress();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, Json::parse(R"({"done":0,"total":1,"label":"Exporting page 1 of 1"})"));
  EXPECT_EQ(events[1].payload, Json::parse(R"({"done":1,"total":1,"label":"Done"})"));

  struct Case {
    std::string format, options, ext;
    std::vector<std::string> sizes;
  } cases[] = {
      {"jpeg", R"({"dpi":72})", "jpg", {"612 791 72", "300 200 72", "200 300 72"}},
      {"tiff", R"({"dpi":144,"grayscale":true})", "tif", {"1225 1584 144", "600 400 144", "400 600 144"}},
      {"png", R"({"dpi":36,"pages":[2,0]})", "png", {"306 396 36", "100 150 36"}},
  };
  // Height follows from the rounded width: at 72 dpi, 612.4 points give 612 pixels, and 612 x 792
  // / 612.4 = 791.5 gives 791, not 792. The png case asks for pages [2,0] but gets them in
  // document order, page 0 first.
  for (const auto& c : cases) {
    const std::string sub = dir.file(c.format + c.ext.substr(0, 1));
    fs::create_directories(sub);
    const std::string target = sub + "/page." + c.ext;
    Reply rr = x.run(doc, c.format, target, c.options);
    ASSERT_EQ(rr.kind, Reply::Kind::Json) << error_of(rr);
    Json res = Json::parse(rr.json);
    // With several pages the target name itself is not used: "path" is the first numbered file and
    // "extra_files" holds the rest.
    std::vector<std::string> paths = {res["path"].get<std::string>()};
    for (const auto& p : res["extra_files"]) paths.push_back(p.get<std::string>());
    ASSERT_EQ(paths.size(), c.sizes.size()) << c.format;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // The number is the position within the export, not the page: page index 2 of the png case
      // is written as page-2.
      EXPECT_EQ(paths[i], sub + "/page-" + std::to_string(i + 1) + "." + c.ext);
      EXPECT_EQ(identify(paths[i]), c.sizes[i]) << paths[i];
      sum += fs::file_size(paths[i]);
    }
    EXPECT_EQ(res["bytes_written"], sum) << c.format;
  }
}

TEST(RasterExport, FailuresLeaveOnlyFilesTheExportDidNotWrite) {
  ExportBridge x;
  test::TempDir dir;
  // The third page is far too large to draw at 150 dpi.
  const auto doc = x.open(sized_pdf({{100, 100}, {100, 100}, {14400, 14400}}));
  const std::string outdir = dir.file("fail");
  fs::create_directories(outdir);
  // 14400 points at 150 dpi are 30000 pixels. Only the start of the message is compared.
  EXPECT_EQ(error_of(x.run(doc, "png", outdir + "/p.png")).rfind("render failed: a page image of 30000 x 30000", 0), 0u);
  EXPECT_TRUE(files_in(outdir).empty());

  // A numbered sibling that is already there is kept, and nothing is written.
  test::write_file(outdir + "/p-2.png", Bytes{'m', 'i', 'n', 'e'});
  EXPECT_EQ(error_of(x.run(doc, "png", outdir + "/p.png", R"({"pages":[0,1]})")),
            "export: " + outdir + "/p-2.png already exists");
  // The name p-1.png was free, so its absence shows that one clash stops the whole export.
  EXPECT_EQ(files_in(outdir), std::vector<std::string>{"p-2.png"});
  EXPECT_EQ(test::read_file(outdir + "/p-2.png"), (Bytes{'m', 'i', 'n', 'e'}));

  // jp2 draws its first page and then refuses, writing nothing.
  const std::size_t before = x.progress().size();
  EXPECT_EQ(error_of(x.run(doc, "jp2", outdir + "/q.jp2", R"({"pages":[0,1]})")), exporter::raster::kJp2Unavailable);
  EXPECT_EQ(x.progress().size(), before + 1);
  // Index 9 is outside the three pages, which leaves an empty selection.
  EXPECT_EQ(error_of(x.run(doc, "png", outdir + "/q.png", R"({"pages":[9]})")), "No pages selected");
  EXPECT_EQ(error_of(x.run(42, "png", outdir + "/q.png")), "unknown doc_id 42");
  EXPECT_EQ(error_of(x.run(42, "ps", outdir + "/q.ps")), "unknown doc_id 42");
  EXPECT_EQ(files_in(outdir), std::vector<std::string>{"p-2.png"});
}

TEST(RasterExport, CancelRemovesThePagesWritten) {
  ExportBridge x;
  test::TempDir dir;
  const auto doc = x.open(test::long_text_pdf(400));
  const std::string outdir = dir.file("cancel");
  fs::create_directories(outdir);
  // send does not wait for the export, so the cancel can arrive while it runs. The document must
  // be long enough to be still exporting by then.
  test::Pending running = x.send(doc, "png", outdir + "/p.png", R"({"dpi":100})");
  // A page is announced before it is done, so a fourth event means the export is past its first
  // pages.
  ASSERT_TRUE(test::spin_until([&] { return x.progress().size() > 3; }));
  EXPECT_EQ(test::json_of(x.bridge.call("cancel_export")), "null");
  // The cancel call itself answers null; the export's own reply carries the error. Waiting for
  // that reply comes before listing the directory, since pages may still be there until the export
  // ends.
  EXPECT_EQ(error_of(running.get()), "cancelled");
  EXPECT_TRUE(files_in(outdir).empty());
  // The cancel freed the export slot: the next export runs.
  const std::string next = dir.file("next.png");
  Reply r = x.run(doc, "png", next, R"({"dpi":50,"pages":[0]})");
  EXPECT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
  EXPECT_TRUE(fs::exists(next));
  // The second export writes elsewhere, so this would show a page the cancelled one wrote late.
  EXPECT_TRUE(files_in(outdir).empty());
}

TEST(PostScriptExport, GhostscriptDrawsEveryPage) {
  ExportBridge x;
  test::TempDir dir;
  const auto doc = x.open(sized_pdf({{595.28f, 841.89f}, {612, 792}, {300, 200}}));

  const std::string ps = dir.file("doc.ps");
  Reply r = x.run(doc, "ps", ps, R"({"dpi":50})");
  ASSERT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
  const std::string text = read_text(ps);
  EXPECT_EQ(Json::parse(r.json)["bytes_written"], text.size());
  EXPECT_TRUE(text.starts_with("%!PS-Adobe-3.0\n%%BoundingBox: 0 0 596 842\n"));
  EXPECT_TRUE(contains(text, "%%Pages: 3\n"));
  EXPECT_TRUE(contains(text, "<< /PageSize [595 842] >> setpagedevice\n"));
  EXPECT_TRUE(contains(text, "<< /PageSize [300 200] >> setpagedevice\n"));
  EXPECT_TRUE(text.ends_with("showpage\n%%Trailer\n%%EOF\n"));
  EXPECT_EQ(gs_pages(ps, dir.file("gs-ps"), false), 3);

  const std::string eps = dir.file("doc.eps");
  // Two pages are asked for, but EPS holds a single page: the first selected, index 1, whose 612 x
  // 792 is checked below.
  ASSERT_EQ(x.run(doc, "eps", eps, R"({"dpi":50,"grayscale":true,"pages":[1,2]})").kind, Reply::Kind::Json);
  const std::string etext = read_text(eps);
  EXPECT_TRUE(contains(etext, "%%HiResBoundingBox: 0 0 612.000 792.000\n"));
  EXPECT_FALSE(contains(etext, "%%Pages"));
  EXPECT_FALSE(contains(etext, "setpagedevice"));
  EXPECT_EQ(count_of(etext, "%%Page: "), 1u);
  EXPECT_TRUE(contains(etext, "/DeviceGray setcolorspace\n"));
  EXPECT_TRUE(contains(etext, "/Decode [0 1] "));
  // The crop option makes Ghostscript take the page size from the bounding box, as the file sets
  // none.
  EXPECT_EQ(gs_pages(eps, dir.file("gs-eps"), true), 1);
}

}  // namespace
