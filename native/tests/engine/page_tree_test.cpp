// Page trees that are hostile or broken: the page count is what the file
// really holds, the same on every open, and every page found renders.
#include "engine/engine.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"
#include "support/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace qv;
using engine::EngineHandle;
using ::testing::HasSubstr;

namespace {

std::string page_object(const std::string& parent, const std::string& extra = "") {
  return "<< /Type /Page /Parent " + parent + " /MediaBox [0 0 200 300] " + extra + " >>";
}

std::string kids(int first, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::to_string(first + i) + " 0 R ";
  return out;
}

// A chain of `depth` /Pages nodes (objects 2 ..) above one page.
Bytes deep_tree(int depth) {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>"};
  for (int i = 0; i < depth; ++i) {
    int num = 2 + i;
    objs.push_back("<< /Type /Pages /Kids [" + std::to_string(num + 1) + " 0 R] /Count 1" +
                   (i ? " /Parent " + std::to_string(num - 1) + " 0 R" : "") + " >>");
  }
  objs.push_back(page_object(std::to_string(depth + 1) + " 0 R"));
  return test::raw_pdf(objs, "/Root 1 0 R");
}

// The same file with its startxref pointing a few bytes off, which MuPDF
// repairs on opening.
Bytes off_startxref(const Bytes& full) {
  std::string s(full.begin(), full.end());
  const std::size_t at = s.rfind("startxref\n") + 10;
  const std::size_t end = s.find('\n', at);
  s.replace(at, end - at, std::to_string(std::stoul(s.substr(at, end - at)) + 5));
  return Bytes(s.begin(), s.end());
}

// The same file with a cross-reference table that lists only its first
// `listed` objects.
Bytes short_table(const Bytes& full, int listed) {
  std::string s(full.begin(), full.end());
  std::string out = s.substr(0, s.find("xref\n"));
  std::size_t at = out.size();
  out += "xref\n0 " + std::to_string(listed + 1) + "\n0000000000 65535 f \n";
  for (int i = 1; i <= listed; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", s.find("\n" + std::to_string(i) + " 0 obj") + 1);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(listed + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(at) + "\n%%EOF\n";
  return Bytes(out.begin(), out.end());
}

struct TreeCase {
  const char* name;
  Bytes pdf;
  std::size_t pages;
};

// Two pages whose kids other readers find where MuPDF's page lookup does
// not: an array among the kids, directly or through a reference, a node
// listed under two parents, pages typed otherwise, a page whose /Parent
// names itself or another object.
std::vector<TreeCase> odd_kid_cases() {
  const std::string cat = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string two = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
  auto pdf = [](const std::vector<std::string>& objs) { return test::raw_pdf(objs, "/Root 1 0 R"); };
  auto typed = [&](const std::string& type) {
    return pdf({cat, two, page_object("2 0 R"), "<< /Type " + type + " /Parent 2 0 R /MediaBox [0 0 200 300] >>"});
  };
  return {
      {"array among the kids", pdf({cat, "<< /Type /Pages /Kids [3 0 R [4 0 R]] /Count 2 >>", page_object("2 0 R"), page_object("2 0 R")}), 2},
      {"kid naming an array of kids",
       pdf({cat, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>", page_object("2 0 R"), page_object("2 0 R"), "[4 0 R]"}), 2},
      {"array of kids that holds itself",
       pdf({cat, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>", page_object("2 0 R"), page_object("2 0 R"), "[5 0 R 4 0 R 5 0 R]"}),
       2},
      {"node listed under two parents",
       pdf({cat, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
            "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 /MediaBox [0 0 200 300] >>",
            "<< /Type /Page /Parent 3 0 R >>"}),
       2},
      {"page typed /page", typed("/page"), 2},
      {"page typed (Page)", typed("(Page)"), 2},
      {"page typed /Template", typed("/Template"), 2},
      {"page whose /Parent is itself", pdf({cat, two, page_object("2 0 R"), page_object("4 0 R")}), 2},
      // The box comes from the node the page is listed under.
      {"page whose /Parent is another object",
       pdf({cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 300] >>",
            "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 1 0 R >>"}),
       2},
  };
}

std::vector<TreeCase> tree_cases() {
  const std::string cat = "<< /Type /Catalog /Pages 2 0 R >>";
  auto flat = [&](const std::string& count, int n) {
    std::vector<std::string> objs = {cat, "<< /Type /Pages /Kids [" + kids(3, n) + "] /Count " + count + " >>"};
    for (int i = 0; i < n; ++i) objs.push_back(page_object("2 0 R"));
    return test::raw_pdf(objs, "/Root 1 0 R");
  };
  // Four pages whose tree has a /Kids that is no array: found in object order.
  std::vector<std::string> broken = {cat, "<< /Type /Pages /Kids 40 0 R /Count 4 >>"};
  for (int i = 0; i < 4; ++i) broken.push_back(page_object("2 0 R"));
  // Pages that inherit their box from a node of a tree whose counts are wrong.
  std::vector<std::string> inherit = {cat, "<< /Type /Pages /Kids [3 0 R] /Count 7 >>",
                                      "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 1 "
                                      "/MediaBox [0 0 200 300] >>",
                                      "<< /Type /Page /Parent 3 0 R >>", "<< /Type /Page /Parent 3 0 R >>"};
  std::vector<std::string> cycle = {cat, "<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Count 2 >>",
                                    page_object("2 0 R"), page_object("2 0 R")};
  std::vector<std::string> untyped = {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                      "<< /Parent 2 0 R /MediaBox [0 0 200 300] >>", page_object("2 0 R")};
  std::vector<std::string> at_page = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Page /MediaBox [0 0 200 300] >>"};
  std::vector<std::string> odd_kid = {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                      page_object("2 0 R"), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                      page_object("2 0 R")};
  // Readers show a page listed twice twice, and take a kidless /Pages node
  // with content for a page.
  std::vector<std::string> twice = {cat, "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>", page_object("2 0 R")};
  std::vector<std::string> misnamed = {cat, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page_object("2 0 R"),
                                       "<< /Type /Pages /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 5 0 R >>",
                                       test::stream_object("", "0 0 m 10 10 l S")};
  return {
      {"regular flat tree", flat("3", 3), 3},
      {"page listed twice", test::raw_pdf(twice, "/Root 1 0 R"), 2},
      // MuPDF refuses to repair twice ("Repair failed already").
      {"kid naming no object in a file repaired on opening",
       off_startxref(test::raw_pdf({cat, "<< /Type /Pages /Kids [3 0 R 4 0 R 99 0 R] /Count 3 >>", page_object("2 0 R"),
                                    page_object("2 0 R")},
                                   "/Root 1 0 R")),
       2},
      {"page named /Pages", test::raw_pdf(misnamed, "/Root 1 0 R"), 2},
      {"count at the 64-bit maximum", flat("9223372036854775807", 1), 1},
      {"count beyond 32 bits", flat("9999999999", 1), 1},
      {"negative count", flat("-2147483648", 2), 2},
      {"count that is no number", flat("(two)", 2), 2},
      {"kids that are no array", test::raw_pdf(broken, "/Root 1 0 R"), 4},
      {"inherited box under wrong counts", test::raw_pdf(inherit, "/Root 1 0 R"), 2},
      {"tree that holds itself", test::raw_pdf(cycle, "/Root 1 0 R"), 2},
      {"page without /Type", test::raw_pdf(untyped, "/Root 1 0 R"), 2},
      {"catalog /Pages naming a page", test::raw_pdf(at_page, "/Root 1 0 R"), 1},
      {"kid that is no page", test::raw_pdf(odd_kid, "/Root 1 0 R"), 2},
      {"tree 20 levels deep", deep_tree(20), 1},
      {"tree 100 levels deep", deep_tree(100), 1},
      {"table missing the pages (object out of range)", short_table(flat("3", 3), 2), 3},
  };
}

std::vector<TreeCase> all_tree_cases() {
  std::vector<TreeCase> out = tree_cases();
  for (TreeCase& c : odd_kid_cases()) out.push_back(std::move(c));
  return out;
}

TEST(PageTrees, OpenWithThePagesTheFileHoldsEveryTime) {
  EngineHandle engine = EngineHandle::start();
  for (const TreeCase& c : all_tree_cases()) {
    SCOPED_TRACE(c.name);
    for (int run = 0; run < 3; ++run) {
      auto info = engine.open_document_bytes(c.pdf, std::nullopt);
      ASSERT_TRUE(info.ok()) << info.error();
      EXPECT_EQ(info->page_count, c.pages);
      ASSERT_EQ(info->page_sizes.size(), c.pages);
      for (const auto& size : info->page_sizes) EXPECT_EQ(size, (engine::PageSize{200, 300}));
      for (std::uint16_t p = 0; p < c.pages; ++p) {
        auto png = engine.render_page(info->doc_id, p, 100);
        ASSERT_TRUE(png.ok()) << "page " << p << ": " << png.error();
        EXPECT_EQ(test::decode_image(*png).height, 150);
      }
      auto past = engine.render_page(info->doc_id, std::uint16_t(c.pages), 100);
      ASSERT_FALSE(past.ok());
      EXPECT_THAT(past.error(), HasSubstr("(the document has " + std::to_string(c.pages)));
      ASSERT_TRUE(engine.close(info->doc_id).ok());
    }
  }
}

// One node holding every page, as qpdf writes files: kept as it is up to a
// width, rebuilt past it; either way each page keeps its place.
TEST(PageTrees, OneWideNodeKeepsEveryPageInItsPlace) {
  EngineHandle engine = EngineHandle::start();
  for (int n : {1500, 5000}) {
    SCOPED_TRACE(n);
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [" + kids(3, n) + "] /Count " + std::to_string(n) + " >>"};
    auto height = [](int i) { return 100 + i % 97; };
    for (int i = 0; i < n; ++i)
      objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 " + std::to_string(height(i)) + "] >>");
    auto info = engine.open_document_bytes(test::raw_pdf(objs, "/Root 1 0 R"), std::nullopt);
    ASSERT_TRUE(info.ok()) << info.error();
    ASSERT_EQ(info->page_count, n);
    ASSERT_EQ(info->page_sizes.size(), std::size_t(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(info->page_sizes[std::size_t(i)], (engine::PageSize{200, float(height(i))}));
    for (int i : {0, n / 2, n - 1}) {
      auto png = engine.render_page(info->doc_id, std::uint16_t(i), 200);
      ASSERT_TRUE(png.ok()) << "page " << i << ": " << png.error();
      EXPECT_EQ(test::decode_image(*png).height, height(i)) << "page " << i;
    }
  }
}

// poppler draws as many pages of these.
TEST(PageTrees, OddKidsCountAsPopplerCountsThem) {
  test::TempDir dir;
  for (const TreeCase& c : odd_kid_cases()) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.file("in.pdf");
    test::write_file(in, c.pdf);
    const std::string out = dir.file("drawn");
    test::run({"pdftoppm", "-r", "9", "-png", in, out});
    std::size_t drawn = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().rfind("drawn", 0) == 0) {
        ++drawn;
        std::filesystem::remove(entry.path());
      }
    EXPECT_EQ(drawn, c.pages);
  }
}

TEST(PageTrees, FilesWithNoPageAnywhereAreRefused) {
  EngineHandle engine = EngineHandle::start();
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty kids", test::raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"},
                                   "/Root 1 0 R")},
      {"kids of a font only",
       test::raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                     "/Root 1 0 R")},
  };
  for (const auto& [name, pdf] : cases) {
    SCOPED_TRACE(name);
    auto info = engine.open_document_bytes(pdf, std::nullopt);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), "could not open PDF: not a valid PDF (no pages found)");
  }
}

TEST(PageTrees, MoreThan65535PagesAreRefusedWithTheRealCount) {
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [" + kids(3, 65536) + "] /Count 1 >>"};
  for (int i = 0; i < 65536; ++i) objs.push_back("<< /Type /Page /Parent 2 0 R >>");
  EngineHandle engine = EngineHandle::start();
  auto info = engine.open_document_bytes(test::raw_pdf(objs, "/Root 1 0 R"), std::nullopt);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "could not open PDF: the document has 65536 pages, more than 65535");

  // Forty nodes each listing the next twice: 2^40 listings of one page,
  // counted only up to the limit.
  std::vector<std::string> doubling = {"<< /Type /Catalog /Pages 2 0 R >>"};
  for (int i = 0; i < 40; ++i)
    doubling.push_back("<< /Type /Pages /Kids [" + std::to_string(3 + i) + " 0 R " + std::to_string(3 + i) +
                       " 0 R] /Count 2 >>");
  doubling.push_back("<< /Type /Page /MediaBox [0 0 200 300] >>");
  auto listed = engine.open_document_bytes(test::raw_pdf(doubling, "/Root 1 0 R"), std::nullopt);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "could not open PDF: the document has 65536 pages, more than 65535");
}

}  // namespace

// One damaged byte in an entry of the page's own dictionary (here in its
// resources' /ProcSet key) costs that entry, not the page: it is counted,
// drawn and keeps its font, as poppler keeps it. A string
// opened there and never closed runs to the end of the file: the page is
// still kept (its entries after the damage are lost).
TEST(PageTrees, APageWithOneMalformedTokenIsKept) {
  struct Case {
    std::string entry;
    bool poppler_reads;
  };
  const std::vector<Case> damaged = {
      {")ProcSet [/PDF /Text]", true},  {"[ProcSet [/PDF /Text]", true}, {"{ProcSet [/PDF /Text]", true},
      {"]ProcSet [/PDF /Text]", true},  {"/Pro Set [/PDF /Text]", true}, {"/P/ocSet [/PDF /Text]", true},
      {"#ProcSet [/PDF /Text]", true},  {"(ProcSet [/PDF /Text]", false},
  };
  EngineHandle engine = EngineHandle::start();
  test::TempDir dir;
  for (const auto& [entry, poppler_reads] : damaged) {
    SCOPED_TRACE(entry);
    const Bytes pdf = test::raw_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << " + entry +
             " /Font << /F1 5 0 R >> >> >>",
         test::stream_object("", "BT /F1 48 Tf 72 700 Td (Hello) Tj ET"),
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        "/Root 1 0 R");
    // An independent reader finds the page and its text.
    test::write_file(dir.file("damaged.pdf"), pdf);
    if (poppler_reads) ASSERT_THAT(test::run({"pdftotext", dir.file("damaged.pdf"), "-"}).out, HasSubstr("Hello"));
    auto info = engine.open_document_bytes(pdf, std::nullopt);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->page_count, 1);
    auto png = engine.render_page(info->doc_id, 0, 612);
    ASSERT_TRUE(png.ok()) << png.error();
    // The "H", 48 points tall at (72, 700): dark pixels in its left stem.
    const test::Decoded image = test::decode_image(*png);
    int dark = 0;
    for (int y = 60; y < 92; ++y)
      for (int x = 72; x < 84; ++x)
        dark += image.samples[(std::size_t(y) * image.width + std::size_t(x)) * image.components] < 128;
    EXPECT_GT(dark, 60);
    (void)engine.close(info->doc_id);
  }
}
