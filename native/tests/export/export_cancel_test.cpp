// Cancel in every phase of the optimised, raster and archival exports: the
// phases after the page loop (image re-encoding, structure compression,
// queued encoder jobs, the archival steps and the write) honour it too;
// nothing more is reported, "cancelled" is answered and no file is left.
#include "engine/engine_thread.h"
#include "export/export_fixtures.h"
#include "export/optimize.h"
#include "export/run.h"

#include "support/pdf_builder.h"
#include "support/scan_pdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

using namespace qv;
using namespace qv::exporter;

namespace {

namespace fs = std::filesystem;

// A job that records its progress and sets its own cancel flag once it
// reports a label that starts with `at`.
struct CancelAt {
  engine::JobControl job;
  std::vector<std::string> labels;
  std::vector<std::uint32_t> done;
  std::mutex mutex;

  explicit CancelAt(std::string at) {
    job.progress = [this, at = std::move(at)](std::uint32_t d, std::uint32_t, const std::string& label) {
      std::lock_guard lock(mutex);
      labels.push_back(label);
      done.push_back(d);
      if (!at.empty() && label.starts_with(at)) job.cancel->store(true);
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

// The steps of one image (reading its samples a band at a time, resizing,
// encoding) and the writer stop on the flag themselves, so that a cancel
// during a large image or a long write is not held until it ends.
TEST(OptimizeCancel, ResizingEncodingAndWritingStopOnTheFlag) {
  const int w = 600, h = 400;
  Bytes rgb(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i * 7);
  std::atomic<bool> stop = false;
  EXPECT_EQ(optimize::resize(rgb, w, h, 3, 300, 200, &stop).size(), 300u * 200u * 3u);
  EXPECT_FALSE(optimize::encode_jpeg(rgb, w, h, 3, 75, &stop).empty());
  stop = true;
  EXPECT_TRUE(optimize::resize(rgb, w, h, 3, 300, 200, &stop).empty());
  EXPECT_TRUE(optimize::encode_jpeg(rgb, w, h, 3, 75, &stop).empty());

  mu::Context ctx = mu::Context::clone_for_thread();
  const Bytes pdf = test::long_text_pdf(3);
  mu::Document doc = mu::open_pdf_memory(ctx.get(), pdf.data(), pdf.size());
  std::atomic<bool> go = false;
  const Bytes plain = mu::write_pdf(ctx.get(), doc.get(), pdf_default_write_options, 1);
  EXPECT_EQ(mu::write_pdf(ctx.get(), doc.get(), pdf_default_write_options, 1, &go), plain)
      << "a flag never set changes nothing";
  try {
    mu::write_pdf(ctx.get(), doc.get(), pdf_default_write_options, 1, &stop);
    ADD_FAILURE() << "a stopped write answered bytes";
  } catch (const mu::Error& e) {
    EXPECT_EQ(e.code(), FZ_ERROR_ABORT) << e.what();
  }
}

// Exports through the engine into a folder of their own, cancelled at a
// progress label: "cancelled", nothing reported after it, no file left.
struct Exporter {
  engine::EngineHandle handle = engine::EngineHandle::start();
  test::TempDir dir;

  ExportRequest request(const Bytes& pdf, ExportFormat format) {
    auto info = handle.open_document_bytes(pdf, std::nullopt);
    EXPECT_TRUE(info.ok()) << info.error();
    ExportRequest req;
    req.doc_id = info.ok() ? info->doc_id : 0;
    req.format = format;
    req.session_bytes = pdf;
    return req;
  }

  Result<ExportResult> run(ExportRequest req, CancelAt& run) {
    const std::string out = dir.file("out");
    fs::remove_all(out);
    fs::create_directories(out);
    req.out_path = out + "/page." + format_name(req.format);
    return handle.run_job<ExportResult>(engine::Queue::Interactive, run.job,
                                        [&](engine::EngineThread& e, const engine::JobControl& j) {
                                          return exporter::run(e, req, j);
                                        });
  }

  void expect_cancelled_at(const ExportRequest& req, const std::string& at) {
    SCOPED_TRACE(at);
    CancelAt cut(at);
    auto out = run(req, cut);
    EXPECT_EQ(out.ok() ? "(exported)" : out.error(), "cancelled");
    ASSERT_FALSE(cut.labels.empty());
    EXPECT_TRUE(cut.labels.back().starts_with(at)) << cut.labels.back() << ": reported after the cancel";
    EXPECT_TRUE(fs::is_empty(dir.file("out"))) << "no file is left";
  }
};

TEST(RasterCancel, ACancelAfterTheLastPageStartsStopsThePagesStillDrawing) {
  Exporter x;
  for (ExportFormat format : {ExportFormat::Png, ExportFormat::Tiff}) {
    SCOPED_TRACE(format_name(format));
    ExportRequest req = x.request(test::long_text_pdf(6), format);
    req.options.dpi = 300;
    {
      // Not cancelled: the pages are taken in order by the page workers,
      // which the progress follows without going back.
      CancelAt whole("");
      auto out = x.run(req, whole);
      ASSERT_TRUE(out.ok()) << out.error();
      EXPECT_EQ(out->extra_files.size(), 5u);
      EXPECT_EQ(whole.labels,
                (std::vector<std::string>{"Exporting page 1 of 6", "Exporting page 2 of 6", "Exporting page 3 of 6",
                                          "Exporting page 4 of 6", "Exporting page 5 of 6", "Exporting page 6 of 6",
                                          "Done"}));
      EXPECT_TRUE(std::is_sorted(whole.done.begin(), whole.done.end()));
    }
    // The last page taken, the others still drawing or written: all stop,
    // and what was written goes.
    x.expect_cancelled_at(req, "Exporting page 6 of 6");
    x.expect_cancelled_at(req, "Exporting page 2 of 6");
  }
}

TEST(OptimizeCancel, NoOptimisedFileIsLeftByACancelInAnyPhase) {
  Exporter x;
  const ExportRequest req =
      x.request(test::scan_pdf({test::ScanPage{}, test::ScanPage{.seed = 2}}), ExportFormat::PdfOptimized);
  for (const char* at : {"Optimizing page 2 of 2", "Compressing image 2 of 2", "Compressing structure"})
    x.expect_cancelled_at(req, at);
}

TEST(ArchivalCancel, NoArchivalFileIsLeftByACancelInAnyStep) {
  Exporter x;
  // Helvetica is not embedded: both pages are rasterised.
  const ExportRequest req = x.request(test::long_text_pdf(2), ExportFormat::PdfA);
  {
    CancelAt whole("");
    auto out = x.run(req, whole);
    ASSERT_TRUE(out.ok()) << out.error();
  }
  for (const char* at : {"Checking the document", "Rasterizing pages whose fonts are not embedded",
                         "Removing content archival PDF forbids", "Embedding the output intent",
                         "Writing archival metadata", "Done"})
    x.expect_cancelled_at(req, at);
}

}  // namespace
