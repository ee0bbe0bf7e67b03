// Page sizes at open, read from a file on disk as MuPDF asks for it: a page
// tree with intermediate nodes whose boxes and rotations are inherited, its
// pages spread over the file so that lookups jump back and forth, compared
// with what pdfinfo reads from the same file.
#include "engine/engine.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"
#include "support/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace qv;
using engine::EngineHandle;
using ::testing::AnyOf;
using ::testing::StartsWith;

namespace {

// A page's content: a run of comments, on every other page longer than the
// reader holds at once, and then a filled square, so a content stream read
// wrongly draws differently.
std::string content(int page) {
  std::string body;
  const std::size_t length = page % 2 ? 3000 : 20000;
  for (int line = 0; body.size() < length; ++line)
    body += "% page " + std::to_string(page) + " filler line " + std::to_string(line) + "\n";
  body += "0 0 1 rg " + std::to_string(20 + 10 * page) + " 40 60 60 re f\n";
  return body;
}

// Twelve pages under a tree three levels deep. Nodes set /MediaBox,
// /CropBox and /Rotate for what they hold and pages override some of them;
// one crop box reaches past its media box. The pages come in the file in
// the opposite order to the tree, each after its content (3 or 20 kB).
Bytes spread_tree() {
  // Objects 1 catalog, 2 root, 3-6 intermediate nodes, then per page its
  // content and its dictionary.
  const std::vector<std::string> nodes = {
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 12 /MediaBox [0 0 612 792] >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R %A] /Count 5 /Rotate 90 /CropBox [50 60 350 460] >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R %B] /Count 7 /MediaBox [0 0 400 300] >>",
      "<< /Type /Pages /Parent 3 0 R /Kids [%C] /Count 3 /Rotate 180 >>",
      "<< /Type /Pages /Parent 4 0 R /Kids [%D] /Count 4 /Rotate 270 /MediaBox [0 0 500 250] >>",
  };
  // Page i: its parent node and its own entries.
  const std::vector<std::pair<int, std::string>> pages = {
      {5, ""},                                  // A/C: inherits all, 180
      {5, "/Rotate 0"},                         // own rotation
      {5, "/MediaBox [0 0 300 500]"},           // crop box past its media box
      {3, ""},                                  // A: 90 with A's crop box
      {3, "/CropBox [0 0 100 700] /Rotate -90"},
      {6, ""},                                  // B/D: 270 on D's media box
      {6, "/MediaBox [0 0 300 600]"},
      {6, "/Rotate 90"},
      {6, "/CropBox [10 10 110 60]"},
      {4, ""},                                  // B: B's media box, no rotation
      {4, "/Rotate 180 /CropBox [0 0 399 299]"},
      {4, "/MediaBox [0 0 842 595] /Rotate 270"},
  };
  const int n = int(pages.size());
  // Page i (0-based, tree order) is object page_obj(i); its content the one before.
  auto page_obj = [&](int i) { return 7 + 2 * (n - 1 - i) + 1; };
  std::vector<std::string> objs(6 + 2 * n);
  objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::map<int, std::string> kids;
  for (int i = 0; i < n; ++i) kids[pages[i].first] += std::to_string(page_obj(i)) + " 0 R ";
  const std::map<int, std::string> placeholder = {{3, "%A"}, {4, "%B"}, {5, "%C"}, {6, "%D"}};
  for (int k = 0; k < 5; ++k) {
    std::string node = nodes[k];
    int num = k + 2;
    if (auto p = placeholder.find(num); p != placeholder.end())
      node.replace(node.find(p->second), p->second.size(), kids[num]);
    objs[k + 1] = node;
  }
  for (int i = 0; i < n; ++i) {
    int num = page_obj(i);
    objs[num - 2] = test::stream_object("", content(i));
    objs[num - 1] = "<< /Type /Page /Parent " + std::to_string(pages[i].first) + " 0 R /Contents " +
                    std::to_string(num - 1) + " 0 R " + pages[i].second + " >>";
  }
  return test::raw_pdf(objs, "/Root 1 0 R");
}

// The displayed sizes pdfinfo reads: its crop-box size, turned by its rotation.
std::vector<engine::PageSize> pdfinfo_sizes(const std::string& path, int pages) {
  auto r = test::run({"pdfinfo", "-f", "1", "-l", std::to_string(pages), path});
  EXPECT_EQ(r.status, 0) << r.out;
  static const std::regex size(R"(Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+) pts.*)");
  static const std::regex rot(R"(Page\s+(\d+) rot:\s+(\d+).*)");
  std::vector<engine::PageSize> out;
  std::istringstream lines(r.out);
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, m, size)) out.push_back({std::stof(m[2]), std::stof(m[3])});
    if (std::regex_match(line, m, rot) && std::stoi(m[2]) % 180 == 90 && !out.empty())
      std::swap(out.back().width_pts, out.back().height_pts);
  }
  return out;
}

struct Layout {
  const char* name;
  std::vector<std::string> qpdf;  // how qpdf rewrites the file; none: as written
};

TEST(OpenSizes, PagesOfASpreadOutTreeMeasureAsPdfinfoReadsThem) {
  const Bytes written = spread_tree();
  const std::vector<Layout> layouts = {
      {"as written", {}},
      {"in object streams", {"--object-streams=generate"}},
      {"linearized", {"--linearize"}},
  };
  EngineHandle engine = EngineHandle::start();
  test::TempDir dir;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    std::string path = dir.file("written.pdf");
    test::write_file(path, written);
    if (!layout.qpdf.empty()) {
      std::string out = dir.file(std::string(layout.name) + ".pdf");
      std::vector<std::string> argv = {"qpdf"};
      argv.insert(argv.end(), layout.qpdf.begin(), layout.qpdf.end());
      argv.insert(argv.end(), {path, out});
      auto r = test::run(argv);
      ASSERT_EQ(r.status, 0) << r.out;
      path = out;
    }
    auto by_path = engine.open(path, std::nullopt);
    ASSERT_TRUE(by_path.ok()) << by_path.error();
    auto by_bytes = engine.open_document_bytes(test::read_file(path), std::nullopt);
    ASSERT_TRUE(by_bytes.ok()) << by_bytes.error();

    const auto expected = pdfinfo_sizes(path, 12);
    ASSERT_EQ(expected.size(), 12u);
    EXPECT_EQ(by_path->page_count, 12);
    ASSERT_EQ(by_path->page_sizes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(by_path->page_sizes[i].width_pts, expected[i].width_pts, 0.01) << "page " << i;
      EXPECT_NEAR(by_path->page_sizes[i].height_pts, expected[i].height_pts, 0.01) << "page " << i;
    }
    EXPECT_EQ(by_path->page_sizes, by_bytes->page_sizes);

    // What is drawn from the file is what is drawn from the same bytes in memory.
    for (std::uint16_t i = 0; i < 12; ++i) {
      auto a = engine.render_page(by_path->doc_id, i, 80);
      auto b = engine.render_page(by_bytes->doc_id, i, 80);
      ASSERT_TRUE(a.ok()) << a.error();
      ASSERT_TRUE(b.ok()) << b.error();
      test::Decoded da = test::decode_image(*a), db = test::decode_image(*b);
      EXPECT_EQ(da.width, db.width) << "page " << i;
      EXPECT_EQ(da.height, db.height) << "page " << i;
      EXPECT_TRUE(da.samples == db.samples) << "page " << i;
    }
    EXPECT_TRUE(engine.close(by_path->doc_id).ok());
    EXPECT_TRUE(engine.close(by_bytes->doc_id).ok());
  }
}

TEST(OpenSizes, AFileCutShortWhileOpenAnswersErrorsNotCrashes) {
  EngineHandle engine = EngineHandle::start();
  test::TempDir dir;
  const std::string path = dir.file("cut.pdf");
  test::write_file(path, spread_tree());
  auto info = engine.open(path, std::nullopt);
  ASSERT_TRUE(info.ok()) << info.error();
  std::filesystem::resize_file(path, 30000);
  for (std::uint16_t i = 0; i < info->page_count; ++i) {
    auto png = engine.render_page(info->doc_id, i, 80);
    if (!png.ok()) {
      EXPECT_THAT(png.error(), AnyOf(StartsWith("render failed: "), StartsWith("no page ")));
    }
  }
  // The engine goes on serving.
  auto again = engine.open_document_bytes(spread_tree(), std::nullopt);
  EXPECT_TRUE(again.ok());
}

}  // namespace
