// Documents built to make a reader recurse, loop or expand without end, sent
// through every command that rewrites a whole document: each answers, with a
// file other readers accept or with a refusal, and the program stays up.
#include "export/commands/export_commands.h"
#include "create/commands/create_commands.h"
#include "properties/commands/properties_commands.h"
#include "support/bridge_harness.h"
#include "support/hostile_pdf.h"
#include "support/pdf_builder.h"
#include "support/pictures.h"
#include "support/raw_pdf.h"
#include "support/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace qv;
using lib::Reply;
using test::Bridge;
using ::testing::HasSubstr;

namespace {

void register_rewriters(lib::CommandTable& table) {
  lib::register_export_commands(table);
  lib::register_properties_commands(table);
}

// One command that rewrites the document it is given, and how its answer
// holds the new file.
struct Rewrite {
  const char* name;
  std::function<Reply(Bridge&, const Bytes&, const std::string& out)> run;
};

Bytes reply_bytes(const Reply& r, const std::string& out) {
  if (r.kind == Reply::Kind::Raw) return r.raw;
  if (r.kind == Reply::Kind::Json && !r.blobs.empty()) return r.blobs.front();
  if (r.kind == Reply::Kind::Json) return test::read_file(out);
  return {};
}

std::vector<Rewrite> rewrites() {
  auto export_as = [](const char* format) {
    return [format](Bridge& b, const Bytes& pdf, const std::string& out) {
      // The engine's copy is the same document; only its bytes are rewritten.
      Reply opened = b.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf});
      EXPECT_EQ(opened.kind, Reply::Kind::Json) << test::error_of(opened);
      const auto id = Json::parse(opened.json)["doc_id"].get<std::uint64_t>();
      Json path = out;
      return b.call("export_document",
                    R"({"req":{"doc_id":)" + std::to_string(id) + R"(,"session_bytes":{"$qvbytes":0},"format":")" +
                        format + R"(","options":{},"out_path":)" + path.dump() + "}}",
                    {pdf});
    };
  };
  return {
      {"optimize_pdf_bytes",
       [](Bridge& b, const Bytes& pdf, const std::string&) {
         return b.call("optimize_pdf_bytes", R"({"bytes":{"$qvbytes":0},"options":{}})", {pdf});
       }},
      {"export pdf_optimized", export_as("pdf_optimized")},
      {"export pdf_a", export_as("pdf_a")},
      {"set_document_metadata",
       [](Bridge& b, const Bytes& pdf, const std::string&) {
         return b.call("set_document_metadata", R"({"bytes":{"$qvbytes":0},"patch":{"title":"T"}})", {pdf});
       }},
      {"embed_page_thumbnails",
       [](Bridge& b, const Bytes& pdf, const std::string&) {
         return b.call("embed_page_thumbnails", R"({"bytes":{"$qvbytes":0},"remove":false})", {pdf});
       }},
  };
}

int qpdf_pages(const std::string& path) {
  test::Run r = test::run({"qpdf", "--show-npages", path});
  return r.status == 0 || r.status == 3 ? std::atoi(r.out.c_str()) : -1;
}

// Every rewrite of `pdf` answers a file that qpdf reads with `pages` pages.
void expect_rewritten(const Bytes& pdf, int pages) {
  Bridge bridge(register_rewriters);
  test::TempDir dir;
  for (const Rewrite& w : rewrites()) {
    SCOPED_TRACE(w.name);
    const std::string out = dir.file(std::string(w.name).substr(std::string(w.name).rfind(' ') + 1) + ".pdf");
    Reply r = w.run(bridge, pdf, out);
    ASSERT_NE(r.kind, Reply::Kind::Error) << r.error;
    Bytes written = reply_bytes(r, out);
    test::write_file(out, written);
    EXPECT_EQ(qpdf_pages(out), pages);
  }
}

}  // namespace

// MuPDF's writer marks objects by recursion, one level per reference: a chain
// deeper than a thread's usual stack took the program down.
TEST(HostileDocuments, AChainOfObjectsDeeperThanAStackIsRewritten) {
  expect_rewritten(test::deep_chain_pdf(120000), 1);
}

TEST(HostileDocuments, AChainBeyondTheWritersLimitIsRefused) {
  Bridge bridge(register_rewriters);
  test::TempDir dir;
  const Bytes pdf = test::deep_chain_pdf(250000);
  for (const Rewrite& w : rewrites()) {
    if (std::string(w.name) == "set_document_metadata" || std::string(w.name) == "embed_page_thumbnails")
      continue;  // these keep every object and mark none
    SCOPED_TRACE(w.name);
    Reply r = w.run(bridge, pdf, dir.file("out.pdf"));
    ASSERT_EQ(r.kind, Reply::Kind::Error);
    EXPECT_THAT(r.error, HasSubstr("the document's objects are linked more than 200000 levels deep"));
  }
  // The engine still serves.
  Reply alive = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {test::deep_chain_pdf(10)});
  EXPECT_EQ(alive.kind, Reply::Kind::Json) << test::error_of(alive);
}

// A page listed many times is that many pages, for every reader; each
// rewrite keeps them all and looks at the page once.
TEST(HostileDocuments, APageListedThousandsOfTimesKeepsEveryListing) {
  expect_rewritten(test::repeated_page_pdf(5000), 5000);
}

// The archival checks read a page listed many times once and report it at
// every listing; the conversion draws it once and every listing shows it.
TEST(HostileDocuments, APageListedManyTimesIsReportedAndConvertedAtEachListing) {
  auto objects = test::hello_objects();
  objects[1].body = "<< /Type /Pages /Kids [3 0 R 3 0 R 3 0 R] /Count 3 >>";
  objects[3].content = "1 0 0 0 k 0 0 100 100 re f BT /F1 24 Tf 72 720 Td (Hello) Tj ET";
  objects[4].body = "<< /Type /Font /Subtype /TrueType /BaseFont /Verdana /Encoding /WinAnsiEncoding >>";
  const Bytes pdf = test::packed_pdf(objects);
  Bridge bridge(register_rewriters);
  Reply checked = bridge.call("archival_preflight", R"({"sessionBytes":{"$qvbytes":0}})", {pdf});
  ASSERT_EQ(checked.kind, Reply::Kind::Json) << test::error_of(checked);
  const Json report = Json::parse(checked.json);
  EXPECT_EQ(report["non_embedded_font_pages"], Json::parse("[0,1,2]"));
  EXPECT_EQ(report["device_cmyk_pages"], Json::parse("[0,1,2]"));

  test::TempDir dir;
  const std::string out = dir.file("a.pdf");
  Reply converted = rewrites()[2].run(bridge, pdf, out);
  ASSERT_EQ(converted.kind, Reply::Kind::Json) << test::error_of(converted);
  EXPECT_EQ(qpdf_pages(out), 3);
  // No page keeps the font; each shows the page's picture.
  EXPECT_THAT(test::run({"pdffonts", out}).out, ::testing::Not(HasSubstr("Verdana")));
  const std::string images = test::run({"pdfimages", "-list", out}).out;
  for (const char* page : {"\n   1 ", "\n   2 ", "\n   3 "}) EXPECT_THAT(images, HasSubstr(page));
}

// MuPDF's own page lookup gives up on chains of /Pages nodes ("cycle in page
// tree"); the rewrites see the page the viewer shows.
TEST(HostileDocuments, APageUnderTwentyThousandPagesNodesIsRewritten) {
  expect_rewritten(test::deep_pages_pdf(20000), 1);
}

// A content stream that inflates to tens of megabytes of drawing: reading the
// page for its text stops at the limits with a reason, as drawing it does,
// and the rewrites answer without reading it all into memory.
TEST(HostileDocuments, AContentBombIsRefusedWhereItsContentIsRead) {
  Bridge bridge(register_rewriters);
  const Bytes pdf = test::content_bomb_pdf(40, "0 0 m 10 10 l S\n");
  Reply opened = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf});
  ASSERT_EQ(opened.kind, Reply::Kind::Json) << test::error_of(opened);
  const std::string doc = std::to_string(Json::parse(opened.json)["doc_id"].get<std::uint64_t>());
  // Whichever bound the page passes first refuses it.
  auto a_limit = [](const std::string& prefix) {
    return ::testing::AnyOf(prefix + "the page draws more than 1000000 objects",
                            prefix + "the page took more than 3 s of processor time to read",
                            prefix + "the page runs more than 20000000 operators to read");
  };
  EXPECT_THAT(test::error_of(bridge.call("get_text_layout", R"({"docId":)" + doc + R"(,"pageIndex":0,"epoch":1})")),
              a_limit("could not load page text: "));

  Reply optimised = bridge.call("optimize_pdf_bytes", R"({"bytes":{"$qvbytes":0},"options":{}})", {pdf});
  ASSERT_EQ(optimised.kind, Reply::Kind::Raw) << test::error_of(optimised);
  test::TempDir dir;
  test::write_file(dir.file("optimised.pdf"), optimised.raw);
  EXPECT_EQ(qpdf_pages(dir.file("optimised.pdf")), 1);

  Reply archival = rewrites()[2].run(bridge, pdf, dir.file("a.pdf"));
  EXPECT_THAT(test::error_of(archival), a_limit("archival: load: page 1: "));
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.pdf")));
}

// An attached file that expands past what is read to check it is left out
// of an archival copy, with a note, rather than read whole into memory.
TEST(HostileDocuments, AnAttachmentBombIsLeftOutOfAnArchivalCopy) {
  Bridge bridge(register_rewriters);
  test::TempDir dir;
  const std::string out = dir.file("a.pdf");
  Reply r = rewrites()[2].run(bridge, test::attachment_bomb_pdf(300), out);
  ASSERT_EQ(r.kind, Reply::Kind::Json) << test::error_of(r);
  EXPECT_THAT(Json::parse(r.json)["notes"].dump(), HasSubstr("bomb.bin"));
  EXPECT_EQ(qpdf_pages(out), 1);
  EXPECT_EQ(test::run({"pdfdetach", "-list", out}).out, "0 embedded files\n");
}

// A Type 3 glyph that shows itself again runs MuPDF out of its error stack;
// other readers draw the page and leave out the loop, and so does the viewer.
TEST(HostileDocuments, AType3GlyphThatDrawsItselfIsDrawnOnce) {
  Bridge bridge(register_rewriters);
  const Bytes pdf = test::self_drawing_type3_pdf();
  Reply opened = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf});
  ASSERT_EQ(opened.kind, Reply::Kind::Json) << test::error_of(opened);
  const std::string doc = std::to_string(Json::parse(opened.json)["doc_id"].get<std::uint64_t>());
  Reply png = bridge.call("render_page", R"({"docId":)" + doc + R"(,"pageIndex":0,"widthPx":612})");
  ASSERT_EQ(png.kind, Reply::Kind::Raw) << test::error_of(png);
  const test::Decoded image = test::decode_image(png.raw);
  // The glyph's square, 24 points wide at (72, 700), and white beside it.
  auto at = [&](int x, int y) { return image.samples[(std::size_t(y) * image.width + x) * image.components]; };
  EXPECT_LT(at(84, 80), 64);
  EXPECT_EQ(at(200, 80), 255);
  for (const Rewrite& w : rewrites()) {
    SCOPED_TRACE(w.name);
    test::TempDir dir;
    Reply r = w.run(bridge, pdf, dir.file("out.pdf"));
    EXPECT_NE(r.kind, Reply::Kind::Error) << r.error;
  }
}

// An image of 625 million samples in a few kilobytes: optimising
// leaves it as it is rather than reading it into memory for minutes, and a
// large image under that size is reduced as its rows are read.
TEST(HostileDocuments, AnImageTooLargeToReadIsKeptAndALargeOneIsReducedAsItIsRead) {
  Bridge bridge(register_rewriters);
  const Bytes bomb = test::image_bomb_pdf(25000, 25000);
  Reply optimised = bridge.call("optimize_pdf_bytes", R"({"bytes":{"$qvbytes":0},"options":{}})", {bomb});
  ASSERT_EQ(optimised.kind, Reply::Kind::Raw) << test::error_of(optimised);
  EXPECT_EQ(test::pdf_image_sizes(optimised.raw), (std::vector<std::pair<int, int>>{{25000, 25000}}));
  test::TempDir dir;
  Reply exported = rewrites()[1].run(bridge, bomb, dir.file("optimised.pdf"));
  ASSERT_EQ(exported.kind, Reply::Kind::Json) << test::error_of(exported);
  EXPECT_EQ(qpdf_pages(dir.file("optimised.pdf")), 1);

  // 269 megapixels of grey, black to white across, shown 612 points wide:
  // 1275 pixels at 150 dpi, and the same ramp as poppler draws it.
  Reply reduced = bridge.call("optimize_pdf_bytes", R"({"bytes":{"$qvbytes":0},"options":{}})",
                              {test::ramp_image_pdf(16400, 16400)});
  ASSERT_EQ(reduced.kind, Reply::Kind::Raw) << test::error_of(reduced);
  EXPECT_EQ(test::pdf_image_sizes(reduced.raw), (std::vector<std::pair<int, int>>{{1275, 1275}}));
  test::write_file(dir.file("reduced.pdf"), reduced.raw);
  test::run({"pdftoppm", "-gray", "-r", "10", dir.file("reduced.pdf"), dir.file("page")});
  const Bytes pgm = test::read_file(dir.file("page-1.pgm"));
  // "P5\n85 110\n255\n", then the rows: one row across the middle.
  ASSERT_GT(pgm.size(), 85u * 110u);
  const std::size_t middle = pgm.size() - 85u * 55u;
  for (int x : {4, 21, 42, 63, 80})
    EXPECT_NEAR(int(pgm[middle + std::size_t(x)]), (x * 2 + 1) * 256 / 170, 6) << "at " << x;
}

// Trees (names, fields, structure, labels, bookmarks) deeper than a worker
// thread's stack holds frames: every command that reads or rewrites the
// document answers, a result or the writer's refusal of a chain past its
// limit, and the program stays up.
TEST(HostileDocuments, TreesDeeperThanAStackAreAnsweredByEveryCommand) {
  Bridge bridge([](lib::CommandTable& t) {
    register_rewriters(t);
    lib::register_create_commands(t);
  });
  const Bytes pdf = test::deep_trees_pdf(100000);
  test::TempDir dir;
  Reply opened = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf});
  ASSERT_EQ(opened.kind, Reply::Kind::Json) << test::error_of(opened);
  const std::string doc = std::to_string(Json::parse(opened.json)["doc_id"].get<std::uint64_t>());
  auto exp = [&](const char* f) {
    return R"({"req":{"doc_id":)" + doc + R"(,"session_bytes":{"$qvbytes":0},"format":")" + f +
           R"(","options":{},"out_path":)" + Json(dir.file(std::string("o.") + f)).dump() + "}}";
  };
  const std::string perms = R"({"printing":"high_resolution","changes":"any_except_extract","copyContent":true,"accessibility":true})";
  std::vector<std::pair<std::string, std::string>> calls = {
      {"render_page", R"({"docId":)" + doc + R"(,"pageIndex":0,"widthPx":300})"},
      {"get_text_layout", R"({"docId":)" + doc + R"(,"pageIndex":0,"epoch":1})"},
      {"get_form_fields", R"({"docId":)" + doc + "}"},
      {"list_attachments", R"({"docId":)" + doc + "}"},
      {"read_attachment", R"({"docId":)" + doc + R"(,"index":0})"},
      {"suggest_form_fields", R"({"docId":)" + doc + R"(,"pageIndex":0})"},
      {"export_document", exp("txt")},
      {"export_document", exp("docx")},
      {"export_document", exp("txt_accessible")},
      {"export_document", exp("xml10")},
      {"export_document", exp("pdf_optimized")},
      {"export_document", exp("pdf_a")},
      {"archival_preflight", R"({"sessionBytes":{"$qvbytes":0}})"},
      {"optimize_pdf_bytes", R"({"bytes":{"$qvbytes":0},"options":{"remove_bookmarks":false}})"},
      {"set_document_metadata", R"({"bytes":{"$qvbytes":0},"patch":{"title":"T"}})"},
      {"document_properties", R"({"bytes":{"$qvbytes":0}})"},
      {"read_security_info", R"({"bytes":{"$qvbytes":0}})"},
      {"encrypt_pdf_bytes", R"({"bytes":{"$qvbytes":0},"params":{"userPassword":"a","ownerPassword":"b","permissions":)" + perms + R"(,"method":"aes256"}})"},
      {"embed_page_thumbnails", R"({"bytes":{"$qvbytes":0},"remove":false})"},
      {"create_pdf_portfolio", R"({"items":[{"name":"a.pdf","bytes":{"$qvbytes":0}}]})"},
  };
  for (auto& [name, args] : calls) {
    SCOPED_TRACE(name + " " + args.substr(0, 100));
    Reply r = bridge.call(name, args, {pdf});
    if (r.kind == Reply::Kind::Error)
      EXPECT_THAT(r.error, ::testing::AnyOf(HasSubstr("objects are linked more than 200000 levels deep"),
                                            HasSubstr("the document has no embedded files")));
  }
  Reply alive = bridge.call("render_page", R"({"docId":)" + doc + R"(,"pageIndex":0,"widthPx":100})");
  EXPECT_EQ(alive.kind, Reply::Kind::Raw) << test::error_of(alive);
}

// MuPDF reads every sample of an image however small it draws it, deaf to a
// render's deadline: an image past a gigapixel is left out of the viewer's
// pages, thumbnails and page images, as an image that cannot be loaded is.
TEST(HostileDocuments, AnImageTooLargeToDrawIsLeftOutOfEveryDrawing) {
  Bridge bridge(register_rewriters);
  // 3.6 gigapixels declared, 16 rows present: drawn, the rest reads as black.
  const Bytes pdf = test::image_bomb_pdf(60000, 60000, true, 16);
  Reply opened = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf});
  ASSERT_EQ(opened.kind, Reply::Kind::Json) << test::error_of(opened);
  const std::string doc = std::to_string(Json::parse(opened.json)["doc_id"].get<std::uint64_t>());
  auto centre_is_white = [](const Bytes& png) {
    const test::Decoded image = test::decode_image(png);
    return image.samples[(std::size_t(image.height / 2) * image.width + image.width / 2) * image.components] == 255;
  };
  for (const char* command : {"render_page", "render_page_low"}) {
    SCOPED_TRACE(command);
    Reply png = bridge.call(command, R"({"docId":)" + doc + R"(,"pageIndex":0,"widthPx":300})");
    ASSERT_EQ(png.kind, Reply::Kind::Raw) << test::error_of(png);
    EXPECT_TRUE(centre_is_white(png.raw));
  }
  for (const char* command : {"render_pages", "render_pages_low"}) {
    SCOPED_TRACE(command);
    Reply batch = bridge.call(command, R"({"docId":)" + doc + R"(,"pages":[{"pageIndex":0,"widthPx":300}]})");
    ASSERT_EQ(batch.kind, Reply::Kind::Json) << test::error_of(batch);
    ASSERT_EQ(batch.blobs.size(), 1u) << batch.json;
    EXPECT_TRUE(centre_is_white(batch.blobs[0]));
  }
  test::TempDir dir;
  Reply exported = bridge.call("export_document",
                               R"({"req":{"doc_id":)" + doc + R"(,"format":"png","options":{"dpi":30},"out_path":)" +
                                   Json(dir.file("page.png")).dump() + "}}");
  ASSERT_EQ(exported.kind, Reply::Kind::Json) << test::error_of(exported);
  EXPECT_TRUE(centre_is_white(test::read_file(dir.file("page.png"))));
  Reply thumbs = bridge.call("embed_page_thumbnails", R"({"bytes":{"$qvbytes":0},"remove":false})", {pdf});
  EXPECT_EQ(thumbs.kind, Reply::Kind::Raw) << test::error_of(thumbs);
}


// The page list decides once what the pages are, for open and every writer:
// a page listed 65,535 times is that many pages to each rewrite and to the
// text export, and one listing more is refused by every one of them.
TEST(HostileDocuments, OnePageCountRuleHoldsForOpenAndEveryWriter) {
  Bridge bridge(register_rewriters);
  test::TempDir dir;
  const Bytes most = test::repeated_page_pdf(65535);
  expect_rewritten(most, 65535);
  Reply opened = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {most});
  ASSERT_EQ(opened.kind, Reply::Kind::Json) << test::error_of(opened);
  const std::string doc = std::to_string(Json::parse(opened.json)["doc_id"].get<std::uint64_t>());
  Json txt = dir.file("listed.txt");
  Reply text = bridge.call("export_document", R"({"req":{"doc_id":)" + doc +
                                                  R"(,"session_bytes":{"$qvbytes":0},"format":"txt","options":{},"out_path":)" +
                                                  txt.dump() + "}}",
                           {most});
  ASSERT_NE(text.kind, Reply::Kind::Error) << text.error;
  const Bytes written = test::read_file(dir.file("listed.txt"));
  const std::string s(written.begin(), written.end());
  std::size_t hellos = 0;
  for (std::size_t at = s.find("Hello"); at != std::string::npos; at = s.find("Hello", at + 1)) ++hellos;
  EXPECT_EQ(hellos, 65535u);

  const Bytes too_many = test::repeated_page_pdf(65536);
  Reply refused = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {too_many});
  EXPECT_EQ(test::error_of(refused), "could not open PDF: the document has 65536 pages, more than 65535");
  for (const Rewrite& w : rewrites()) {
    if (std::string(w.name).rfind("export ", 0) == 0) continue;  // these open the document first
    SCOPED_TRACE(w.name);
    Reply r = w.run(bridge, too_many, dir.file("out.pdf"));
    EXPECT_THAT(test::error_of(r), HasSubstr("the document has 65536 pages, more than 65535"));
  }
}
