#include "export/raster.h"

#include "export/content.h"

#include "codec/encode_pool.h"
#include "codec/jpeg.h"
#include "codec/png.h"
#include "engine/engine_thread.h"
#include "util/atomic_file.h"

#include <isa-l/crc.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

namespace qv::exporter::raster {

using engine::PageImage;

std::uint32_t target_width(float width_pt, std::uint32_t dpi) {
  float px = width_pt * float(dpi) / 72.0f;
  if (!(px >= 1.0f)) return 1;  // also NaN
  const std::uint32_t side = engine::picture_cap(engine::Picture::Export).width;
  if (px >= float(side) + 1.0f) return side + 1;
  return std::uint32_t(std::round(px));
}

std::string display_name(ExportFormat f) {
  std::string out;
  bool up = true;
  for (const char* c = format_name(f); *c; ++c) {
    if (*c == '_') {
      up = true;
      continue;
    }
    out += up ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
    up = false;
  }
  return out;
}

Result<PagePoints> page_points(engine::EngineThread& e, std::uint64_t doc_id, std::uint16_t page) {
  engine::OpenDoc* od = e.find(doc_id);
  if (!od) return Error{"unknown doc_id " + std::to_string(doc_id)};
  fz_context* ctx = e.ctx();
  pdf_document* doc = od->pdf();
  try {
    mu::Page p(ctx, mu::call(ctx, [&] { return pdf_load_page(ctx, doc, page); }));
    pdf_page* pp = p.get();
    fz_rect r = mu::call(ctx, [&] { return pdf_bound_page(ctx, pp); });
    return PagePoints{r.x1 - r.x0, r.y1 - r.y0};
  } catch (const mu::Error& err) {
    return Error{"no page " + std::to_string(page) + ": " + err.what()};
  }
}

namespace {

void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v >> 24);
  b[at + 1] = std::uint8_t(v >> 16);
  b[at + 2] = std::uint8_t(v >> 8);
  b[at + 3] = std::uint8_t(v);
}

// Adds a pHYs chunk (pixels per metre) after the PNG's IHDR.
void add_png_density(Bytes& png, std::uint32_t dpi) {
  const std::size_t after_ihdr = 8 + 8 + 13 + 4;
  if (png.size() < after_ihdr) return;
  std::uint32_t ppm = std::uint32_t(std::lround(double(dpi) / 0.0254));
  Bytes chunk(4 + 4 + 9 + 4);
  put_be32(chunk, 0, 9);
  std::memcpy(chunk.data() + 4, "pHYs", 4);
  put_be32(chunk, 8, ppm);
  put_be32(chunk, 12, ppm);
  chunk[16] = 1;  // metre
  put_be32(chunk, 17, crc32_gzip_refl(0, chunk.data() + 4, 4 + 9));
  png.insert(png.begin() + std::ptrdiff_t(after_ihdr), chunk.begin(), chunk.end());
}

// The image as RGB, grey expanded.
Bytes rgb_of(const PageImage& image) {
  Bytes out(std::size_t(image.width()) * image.height() * 3);
  const int n = image.components();
  std::uint8_t* d = out.data();
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* s = image.samples() + y * image.stride();
    for (int x = 0; x < image.width(); ++x, s += n, d += 3) {
      d[0] = s[0];
      d[1] = n >= 3 ? s[1] : s[0];
      d[2] = n >= 3 ? s[2] : s[0];
    }
  }
  return out;
}

}  // namespace

Result<Bytes> encode(const PageImage& image, ExportFormat format, std::uint8_t quality, std::uint32_t dpi) {
  const auto w = std::uint32_t(image.width()), h = std::uint32_t(image.height());
  switch (format) {
    case ExportFormat::Png: {
      codec::PixelView view{image.samples(), w, h, image.stride(), image.components()};
      auto png = codec::encode_png(view, codec::PngColour::Rgba, 1);
      if (png && dpi) add_png_density(*png, dpi);
      return png;
    }
    case ExportFormat::Jpeg:
    case ExportFormat::Tiff: {
      if (image.components() == 3) {
        codec::PixelView view{image.samples(), w, h, image.stride(), 3};
        return format == ExportFormat::Jpeg ? codec::encode_jpeg(view, std::max<int>(quality, 1), dpi)
                                            : codec::encode_tiff(view, dpi);
      }
      Bytes rgb = rgb_of(image);
      codec::PixelView view{rgb.data(), w, h, std::size_t(w) * 3, 3};
      return format == ExportFormat::Jpeg ? codec::encode_jpeg(view, std::max<int>(quality, 1), dpi)
                                          : codec::encode_tiff(view, dpi);
    }
    case ExportFormat::Jp2:
      return Error{kJp2Unavailable};
    default:
      return Error{display_name(format) + " is not a raster format"};
  }
}

namespace {

// What the encoder threads hand back: the files written so far (by page) and
// the first failure.
struct Outcome {
  std::mutex mutex;
  std::condition_variable idle;
  int pending = 0;
  int finished = 0;                  // jobs done, written or not
  int writing = 0;                   // jobs writing their file now
  std::vector<std::string> written;  // "" where not (yet) written
  std::vector<std::uint64_t> sizes;
  std::optional<std::string> error;

  bool failed() {
    std::lock_guard lock(mutex);
    return error.has_value();
  }
  int finished_pages() {
    std::lock_guard lock(mutex);
    return finished;
  }
  void fail(std::string text) {
    std::lock_guard lock(mutex);
    if (!error) error = std::move(text);
  }
  // Waits for every job, reporting the pages as they are written; false
  // when the job was cancelled first (checked every 50 ms and once all are
  // done), and then no job writes any more.
  bool wait_idle(const engine::JobControl& job, std::uint32_t total) {
    int reported = finished_pages();
    for (;;) {
      int now = 0;
      {
        std::unique_lock lock(mutex);
        const bool all = idle.wait_for(lock, std::chrono::milliseconds(50), [&] { return pending == 0; });
        if (job.cancelled()) {
          if (!error) error = "cancelled";
          return false;
        }
        if (all) return true;
        now = finished;
      }
      if (now > reported && std::uint32_t(now) < total) {
        reported = now;
        job.report(std::uint32_t(now), total,
                   "Writing page " + std::to_string(now + 1) + " of " + std::to_string(total));
      }
    }
  }
  // A job may write its file only while nothing has failed or been cancelled.
  bool begin_write() {
    std::lock_guard lock(mutex);
    if (error) return false;
    ++writing;
    return true;
  }
  // With the error set, waits for the files being written and removes every
  // file written; jobs still encoding find the error and write nothing.
  void remove_written() {
    std::vector<std::string> files;
    {
      std::unique_lock lock(mutex);
      idle.wait(lock, [&] { return writing == 0; });
      files = written;
    }
    std::error_code ec;
    for (const std::string& p : files)
      if (!p.empty()) std::filesystem::remove(p, ec);
  }
};

}  // namespace

Result<ExportResult> export_images(engine::EngineThread& e, const ExportRequest& req, const engine::JobControl& job) {
  auto selected = document_pages(e, req.doc_id, req.options);
  if (!selected) return Error{selected.error()};
  const std::vector<std::uint16_t> pages = std::move(*selected);
  if (pages.empty()) return Error{"No pages selected"};
  const std::vector<std::string> paths = output_paths(req.out_path, pages.size(), req.format);
  // The chosen target may be replaced; numbered siblings the export did not
  // make are never overwritten.
  if (paths.size() > 1) {
    for (const std::string& p : paths) {
      std::error_code ec;
      if (std::filesystem::exists(std::filesystem::symlink_status(p, ec)))
        return Error{"export: " + p + " already exists"};
    }
  }

  const auto total = std::uint32_t(pages.size());
  auto outcome = std::make_shared<Outcome>();
  outcome->written.assign(pages.size(), "");
  outcome->sizes.assign(pages.size(), 0);
  const ExportFormat format = req.format;
  const std::uint8_t quality = req.options.jpeg_quality;
  const std::uint32_t dpi = req.options.dpi;

  auto finish_failed = [&](std::string text) -> Result<ExportResult> {
    outcome->fail(text);
    outcome->remove_written();
    return Error{std::move(text)};
  };

  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (job.cancelled()) return finish_failed("cancelled");
    if (outcome->failed()) break;
    // Pages are drawn behind the loop: done counts those finished.
    job.report(std::uint32_t(outcome->finished_pages()), total,
               "Exporting page " + std::to_string(i + 1) + " of " + std::to_string(total));
    auto size = page_points(e, req.doc_id, pages[i]);
    if (!size) return finish_failed(size.error());
    const std::uint32_t width = target_width(size->width, dpi);
    // Recorded here, drawn on an encoder thread; a page that cannot be
    // recorded is drawn here.
    auto recording =
        engine::record_page(e, req.doc_id, pages[i], width, req.options.grayscale, engine::Picture::Export);
    if (!recording) return finish_failed(recording.error());
    std::shared_ptr<PageImage> held;
    if (!*recording) {
      auto image =
          engine::render_page_image(e, req.doc_id, pages[i], width, req.options.grayscale, {}, engine::Picture::Export);
      if (!image) return finish_failed(image.error());
      held = std::make_shared<PageImage>(std::move(image).value());
    }
    if (format == ExportFormat::Jp2) {
      if (*recording) {
        auto image = (*recording)->draw();
        if (!image) return finish_failed(image.error());
      }
      return finish_failed(kJp2Unavailable);
    }
    std::shared_ptr<const engine::PageRecording> rec = std::move(*recording);
    {
      std::lock_guard lock(outcome->mutex);
      ++outcome->pending;
    }
    auto work = [outcome, rec, held, format, quality, dpi, i, path = paths[i]]() mutable {
      std::optional<std::string> error;
      std::uint64_t bytes = 0;
      bool writes = false;
      if (!outcome->failed()) {
        try {
          if (rec) {
            auto drawn = rec->draw();
            rec.reset();
            if (drawn) held = std::make_shared<PageImage>(std::move(drawn).value());
            else error = drawn.error();
          }
          auto encoded = error ? Result<Bytes>(Error{*error}) : encode(*held, format, quality, dpi);
          held.reset();
          if (!encoded) {
            error = encoded.error();
          } else if (outcome->begin_write()) {
            writes = true;
            if (Status s = write_document_atomic(path, *encoded); !s) error = s.error();
            else bytes = encoded->size();
          }
        } catch (const std::bad_alloc&) {
          error = "out of memory";
        }
      }
      held.reset();
      rec.reset();
      {
        std::lock_guard lock(outcome->mutex);
        if (error && !outcome->error) outcome->error = *error;
        if (!error && bytes) {
          outcome->written[i] = path;
          outcome->sizes[i] = bytes;
        }
        if (writes) --outcome->writing;
        --outcome->pending;
        ++outcome->finished;
      }
      outcome->idle.notify_all();
    };
    try {
      codec::encode_later(std::move(work));
    } catch (...) {
      {
        std::lock_guard lock(outcome->mutex);
        --outcome->pending;
      }
      return finish_failed("out of memory");
    }
  }
  // Queued pages are still being drawn, encoded and written: a cancel now
  // stops them too.
  if (job.cancelled() || !outcome->wait_idle(job, total)) return finish_failed("cancelled");
  if (outcome->error) return finish_failed(*outcome->error);

  job.report(total, total, "Done");
  ExportResult r;
  r.path = outcome->written.front();
  for (std::size_t i = 1; i < outcome->written.size(); ++i) r.extra_files.push_back(outcome->written[i]);
  for (std::uint64_t s : outcome->sizes) r.bytes_written += s;
  return r;
}

}  // namespace qv::exporter::raster
