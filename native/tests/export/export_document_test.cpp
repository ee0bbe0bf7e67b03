// export_document through the command surface, on PDFs the tests make, with
// the output read back by independent readers (LibreOffice, xmllint, qpdf).
#include "export/commands/export_commands.h"
#include "export/export_bridge.h"
#include "export/export_fixtures.h"
#include "export/run.h"
#include "export/writers.h"
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

using namespace qv;
using lib::Reply;
using test::error_of;
using test::json_of;

namespace {

using namespace test::exporting;
namespace fs = std::filesystem;

// All formats are written from one open document, so each file can be checked against the same
// three pages. The reply is compared as a whole string, which pins its key order, the empty
// extra_files list and the null before_bytes, and ties bytes_written to the size on disk.
TEST(ExportDocument, WritesEachTextAndMarkupFormatOfTheReport) {
  ExportBridge x;
  test::TempDir dir;
  const auto doc = x.open(test::report_pdf());
  const std::vector<std::string> formats = {"txt", "html", "rtf", "doc", "docx", "xlsx", "xml2003"};
  std::map<std::string, std::string> path;
  for (const auto& f : formats) {
    path[f] = dir.file("report." + f);
    Reply r = x.run(doc, f, path[f]);
    // ASSERT ends the test at the first format that fails, because everything below reads these
    // files back.
    ASSERT_EQ(r.kind, Reply::Kind::Json) << f << ": " << error_of(r);
    EXPECT_EQ(r.json, R"({"path":)" + Json(path[f]).dump() + R"(,"extra_files":[],"bytes_written":)" +
                          std::to_string(fs::file_size(path[f])) + R"(,"before_bytes":null})")
        << f;
  }

  const std::string txt = read_text(path["txt"]);
  // The pages of the text file are parted by a form feed on a line of its own, so three pages give
  // two of them and none follows the last page. The expected start is 16 letters and spaces plus a
  // newline, hence 17; the expected end is 13 plus a newline, hence 14.
  EXPECT_EQ(txt.substr(0, 17), "Quarterly Report\n") << txt;
  EXPECT_EQ(count_of(txt, "\f\n"), 2u) << txt;
  EXPECT_TRUE(contains(txt, "Apples")) << txt;
  EXPECT_EQ(txt.substr(txt.size() - 14), "Closing words\n") << txt;

  const std::string html = read_text(path["html"]);
  // rfind with position 0 can match only at the start, so a result of 0 means the file begins with
  // this text. The title comes from the PDF's Info dictionary, and its angle brackets must arrive
  // escaped.
  EXPECT_EQ(html.rfind("<!doctype html>\n<html><head><meta charset=\"utf-8\">\n<title>Report &lt;2026&gt;</title>\n", 0), 0u) << html.substr(0, 120);
  // The outline's loop back to its first item is listed once.
  EXPECT_TRUE(contains(html, "<nav><ul><li><a href=\"#page-1\">Intro</a></li><li><a href=\"#page-2\">Details</a></li>"
                             "<li>Loose</li></ul></nav>\n"))
      << html;
  // The heading is set at 28 pt over a body of 12 pt. The ratio of about 2.3 is well past what the
  // first heading level needs.
  EXPECT_TRUE(contains(html, "<h1>Quarterly Report</h1>")) << html;
  EXPECT_TRUE(contains(html, "<span style=\"font-family:serif;font-size:12.0pt;color:#000000\">")) << html;
  EXPECT_TRUE(contains(html, "<b>Bold statement about revenue.</b>")) << html;
  EXPECT_TRUE(contains(html, "<img src=\"data:image/png;base64,")) << html;
  // The width is the picture's own 2 pixels, the same figure as picw2 in the RTF below, and not
  // the 200 pt at which the page draws it.
  EXPECT_TRUE(contains(html, "\" width=\"2\" alt=\"Image\">")) << html;
  EXPECT_EQ(html.substr(html.size() - 15), "</body></html>\n");

  const std::string rtf = read_text(path["rtf"]);
  EXPECT_EQ(rtf.substr(0, 45), "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033\\uc1");
  // RTF measures in twentieths of a point: 612 x 792 pt gives 12240 x 15840, and the 1440 margins
  // are 72 pt. In the picture, the 200 x 100 pt drawn on the page become the goal size 4000 x
  // 2000, while picw and pich stay in pixels.
  EXPECT_TRUE(contains(rtf, "\\paperw12240\\paperh15840\\margl1440\\margr1440\\margt1440\\margb1440\n")) << rtf;
  EXPECT_TRUE(contains(rtf, "{\\pict\\pngblip\\picw2\\pich2\\picwgoal4000\\pichgoal2000 89504e47")) << rtf;
  EXPECT_EQ(count_of(rtf, "\\page\n"), 2u);
  EXPECT_EQ(rtf.back(), '}');
  // The doc format is the RTF file under another extension, so the two must be equal byte for
  // byte.
  EXPECT_EQ(test::read_file(path["doc"]), test::read_file(path["rtf"]));

  const std::string xml = read_text(path["xml2003"]);
  // With --noout the tool only parses and prints its complaints, so status 0 means the XML is well
  // formed. It doesn't judge whether the file is a valid workbook.
  test::Run lint = test::run({"xmllint", "--noout", path["xml2003"]});
  EXPECT_EQ(lint.status, 0) << lint.out;
  EXPECT_TRUE(contains(xml, "<Worksheet ss:Name=\"Page 2\"><Table><Row><Cell><Data ss:Type=\"String\">Item</Data></Cell>"
                            "<Cell><Data ss:Type=\"String\">Price</Data></Cell></Row><Row><Cell><Data ss:Type=\"String\">"
                            "Apples</Data></Cell><Cell><Data ss:Type=\"Number\">1234.5</Data></Cell></Row>"))
      << xml;
  // The cell reads 12% on the page. The sign is dropped and the number is not divided by 100. In
  // the same way 1,234.50 above loses its comma and becomes 1234.5.
  EXPECT_TRUE(contains(xml, "<Data ss:Type=\"Number\">12</Data>")) << xml;
  EXPECT_EQ(xml.substr(xml.size() - 11), "</Workbook>");

  // Independent readers: the words come back.
  // report.doc and report.docx would both become report.txt.
  const std::string word = dir.file("word.docx");
  fs::copy_file(path["docx"], word);
  // The four word-processing files must give back the same words, among them 1,234.50 with its
  // comma: these formats keep the text as printed, and only the spreadsheets turn it into a
  // number.
  auto writer_texts = libreoffice({path["rtf"], path["html"], path["doc"], word}, "txt:Text", dir);
  for (const auto& [file, text] : writer_texts)
    for (const char* word : {"Quarterly", "Report", "serif", "apples", "Bold", "revenue", "Apples", "1,234.50",
                             "Closing"})
      EXPECT_TRUE(contains(text, word)) << file << " lacks " << word << ":\n" << text;
  auto sheet = libreoffice({path["xlsx"]}, "csv", dir);
  // The csv export is the first sheet: page 1's text.
  EXPECT_TRUE(contains(sheet["report.xlsx"], "Quarterly Report")) << sheet["report.xlsx"];
  // A csv shows one sheet only, so the zip listing is what proves that page 3 has a sheet too.
  // Page 2's sheet is then printed straight from the archive, where a number sits in a v element.
  test::Run listing = test::run({"unzip", "-l", path["xlsx"]});
  EXPECT_TRUE(contains(listing.out, "xl/worksheets/sheet3.xml")) << listing.out;
  test::Run page2 = test::run({"unzip", "-p", path["xlsx"], "xl/worksheets/sheet2.xml"});
  EXPECT_TRUE(contains(page2.out, "<v>1234.5</v>")) << page2.out;
}

// The image-only document splits the formats in two: those that carry only text answer an error
// and create nothing, while HTML and RTF succeed with a picture of each page.
TEST(ExportDocument, ScannedPagesRefuseTextOnlyFormatsAndBecomePageImages) {
  ExportBridge x;
  test::TempDir dir;
  const auto doc = x.open(test::scanned_pdf(2));
  for (const char* f : {"txt", "xlsx", "xml2003"}) {
    EXPECT_EQ(error_of(x.run(doc, f, dir.file(std::string("scan.") + f))), exporter::kNoTextError) << f;
    EXPECT_FALSE(fs::exists(dir.file(std::string("scan.") + f))) << f;
  }
  // A scanned page is its own picture, even without images.
  ASSERT_EQ(x.run(doc, "html", dir.file("scan.html"), R"({"include_images":true})").kind, Reply::Kind::Json);
  const std::string html = read_text(dir.file("scan.html"));
  // The embedded image is just 2 pixels wide, so 1275 shows that the page itself was drawn: 612 pt
  // is 8.5 inches, at the default 150 dpi. In the RTF the height follows as 11 x 150 = 1650, and
  // the goal width is 612 x 20 = 12240.
  EXPECT_EQ(count_of(html, "\" width=\"1275\" alt=\"Page image\">\n"), 2u) << html.substr(0, 400);
  ASSERT_EQ(x.run(doc, "rtf", dir.file("scan.rtf")).kind, Reply::Kind::Json);
  EXPECT_EQ(count_of(read_text(dir.file("scan.rtf")), "{\\pict\\pngblip\\picw1275\\pich1650\\picwgoal12240"), 2u);
  // With images switched off the export still succeeds, although a scanned page then has nothing
  // to show. It does not fall back to the no-text error.
  ASSERT_EQ(x.run(doc, "html", dir.file("bare.html"), R"({"include_images":false})").kind, Reply::Kind::Json);
  EXPECT_FALSE(contains(read_text(dir.file("bare.html")), "<img"));
}

TEST(ExportDocument, ReportsProgressInOrderForTheSelectedPages) {
  ExportBridge x;
  test::TempDir dir;
  const auto doc = x.open(test::report_pdf());
  // The selection is unsorted, repeats page 2 and names page 9, which doesn't exist. It comes down
  // to indexes 0 and 2, which the labels show one-based as pages 1 and 3.
  ASSERT_EQ(x.run(doc, "txt", dir.file("sel.txt"), R"({"pages":[2,0,2,9]})").kind, Reply::Kind::Json);
  std::vector<std::string> seen;
  for (const auto& e : x.progress()) {
    EXPECT_EQ(e.window, "main");
    seen.push_back(e.payload.dump());
  }
  // Each page is counted twice, once read and once extracted, so two pages make a total of 4. A
  // report is sent before its step, with the number of steps already finished, so the first says 0
  // and the conversion says 4.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"done":0,"total":4,"label":"Reading page 1"})",
                      R"({"done":1,"total":4,"label":"Reading page 3"})",
                      R"({"done":2,"total":4,"label":"Extracting page 1"})",
                      R"({"done":3,"total":4,"label":"Extracting page 3"})",
                      R"({"done":4,"total":4,"label":"Converting"})",
                  }));
  const std::string txt = read_text(dir.file("sel.txt"));
  EXPECT_FALSE(contains(txt, "Apples"));
  EXPECT_EQ(txt.substr(txt.size() - 14), "Closing words\n");
}

TEST(ExportDocument, OneExportAtATimeAndCancelLeavesNoFile) {
  ExportBridge x;
  test::TempDir dir;
  const auto small = x.open(test::report_pdf());
  {
    // Claiming the export slot by hand stands in for a running export without any timing. The
    // claim ends with this block, and the export after it succeeds only because the slot is free
    // again.
    auto held = x.bridge.states.export_state.claim();
    ASSERT_TRUE(held);
    EXPECT_EQ(error_of(x.run(small, "txt", dir.file("busy.txt"))), "An export is already running");
  }
  EXPECT_EQ(x.run(small, "txt", dir.file("free.txt")).kind, Reply::Kind::Json);
  // Nothing runs: a cancel answers null and does not reach the next export.
  EXPECT_EQ(json_of(x.bridge.call("cancel_export")), "null");
  EXPECT_EQ(x.run(small, "txt", dir.file("after.txt")).kind, Reply::Kind::Json);

  const auto big = x.open(test::long_text_pdf(400));
  // Progress events of the earlier exports are still in the list, so the wait below compares
  // against this count. Waiting for plain non-emptiness would end at once, perhaps before the big
  // export has begun.
  const std::size_t before = x.progress().size();
  const std::string out = dir.file("big.txt");
  test::Pending running = x.send(big, "txt", out);
  ASSERT_TRUE(test::spin_until([&] { return x.progress().size() > before; }));
  // The 400 pages keep the export busy while two more commands arrive: a second export, which is
  // refused without disturbing the first, and the cancel. The cancel itself answers null, as it
  // does when idle; its effect shows only in the answer of the running export.
  EXPECT_EQ(error_of(x.run(small, "txt", dir.file("second.txt"))), "An export is already running");
  EXPECT_EQ(json_of(x.bridge.call("cancel_export")), "null");
  EXPECT_EQ(error_of(running.get()), "cancelled");
  EXPECT_FALSE(fs::exists(out));
  // The output is built under a temporary name, so a missing target alone would not prove the
  // folder clean. The export after this shows that a cancelled run gives its slot back.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".qvpdf.tmp"), std::string::npos) << entry.path();
  EXPECT_EQ(x.run(small, "txt", dir.file("again.txt")).kind, Reply::Kind::Json);
}

// A cancel sent while an export waits for its turn reaches it when its turn
// comes; one sent while the last page of a PostScript or PPTX file is drawn
// stops it before the file is written.
TEST(ExportDocument, ACancelReachesAJobBeforeItStartsAndAfterItsLastPage) {
  ExportBridge x;
  test::TempDir dir;
  const auto doc = x.open(test::report_pdf());
  // This copy of the handle lets the test put a job of its own on the engine, ahead of the export.
  engine::EngineHandle engine = *x.bridge.states.engine.get();
  for (const char* format : {"txt", "docx", "png", "ps", "pptx"}) {
    SCOPED_TRACE(std::string("before the start: ") + format);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding = false;
    // The blocking job is sent from a second thread so that the test can go on to queue and cancel
    // the export. It sets `holding` from inside the job, so once that is seen the engine is
    // occupied and the export sent next has to wait.
    std::thread hold([&] {
      (void)engine.run<int>(engine::Queue::Interactive, [&](engine::EngineThread&) -> Result<int> {
        holding = true;
        released.wait();
        return 0;
      });
    });
    ASSERT_TRUE(test::spin_until([&] { return holding.load(); }));
    const std::string out = dir.file(std::string("queued.") + format);
    test::Pending queued = x.send(doc, format, out);
    // The cancel has to come after the export has claimed its slot. Sent earlier it would find
    // nothing running and have no effect, and the export would then finish normally.
    ASSERT_TRUE(test::spin_until([&] { return x.bridge.states.export_state.busy(); }));
    EXPECT_EQ(json_of(x.bridge.call("cancel_export")), "null");
    // Releasing only after the cancel means the export finds its flag already set when its turn
    // comes. The join follows before the round ends, because the blocking job uses `released` and
    // `holding` by reference.
    release.set_value();
    hold.join();
    EXPECT_EQ(error_of(queued.get()), "cancelled");
    EXPECT_FALSE(fs::exists(out));
  }
  for (auto [format, label] : {std::pair{"ps", "Rendering page 1 of 1"}, std::pair{"eps", "Rendering page 1 of 1"},
                               std::pair{"pptx", "Rendering slide 1 of 1"}}) {
    SCOPED_TRACE(std::string("on the last page: ") + format);
    const std::string out = dir.file(std::string("last.") + format);
    const std::size_t before = x.progress().size();
    // A single page is both the first and the last, which gives the label 1 of 1. At 600 dpi
    // drawing it takes longer, which leaves time for the cancel to arrive.
    test::Pending running = x.send(doc, format, out, R"({"dpi":600,"pages":[0]})");
    // Both conditions are needed: ps and eps share a label, so in the eps round the last event
    // left by the ps round could match before anything new was reported.
    ASSERT_TRUE(test::spin_until([&] {
      auto events = x.progress();
      return events.size() > before && events.back().payload["label"] == label;
    }));
    EXPECT_EQ(json_of(x.bridge.call("cancel_export")), "null");
    EXPECT_EQ(error_of(running.get()), "cancelled");
    EXPECT_FALSE(fs::exists(out));
  }
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".qvpdf.tmp"), std::string::npos) << entry.path();
}

// A target name of up to 255 bytes is written, its temporary's name cut
// to fit the folder's limit, and nothing is left beside it.
TEST(ExportDocument, NamesUpToTheFoldersLimitAreWritten) {
  ExportBridge x;
  test::TempDir dir;
  const Bytes pdf = test::report_pdf();
  const auto doc = x.open(pdf);
  // The lengths count the extension, so 236 for txt means 232 letters n and 4 more bytes for the
  // dot and txt. The session bytes are sent for each format, though only pdf among these needs
  // them.
  for (auto [format, length] : {std::pair{"txt", 236}, std::pair{"pdf", 250}, std::pair{"docx", 255}}) {
    SCOPED_TRACE(format);
    const std::string ext = std::string(".") + format;
    const std::string out = dir.file(std::string(std::size_t(length) - ext.size(), 'n') + ext);
    Reply r = x.run(doc, format, out, "{}", R"(,"session_bytes":{"$qvbytes":0})", {pdf});
    ASSERT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
    EXPECT_GT(fs::file_size(out), 0u);
    // The target is removed first, so an empty folder then means that no temporary is left, and
    // the next length starts with a clean folder.
    fs::remove(out);
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// A PDF-format export works on its session bytes beside the engine: held at
// its first progress report, the pages of other documents are still drawn.
TEST(ExportDocument, APdfExportLeavesTheEngineDrawingOtherDocuments) {
  ExportBridge x;
  test::TempDir dir;
  const Bytes pdf = test::long_text_pdf(3);
  const auto doc = x.open(pdf);
  const auto other = x.open(test::report_pdf());
  for (const char* format : {"pdf_a", "pdf_optimized"}) {
    SCOPED_TRACE(format);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held = false;
    // The gate runs for each event sent. The exchange returns the old value, so just the first
    // progress event of the round waits here, and later ones pass at once.
    x.bridge.sink.set_gate([&](std::string_view event) {
      if (event != "export-progress" || held.exchange(true)) return;
      released.wait();
    });
    const std::string out = dir.file(std::string("held.") + format + ".pdf");
    test::Pending running = x.bridge.send(
        "export_document", ExportBridge::args(doc, format, out, "{}", R"(,"session_bytes":{"$qvbytes":0})"), {pdf});
    // The wait also ends when the export is done, so one that fails before its first report shows
    // its own error in the next line and doesn't just time out.
    ASSERT_TRUE(test::spin_until([&] { return held.load() || running.done(); }));
    ASSERT_FALSE(running.done()) << error_of(running.get());
    // This call is answered while the export is still held. If the export occupied the engine, the
    // page could not be drawn before the release further down. The check is an EXPECT, so that a
    // failure here still reaches the release.
    Reply page = x.bridge.call("render_page", R"({"docId":)" + std::to_string(other) + R"(,"pageIndex":0,"widthPx":300})");
    EXPECT_EQ(page.kind, Reply::Kind::Raw) << error_of(page);
    release.set_value();
    EXPECT_EQ(running.get().kind, Reply::Kind::Json) << error_of(running.get());
    // The gate refers to this round's `held` and `released`, so it is taken off before they go out
    // of scope, and only after the export has finished.
    x.bridge.sink.set_gate({});
  }
}

TEST(ExportDocument, RefusesBadRequestsAndLeavesNoFile) {
  ExportBridge x;
  test::TempDir dir;
  const auto doc = x.open(test::report_pdf());
  const std::string out = dir.file("out.bin");
  // Only the start of each answer is compared, since some go on with a list of formats or a path.
  // The cases cover a format that needs the session bytes, an unknown document, arguments that
  // fail to decode, such as 256 for a value whose limit is 255, and a folder that doesn't exist.
  struct Case {
    std::string args;
    std::string error;  // the start of the answer
  } cases[] = {
      {ExportBridge::args(doc, "pdf", out), exporter::kSessionBytesRequired},
      {ExportBridge::args(doc, "xml10", out), exporter::kSessionBytesRequired},
            {ExportBridge::args(42, "txt", out), "unknown doc_id 42"},
      {ExportBridge::args(doc, "bogus", out),
       "invalid args `req` for command `export_document`: unknown variant `bogus`, expected one of `pdf`"},
      {ExportBridge::args(doc, "txt", out, R"({"grayscale":null})"),
       "invalid args `req` for command `export_document`: invalid type: null, expected a boolean"},
      {ExportBridge::args(doc, "txt", out, R"({"jpeg_quality":256})"),
       "invalid args `req` for command `export_document`: invalid value: integer `256`, expected u8"},
      {R"({"req":{"doc_id":1,"format":"txt","out_path":"x"}})",
       "invalid args `req` for command `export_document`: missing field `options`"},
      {ExportBridge::args(doc, "txt", dir.file("missing/dir/out.txt")), "could not create temp file: "},
  };
  for (const auto& c : cases) {
    std::string e = error_of(x.bridge.call("export_document", c.args));
    EXPECT_EQ(e.substr(0, c.error.size()), c.error) << c.args;
  }
  EXPECT_FALSE(fs::exists(out));
  // Nearly all cases share one target, so this one check after the loop covers them, and also any
  // temporary left in the folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ExportDocument, PdfIsTheSessionBytesEncryptedWhenAsked) {
  ExportBridge x;
  test::TempDir dir;
  const Bytes session = test::report_pdf();
  const auto doc = x.open(session);
  const std::string bytes = R"(,"session_bytes":{"$qvbytes":0})";
  Reply plain = x.run(doc, "pdf", dir.file("plain.pdf"), "{}", bytes, {session});
  ASSERT_EQ(plain.kind, Reply::Kind::Json) << error_of(plain);
  // Without encryption the bytes are passed through unchanged and not written anew by the PDF
  // library, so they must be equal and not merely equivalent.
  EXPECT_EQ(test::read_file(dir.file("plain.pdf")), session);

  const std::string enc = bytes + R"(,"encryption":{"userPassword":"pw","ownerPassword":"owner",)"
                                  R"("permissions":{"printing":"none","changes":"none","copyContent":false,)"
                                  R"("accessibility":true},"method":"aes256"})";
  Reply locked = x.run(doc, "pdf", dir.file("locked.pdf"), "{}", enc, {session});
  ASSERT_EQ(locked.kind, Reply::Kind::Json) << error_of(locked);
  // The size reported is that of the encrypted file on disk, not of the session bytes that were
  // sent.
  EXPECT_EQ(Json::parse(locked.json)["bytes_written"].get<std::uint64_t>(), fs::file_size(dir.file("locked.pdf")));
  // qpdf: exit 0 means the file needs a password; then it opens with it.
  EXPECT_EQ(test::run({"qpdf", "--requires-password", dir.file("locked.pdf")}).status, 0);
  EXPECT_EQ(test::run({"qpdf", "--password=pw", "--check", dir.file("locked.pdf")}).status, 0);
  // Text formats ignore the encryption.
  ASSERT_EQ(x.run(doc, "txt", dir.file("open.txt"), "{}", enc, {session}).kind, Reply::Kind::Json);
  EXPECT_EQ(read_text(dir.file("open.txt")).substr(0, 9), "Quarterly");
}

}  // namespace
