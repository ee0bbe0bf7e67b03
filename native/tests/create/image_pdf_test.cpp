// image_to_pdf over pictures ImageMagick writes (and a few written by hand),
// read back with poppler (pdfimages, pdfinfo, pdftoppm) and qpdf.
#include "create/commands/create_commands.h"
#include "create/image_pdf.h"
#include "heic/heic.h"

#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <sstream>

using qv::test::error_of;

namespace {

// Either `error` or `path` is filled, so tests check that `error` is empty before they open the
// PDF.
struct Converted {
  std::string error;
  std::string path;  // the PDF, when converted
};

// Runs the command and saves its PDF as out.pdf. Each call in the same directory overwrites the
// last, so inspect one result before converting the next picture.
Converted convert(qv::test::Bridge& bridge, qv::test::TempDir& dir, const qv::Bytes& image) {
  const auto reply = bridge.call("image_to_pdf", R"({"bytes":{"$qvbytes":0}})", {image});
  // Success is a JSON reply with exactly one blob; anything else is reported through its error
  // text.
  if (reply.kind != qv::lib::Reply::Kind::Json || reply.blobs.size() != 1) return {error_of(reply), ""};
  const std::string path = dir.file("out.pdf");
  qv::test::write_file(path, reply.blobs[0]);
  return {"", path};
}

qv::Bytes magick(qv::test::TempDir& dir, const std::string& name, std::vector<std::string> args) {
  // Drops a format prefix: "PNG8:palette.png" gives "palette.png". With no colon, npos + 1 wraps
  // to 0 and the whole name is kept.
  const std::string path = dir.file(name.substr(name.find(':') + 1));
  // "PNG8:name.png" names the writer's format before the path.
  const auto colon = name.find(':');
  args.insert(args.begin(), "convert");
  args.push_back(colon == std::string::npos ? path : name.substr(0, colon + 1) + dir.file(name.substr(colon + 1)));
  const auto made = qv::test::run(args);
  // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function with a
  // value.
  EXPECT_EQ(made.status, 0) << made.out;
  return qv::test::read_file(path);
}

// pdfimages -list rows: "page type width height color comp bpc", smasks included.
std::vector<std::string> images_of(const std::string& pdf) {
  std::istringstream lines(qv::test::run({"pdfimages", "-list", pdf}).out);
  std::vector<std::string> rows;
  std::string line;
  // Skips the column titles and the ruled line under them.
  for (int skip = 2; skip > 0 && std::getline(lines, line); --skip) {
  }
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string page, num, type, width, height, color, comp, bpc;
    // Columns are separated by runs of spaces, which >> swallows. `num` is read to step over it
    // and is left out of the row.
    f >> page >> num >> type >> width >> height >> color >> comp >> bpc;
    rows.push_back(page + " " + type + " " + width + "x" + height + " " + color + " " + comp + " " + bpc);
  }
  return rows;
}

std::vector<std::string> page_sizes(const std::string& pdf) {
  // A page range makes pdfinfo print one size line for each page; 999 is merely past the end of
  // these documents.
  const auto info = qv::test::run({"pdfinfo", "-f", "1", "-l", "999", pdf}).out;
  std::vector<std::string> sizes;
  std::istringstream lines(info);
  std::string line;
  while (std::getline(lines, line)) {
    // Keeps lines such as "Page 1 size: 40 x 30 pts" and passes over "Pages:", which has no
    // "size:".
    if (line.rfind("Page", 0) != 0 || line.find("size:") == std::string::npos) continue;
    std::istringstream f(line.substr(line.find("size:") + 5));
    double w = 0, h = 0;
    std::string x;
    f >> w >> x >> h;
    // Rounds to whole points, so 203.999 reads as 204.
    sizes.push_back(std::to_string(int(w + 0.5)) + "x" + std::to_string(int(h + 0.5)));
  }
  return sizes;
}

// Page 1 rendered at 72 dpi.
qv::test::Decoded render(qv::test::TempDir& dir, const std::string& pdf, const char* renderer = "pdftoppm") {
  // Has no extension because pdftoppm adds ".png" itself, while mutool is given the full name. At
  // 72 dpi one point is one pixel, so page coordinates serve as pixel coordinates.
  const std::string out = dir.file("render");
  if (std::string(renderer) == "mutool")
    EXPECT_EQ(qv::test::run({"mutool", "draw", "-q", "-r", "72", "-o", out + ".png", pdf, "1"}).status, 0);
  else
    EXPECT_EQ(qv::test::run({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", "-png", pdf, out}).status, 0);
  return qv::test::decode_image(qv::test::read_file(out + ".png"));
}

// One pixel's colour in eighths (grey is expanded to RGB) ("r g b", 0 to 7).
std::string colour(const qv::test::Decoded& d, int x, int y) {
  const std::size_t n = std::size_t(d.components + (d.alpha ? 1 : 0));
  const auto* p = d.samples.data() + (std::size_t(y) * std::size_t(d.width) + std::size_t(x)) * n;
  // Eighths absorb JPEG loss and rounding in the renderer: 246 / 32 is 7 and 9 / 32 is 0, so a
  // slightly faded red is still "7 0 0". The point must lie inside the image; nothing checks it.
  return std::to_string(p[0] / 32) + " " + std::to_string(p[1] / 32) + " " + std::to_string(p[2] / 32);
}

// Renders the page anew on each call; for several points of one page, call render once and then
// colour.
std::string pixel(qv::test::TempDir& dir, const std::string& pdf, int x, int y, const char* renderer = "pdftoppm") {
  return colour(render(dir, pdf, renderer), x, y);
}

// Most significant byte first, as PNG stores its numbers: 60000 becomes 00 00 EA 60.
void put_u32(qv::Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}

void chunk(qv::Bytes& png, const char* type, const qv::Bytes& data) {
  put_u32(png, std::uint32_t(data.size()));
  // Marks the spot after the length, because a chunk's CRC covers its type and data but not its
  // length.
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put_u32(png, std::uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// A grey PNG declaring width x height whose data holds only its first rows.
qv::Bytes declared_png(std::uint32_t width, std::uint32_t height) {
  qv::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  qv::Bytes ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  // Bit depth 8 and colour type 0 (grey), then the default compression and filter methods and no
  // interlacing.
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  // Four rows, each a filter byte and `width` zero samples. For a width of 60000 that is 240004
  // bytes, which deflate shrinks to very little.
  qv::Bytes rows(std::size_t(width + 1) * 4, 0);
  qv::Bytes packed(compressBound(uLong(rows.size())));
  // Goes in as the buffer's capacity and comes back as the packed length, to which the buffer is
  // then trimmed.
  uLongf size = uLongf(packed.size());
  compress(packed.data(), &size, rows.data(), uLong(rows.size()));
  packed.resize(size);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  return png;
}

// The JPEG with an Exif block (APP1) naming its orientation put after SOI.
qv::Bytes with_orientation(const qv::Bytes& jpeg, std::uint16_t orientation) {
  // A big-endian TIFF header with its directory at offset 8, holding one entry: tag 0x0112
  // (Orientation), type 3 (16-bit), count 1. The value follows.
  qv::Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1};
  tiff.push_back(std::uint8_t(orientation >> 8));
  tiff.push_back(std::uint8_t(orientation));
  // Two bytes fill up the entry's four-byte value field, and four zeros say that no further
  // directory follows.
  tiff.insert(tiff.end(), {0, 0, 0, 0, 0, 0});
  qv::Bytes app1 = {0xff, 0xe1};
  // A JPEG segment's length counts its own two bytes but not the marker: 2 + 6 for the "Exif" tag
  // + 26 of TIFF = 34.
  const std::size_t length = 2 + 6 + tiff.size();
  app1.push_back(std::uint8_t(length >> 8));
  app1.push_back(std::uint8_t(length));
  app1.insert(app1.end(), {'E', 'x', 'i', 'f', 0, 0});
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  // The first two bytes are the SOI marker, which must stay in front of the new segment.
  qv::Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The JPEG with `icc` in APP2 markers of at most `piece` bytes each, numbered
// from 1 of the given count, put after SOI; `keep` picks the pieces written.
qv::Bytes with_icc(const qv::Bytes& jpeg, const qv::Bytes& icc, std::size_t piece,
                   const std::function<bool(int)>& keep = [](int) { return true; }) {
  // Rounds up: 500 bytes in pieces of 200 make 3, the last of 100. The count goes into a single
  // byte, so `piece` must not be so small that there are more than 255.
  const int count = int((icc.size() + piece - 1) / piece);
  qv::Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (int n = 1; n <= count; ++n) {
    const std::size_t from = std::size_t(n - 1) * piece, size = std::min(piece, icc.size() - from);
    // A dropped piece still counts in the total and keeps its number, so the reader sees a gap and
    // not a shorter profile.
    if (!keep(n)) continue;
    // Two bytes for the length itself, 12 for the tag and 2 for the numbering. The field has 16
    // bits, so a piece may hold at most 65519 bytes.
    const std::size_t length = 2 + 14 + size;
    out.insert(out.end(), {0xff, 0xe2, std::uint8_t(length >> 8), std::uint8_t(length)});
    const char tag[] = "ICC_PROFILE";
    // Twelve bytes: the eleven characters and the terminating null, which belongs to the tag.
    out.insert(out.end(), tag, tag + 12);
    out.insert(out.end(), {std::uint8_t(n), std::uint8_t(count)});
    out.insert(out.end(), icc.begin() + std::ptrdiff_t(from), icc.begin() + std::ptrdiff_t(from + size));
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace

TEST(ImageToPdf, EachKindOfPictureBecomesItsPage) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  const std::vector<std::string> grad = {"-size", "40x30", "gradient:red-blue"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = grad;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> images;
  };
  // Transparency is expected as a separate grey smask row after its image. The GIF and the palette
  // PNG come out as plain RGB, and the CMYK JPEG keeps its four components.
  const std::vector<Case> cases = {
      {"rgb.png", with({"-depth", "8"}), {"1 image 40x30 rgb 3 8"}},
      {"deep.png", with({"-depth", "16"}), {"1 image 40x30 rgb 3 16"}},
      {"grey-alpha.png", {"-size", "40x30", "gradient:white-black", "-colorspace", "Gray", "-alpha", "set",
                          "-channel", "A", "-evaluate", "set", "50%", "+channel", "-depth", "8"},
       {"1 image 40x30 gray 1 8", "1 smask 40x30 gray 1 8"}},
      {"PNG8:palette.png", {"-size", "40x30", "xc:none", "-fill", "red", "-draw", "rectangle 0,0 19,29"},
       {"1 image 40x30 rgb 3 8", "1 smask 40x30 gray 1 8"}},
      {"interlaced.png", with({"-depth", "8", "-interlace", "PNG"}), {"1 image 40x30 rgb 3 8"}},
      {"baseline.jpg", grad, {"1 image 40x30 rgb 3 8"}},
      {"progressive.jpg", with({"-interlace", "Plane"}), {"1 image 40x30 rgb 3 8"}},
      {"cmyk.jpg", with({"-colorspace", "CMYK"}), {"1 image 40x30 cmyk 4 8"}},
      {"grey.jpg", with({"-colorspace", "Gray"}), {"1 image 40x30 gray 1 8"}},
      {"pic.gif", grad, {"1 image 40x30 rgb 3 8"}},
      {"pic.bmp", grad, {"1 image 40x30 rgb 3 8"}},
      {"pic.heic", grad, {"1 image 40x30 rgb 3 8"}},
      {"lzw.tiff", with({"-compress", "LZW"}), {"1 image 40x30 rgb 3 8"}},
  };
  for (const auto& c : cases) {
    auto image = magick(dir, c.name, c.args);
    auto out = convert(bridge, dir, image);
    ASSERT_EQ(out.error, "") << c.name;
    EXPECT_EQ(images_of(out.path), c.images) << c.name;
    // One pixel becomes one point for a picture smaller than the sheet.
    EXPECT_EQ(page_sizes(out.path), std::vector<std::string>{"40x30"}) << c.name;
    EXPECT_EQ(qv::test::run({"qpdf", "--check", out.path}).status, 0) << c.name;
    // The gradient runs from red at the top to blue at the bottom.
    const std::string name = c.name;
    // The first two have transparency or no gradient from red to blue, grey has no hue, and CMYK
    // reds depend on the renderer's conversion.
    if (name != "grey-alpha.png" && name != "PNG8:palette.png" && name != "grey.jpg" && name != "cmyk.jpg") {
      const auto page = render(dir, out.path);
      // One row in from the edge: of 30 rows, row 1 is 1/29 of the way to blue, about 246 red and
      // 9 blue, which still reads as 7 and 0.
      EXPECT_EQ(colour(page, 20, 1), "7 0 0") << c.name;
      EXPECT_EQ(colour(page, 20, 28), "0 0 7") << c.name;
    }
  }
}

TEST(ImageToPdf, EveryPageOfATiff) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  auto tiff = magick(dir, "three.tiff",
                     {"-size", "40x30", "xc:red", "-size", "30x50", "xc:lime", "-size", "900x300", "xc:blue"});
  auto out = convert(bridge, dir, tiff);
  ASSERT_EQ(out.error, "");
  // The third page is wider than Letter, so it shrinks to 612 points: 300 * 612 / 900 = 204. The
  // images below keep their full 900 x 300 pixels.
  EXPECT_EQ(page_sizes(out.path), (std::vector<std::string>{"40x30", "30x50", "612x204"}));
  EXPECT_EQ(images_of(out.path),
            (std::vector<std::string>{"1 image 40x30 rgb 3 8", "2 image 30x50 rgb 3 8", "3 image 900x300 rgb 3 8"}));
  EXPECT_EQ(qv::test::run({"pdftotext", out.path, "-"}).status, 0);
}

// Stored in strips of 8 rows, taller than a band of rows, and shown as the
// Orientation tag says: every pixel as ImageMagick shows it once turned.
TEST(ImageToPdf, ATiffStandsAsItsOrientationSays) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  for (const char* orient : {"top-left", "top-right", "bottom-right", "bottom-left", "left-top", "right-top",
                             "right-bottom", "left-bottom"}) {
    // The blue foot and the lime corner make the picture unsymmetrical, so no two of the eight
    // turns look alike. Here -orient sets the tag without moving pixels, and 200 rows in strips of
    // 8 make 25 strips.
    auto tiff = magick(dir, "turned.tiff",
                       {"-size", "40x200", "xc:red", "-fill", "blue", "-draw", "rectangle 0,120 39,199", "-fill", "lime",
                        "-draw", "rectangle 0,0 9,49",
                        "-orient", orient, "-define", "tiff:rows-per-strip=8", "-compress", "LZW"});
    auto out = convert(bridge, dir, tiff);
    ASSERT_EQ(out.error, "") << orient;
    const auto page = render(dir, out.path);
    const auto upright = qv::test::run({"convert", dir.file("turned.tiff"), "-auto-orient", dir.file("upright.png")});
    ASSERT_EQ(upright.status, 0) << upright.out;
    const auto want = qv::test::decode_image(qv::test::read_file(dir.file("upright.png")));
    EXPECT_EQ(std::pair(page.width, page.height), std::pair(want.width, want.height)) << orient;
    // The loops below index both pictures by the wanted size, so a page of another size would be
    // read out of bounds.
    if (std::pair(page.width, page.height) != std::pair(want.width, want.height)) continue;
    // Pixels away from the edges of the blocks (the renderer blends those).
    auto inside = [&](int x, int y) {
      // Compares the pixel with its eight neighbours. Coordinates are clamped, so a pixel on the
      // border is compared with those that exist.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = std::clamp(x + dx, 0, want.width - 1), ny = std::clamp(y + dy, 0, want.height - 1);
          if (colour(want, nx, ny) != colour(want, x, y)) return false;
        }
      return true;
    };
    // Counted and checked once, so a wrong turn gives one failure and not one for each of up to
    // 8000 pixels.
    int wrong = 0;
    for (int y = 0; y < want.height; ++y)
      for (int x = 0; x < want.width; ++x) wrong += inside(x, y) && colour(page, x, y) != colour(want, x, y);
    EXPECT_EQ(wrong, 0) << orient;
  }
}

TEST(ImageToPdf, CameraJpegsStandUprightInTheirColours) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  // Stored 40 wide, red on the left half; orientation 6 turns it a quarter
  // clockwise, so red comes to the top of a 30 x 40 page.
  auto raw = magick(dir, "raw.jpg", {"-size", "40x30", "xc:blue", "-fill", "red", "-draw", "rectangle 0,0 19,29"});
  struct Turn {
    std::uint16_t orientation;
    const char* size;
    int x, y;  // a point that shows red
  };
  // The red left half stays left for 1, goes right after the half turn of 3, to the top for 6 and
  // to the bottom for 8, which turns a quarter the other way. Each point lies 5 pixels in from the
  // red side.
  for (const Turn& t : {Turn{1, "40x30", 5, 15}, Turn{3, "40x30", 35, 15}, Turn{6, "30x40", 15, 5},
                        Turn{8, "30x40", 15, 35}}) {
    auto out = convert(bridge, dir, with_orientation(raw, t.orientation));
    ASSERT_EQ(out.error, "") << t.orientation;
    EXPECT_EQ(page_sizes(out.path), std::vector<std::string>{t.size}) << t.orientation;
    EXPECT_EQ(pixel(dir, out.path, t.x, t.y), "7 0 0") << t.orientation;
  }
  // Adobe's inverted CMYK reads as red in both renderers.
  auto cmyk = magick(dir, "red-cmyk.jpg", {"-size", "40x30", "xc:red", "-colorspace", "CMYK"});
  auto out = convert(bridge, dir, cmyk);
  ASSERT_EQ(out.error, "");
  for (const char* renderer : {"pdftoppm", "mutool"}) {
    const std::string p = pixel(dir, out.path, 20, 15, renderer);
    // Renderers convert CMYK differently, so the exact shade is left open: red must be in the top
    // eighth, and green and blue must not both be, which rules out white.
    EXPECT_TRUE(p.rfind("7 ", 0) == 0 && p.substr(2) != "7 7") << renderer << ": " << p;
  }
}

// A 40 x 30 HEIC of one colour carrying `icc`, written by libheif's encoder.
qv::Bytes heic_with_profile(qv::test::TempDir& dir, const qv::Bytes& icc) {
  const std::string path = dir.file("icc.heic");
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  // The chain stops at the first call that fails, and the pointers begin as null, so the cleanup
  // below releases what was really made.
  bool written = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
                 heif_image_create(40, 30, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code ==
                     heif_error_Ok &&
                 heif_image_add_plane(image, heif_channel_interleaved, 40, 30, 8).code == heif_error_Ok;
  if (written) {
    int stride = 0;
    // The encoder's rows may be wider than 40 * 3 = 120 bytes, so each row is found through the
    // stride libheif reports.
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const std::array<std::uint8_t, 3> green = {40, 160, 90};
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) std::copy(green.begin(), green.end(), plane + y * stride + x * 3);
    written = heif_image_set_raw_color_profile(image, "prof", icc.data(), icc.size()).code == heif_error_Ok &&
              heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
              heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
  }
  if (image) heif_image_release(image);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(ctx);
  // Fails the test where HEVC encoding is not available; the empty bytes returned then make the
  // conversion fail as well.
  EXPECT_TRUE(written);
  return written ? qv::test::read_file(path) : qv::Bytes{};
}

// The ICC profile a picture carries (here Adobe RGB, and a grey one) is its
// colour space, with the device space as the alternate: a JPEG's, whole or
// in pieces, a PNG's iCCP chunk, a TIFF's ICC tag, a GIF's ICCRGBG1
// extension, a BMP's embedded profile, a HEIC's colour profile. A JPEG with
// a piece missing, or a BMP's profile past its end, falls back to the device.
TEST(ImageToPdf, EveryKindKeepsItsIccProfile) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  // These profiles come with Ghostscript, which must be installed at this path for the test to
  // run.
  const std::string a98 = "/usr/share/color/icc/ghostscript/a98.icc";
  const std::string grey = "/usr/share/color/icc/ghostscript/default_gray.icc";
  const qv::Bytes icc = qv::test::read_file(a98);
  // Ensures that pieces of 200 bytes number at least two, so that leaving out piece 2 below really
  // leaves a gap.
  ASSERT_GT(icc.size(), 300u);
  const auto raw = magick(dir, "plain.jpg", {"-size", "40x30", "xc:rgb(40,160,90)"});
  const std::vector<std::string> colour = {"-size", "40x30", "xc:rgb(40,160,90)", "-profile", a98};
  // A BMP whose profile would start past the end of the file.
  qv::Bytes overlong = magick(dir, "BMP:long.bmp", colour);
  // In a BMP with a version 5 header, bytes 126 to 129 hold the profile's offset, lowest byte
  // first. Setting the third to 0x10 adds about a megabyte (0x100000), far beyond this small file.
  // The length check covers the whole header up to its reserved field.
  if (overlong.size() > 134) overlong[128] = 0x10;
  struct Case {
    const char* name;
    qv::Bytes image;
    std::string row;       // pdfimages -list
    std::string profile;   // the file whose bytes the colour space holds; empty for none
  } cases[] = {
      {"JPEG, one piece", with_icc(raw, icc, icc.size()), "1 image 40x30 icc 3 8", a98},
      {"JPEG, in pieces", with_icc(raw, icc, 200), "1 image 40x30 icc 3 8", a98},
      {"JPEG, a piece missing", with_icc(raw, icc, 200, [](int n) { return n != 2; }), "1 image 40x30 rgb 3 8", ""},
      {"PNG", magick(dir, "PNG24:icc.png", colour), "1 image 40x30 icc 3 8", a98},
      {"PNG with alpha", magick(dir, "PNG32:alpha.png", {"-size", "40x30", "xc:rgba(40,160,90,0.5)", "-profile", a98}),
       "1 image 40x30 icc 3 8", a98},
      {"grey PNG", magick(dir, "PNG:grey.png", {"-size", "40x30", "xc:gray(40%)", "-colorspace", "Gray", "-profile", grey,
                                                "-type", "Grayscale", "-define", "png:color-type=0"}),
       "1 image 40x30 icc 1 8", grey},
      {"TIFF", magick(dir, "icc.tif", colour), "1 image 40x30 icc 3 8", a98},
      {"GIF", magick(dir, "icc.gif", colour), "1 image 40x30 icc 3 8", a98},
      {"BMP", magick(dir, "BMP:icc.bmp", colour), "1 image 40x30 icc 3 8", a98},
      {"HEIC", heic_with_profile(dir, icc), "1 image 40x30 icc 3 8", a98},
      {"BMP, its profile past the end", overlong, "1 image 40x30 rgb 3 8", ""},
      {"BMP without one", magick(dir, "BMP3:plain.bmp", {"-size", "40x30", "xc:rgb(40,160,90)"}),
       "1 image 40x30 rgb 3 8", ""},
      {"PNG without one", magick(dir, "PNG24:plain.png", {"-size", "40x30", "xc:rgb(40,160,90)"}), "1 image 40x30 rgb 3 8", ""},
  };
  for (const Case& c : cases) {
    auto out = convert(bridge, dir, c.image);
    ASSERT_EQ(out.error, "") << c.name;
    // Only the first row is compared, as the picture with alpha also lists its smask.
    EXPECT_EQ(images_of(out.path).front(), c.row) << c.name;
    if (c.profile.empty()) continue;
    // An ICC colour space is an array of the name ICCBased and the profile's stream. mutool counts
    // array items from 1, so item 2 is the stream, and -b prints its contents without the object
    // around them.
    const auto shown = qv::test::run({"mutool", "show", "-b", out.path, "trailer/Root/Pages/Kids/1/Resources/XObject/Im0/ColorSpace/2"});
    EXPECT_EQ(qv::Bytes(shown.out.begin(), shown.out.end()), qv::test::read_file(c.profile)) << c.name;
  }
}

TEST(ImageToPdf, RefusesWhatItCannotReadOrHold) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  qv::Bytes noise(300);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::uint8_t(i * 37 + 11);
  // A PNG signature and the length of its first chunk, ending before the chunk's name.
  const qv::Bytes cut = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  auto png = magick(dir, "whole.png", {"-size", "40x30", "gradient:red-blue"});
  const qv::Bytes truncated(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2));
  // Empty, unrecognisable, cut in the header and cut in the pixel data: all four give the same
  // message, and none may yield a partial page.
  for (const auto& bytes : {qv::Bytes{}, noise, cut, truncated})
    EXPECT_EQ(convert(bridge, dir, bytes).error, qv::heic::kImageUnreadable) << bytes.size();

  // A few kilobytes declaring 60000 x 60000: refused from the header.
  const auto huge = declared_png(60000, 60000);
  EXPECT_LT(huge.size(), 4096u);
  // 3.6 billion pixels would take long to decode, so the time limit shows that the refusal did not
  // wait for them. It is generous to allow for slow machines.
  const auto started = std::chrono::steady_clock::now();
  const std::string refused = convert(bridge, dir, huge).error;
  EXPECT_EQ(refused.rfind("This image is too large to convert: it is 60000 × 60000 pixels", 0), 0u) << refused;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // The PNG command must refuse the same picture in the same words.
  const auto reply = bridge.call("image_to_png", R"({"bytes":{"$qvbytes":0}})", {huge});
  EXPECT_EQ(error_of(reply), refused);
}

TEST(ImageToPdf, ScalesALargePictureDownToThePageBudget) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  // 26 megapixels; red above, blue below.
  auto png = magick(dir, "large.png", {"-size", "5200x5000", "xc:blue", "-fill", "red", "-draw",
                                       "rectangle 0,0 5199,2499", "-depth", "8"});
  auto out = convert(bridge, dir, png);
  ASSERT_EQ(out.error, "");
  const auto rows = images_of(out.path);
  ASSERT_EQ(rows.size(), 1u);
  unsigned w = 0, h = 0;
  ASSERT_EQ(std::sscanf(rows[0].c_str(), "1 image %ux%u", &w, &h), 2) << rows[0];
  // Both sides of the budget: the image must fit it, yet use at least 99 percent, so that no more
  // detail is lost than needed.
  EXPECT_LE(std::uint64_t(w) * h, qv::create::kPagePixels);
  EXPECT_GE(std::uint64_t(w) * h, qv::create::kPagePixels * 99 / 100);
  // The page follows the original's shape: 5000 * 612 / 5200 is about 588.5, which the shrunken
  // image's whole pixels bring to 588.
  EXPECT_EQ(page_sizes(out.path), std::vector<std::string>{"612x588"});
  const auto page = render(dir, out.path);
  // The colours meet at about y = 294, so rows 10 and 500 lie well inside each half and also show
  // that the picture is not upside down.
  EXPECT_EQ(colour(page, 300, 10), "7 0 0");
  EXPECT_EQ(colour(page, 300, 500), "0 0 7");
}

TEST(ImageToPng, KeepsSixteenBitSamples) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  auto deep = magick(dir, "deep.png", {"-size", "40x30", "gradient:red-blue", "-depth", "16"});
  const auto reply = bridge.call("image_to_png", R"({"bytes":{"$qvbytes":0}})", {deep});
  ASSERT_EQ(reply.blobs.size(), 1u) << error_of(reply);
  qv::test::write_file(dir.file("back.png"), reply.blobs[0]);
  EXPECT_EQ(qv::test::run({"identify", "-format", "%m %wx%h %z", dir.file("back.png")}).out, "PNG 40x30 16");
  // The AE metric counts the pixels that differ, so "0" means that all samples survived, low bytes
  // included; "null:" discards the difference picture.
  const auto diff = qv::test::run({"compare", "-metric", "AE", dir.file("deep.png"), dir.file("back.png"), "null:"});
  EXPECT_EQ(diff.out, "0");
}

namespace {

// The rows a decoder hands over.
struct Collect : qv::create::images::RowSink {
  // Set by begin, which must come before rows, since row_bytes decides how much of each row is
  // kept.
  qv::create::images::Layout layout;
  std::vector<qv::Bytes> got;
  bool ended = false;
  qv::Status begin(const qv::create::images::Layout& l) override {
    layout = l;
    return qv::ok_status();
  }
  qv::Status rows(const std::uint8_t* d, std::size_t stride, std::uint32_t n) override {
    // Copies each row without its padding, so that decoders with different strides can be compared
    // byte for byte.
    for (std::uint32_t i = 0; i < n; ++i) got.emplace_back(d + i * stride, d + i * stride + layout.row_bytes());
    return qv::ok_status();
  }
  qv::Status end() override {
    ended = true;
    return qv::ok_status();
  }
};

}  // namespace

TEST(ImageDecode, AnInterlacedPngToHalveOrLessReadsOnlyItsLastPass) {
  namespace images = qv::create::images;
  qv::test::TempDir dir;
  const std::vector<std::string> picture = {"-size", "40x30", "gradient:red-blue", "-depth", "8"};
  auto args = picture;
  args.insert(args.end(), {"-interlace", "PNG"});
  const auto plain = magick(dir, "plain.png", picture);
  const auto interlaced = magick(dir, "interlaced.png", args);
  Collect whole, last_pass, gathered;
  // The last argument is the size wanted. The full 40 x 30 needs every pass, while 20 x 15 can be
  // met from the last pass alone.
  ASSERT_TRUE(images::decode(plain, images::Format::Png, 0, whole, {40, 30}));
  ASSERT_TRUE(images::decode(interlaced, images::Format::Png, 0, last_pass, {20, 15}));
  ASSERT_TRUE(images::decode(interlaced, images::Format::Png, 0, gathered, {40, 30}));
  EXPECT_EQ(gathered.got, whole.got);
  // Every other row (the odd ones) at full width, and nothing more.
  ASSERT_EQ(last_pass.layout.width, 40u);
  ASSERT_EQ(last_pass.got.size(), 15u);
  EXPECT_TRUE(last_pass.ended);
  // PNG's seventh pass holds rows 1, 3, 5 and so on at full width, so 30 rows give 15, and
  // received row y is row 2y + 1 of the picture.
  for (std::size_t y = 0; y < 15; ++y) EXPECT_EQ(last_pass.got[y], whole.got[2 * y + 1]) << y;
}

TEST(ImageDecode, ScaleDownAveragesBoxes) {
  namespace images = qv::create::images;
  Collect out;
  images::ScaleDown scale({2, 1}, out);
  images::Layout layout;
  layout.width = 4;
  layout.height = 2;
  layout.colours = 1;
  ASSERT_TRUE(scale.begin(layout));
  // Each output pixel averages a 2 x 2 box: (0 + 10 + 20 + 30) / 4 = 15 and (100 + 200 + 100 + 0)
  // / 4 = 100.
  const std::uint8_t rows[] = {0, 10, 100, 200, 20, 30, 100, 0};
  ASSERT_TRUE(scale.rows(rows, 4, 2));
  ASSERT_TRUE(scale.end());
  EXPECT_EQ(out.got, std::vector<qv::Bytes>{qv::Bytes({15, 100})});
  EXPECT_EQ(images::fit_within({20000, 20000}, qv::create::kPagePixels), (images::Size{5000, 5000}));
  // A picture already within the budget keeps its size and is not enlarged to fill it.
  EXPECT_EQ(images::fit_within({300, 200}, qv::create::kPagePixels), (images::Size{300, 200}));
}
