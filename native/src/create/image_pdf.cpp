/*
 * Builds a PDF in memory from the bytes of an image file, one page for each size that
 * declared_sizes reports. A JPEG that jpeg_as_is accepts is embedded as its own bytes. Any other
 * picture is decoded through a chain of sinks, Measure to ScaleDown to PictureStreams, which
 * deflates the rows as they arrive so that the raw picture is not collected here. PdfOut takes the
 * finished streams, hands out object numbers and notes where each object starts; its finish writes
 * the page tree, the catalogue and the offset table, so it has to come after the last page.
 */
#include "create/image_pdf.h"

#include "create/pdf_number.h"
#include "heic/heic.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qv::create {

using images::Layout;
using images::Size;

namespace {

// Rows deflated as they come, each with PNG's "Up" filter (the stream is
// read with /Predictor 15).
class FlateRows {
 public:
  FlateRows() = default;
  FlateRows(const FlateRows&) = delete;
  FlateRows& operator=(const FlateRows&) = delete;
  ~FlateRows() {
    if (started_) deflateEnd(&z_);
  }

  Status begin(std::size_t row_bytes) {
    if (deflateInit(&z_, 3) != Z_OK) return err("could not start compressing the picture");
    started_ = true;
    // The row above the first one counts as all zeros, as the PNG filters define it, so the first
    // row is stored unchanged after its filter byte.
    previous_.assign(row_bytes, 0);
    line_.assign(row_bytes + 1, 0);
    line_[0] = 2;
    return ok_status();
  }

  Status add(const std::uint8_t* row) {
    const std::size_t n = previous_.size();
    // Differences wrap modulo 256, which the reader undoes the same way: 4 under 250 is stored as
    // 10, and 250 + 10 wraps back to 4. Working by bytes also serves 16-bit samples, as Up ignores
    // sample boundaries.
    for (std::size_t i = 0; i < n; ++i) line_[i + 1] = std::uint8_t(row[i] - previous_[i]);
    std::memcpy(previous_.data(), row, n);
    return pump(line_.data(), line_.size(), Z_NO_FLUSH);
  }

  Result<Bytes> finish() {
    if (Status done = pump(nullptr, 0, Z_FINISH); !done) return Error{done.error()};
    return std::move(out_);
  }

 private:
  // Calls deflate until it has taken the input, emptying a 64 KiB buffer into out_ after each
  // call. Without Z_FINISH, room left in the buffer means the input is used up; a full buffer may
  // leave output pending, so the loop goes round again. That extra call can answer Z_BUF_ERROR,
  // which only says there was nothing to do, so Z_STREAM_ERROR alone counts as a failure. With
  // Z_FINISH the loop ends at Z_STREAM_END.
  Status pump(const std::uint8_t* data, std::size_t size, int flush) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = uInt(size);
    std::array<std::uint8_t, 1 << 16> chunk;
    for (;;) {
      z_.next_out = chunk.data();
      z_.avail_out = uInt(chunk.size());
      const int r = deflate(&z_, flush);
      if (r == Z_STREAM_ERROR) return err("could not compress the picture");
      out_.insert(out_.end(), chunk.data(), chunk.data() + (chunk.size() - z_.avail_out));
      if (flush == Z_FINISH ? r == Z_STREAM_END : z_.avail_out != 0) return ok_status();
    }
  }

  z_stream z_{};
  bool started_ = false;
  std::vector<std::uint8_t> previous_;
  std::vector<std::uint8_t> line_;
  Bytes out_;
};

// A decoded picture as the samples of an image XObject and, when some pixel
// is not opaque, of its soft mask.
class PictureStreams : public images::RowSink {
 public:
  Status begin(const Layout& layout) override {
    layout_ = layout;
    colour_bytes_ = std::size_t(layout.width) * std::size_t(layout.colours) * std::size_t(layout.depth / 8);
    if (Status s = colour_.begin(colour_bytes_); !s) return s;
    if (layout.alpha) {
      alpha_bytes_ = std::size_t(layout.width) * std::size_t(layout.depth / 8);
      if (Status s = alpha_.begin(alpha_bytes_); !s) return s;
      colour_row_.resize(colour_bytes_);
      alpha_row_.resize(alpha_bytes_);
    }
    return ok_status();
  }

  Status rows(const std::uint8_t* data, std::size_t stride, std::uint32_t count) override {
    for (std::uint32_t r = 0; r < count; ++r) {
      const std::uint8_t* row = data + std::size_t(r) * stride;
      if (!layout_.alpha) {
        if (Status s = colour_.add(row); !s) return s;
        continue;
      }
      split(row);
      if (Status s = colour_.add(colour_row_.data()); !s) return s;
      if (Status s = alpha_.add(alpha_row_.data()); !s) return s;
    }
    return ok_status();
  }

  // The mask is compressed alongside the colours because opacity is known only after the last row.
  // When every alpha sample was at its maximum the mask is dropped and alpha_data stays empty,
  // which add_picture takes as no mask.
  Status end() override {
    auto colour = colour_.finish();
    if (!colour) return Error{colour.error()};
    colour_data = std::move(colour).value();
    if (layout_.alpha) {
      auto alpha = alpha_.finish();
      if (!alpha) return Error{alpha.error()};
      if (!opaque_) alpha_data = std::move(alpha).value();
    }
    return ok_status();
  }

  const Layout& layout() const { return layout_; }

  Bytes colour_data;
  Bytes alpha_data;  // empty when every pixel is opaque

 private:
  void split(const std::uint8_t* row) {
    const std::size_t sample = std::size_t(layout_.depth / 8);
    const std::size_t colour = std::size_t(layout_.colours) * sample;
    std::uint8_t* c = colour_row_.data();
    std::uint8_t* a = alpha_row_.data();
    for (std::uint32_t x = 0; x < layout_.width; ++x) {
      std::memcpy(c, row, colour);
      c += colour;
      row += colour;
      for (std::size_t i = 0; i < sample; ++i) {
        // A 16-bit sample is opaque only when both its bytes are 0xff, so testing byte by byte
        // holds for either depth. One lower byte clears the flag for the rest of the picture.
        opaque_ = opaque_ && row[i] == 0xff;
        *a++ = row[i];
      }
      row += sample;
    }
  }

  Layout layout_{};
  std::size_t colour_bytes_ = 0;
  std::size_t alpha_bytes_ = 0;
  FlateRows colour_;
  FlateRows alpha_;
  std::vector<std::uint8_t> colour_row_;
  std::vector<std::uint8_t> alpha_row_;
  bool opaque_ = true;
};

const char* colour_space(int colours) {
  return colours == 1 ? "/DeviceGray" : colours == 4 ? "/DeviceCMYK" : "/DeviceRGB";
}

// A PDF written object by object; 1 is the catalogue and 2 the page tree,
// both written last.
class PdfOut {
 public:
  // Entry 0 stands for the free object that heads the cross-reference table, 1 and 2 for the
  // catalogue and the page tree, so reserve first answers 3. The four bytes above 127 mark the
  // file as binary to tools that would otherwise take it for text.
  PdfOut() : offsets_(3, 0) { put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"); }

  // Hands out a number before its object is written, so that others can refer to it. A reserved
  // number must later go through object or stream, or its table entry keeps offset 0.
  int reserve() {
    offsets_.push_back(0);
    return int(offsets_.size() - 1);
  }

  void object(int n, const std::string& body) {
    offsets_[std::size_t(n)] = out_.size();
    put(std::to_string(n) + " 0 obj\n" + body + "\nendobj\n");
  }

  // `dict` without its closing ">>": the length is added.
  void stream(int n, const std::string& dict, const std::uint8_t* data, std::size_t size) {
    // The offset is taken before anything is appended, as it must point at the object's number.
    // /Length counts the data alone, not the line breaks around it.
    offsets_[std::size_t(n)] = out_.size();
    put(std::to_string(n) + " 0 obj\n" + dict + " /Length " + std::to_string(size) + " >>\nstream\n");
    out_.insert(out_.end(), data, data + size);
    put("\nendstream\nendobj\n");
  }

  void page(int image, const std::string& drawing, PageSize size) {
    const int content = reserve();
    const int page = reserve();
    stream(content, "<<", reinterpret_cast<const std::uint8_t*>(drawing.data()), drawing.size());
    object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdf_number(size.width) + " " + pdf_number(size.height) +
                     "] /Resources << /XObject << /Im0 " + std::to_string(image) + " 0 R >> >> /Contents " +
                     std::to_string(content) + " 0 R >>");
    pages_.push_back(page);
  }

  Bytes finish() && {
    std::string kids;
    for (int p : pages_) kids += std::to_string(p) + " 0 R ";
    object(2, "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages_.size()) + " >>");
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const std::size_t xref = out_.size();
    std::string table = "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
    for (std::size_t i = 1; i < offsets_.size(); ++i) {
      char line[24];
      // Each entry must be exactly 20 bytes, as the format fixes their length: ten digits, a
      // space, five digits, a space, the n, a space and a line break. An offset of 1234 is written
      // as 0000001234.
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets_[i]);
      table += line;
    }
    put(table + "trailer\n<< /Size " + std::to_string(offsets_.size()) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n");
    return std::move(out_);
  }

 private:
  void put(const std::string& s) { out_.insert(out_.end(), s.begin(), s.end()); }

  Bytes out_;
  std::vector<std::size_t> offsets_;
  std::vector<int> pages_;
};

// The matrix that draws the image's unit square over a page of w x h points
// with the picture turned upright by its Exif orientation.
std::string drawing(int orientation, PageSize page) {
  const std::string W = pdf_number(page.width), H = pdf_number(page.height), mW = pdf_number(-page.width),
                    mH = pdf_number(-page.height);
  std::string m;
  // With the six numbers as a to f, a point (x, y) of the unit square lands at (ax + cy + e, bx +
  // dy + f), and the stored first row lies along y = 1. For 6 they are 0, -H, W, 0, 0, H, so the
  // stored top left corner (0, 1) goes to (W, H), the page's top right: a quarter turn clockwise.
  // Anything outside 2 to 8 is drawn as stored.
  switch (orientation) {
    case 2: m = mW + " 0 0 " + H + " " + W + " 0"; break;
    case 3: m = mW + " 0 0 " + mH + " " + W + " " + H; break;
    case 4: m = W + " 0 0 " + mH + " 0 " + H; break;
    case 5: m = "0 " + mH + " " + mW + " 0 " + W + " " + H; break;
    case 6: m = "0 " + mH + " " + W + " 0 0 " + H; break;
    case 7: m = "0 " + H + " " + W + " 0 0 0"; break;
    case 8: m = "0 " + H + " " + mW + " 0 " + W + " 0"; break;
    default: m = W + " 0 0 " + H + " 0 0"; break;
  }
  return "q " + m + " cm /Im0 Do Q\n";
}

// Orientations 5 to 8 swap rows and columns, so the page takes the swapped sides: 400 x 300 stored
// with orientation 6 gives a page 300 wide and 400 high.
PageSize page_for(Size pixels, int orientation) {
  const bool turned = orientation >= 5 && orientation <= 8;
  return fit_to_letter(turned ? pixels.height : pixels.width, turned ? pixels.width : pixels.height);
}

// A JPEG whose samples PDF readers decode themselves: baseline, extended or
// progressive Huffman coding, 8 bits, grey, RGB or CMYK, not too large.
bool jpeg_as_is(const images::JpegInfo& info) {
  return (info.frame == 0 || info.frame == 1 || info.frame == 2) && info.precision == 8 &&
         (info.components == 1 || info.components == 3 || info.components == 4) &&
         std::uint64_t(info.size.width) * info.size.height <= kJpegAsIsPixels;
}

// The profile's own colour space (bytes 16 to 19 of its header) has as
// many components as the picture.
bool icc_fits(const Bytes& icc, int components) {
  // An ICC header is 128 bytes long; anything shorter, an empty profile included, is refused
  // before bytes 16 to 19 are read. The names are padded to four letters, hence the space after
  // RGB.
  if (icc.size() < 128) return false;
  const std::string space(icc.begin() + 16, icc.begin() + 20);
  return (components == 1 && space == "GRAY") || (components == 3 && space == "RGB ") ||
         (components == 4 && space == "CMYK");
}

// The picture's colour space: its ICC profile when it carries one that fits,
// with the device space as the alternate.
std::string picture_colour_space(PdfOut& pdf, const Bytes& icc, int components) {
  const char* device = colour_space(components);
  if (!icc_fits(icc, components)) return device;
  const int profile = pdf.reserve();
  pdf.stream(profile, "<< /N " + std::to_string(components) + " /Alternate " + device, icc.data(), icc.size());
  return "[/ICCBased " + std::to_string(profile) + " 0 R]";
}

void add_jpeg(PdfOut& pdf, const Bytes& bytes, const images::JpegInfo& info) {
  const std::string space = picture_colour_space(pdf, info.icc, info.components);
  const int image = pdf.reserve();
  std::string dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(info.size.width) + " /Height " +
                     std::to_string(info.size.height) + " /ColorSpace " + space +
                     " /BitsPerComponent 8 /Filter /DCTDecode";
  // Adobe's CMYK samples are stored inverted and go in untouched, so the reader is told to turn
  // them round. A decoded CMYK picture needs no such entry, since decode hands over uninverted
  // samples.
  if (info.components == 4 && info.adobe) dict += " /Decode [1 0 1 0 1 0 1 0]";
  pdf.stream(image, dict, bytes.data(), bytes.size());
  const PageSize page = page_for(info.size, info.orientation);
  pdf.page(image, drawing(info.orientation, page), page);
}

std::string sample_dict(const Layout& layout, int colours, const char* space) {
  const std::string w = std::to_string(layout.width);
  const std::string bits = std::to_string(layout.depth);
  return "<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + std::to_string(layout.height) +
         " /ColorSpace " + space + " /BitsPerComponent " + bits +
         " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " + std::to_string(colours) +
         " /BitsPerComponent " + bits + " /Columns " + w + " >>";
}

void add_picture(PdfOut& pdf, const PictureStreams& picture, const Bytes& icc, PageSize page, int orientation) {
  const Layout& layout = picture.layout();
  const std::string space = picture_colour_space(pdf, icc, layout.colours);
  const int image = pdf.reserve();
  std::string dict = sample_dict(layout, layout.colours, space.c_str());
  if (!picture.alpha_data.empty()) {
    const int mask = pdf.reserve();
    pdf.stream(mask, sample_dict(layout, 1, "/DeviceGray"), picture.alpha_data.data(), picture.alpha_data.size());
    dict += " /SMask " + std::to_string(mask) + " 0 R";
  }
  pdf.stream(image, dict, picture.colour_data.data(), picture.colour_data.size());
  pdf.page(image, drawing(orientation, page), page);
}

// Records the size of the rows the decoder hands over before they are scaled.
class Measure : public images::RowSink {
 public:
  explicit Measure(images::RowSink& next) : next_(next) {}
  Status begin(const Layout& layout) override {
    size = Size{layout.width, layout.height};
    return next_.begin(layout);
  }
  Status rows(const std::uint8_t* d, std::size_t s, std::uint32_t n) override { return next_.rows(d, s, n); }
  Status end() override { return next_.end(); }
  Size size;

 private:
  images::RowSink& next_;
};

}  // namespace

PageSize fit_to_letter(double width, double height) {
  if (width <= 612 && height <= 792) return {width, height};
  // The smaller ratio wins so that both sides fit: 1224 x 792 gives min(0.5, 1), hence 612 x 396.
  const double s = std::min(612 / width, 792 / height);
  return {width * s, height * s};
}

Result<Bytes> image_to_pdf(const Bytes& bytes) {
  const images::Format format = images::sniff(bytes);
  auto sizes = images::declared_sizes(bytes, format);
  if (!sizes) return Error{sizes.error()};
  PdfOut pdf;
  int orientation = 1;
  if (format == images::Format::Jpeg) {
    auto info = images::jpeg_info(bytes);
    if (!info) return Error{info.error()};
    if (jpeg_as_is(*info)) {
      add_jpeg(pdf, bytes, *info);
      return std::move(pdf).finish();
    }
    orientation = info->orientation;
  }
  for (std::size_t i = 0; i < sizes->size(); ++i) {
    const Size declared = (*sizes)[i];
    const Size want = images::fit_within(declared, kPagePixels);
    PictureStreams picture;
    images::ScaleDown scale(want, picture);
    // Measure comes ahead of the scaler because ScaleDown passes on its own, possibly smaller,
    // layout.
    Measure measure(scale);
    if (Status decoded = images::decode(bytes, format, i, measure, want); !decoded) return Error{decoded.error()};
    // HEIF pictures come turned already, their sides maybe swapped.
    const Size shown = format == images::Format::Heif ? measure.size : declared;
    const int turn = format == images::Format::Tiff ? images::remaining_turn(bytes, format, i) : orientation;
    add_picture(pdf, picture, images::embedded_profile(bytes, format, i), page_for(shown, turn), turn);
  }
  return std::move(pdf).finish();
}

}  // namespace qv::create
