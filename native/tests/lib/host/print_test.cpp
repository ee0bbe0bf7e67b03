// The print window's page address and the checks before anything is shown.
#include "lib/host/print.h"
#include "lib/host/print_job.h"
#include "engine/raster_size.h"
#include "support/bridge_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv::lib;

TEST(PrintPage, AddressCarriesDocumentPagesSizesAndAnEncodedRange) {
  const std::vector<PageSize> sizes = {{612, 792}, {595.276, 841.89}, {0.1 + 0.2, 1e21}};
  EXPECT_EQ(print_page_path(7, 3, sizes, ""),
            "print.html?doc=7&pages=3&sizes=612x792,595.276x841.89,"
            "0.30000000000000004x1000000000000000000000");
  struct Case {
    std::string range, query;
  } cases[] = {
      {"2-3", "&range=2-3"},
      {"1, 3", "&range=1%2C%203"},
      {"1&pages=9#x", "&range=1%26pages%3D9%23x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(print_page_path(1, 1, {{612, 792}}, c.range), "print.html?doc=1&pages=1&sizes=612x792" + c.query)
        << c.range;
}

TEST(PrintPage, RefusesSizesThatDoNotDescribeEveryPage) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::uint16_t count;
    std::vector<PageSize> sizes;
    bool ok;
  } cases[] = {
      {2, {{612, 792}, {1e-9, 1e9}}, true},
      {3, {{612, 792}, {612, 792}}, false},
      {1, {{0, 792}}, false},
      {1, {{612, -1}}, false},
      {1, {{inf, 792}}, false},
      {1, {{612, nan}}, false},
      {0, {}, true},
  };
  for (const auto& c : cases) {
    const auto checked = check_page_sizes(c.count, c.sizes);
    EXPECT_EQ(checked.ok(), c.ok) << c.count << " pages, " << c.sizes.size() << " sizes";
    if (!c.ok) {
      EXPECT_EQ(checked.error(), "invalid print page dimensions");
    }
  }
}

TEST(PrintCommands, RefuseBadSizesBeforeAnyWindowIsTouched) {
  qv::test::Bridge bridge;
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"open_print_window", R"({"docId":1,"pageCount":3,"pageSizes":[[612,792],[612,792]],"range":null})",
       "invalid print page dimensions"},
      {"open_print_window", R"({"docId":1,"pageCount":1,"pageSizes":[[0,792]],"range":"1"})",
       "invalid print page dimensions"},
      {"print_current_window", R"({"paperWidth":612,"paperHeight":0})", "invalid print paper dimensions"},
      {"print_current_window", R"({"paperWidth":-1,"paperHeight":792})", "invalid print paper dimensions"},
      {"print_current_window",
       R"({"paperWidth":612,"paperHeight":792,"docId":1,"pageIndices":[0,1],"pageSizes":[[612,792]]})",
       "invalid print page dimensions"},
      {"print_current_window", R"({"paperWidth":612,"paperHeight":792,"docId":1,"pageIndices":[],"pageSizes":[]})",
       "invalid print page dimensions"},
      // No document is open: refused before any dialog, as a preparation failure.
      {"print_current_window",
       R"({"paperWidth":612,"paperHeight":792,"docId":99,"pageIndices":[0],"pageSizes":[[612,792]]})",
       "print preparation failed: unknown doc_id 99"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::test::error_of(bridge.call(c.command, c.args)), c.error) << c.args;
}

// Sheets are drawn at 150 dpi of the paper they print on: a page larger
// than its paper is drawn at the size it prints, and no sheet's picture
// passes the print cap whatever the page's box or the paper.
TEST(PrintPage, SheetImagesAre150DpiOfTheirPaperWithinThePrintCap) {
  struct Case {
    double width, height, paper_w, paper_h;
    std::uint32_t px;
  } cases[] = {
      {612, 792, 612, 792, 1275},
      {400, 500, 612, 792, 833},
      {595.276, 841.89, 595.276, 841.89, 1240},
      // A landscape page on portrait paper prints 612 points wide.
      {792, 612, 612, 792, 1275},
      // A 200-inch page prints on Letter at Letter's 150 dpi.
      {14400, 14400, 612, 792, 1275},
      // As MuPDF reads a MediaBox of [0 0 18446744073709551615 2147483647].
      {1, 2147483647, 612, 792, 1},
      // On paper as large as the page, the print cap: 16 megapixels.
      {14400, 14400, 14400, 14400, 4000},
      {1e9, 10, 1e9, 10, 32768},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print_width_px(c.width, c.height, c.paper_w, c.paper_h), c.px) << c.width << " x " << c.height;
    const auto size = qv::engine::print_picture_size(c.width, c.height, c.paper_w, c.paper_h);
    EXPECT_LE(std::uint64_t(size.width) * std::uint64_t(size.height), 16'000'000u);
  }
}
