// Page-image export: one PNG, JPEG or TIFF file per selected page.
#pragma once

#include "engine/documents.h"
#include "engine/page_workers.h"
#include "export/request.h"

#include <functional>
#include <mutex>
#include <string>

namespace qv::exporter::raster {

inline constexpr const char* kJp2Unavailable = "JPEG 2000 export is not available in this build";

// Pixels across for a page `width_pt` wide at dpi: at least 1, rounded half
// away from zero, and never more than one past an exported picture's widest (so
// an absurd dpi fails in the render with its size, not by wrapping).
std::uint32_t target_width(float width_pt, std::uint32_t dpi);

struct PagePoints {
  float width = 0, height = 0;
};
// The page's displayed size in points: "unknown doc_id {}", "no page {}: {}".
Result<PagePoints> page_points(engine::EngineThread& e, std::uint64_t doc_id, std::uint16_t page);

// The format's name as error texts show it ("Docx", "TxtAccessible").
std::string display_name(ExportFormat f);

// The page image in the format: PNG (RGBA, fast), JPEG or TIFF (RGB); dpi,
// when not 0, is recorded as the image's density.
Result<Bytes> encode(const engine::PageImage& image, ExportFormat format, std::uint8_t quality,
                     std::uint32_t dpi = 0);

// The same, of a page of a document copy on any thread.
Result<PagePoints> page_points(fz_context* ctx, pdf_document* doc, std::uint16_t page);

// Progress of pages drawn on page workers: each page reports as it is taken
// ("{label} {n} of {total}", as the batch's started hook), with the pages
// finished so far as done. Any thread.
class PageProgress {
 public:
  PageProgress(const engine::JobControl& job, std::uint32_t total, std::string label)
      : job_(job), total_(total), label_(std::move(label)) {}
  void started(std::size_t index) {
    std::lock_guard lock(mutex_);
    job_.report(finished_, total_, label_ + " " + std::to_string(index + 1) + " of " + std::to_string(total_));
  }
  void finished() {
    std::lock_guard lock(mutex_);
    ++finished_;
  }
  // Runs work for items 0 .. count-1 on page workers (0: page_workers()),
  // stopped by the job's cancel, with a report as each item starts.
  Status run(const engine::DocSource& source, std::size_t count, const engine::PageWork& work, unsigned workers = 0) {
    engine::BatchControl control;
    control.cancel = job_.cancel;
    control.started = [this](std::size_t index) { started(index); };
    control.workers = workers;
    return engine::run_batch(source, count, work, control);
  }

 private:
  const engine::JobControl& job_;
  const std::uint32_t total_;
  const std::string label_;
  std::mutex mutex_;
  std::uint32_t finished_ = 0;
};

// What a page-image export takes of the engine (on the engine thread): the
// document's source for the page workers, the selected pages and a path for
// each. Numbered siblings that already exist are refused here.
struct ImageJob {
  engine::DocSource source;
  std::vector<std::uint16_t> pages;
  std::vector<std::string> paths;
};
Result<ImageJob> prepare_images(engine::EngineThread& e, const ExportRequest& req);

// Draws, encodes and writes every page of the job on page workers, from any
// thread. A failure (of the lowest page that failed) or a cancel removes the
// files this export wrote and no others.
Result<ExportResult> write_images(const ImageJob& job, const ExportRequest& req, const engine::JobControl& control);

// prepare_images and write_images in one, on the engine thread.
Result<ExportResult> export_images(engine::EngineThread& e, const ExportRequest& req, const engine::JobControl& job);

}  // namespace qv::exporter::raster
