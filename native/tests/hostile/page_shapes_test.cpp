// Every rasteriser over every page shape: each takes its picture's size from
// one computation with its purpose's own cap, so a page of absurd size is
// refused with the size named, or pictured smaller where a picture of it is
// all the output needs, before any pixel is allocated; and another open
// document is answered after each.
#include "create/commands/create_commands.h"
#include "engine/raster_size.h"
#include "export/commands/export_commands.h"
#include "lib/host/print_job.h"
#include "recents/commands/recents_commands.h"
#include "recents/thumbs.h"
#include "support/bridge_harness.h"
#include "support/hostile_pdf.h"
#include "support/pdf_builder.h"
#include "support/pictures.h"
#include "support/raw_pdf.h"
#include "support/run.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace qv;
using lib::Reply;
using test::Bridge;
using ::testing::HasSubstr;
using Size = std::pair<int, int>;

namespace {

struct Shape {
  const char* name;
  const char* media_box;
};

// As MuPDF reads them: Letter; 1 by 2147483647 points; 2147483647 points
// square; and the largest page PDF allows without a user unit.
const Shape kShapes[] = {
    {"ordinary", "[0 0 612 792]"},
    {"thin", "[0 0 18446744073709551615 2147483647]"},
    {"square", "[0 0 2147483647 2147483647]"},
    {"14400 pt", "[0 0 14400 14400]"},
};

// One page of the shape with text in a font that is not embedded (so the
// archival copy pictures it) and a square; or the square alone.
Bytes shape_pdf(const Shape& s, bool text = true) {
  const std::string content =
      std::string(text ? "BT /F1 24 Tf 72 700 Td (Hello) Tj ET " : "") + "0 0 100 100 re f";
  return test::raw_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + s.media_box +
           " /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
       test::stream_object("", content),
       "<< /Type /Font /Subtype /TrueType /BaseFont /ArialMT /FirstChar 32 /LastChar 126 >>"},
      "/Root 1 0 R");
}

// What a rasteriser answered: its pictures, or its refusal.
struct Outcome {
  std::optional<std::string> refused;
  std::vector<Size> pictures;
};

Outcome refusal_or(const Reply& r, const std::function<std::vector<Size>()>& pictures) {
  if (r.kind == Reply::Kind::Error) return {r.error, {}};
  return {std::nullopt, pictures()};
}

std::uint64_t doc_of(const Reply& opened) { return Json::parse(opened.json)["doc_id"].get<std::uint64_t>(); }

// The pictures of a PostScript file: its images' /Width and /Height.
std::vector<Size> ps_images(const Bytes& ps) {
  std::vector<Size> out;
  const std::string text(ps.begin(), ps.end());
  const std::regex image(R"(/Width (\d+) /Height (\d+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), image); it != std::sregex_iterator(); ++it)
    out.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  return out;
}

// The sizes of the page thumbnails (the file's only images), as qpdf reads them.
std::vector<Size> thumb_sizes(const Bytes& pdf) {
  test::TempDir dir;
  test::write_file(dir.file("in.pdf"), pdf);
  const Json json = Json::parse(test::run({"qpdf", "--json", "--json-key=qpdf", dir.file("in.pdf")}).out);
  std::vector<Size> out;
  for (const auto& [key, obj] : json["qpdf"][1].items()) {
    if (!obj.contains("stream")) continue;
    const Json& dict = obj["stream"]["dict"];
    if (dict.value("/Subtype", "") == "/Image") out.emplace_back(dict["/Width"].get<int>(), dict["/Height"].get<int>());
  }
  return out;
}

struct Context {
  Bridge& bridge;
  const Bytes& pdf;
  const Bytes& textless;
  std::string doc;
  double width = 0, height = 0;  // points, as the engine reports them
  test::TempDir& dir;
};

struct Rasteriser {
  const char* name;
  engine::Picture purpose;
  std::function<Outcome(Context&)> run;
};

std::string export_args(const Context& c, const std::string& doc, const std::string& format,
                        const std::string& options, const std::string& out) {
  return R"({"req":{"doc_id":)" + doc + R"(,"session_bytes":{"$qvbytes":0},"format":")" + format +
         R"(","options":)" + options + R"(,"out_path":)" + Json(c.dir.file(out)).dump() + "}}";
}

Rasteriser exported(const char* format, std::function<std::vector<Size>(const Bytes&)> read) {
  return {format, engine::Picture::Export, [format, read](Context& c) {
            const std::string out = std::string("out.") + format;
            Reply r = c.bridge.call("export_document", export_args(c, c.doc, format, R"({"dpi":150})", out), {c.pdf});
            return refusal_or(r, [&] { return read(test::read_file(c.dir.file(out))); });
          }};
}

const std::vector<Rasteriser>& rasterisers() {
  static const std::vector<Rasteriser> table = {
      {"viewer", engine::Picture::View,
       [](Context& c) {
         Reply r = c.bridge.call("render_page", R"({"docId":)" + c.doc + R"(,"pageIndex":0,"widthPx":1200})");
         return refusal_or(r, [&] { return std::vector<Size>{test::png_size(r.raw)}; });
       }},
      {"pages panel", engine::Picture::View,
       [](Context& c) {
         Reply r = c.bridge.call("render_pages_low", R"({"docId":)" + c.doc + R"(,"pages":[{"pageIndex":0,"widthPx":200}]})");
         EXPECT_EQ(r.kind, Reply::Kind::Json) << test::error_of(r);
         const Json pages = Json::parse(r.json);
         if (!r.blobs.empty()) return Outcome{std::nullopt, {test::png_size(r.blobs[0])}};
         return Outcome{pages.dump(), {}};
       }},
      {"recent-file thumbnail", engine::Picture::Thumbnail,
       [](Context& c) {
         const std::string path = c.dir.file("recent.pdf");
         Reply r = c.bridge.call("save_recent_thumb", Json{{"docId", std::stoull(c.doc)}, {"path", path}}.dump());
         return refusal_or(r, [&] {
           const std::string data = std::getenv("XDG_DATA_HOME");
           return std::vector<Size>{
               test::png_size(test::read_file(data + "/com.quorvane.pdfeditor/thumbs/" + thumbs::thumb_name(path)))};
         });
       }},
      {"embedded thumbnails", engine::Picture::Thumbnail,
       [](Context& c) {
         Reply r = c.bridge.call("embed_page_thumbnails", R"({"bytes":{"$qvbytes":0},"remove":false})", {c.pdf});
         return refusal_or(r, [&] { return thumb_sizes(r.raw); });
       }},
      {"portfolio cover", engine::Picture::Cover,
       [](Context& c) {
         Reply r = c.bridge.call("create_pdf_portfolio", R"({"items":[{"name":"shape.pdf","bytes":{"$qvbytes":0}}]})",
                                 {c.pdf});
         return refusal_or(r, [&] { return test::pdf_image_sizes(r.kind == Reply::Kind::Raw ? r.raw : r.blobs.at(0)); });
       }},
      // A sheet on the paper it lands on, and on the page's own size, which
      // the print window offers first.
      {"print on Letter", engine::Picture::Print,
       [](Context& c) {
         auto image = lib::draw_print_picture(*c.bridge.states.engine.get(), std::stoull(c.doc),
                                              {0, c.width, c.height}, 612, 792);
         if (!image) return Outcome{image.error(), {}};
         return Outcome{std::nullopt, {{image->width(), image->height()}}};
       }},
      {"print on its own paper", engine::Picture::Print,
       [](Context& c) {
         auto image = lib::draw_print_picture(*c.bridge.states.engine.get(), std::stoull(c.doc),
                                              {0, c.width, c.height}, c.width, c.height);
         if (!image) return Outcome{image.error(), {}};
         return Outcome{std::nullopt, {{image->width(), image->height()}}};
       }},
      exported("png", [](const Bytes& png) { return std::vector<Size>{test::png_size(png)}; }),
      exported("tiff", [](const Bytes&) { return std::vector<Size>{}; }),
      exported("ps", ps_images),
      exported("pptx", [](const Bytes&) { return std::vector<Size>{}; }),
      {"archival", engine::Picture::Archival,
       [](Context& c) {
         Reply r = c.bridge.call("export_document",
                                 export_args(c, c.doc, "pdf_a", R"({"rasterize_unembeddable":true})", "out.pdf"), {c.pdf});
         return refusal_or(r, [&] {
           // Its page measures what the archival standards allow, as
           // poppler reads it (a larger page in user units of its own).
           const std::string out = c.dir.file("out.pdf");
           const std::string info = test::run({"pdfinfo", "-box", out}).out;
           double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
           const auto at = info.find("MediaBox:");
           EXPECT_NE(at, std::string::npos) << info;
           if (at != std::string::npos) std::sscanf(info.c_str() + at + 9, "%lf %lf %lf %lf", &x0, &y0, &x1, &y1);
           for (double side : {x1 - x0, y1 - y0}) {
             EXPECT_GE(side, 3.0) << info;
             EXPECT_LE(side, 14400.0) << info;
           }
           return test::pdf_image_sizes(test::read_file(out));
         });
       }},
      // A page without text is a picture of the whole page in a content export.
      {"page image", engine::Picture::PageImage,
       [](Context& c) {
         Reply opened = c.bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {c.textless});
         const std::string doc = std::to_string(doc_of(opened));
         Reply r = c.bridge.call("export_document", export_args(c, doc, "html", "{}", "out.html"), {c.textless});
         return refusal_or(r, [&] {
           const Bytes file = test::read_file(c.dir.file("out.html"));
           const std::string html(file.begin(), file.end());
           std::vector<Size> out;
           const std::string tag = "data:image/png;base64,";
           if (const auto at = html.find(tag); at != std::string::npos) {
             const std::string data = html.substr(at + tag.size(), html.find('"', at) - at - tag.size());
             gsize n = 0;
             guchar* png = g_base64_decode(data.c_str(), &n);
             out.push_back(test::png_size(Bytes(png, png + n)));
             g_free(png);
           }
           return out;
         });
       }},
  };
  return table;
}

}  // namespace

TEST(PageShapes, EveryRasteriserAnswersEveryShapeWithinItsPurposesCap) {
  test::TempDir data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  Bridge bridge([](lib::CommandTable& t) {
    lib::register_export_commands(t);
    lib::register_create_commands(t);
    lib::register_recents_commands(t);
  });
  Reply other = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {test::hello_pdf()});
  ASSERT_EQ(other.kind, Reply::Kind::Json) << test::error_of(other);
  const std::string other_doc = std::to_string(doc_of(other));

  // The pictures an ordinary Letter page gets; the other shapes are checked
  // against the caps.
  const std::map<std::string, std::vector<Size>> ordinary = {
      {"viewer", {{1200, 1553}}},          {"pages panel", {{200, 259}}},
      {"recent-file thumbnail", {{320, 414}}}, {"embedded thumbnails", {{120, 155}}},
      {"portfolio cover", {{962, 1245}}},  {"print on Letter", {{1275, 1650}}},
      {"print on its own paper", {{1275, 1650}}}, {"png", {{1275, 1650}}},
      {"ps", {{1275, 1650}}},              {"archival", {{2550, 3300}}},
      {"page image", {{1275, 1650}}},
  };
  for (const Shape& shape : kShapes) {
    const Bytes pdf = shape_pdf(shape), textless = shape_pdf(shape, false);
    ASSERT_LT(pdf.size(), 1000u);
    Reply opened = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf});
    ASSERT_EQ(opened.kind, Reply::Kind::Json) << test::error_of(opened);
    test::TempDir dir;
    const Json size = Json::parse(opened.json)["page_sizes"][0];
    Context c{bridge, pdf, textless, std::to_string(doc_of(opened)), size["width_pts"], size["height_pts"], dir};
    const bool ordinary_shape = shape.name == std::string("ordinary");
    for (const Rasteriser& r : rasterisers()) {
      SCOPED_TRACE(std::string(shape.name) + " page, " + r.name);
      const Outcome got = r.run(c);
      const engine::RasterCap cap = engine::picture_cap(r.purpose);
      if (got.refused && r.purpose == engine::Picture::Archival) {
        // No user unit brings the thin page within the archival sizes.
        EXPECT_EQ(shape.name, std::string("thin"));
        EXPECT_THAT(*got.refused, HasSubstr("an archival page measures 3 to 14400 units each way"));
      } else if (got.refused) {
        // Only a purpose that refuses may, and only for the size, named.
        EXPECT_FALSE(ordinary_shape) << *got.refused;
        EXPECT_EQ(engine::picture_fit(r.purpose), engine::RasterFit::Refuse) << *got.refused;
        EXPECT_THAT(*got.refused, HasSubstr("pixels is too large"));
      } else if (ordinary_shape && ordinary.count(r.name)) {
        EXPECT_EQ(got.pictures, ordinary.at(r.name));
      }
      for (auto [w, h] : got.pictures) {
        EXPECT_GE(w, 1);
        EXPECT_LE(std::uint32_t(w), cap.width);
        EXPECT_LE(std::uint32_t(h), cap.height);
        EXPECT_LE(std::uint64_t(w) * std::uint64_t(h), cap.pixels);
      }
      // The engine answers another document afterwards.
      Reply alive = bridge.call("render_page", R"({"docId":)" + other_doc + R"(,"pageIndex":0,"widthPx":300})");
      EXPECT_EQ(alive.kind, Reply::Kind::Raw) << test::error_of(alive);
    }
  }
}
