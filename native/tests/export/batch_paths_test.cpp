// Every batch renderer draws its pages on page workers, and the exports of
// the pages' text read them there: each path gives the same output with one
// worker as with many (the pages the same, in the same place), so splitting
// the pages among threads changes nothing a user sees.
#include "engine/page_workers.h"
#include "export/export_bridge.h"
#include "export/export_fixtures.h"

#include "engine/mupdf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::test::exporting;
using qv::test::error_of;

namespace batch_paths_test {

// Pages of text and of pictures; Helvetica is not embedded, so an archival
// export rasterises every page.
Bytes mixed_document() {
  // Indexes 1, 4 and 7 are pictures and the other six are text. Index 5 is landscape and index 8
  // is turned by 90 degrees, so pages that change places also change the output.
  std::vector<test::PageSpec> pages;
  for (int i = 0; i < 9; ++i) {
    if (i % 3 == 1) {
      test::PageSpec picture;
      picture.image = true;
      // The height of the picture depends on the index (220, 280 and 340 points), so no two
      // picture pages look alike.
      picture.content = "q 400 0 0 300 100 " + std::to_string(200 + 20 * i) + " cm /Im1 Do Q";
      pages.push_back(picture);
    } else {
      test::PageSpec text = test::text_page("Page " + std::to_string(i + 1) + " of the batch", i == 5 ? 792 : 612,
                                            i == 5 ? 612 : 792);
      text.rotate = i == 8 ? 90 : 0;
      pages.push_back(text);
    }
  }
  return test::make_pdf(pages);
}

// The thumbnail streams of a PDF, decoded, in page order.
std::vector<Bytes> thumbnails(const Bytes& pdf) {
  // The context is declared before the document and the buffers, so it is destroyed after them;
  // they need it to be released.
  mu::Context ctx = mu::Context::clone_for_thread();
  fz_context* c = ctx.get();
  mu::Document doc = mu::open_pdf_memory(c, pdf.data(), pdf.size());
  std::vector<Bytes> out;
  const int n = mu::call(c, [&] { return pdf_count_pages(c, doc.get()); });
  for (int i = 0; i < n; ++i) {
    // The dictionary only lends its entry, so nothing is dropped here, whereas pdf_load_stream
    // returns a new buffer, which buf takes over.
    pdf_obj* thumb = mu::call(c, [&] { return pdf_dict_gets(c, pdf_lookup_page_obj(c, doc.get(), i), "Thumb"); });
    mu::Buffer buf(c, mu::call(c, [&] { return pdf_load_stream(c, thumb); }));
    out.push_back(mu::buffer_bytes(c, buf.get()));
  }
  return out;
}

// Each page of a PDF drawn by mutool at 72 dpi, as PNG bytes.
std::vector<Bytes> drawn_by_mutool(const Bytes& pdf, const test::TempDir& dir, const std::string& tag) {
  const std::string in = dir.file(tag + ".pdf");
  test::write_file(in, pdf);
  // mutool replaces %d with the page number, counted from 1. The loop below collects files until a
  // number is missing, so the tag must differ between runs that share a directory, or pages left
  // by an earlier run would be counted too.
  test::Run r = test::run({"mutool", "draw", "-q", "-r", "72", "-o", dir.file(tag + "-%d.png"), in});
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<Bytes> out;
  for (int i = 1; fs::exists(dir.file(tag + "-" + std::to_string(i) + ".png")); ++i)
    out.push_back(test::read_file(dir.file(tag + "-" + std::to_string(i) + ".png")));
  return out;
}

// The files an export wrote, in order.
std::vector<Bytes> written(const Reply& r) {
  // EXPECT_EQ records the failure but does not leave the function, so a reply of another kind has
  // to be turned away again before it is parsed. The caller then gets an empty list.
  EXPECT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
  std::vector<Bytes> out;
  if (r.kind != Reply::Kind::Json) return out;
  Json res = Json::parse(r.json);
  // The main file goes first and the extra files follow in the order of the reply, so a page
  // written to the wrong place shows up as a difference.
  out.push_back(test::read_file(res["path"].get<std::string>()));
  for (const auto& f : res["extra_files"]) out.push_back(test::read_file(f.get<std::string>()));
  return out;
}

// One signature serves all the paths: each is handed the open document, the same PDF as bytes and
// a folder of its own, and ignores what it does not need.
struct Path {
  const char* name;
  // The path's output, as what a user would compare.
  std::function<std::vector<Bytes>(ExportBridge&, std::uint64_t doc, const Bytes& pdf, const std::string& out)> run;
};

TEST(BatchPaths, EveryBatchRendererDrawsTheSameWithOneWorkerAsWithMany) {
  test::TempDir dir;
  const Bytes pdf = mixed_document();
  // Builds the runner for an export that needs no more than a format and options. The captured
  // pointers are string literals, so they stay valid after this lambda returns.
  auto exported = [](const char* format, const char* options) {
    return [=](ExportBridge& x, std::uint64_t doc, const Bytes&, const std::string& out) {
      return written(x.run(doc, format, out + "/page." + format, options));
    };
  };
  const std::vector<Path> paths = {
      {"png export", exported("png", R"({"dpi":100})")},
      {"jpeg export, grey", exported("jpeg", R"({"dpi":90,"grayscale":true})")},
      {"tiff export", exported("tiff", R"({"dpi":60})")},
      {"postscript export", exported("ps", R"({"dpi":80})")},
      {"html export", exported("html", R"({"include_images":true})")},
      {"txt export", exported("txt", "{}")},
      {"panel batch render", [](ExportBridge& x, std::uint64_t doc, const Bytes&, const std::string&) {
         std::vector<Bytes> out;
         // The pages are asked for out of document order (0, 4, 8, 5) and at three different
         // widths, so the reply also depends on each result being matched to its request.
         Reply r = x.bridge.call("render_pages", R"({"docId":)" + std::to_string(doc) +
                                                     R"(,"pages":[{"pageIndex":0,"widthPx":240},{"pageIndex":4,"widthPx":240},)"
                                                     R"({"pageIndex":8,"widthPx":160},{"pageIndex":5,"widthPx":300}]})");
         EXPECT_NE(r.kind, Reply::Kind::Error) << error_of(r);
         // The reply itself is compared as well as its blobs, whichever of the two kinds it has.
         out.push_back(r.kind == Reply::Kind::Raw ? r.raw : Bytes(r.json.begin(), r.json.end()));
         for (const Bytes& b : r.blobs) out.push_back(b);
         return out;
       }},
      {"embedded thumbnails", [](ExportBridge& x, std::uint64_t, const Bytes& pdf, const std::string&) {
         // The {"$qvbytes":0} marker refers to the first entry of the blob list, here the PDF.
         Reply r = x.bridge.call("embed_page_thumbnails", R"({"bytes":{"$qvbytes":0},"remove":false})", {pdf});
         EXPECT_EQ(r.kind, Reply::Kind::Raw) << error_of(r);
         return thumbnails(r.raw);
       }},
      {"archival rasterising", [&dir](ExportBridge& x, std::uint64_t doc, const Bytes& pdf, const std::string& out) {
         // This path compares the archive by how its pages look when drawn, not by the bytes of
         // the file. The folder's name, such as arch-1 or arch-8, is the tag that keeps the PNGs
         // of the two runs apart.
         std::vector<Bytes> files = written(
             x.run(doc, "pdf_a", out + "/archive.pdf", R"({"rasterize_unembeddable":true})", R"(,"session_bytes":{"$qvbytes":0})", {pdf}));
         // A failed export leaves no files, and calling front() on an empty list would be
         // undefined.
         return files.empty() ? files : drawn_by_mutool(files.front(), dir, fs::path(out).filename().string());
       }},
  };
  ExportBridge x;
  const auto doc = x.open(pdf);
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    std::vector<std::vector<Bytes>> outputs;
    // The count is set just before each run, so outputs[0] comes from one worker and outputs[1]
    // from eight.
    for (unsigned workers : {1u, 8u}) {
      engine::set_page_workers(workers);
      // The folder is named after the first four characters and the worker count, as in jpeg-1 and
      // jpeg-8. A new path needs a name that differs in those four characters, or it would share a
      // folder with another.
      const std::string out = dir.file(std::string(p.name).substr(0, 4) + "-" + std::to_string(workers));
      fs::create_directories(out);
      outputs.push_back(p.run(x, doc, pdf, out));
    }
    engine::set_page_workers(0);
    // Two empty outputs would be equal, so without this check a path that produced nothing would
    // pass. It comes after the count is set back to 0, because a failure here leaves the test at
    // once.
    ASSERT_FALSE(outputs[0].empty());
    EXPECT_EQ(outputs[0].size(), outputs[1].size());
    // A plain comparison keeps the contents of whole files out of the failure message, which
    // EXPECT_EQ would print.
    EXPECT_TRUE(outputs[0] == outputs[1]) << "one worker and eight differ";
  }
}

}  // namespace batch_paths_test
