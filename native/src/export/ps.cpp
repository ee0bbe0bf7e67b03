/*
 * Builds a PostScript or EPS text in memory, each page a JPEG written as base-85 text, and saves
 * it as one file. export_document measures the first page for the header, lets page workers fill
 * one slot per page with a compressed image, and then appends the slots in page order. The pages
 * stay in memory until the batch has ended, because workers may finish in another order than the
 * file needs. EPS takes the same path with the page list cut to one.
 */
#include "export/ps.h"

#include "export/content.h"

#include "codec/jpeg.h"
#include "export/raster.h"
#include "export/run.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace qv::exporter::ps {

namespace {

// The longest finite float needs about 44 characters in this form, so the buffer is large enough.
std::string fixed3(float v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.3f", double(v));
  return b;
}

long long half_away(float v) { return std::llround(double(v)); }

}  // namespace

// Four bytes make one big-endian number, written as five base-85 digits. The bytes 4D 61 6E 20
// become "9jqo^".
std::string ascii85(const Bytes& bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5 + 5);
  std::size_t i = 0;
  auto digits = [&](std::uint32_t v, std::size_t keep) {
    char d[5];
    // The remainder gives the lowest digit first, so the array is filled from its end.
    for (int k = 4; k >= 0; --k) {
      d[k] = char('!' + v % 85);
      v /= 85;
    }
    out.append(d, keep);
  };
  for (; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t v = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16) |
                      (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
    if (v == 0) out += 'z';
    else digits(v, 5);
  }
  // A tail of k bytes is padded with zeros to a full group and written as k + 1 digits, from which
  // a decoder can tell its length. A single FF gives "rr". A zero tail never becomes "z", which
  // would decode to four bytes.
  if (std::size_t k = bytes.size() - i; k > 0) {
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) v = (v << 8) | (j < k ? bytes[i + j] : 0u);
    digits(v, k + 1);
  }
  return out;
}

std::string header(std::optional<Size> size, std::size_t pages, bool eps) {
  std::string out = eps ? "%!PS-Adobe-3.0 EPSF-3.0\n" : "%!PS-Adobe-3.0\n";
  // Rounded up so that the whole-number box still encloses the page: 595.28 becomes 596. Without a
  // size the box is empty.
  long long w = size ? (long long)std::ceil(double(size->width)) : 0;
  long long h = size ? (long long)std::ceil(double(size->height)) : 0;
  out += "%%BoundingBox: 0 0 " + std::to_string(w) + " " + std::to_string(h) + "\n";
  if (eps)
    out += "%%HiResBoundingBox: 0 0 " + fixed3(size ? size->width : 0) + " " + fixed3(size ? size->height : 0) + "\n";
  out += "%%LanguageLevel: 2\n";
  if (!eps) out += "%%Pages: " + std::to_string(pages) + "\n";
  out += "%%EndComments\n";
  return out;
}

void write_page(std::string& out, std::size_t n, const PageImage& page, bool eps) {
  const std::string num = std::to_string(n);
  out += "%%Page: " + num + " " + num + "\n";
  if (!eps)
    out += "<< /PageSize [" + std::to_string(half_away(page.width_pt)) + " " + std::to_string(half_away(page.height_pt)) +
           "] >> setpagedevice\n";
  // Scales the unit square to the page. The image matrix below maps that square to the pixels with
  // y negated, so the first pixel row lands at the top.
  out += "gsave " + fixed3(page.width_pt) + " " + fixed3(page.height_pt) + " scale\n";
  out += page.gray ? "/DeviceGray setcolorspace\n" : "/DeviceRGB setcolorspace\n";
  const std::string pw = std::to_string(page.px_width), ph = std::to_string(page.px_height);
  out += "<< /ImageType 1 /Width " + pw + " /Height " + ph + " /BitsPerComponent 8 /Decode " +
         (page.gray ? "[0 1]" : "[0 1 0 1 0 1]") + " /ImageMatrix [" + pw + " 0 0 -" + ph + " 0 " + ph +
         "] /DataSource currentfile /ASCII85Decode filter /DCTDecode filter >> image\n";
  // The data must follow the image operator directly, since currentfile reads on from there. The
  // line breaks are white space to the decoder, and "~>" ends the data.
  const std::string text = ascii85(page.jpeg);
  for (std::size_t at = 0; at < text.size(); at += 76) {
    out.append(text, at, 76);
    out += '\n';
  }
  out += "~>\ngrestore\nshowpage\n";
}

Result<ExportResult> export_document(engine::EngineThread& e, const ExportRequest& req, const engine::JobControl& job) {
  const bool eps = req.format == ExportFormat::Eps;
  auto selected = document_pages(e, req.doc_id, req.options);
  if (!selected) return Error{selected.error()};
  std::vector<std::uint16_t> pages = std::move(*selected);
  if (pages.empty()) return Error{"No pages selected"};
  // Must come after the empty test: growing an empty list would invent page 0.
  if (eps) pages.resize(1);

  auto first = raster::page_points(e, req.doc_id, pages.front());
  if (!first) return Error{first.error()};
  auto source = engine::DocSource::of(e, req.doc_id);
  if (!source) return Error{source.error()};
  std::string out = header(Size{first->width, first->height}, pages.size(), eps);
  const auto total = std::uint32_t(pages.size());
  const bool gray = req.options.grayscale;
  // The pages are drawn and encoded on page workers, then written in order.
  std::vector<std::optional<PageImage>> drawn(pages.size());
  raster::PageProgress progress(job, total, "Rendering page");
  engine::PageWork work = [&](engine::DocCopy& copy, std::size_t i) -> Status {
    auto size = raster::page_points(copy.ctx(), copy.doc(), pages[i]);
    if (!size) return Error{size.error()};
    auto image = engine::draw_page_image(copy.ctx(), copy.doc(), copy.id(), pages[i],
                                         raster::target_width(size->width, req.options.dpi), gray, {},
                                         engine::Picture::Export);
    if (!image) return Error{image.error()};
    // Between every step of a page, the last one too.
    if (job.cancelled()) return Error{"cancelled"};
    Result<Bytes> jpeg = Error{""};
    // Grey samples are encoded directly with one component, because raster::encode would expand
    // them to RGB and the data would no longer match the /DeviceGray set by write_page.
    if (gray) {
      codec::PixelView view{image->samples(), std::uint32_t(image->width()), std::uint32_t(image->height()),
                            image->stride(), 1};
      jpeg = codec::encode_jpeg(view, std::max<int>(req.options.jpeg_quality, 1));
    } else {
      jpeg = raster::encode(*image, ExportFormat::Jpeg, req.options.jpeg_quality);
    }
    if (!jpeg) return Error{jpeg.error()};
    // Each worker writes its own slot, so no lock is needed.
    drawn[i] = PageImage{std::move(*jpeg), size->width, size->height, std::uint32_t(image->width()),
                         std::uint32_t(image->height()), gray};
    progress.finished();
    return ok_status();
  };
  if (Status s = progress.run(*source, pages.size(), work); !s) return Error{s.error()};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    write_page(out, i + 1, *drawn[i], eps);
    // Frees the JPEG once its text is in the output, which limits how much is held twice.
    drawn[i].reset();
  }
  out += "%%Trailer\n%%EOF\n";
  if (job.cancelled()) return Error{"cancelled"};
  return write_single(req.out_path, Bytes(out.begin(), out.end()), std::nullopt, job.cancel.get());
}

}  // namespace qv::exporter::ps
