/*
 * Draws document pages as pixels and stores them as image files, one per page. prepare_images
 * collects what is needed from the engine, and write_images then works from that job on page
 * workers, where each page is measured, drawn, encoded and written by the same worker. Workers
 * share the progress counter behind its lock, and otherwise write to result slots of their own.
 * Those slots also record which files exist, so a failed or cancelled batch can be undone. The
 * size, width and encoding helpers do not depend on the batch.
 */
#include "export/raster.h"

#include "export/content.h"

#include "codec/jpeg.h"
#include "codec/png.h"
#include "engine/engine_thread.h"
#include "engine/page_picture.h"
#include "util/atomic_file.h"

#include <isa-l/crc.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

namespace qv::exporter::raster {

using engine::PageImage;

// Points are 1/72 inch, so a 612 point page at 150 dpi gives 612 * 150 / 72 = 1275 pixels. Both
// limits are tested before the conversion, because converting a float outside the integer's range
// is undefined.
std::uint32_t target_width(float width_pt, std::uint32_t dpi) {
  float px = width_pt * float(dpi) / 72.0f;
  if (!(px >= 1.0f)) return 1;  // also NaN
  const std::uint32_t side = engine::picture_cap(engine::Picture::Export).width;
  if (px >= float(side) + 1.0f) return side + 1;
  return std::uint32_t(std::round(px));
}

// Drops underscores and raises the first letter and each letter after an underscore, so
// "txt_accessible" becomes "TxtAccessible".
std::string display_name(ExportFormat f) {
  std::string out;
  bool up = true;
  for (const char* c = format_name(f); *c; ++c) {
    if (*c == '_') {
      up = true;
      continue;
    }
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    out += up ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
    up = false;
  }
  return out;
}

Result<PagePoints> page_points(engine::EngineThread& e, std::uint64_t doc_id, std::uint16_t page) {
  engine::OpenDoc* od = e.find(doc_id);
  if (!od) return Error{"unknown doc_id " + std::to_string(doc_id)};
  return page_points(e.ctx(), od->pdf(), page);
}

namespace {

// PNG stores its integers with the high byte first. The caller must have sized b to hold four
// bytes from at.
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v >> 24);
  b[at + 1] = std::uint8_t(v >> 16);
  b[at + 2] = std::uint8_t(v >> 8);
  b[at + 3] = std::uint8_t(v);
}

// Adds a pHYs chunk (pixels per metre) after the PNG's IHDR.
void add_png_density(Bytes& png, std::uint32_t dpi) {
  // The signature takes 8 bytes, then IHDR has 8 for length and type, 13 of data and 4 of
  // checksum: 33 in all. The density chunk has to stand before the image data, and this is the
  // first place it may go.
  const std::size_t after_ihdr = 8 + 8 + 13 + 4;
  if (png.size() < after_ihdr) return;
  // An inch is 0.0254 metres, so 300 dpi becomes 11811 pixels per metre.
  std::uint32_t ppm = std::uint32_t(std::lround(double(dpi) / 0.0254));
  // Length, type, nine data bytes and checksum, 21 bytes together. The data is the density across,
  // the density down and one unit byte.
  Bytes chunk(4 + 4 + 9 + 4);
  put_be32(chunk, 0, 9);
  std::memcpy(chunk.data() + 4, "pHYs", 4);
  put_be32(chunk, 8, ppm);
  put_be32(chunk, 12, ppm);
  chunk[16] = 1;  // metre
  // The checksum covers the type and the data but not the length field, hence 13 bytes from offset
  // 4.
  put_be32(chunk, 17, crc32_gzip_refl(0, chunk.data() + 4, 4 + 9));
  png.insert(png.begin() + std::ptrdiff_t(after_ihdr), chunk.begin(), chunk.end());
}

// The image as RGB, grey expanded.
Bytes rgb_of(const PageImage& image) {
  // The first factor is widened so that the product is not computed in int, which a large picture
  // could overflow.
  Bytes out(std::size_t(image.width()) * image.height() * 3);
  const int n = image.components();
  std::uint8_t* d = out.data();
  for (int y = 0; y < image.height(); ++y) {
    // Rows are found through the stride, since they may be longer than their pixels. The result
    // has no such gaps.
    const std::uint8_t* s = image.samples() + y * image.stride();
    for (int x = 0; x < image.width(); ++x, s += n, d += 3) {
      d[0] = s[0];
      // With fewer than three components the first is repeated as grey; anything after the third
      // is dropped.
      d[1] = n >= 3 ? s[1] : s[0];
      d[2] = n >= 3 ? s[2] : s[0];
    }
  }
  return out;
}

}  // namespace

// The density is handled in two ways: PNG gets it as a chunk inserted afterwards, while the JPEG
// and TIFF encoders take it as an argument. A JPEG quality of 0 is raised to 1.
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
      // Three-component samples are passed on without a copy. Others are converted first, and that
      // buffer must live until the encoder returns.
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

Result<PagePoints> page_points(fz_context* ctx, pdf_document* doc, std::uint16_t page) {
  auto loaded = engine::load_bounded_page(ctx, doc, page);
  if (!loaded) return Error{"no page " + std::to_string(page) + ": " + loaded.error()};
  // The bounds need not start at the origin, so the size is the difference of the corners.
  const fz_rect r = loaded->bounds;
  return PagePoints{r.x1 - r.x0, r.y1 - r.y0};
}

Result<ImageJob> prepare_images(engine::EngineThread& e, const ExportRequest& req) {
  auto selected = document_pages(e, req.doc_id, req.options);
  if (!selected) return Error{selected.error()};
  ImageJob job;
  job.pages = std::move(*selected);
  if (job.pages.empty()) return Error{"No pages selected"};
  job.paths = output_paths(req.out_path, job.pages.size(), req.format);
  // The chosen target may be replaced; numbered siblings the export did not
  // make are never overwritten.
  if (job.paths.size() > 1) {
    for (const std::string& p : job.paths) {
      std::error_code ec;
      // symlink_status looks at the link itself, so a link whose target is missing still counts as
      // an existing file.
      if (std::filesystem::exists(std::filesystem::symlink_status(p, ec)))
        return Error{"export: " + p + " already exists"};
    }
  }
  auto source = engine::DocSource::of(e, req.doc_id);
  if (!source) return Error{source.error()};
  job.source = std::move(*source);
  return job;
}

Result<ExportResult> write_images(const ImageJob& prepared, const ExportRequest& req, const engine::JobControl& job) {
  const std::vector<std::uint16_t>& pages = prepared.pages;
  const auto total = std::uint32_t(pages.size());
  // Each slot is set by the worker that wrote its page; "" where none did.
  std::vector<std::string> written(pages.size());
  std::vector<std::uint64_t> sizes(pages.size(), 0);
  PageProgress progress(job, total, "Exporting page");
  const ExportFormat format = req.format;
  const std::uint8_t quality = req.options.jpeg_quality;
  const std::uint32_t dpi = req.options.dpi;
  const bool grey = req.options.grayscale;
  engine::PageWork work = [&](engine::DocCopy& copy, std::size_t i) -> Status {
    auto size = page_points(copy.ctx(), copy.doc(), pages[i]);
    if (!size) return Error{size.error()};
    auto image = engine::draw_page_image(copy.ctx(), copy.doc(), copy.id(), pages[i], target_width(size->width, dpi),
                                         grey, {}, engine::Picture::Export);
    if (!image) return Error{image.error()};
    auto encoded = encode(*image, format, quality, dpi);
    if (!encoded) return Error{encoded.error()};
    // A cancel that came while the page was drawn writes nothing more.
    if (job.cancelled()) return Error{"cancelled"};
    if (Status s = write_document_atomic(prepared.paths[i], *encoded); !s) return Error{s.error()};
    // Set after the write has succeeded, so the cleanup below never removes a file this export did
    // not write.
    written[i] = prepared.paths[i];
    sizes[i] = encoded->size();
    progress.finished();
    return ok_status();
  };
  // A JPEG 2000 export draws its first page and refuses: no other is begun.
  Status drawn = progress.run(prepared.source, pages.size(), work, format == ExportFormat::Jp2 ? 1 : 0);
  if (!drawn) {
    // Every worker has ended: what they wrote goes.
    std::error_code ec;
    // The paths come from the slots and not from the prepared list, which may also name pages that
    // were never reached.
    for (const std::string& p : written)
      if (!p.empty()) std::filesystem::remove(p, ec);
    return Error{drawn.error()};
  }
  job.report(total, total, "Done");
  ExportResult r;
  // The first page's file is the main result and the others follow in page order. This needs at
  // least one page, which prepare_images ensures.
  r.path = written.front();
  for (std::size_t i = 1; i < written.size(); ++i) r.extra_files.push_back(written[i]);
  for (std::uint64_t s : sizes) r.bytes_written += s;
  return r;
}

// The calling thread runs both steps and waits for the batch.
Result<ExportResult> export_images(engine::EngineThread& e, const ExportRequest& req, const engine::JobControl& job) {
  auto prepared = prepare_images(e, req);
  if (!prepared) return Error{prepared.error()};
  return write_images(*prepared, req, job);
}

}  // namespace qv::exporter::raster
