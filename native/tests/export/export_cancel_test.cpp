// Cancel after the page loop of the optimised and the raster export: the
// phases that follow it (image re-encoding, structure compression, queued
// encoder jobs) honour it too, and nothing is answered or left on disk.
#include "engine/engine_thread.h"
#include "export/export_fixtures.h"
#include "export/optimize.h"
#include "export/raster.h"

#include "support/pdf_builder.h"
#include "support/scan_pdf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

using namespace qv;
using namespace qv::exporter;

namespace {

namespace fs = std::filesystem;

// A job that records its progress labels and sets its own cancel flag once
// it reports `at`.
struct CancelAt {
  engine::JobControl job;
  std::vector<std::string> labels;
  std::mutex mutex;

  explicit CancelAt(std::string at) {
    job.progress = [this, at = std::move(at)](std::uint32_t, std::uint32_t, const std::string& label) {
      std::lock_guard lock(mutex);
      labels.push_back(label);
      if (label == at) job.cancel->store(true);
    };
  }
};

TEST(OptimizeCancel, EveryPhaseAfterThePagesHonoursCancel) {
  const Bytes scan = test::scan_pdf({test::ScanPage{}, test::ScanPage{.seed = 2}, test::ScanPage{.seed = 3}});
  mu::Context ctx = mu::Context::clone_for_thread();
  {
    // Not cancelled: the pages, then each image, then the structure.
    CancelAt run("");
    auto out = optimize::optimize(ctx.get(), scan, OptimizeOptions{}, run.job);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(run.labels, (std::vector<std::string>{"Optimizing page 1 of 3", "Optimizing page 2 of 3",
                                                    "Optimizing page 3 of 3", "Compressing image 1 of 3",
                                                    "Compressing image 2 of 3", "Compressing image 3 of 3",
                                                    "Compressing structure"}));
  }
  for (const char* at : {"Optimizing page 3 of 3", "Compressing image 1 of 3", "Compressing image 3 of 3",
                         "Compressing structure"}) {
    SCOPED_TRACE(at);
    CancelAt run(at);
    auto out = optimize::optimize(ctx.get(), scan, OptimizeOptions{}, run.job);
    EXPECT_EQ(out.ok() ? "(optimised)" : out.error(), "cancelled");
    EXPECT_EQ(run.labels.back(), at) << "nothing is reported after the cancel";
  }
}

TEST(RasterCancel, ACancelAfterTheLastPageStopsTheQueuedEncoders) {
  engine::EngineHandle handle = engine::EngineHandle::start();
  auto info = handle.open_document_bytes(test::long_text_pdf(6), std::nullopt);
  ASSERT_TRUE(info.ok()) << info.error();
  test::TempDir dir;
  for (ExportFormat format : {ExportFormat::Png, ExportFormat::Tiff}) {
    SCOPED_TRACE(format_name(format));
    ExportRequest req;
    req.doc_id = info->doc_id;
    req.format = format;
    req.options.dpi = 300;
    req.out_path = dir.file(std::string("page.") + format_name(format));
    CancelAt run("Exporting page 6 of 6");
    auto out = handle.run_job<ExportResult>(engine::Queue::Interactive, run.job,
                                            [&](engine::EngineThread& e, const engine::JobControl& j) {
                                              return raster::export_images(e, req, j);
                                            });
    EXPECT_EQ(out.ok() ? "(exported)" : out.error(), "cancelled");
    EXPECT_EQ(run.labels.back(), "Exporting page 6 of 6") << "no Done after the cancel";
    EXPECT_TRUE(fs::is_empty(dir.path())) << "no page file is left";
  }
}

}  // namespace
