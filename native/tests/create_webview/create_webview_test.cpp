// PDFs made by the off-screen web view, read back with independent readers
// (mutool's text device, pdfinfo, pdffonts, pdfimages). Needs a display.
#include "create/commands/create_commands.h"
#include "create/webpdf.h"

#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

using namespace qv;
using test::error_of;

namespace {

// The trailing CRLF is needed because the server puts its own Content-Length line directly after
// these headers.
constexpr const char* kHtmlType = "Content-Type: text/html; charset=utf-8\r\n";

// An HTTP stand-in on 127.0.0.1: answers every request with one page (under
// the given status line and header lines), or (silent) takes the connection
// and never answers.
class StandInServer {
 public:
  // Each line in headers must end with CRLF, and Content-Length and Connection are added by serve.
  // The thread is started last, when every member is initialised and the port is known.
  StandInServer(std::string body, bool silent = false, std::string status = "200 OK", std::string headers = kHtmlType)
      : body_(std::move(body)), silent_(silent), status_(std::move(status)), headers_(std::move(headers)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero, so the system picks a free one, and getsockname below reads
    // back which. Servers in the same test therefore never collide.
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Listening starts before the constructor returns, so a client that connects at once is queued
    // until the thread accepts it.
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // accept blocks, so setting stop_ alone would not end the thread; shutting the socket down makes
  // accept fail and serve return. The join comes before held_ is walked, because the thread fills
  // that vector without a lock.
  ~StandInServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (int c : held_) close(c);
  }
  int port() const { return port_; }

 private:
  // Connections are handled one after another on this thread, and the loop goes on after each, so
  // one server can answer several conversions in a row.
  void serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (silent_) {
        // The connection is kept open rather than closed, since a close would reach the client as
        // a failed load instead of as silence.
        held_.push_back(c);
        continue;
      }
      std::string request;
      char buf[4096];
      // A request may arrive in several reads, so reading goes on until the blank line that ends
      // its headers. If the client closes early, the loop stops and the answer is tried anyway.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, std::size_t(n));
      }
      // The method and path are never looked at, so /page, /go and /doc.pdf all get the same
      // answer. Connection: close matches the close below: one request per connection.
      const std::string response = "HTTP/1.1 " + status_ + "\r\n" + headers_ + "Content-Length: " +
                                   std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      (void)!write(c, response.data(), response.size());
      close(c);
    }
  }
  std::string body_;
  bool silent_;
  std::string status_;
  std::string headers_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it on the test's thread while serve reads it on its own.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  // The socket is bound to get a port from the system but never listens, and it is closed before
  // the number is returned, so a connection there is refused at once.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// The result includes the surrounding quotes and any escapes, so it is put into the JSON arguments
// without quotes of its own.
std::string quoted(const std::string& s) { return Json(s).dump(); }

// The scratch files of this process left in the temporary folder.
std::vector<std::string> leftover_scratch() {
  std::vector<std::string> out;
  const std::string prefix = "qvpdf-webpdf-" + std::to_string(getpid()) + "-";
  if (DIR* d = opendir(g_get_tmp_dir())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// pdfinfo's first page size and page count.
struct PdfInfo {
  // In points. Zero stays when pdfinfo prints no such line, for instance because the file could
  // not be read, so a comparison with a real paper size then fails.
  double width = 0, height = 0;
  int pages = 0;
};
PdfInfo info_of(const std::string& pdf) {
  const std::string out = test::run({"pdfinfo", pdf}).out;
  PdfInfo info;
  std::smatch m;
  // A line such as "Page size: 612 x 792 pts (letter)" gives 612 and 792. pdfinfo prints one such
  // line for the first page unless it is asked for a page range.
  if (std::regex_search(out, m, std::regex("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")))
    info.width = std::stod(m[1]), info.height = std::stod(m[2]);
  if (std::regex_search(out, m, std::regex("Pages:\\s+([0-9]+)"))) info.pages = std::stoi(m[1]);
  return info;
}

void expect_paper(const std::string& pdf, double width, double height) {
  const PdfInfo info = info_of(pdf);
  // Half a point of tolerance allows for rounding of the paper size in the PDF and in pdfinfo's
  // output.
  EXPECT_NEAR(info.width, width, 0.5) << pdf;
  EXPECT_NEAR(info.height, height, 0.5) << pdf;
}

// Each test gets its own folder and its own bridge with the create commands registered. The
// helpers write an input file, send the command and save the PDF from the reply, so that outside
// tools can read it by path. The bridge is declared after the folder and is therefore destroyed
// first, while the folder still exists.
class CreateWebView : public ::testing::Test {
 protected:
  // The scratch files go to the temporary folder, which may be set to a path that does not exist
  // yet; the call also succeeds when it does.
  static void SetUpTestSuite() { g_mkdir_with_parents(g_get_tmp_dir(), 0700); }
  void SetUp() override {
    // gtk_init_check reports a missing display by returning false, where gtk_init would end the
    // whole test program.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  // Runs after every test, so conversions that are refused or time out are held to leaving no
  // scratch file just as the successful ones are.
  void TearDown() override { EXPECT_EQ(leftover_scratch(), std::vector<std::string>{}); }

  // The PDF a reply carries, written to a file of the test's folder.
  std::string pdf_file(const lib::Reply& reply, const std::string& name) {
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a string. A failed reply is recorded here, and the empty path returned
    // makes the caller's text checks fail too.
    EXPECT_EQ(reply.kind, lib::Reply::Kind::Json) << error_of(reply);
    if (reply.blobs.size() != 1) return "";
    const Bytes& pdf = reply.blobs[0];
    // The minimum keeps the end iterator inside a reply shorter than five bytes, which then simply
    // fails the comparison.
    EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + std::min<std::size_t>(5, pdf.size())), "%PDF-");
    const std::string path = dir.file(name);
    test::write_file(path, pdf);
    return path;
  }
  static std::string text_of(const std::string& pdf) {
    // "-o -" sends the extracted text to standard output, where run collects it.
    return test::run({"mutool", "draw", "-F", "txt", "-o", "-", pdf}).out;
  }
  static std::string setup(const char* paper, double margin) {
    // to_string writes 36 as 36.000000, which is still a valid JSON number, so the result reads
    // {"paper":"letter","marginPts":36.000000}.
    return std::string(R"({"paper":")") + paper + R"(","marginPts":)" + std::to_string(margin) + "}";
  }
  lib::Reply text_file(const std::string& name, const std::string& content, const std::string& kind,
                       const char* paper = "letter") {
    // The path goes through quoted because it needs JSON escaping; kind is inserted as it is and
    // must be a plain word.
    const std::string path = dir.file(name);
    test::write_file(path, Bytes(content.begin(), content.end()));
    return bridge.call("create_pdf_from_text_file", R"({"path":)" + quoted(path) + R"(,"kind":")" + kind +
                                                        R"(","setup":)" + setup(paper, 36) + "}");
  }

  test::TempDir dir;
  test::Bridge bridge{lib::register_create_commands, false};
};

TEST_F(CreateWebView, HtmlTextAndMarkdownFilesReadBack) {
  const std::string html = text_of(pdf_file(
      text_file("page.html", "<html><body><h1>Quarterly report</h1><p>Caf\xc3\xa9 figures</p></body></html>", "html"),
      "html.pdf"));
  EXPECT_NE(html.find("Quarterly report"), std::string::npos) << html;
  // The file holds é as the two UTF-8 bytes c3 a9 and declares no charset, so this passes only if
  // the page is read as UTF-8.
  EXPECT_NE(html.find("Café figures"), std::string::npos) << html;

  // The line is full of characters that mean something in HTML. If it reached the web view
  // unescaped, parts of it could be taken for markup and be missing from the text.
  const std::string text = text_of(pdf_file(text_file("notes.txt", "if a < b && c > 'd' then \"e\"\n", "text"), "t.pdf"));
  EXPECT_NE(text.find("if a < b && c > 'd' then \"e\""), std::string::npos) << text;

  const std::string md = text_of(pdf_file(
      text_file("notes.md", "# Inventory\n\n| Fruit | Count |\n|---|---|\n| apple | 31 |\n\n```\nlet total = 42;\n```\n",
                "markdown"),
      "md.pdf"));
  for (const char* part : {"Inventory", "Fruit", "Count", "apple", "31", "let total = 42;"})
    EXPECT_NE(md.find(part), std::string::npos) << part << " in\n" << md;
  // The cell texts would also be found if the Markdown were printed as typed; the absence of any
  // bar shows that the table was parsed.
  EXPECT_EQ(md.find("|"), std::string::npos) << "the table is drawn as a table:\n" << md;
}

TEST_F(CreateWebView, RtfKeepsBoldItalicsTablesAndAccents) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Helvetica;}}\\f0 Plain {\\b Strong words} and {\\i slanted words}"
      " caf\\'e9 \\u8364?\\par\\trowd\\cellx2000\\cellx4000\\intbl Item\\cell Price\\cell\\row"
      "\\trowd\\cellx2000\\cellx4000\\intbl Pear\\cell 12\\cell\\row\\pard End\\par}";
  const std::string path = dir.file("letter.rtf");
  test::write_file(path, Bytes(rtf.begin(), rtf.end()));
  const std::string pdf = pdf_file(
      bridge.call("create_pdf_from_rtf_file", R"({"path":)" + quoted(path) + R"(,"setup":)" + setup("a4", 36) + "}"),
      "rtf.pdf");
  const std::string text = text_of(pdf);
  for (const char* part : {"Strong words", "slanted words", "café €", "Item", "Price", "Pear", "12", "End"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  // The text looks the same with or without its styles, so the names of the fonts in the PDF serve
  // as proof that bold and italics were applied.
  const std::string fonts = test::run({"pdffonts", pdf}).out;
  EXPECT_TRUE(std::regex_search(fonts, std::regex("Bold"))) << fonts;
  EXPECT_TRUE(std::regex_search(fonts, std::regex("Italic|Oblique"))) << fonts;
  // A4 in points: 210 mm is 210 / 25.4 * 72 = 595.276, and 297 mm is 841.89.
  expect_paper(pdf, 595.276, 841.89);
}

// An RTF file written by LibreOffice from a page with Cyrillic text, a PNG
// and a JPEG (each stored with a metafile copy for older readers): the text
// reads back, and each picture is drawn once, at the size the file gives
// (120 x 60 and 80 x 40 pixels at 96 an inch), scaled as the text is.
TEST_F(CreateWebView, RtfFromLibreOfficeKeepsItsTextAndPicturesAtTheirSize) {
  ASSERT_EQ(test::run({"convert", "-size", "120x60", "xc:rgb(200,30,30)", dir.file("red.png")}).status, 0);
  ASSERT_EQ(test::run({"convert", "-size", "80x40", "xc:rgb(30,30,200)", dir.file("blue.jpg")}).status, 0);
  // The image names are relative, so LibreOffice finds them beside pics.html in the test's folder.
  const std::string page =
      "<html><head><meta charset=\"utf-8\"></head><body><p>Before pictures: \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82</p>"
      "<p><img src=\"red.png\"></p><p><img src=\"blue.jpg\"></p><p>After pictures</p></body></html>";
  test::write_file(dir.file("pics.html"), Bytes(page.begin(), page.end()));
  // A profile inside the test's folder keeps this run apart from any LibreOffice already open for
  // the user, which would otherwise take over the request or hold the profile's lock.
  const auto written = test::run({"soffice", "-env:UserInstallation=file://" + dir.file("profile"), "--headless",
                                  "--convert-to", "rtf:Rich Text Format", "--outdir", dir.path(), dir.file("pics.html")});
  ASSERT_EQ(written.status, 0) << written.out;
  const std::string pdf = pdf_file(bridge.call("create_pdf_from_rtf_file", R"({"path":)" + quoted(dir.file("pics.rtf")) +
                                                                               R"(,"setup":)" + setup("letter", 36) + "}"),
                                   "pics.pdf");
  const std::string text = test::run({"pdftotext", pdf, "-"}).out;
  EXPECT_NE(text.find("Before pictures: \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"), std::string::npos) << text;
  EXPECT_NE(text.find("After pictures"), std::string::npos) << text;
  // "left out" is part of the note printed in place of a picture that cannot be read. The metafile
  // copies must not lead to one, since each picture is there in a readable form as well.
  EXPECT_EQ(text.find("left out"), std::string::npos) << text;
  // pdfimages -list: page num type width height color comp bpc enc interp object id x-ppi y-ppi …
  const std::string images = test::run({"pdfimages", "-list", pdf}).out;
  // Only rows of type image match, so masks listed as smask are not counted. Groups 1 and 2 are
  // the pixel size, 3 and 4 the resolution on the page. A match starts at a newline and ends
  // before the next one, so neighbouring rows are all found.
  const std::regex row(R"(\n\s*\d+\s+\d+\s+image\s+(\d+)\s+(\d+)\s+\S+\s+\d+\s+\d+\s+\S+\s+\S+\s+\d+\s+\d+\s+(\d+)\s+(\d+))");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(images.begin(), images.end(), row); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1].str() + "x" + (*it)[2].str() + " at " + (*it)[3].str() + "x" + (*it)[4].str());
  // The web view prints CSS sizes 16/15 larger, text and pictures alike.
  EXPECT_EQ(found, (std::vector<std::string>{"120x60 at 90x90", "80x40 at 90x90"})) << images;
}

// pdfimages -list as "width x height at x-ppi x y-ppi", one a picture.
std::vector<std::string> pictures_of(const std::string& pdf) {
  const std::string images = test::run({"pdfimages", "-list", pdf}).out;
  const std::regex row(R"(\n\s*\d+\s+\d+\s+image\s+(\d+)\s+(\d+)\s+\S+\s+\d+\s+\d+\s+\S+\s+\S+\s+\d+\s+\d+\s+(\d+)\s+(\d+))");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(images.begin(), images.end(), row); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1].str() + "x" + (*it)[2].str() + " at " + (*it)[3].str() + "x" + (*it)[4].str());
  // Sorted as text, so the order of drawing does not matter to callers: "100x50" comes before
  // "120x60", and "80x40" last.
  std::sort(found.begin(), found.end());
  return found;
}

// A Windows metafile drawing one orange rectangle, 1000 x 500 units.
Bytes orange_metafile() {
  const char* hex =
      "d7cdc69a000000000000e803f401a00500000000ad50010009000003280000000100070000000000050000000b0200000000050000000c"
      "02f401e80307000000fc020000ff8000000000040000002d010000070000001b04f401e80300000000030000000000";
  Bytes out;
  // Two digits make one byte. p[0] is tested before p[1], so the loop stops at the terminator
  // without reading beyond it.
  for (const char* p = hex; p[0] && p[1]; p += 2) out.push_back(std::uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
  return out;
}

// LibreOffice writes pictures anchored to a paragraph or a character as
// shapes (\shp); each is drawn at its anchor and size, as LibreOffice draws
// it from the same RTF, or named where it stood when it is a kind that
// cannot be read (a metafile, which LibreOffice draws as lines). A text
// frame is a shape too, whose text is shown.
TEST_F(CreateWebView, RtfShapesShowTheirPicturesAndTextOrNameThem) {
  // The three pictures differ in size, so a row in the image list tells which one it is.
  ASSERT_EQ(test::run({"convert", "-size", "120x60", "xc:rgb(200,30,30)", dir.file("red.png")}).status, 0);
  ASSERT_EQ(test::run({"convert", "-size", "80x40", "xc:rgb(30,30,200)", dir.file("blue.jpg")}).status, 0);
  ASSERT_EQ(test::run({"convert", "-size", "100x50", "xc:rgb(30,160,30)", dir.file("green.png")}).status, 0);
  const auto embedded = [&](const Bytes& bytes) {
    // g_base64_encode returns memory the caller owns; it is copied into the string before it is
    // freed.
    gchar* b64 = g_base64_encode(bytes.data(), bytes.size());
    std::string out = std::string("<draw:image><office:binary-data>") + b64 + "</office:binary-data></draw:image>";
    g_free(b64);
    return out;
  };
  // The sizes passed in are those of the pixels at 96 an inch: 120 / 96 * 2.54 = 3.175 cm and 60 /
  // 96 * 2.54 = 1.5875 cm for the red picture. That is why all pictures are expected at the same
  // resolution below.
  const auto frame = [&](const char* anchor, const char* w, const char* h, const Bytes& bytes) {
    return std::string("<draw:frame text:anchor-type=\"") + anchor + "\" svg:width=\"" + w + "\" svg:height=\"" + h +
           "\">" + embedded(bytes) + "</draw:frame>";
  };
  // A flat OpenDocument text keeps everything in one XML file, so the pictures can be embedded as
  // base64 and no zip package has to be built. It covers the three kinds of anchor, a metafile and
  // a text frame.
  const std::string odt =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.3\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>"
      "<text:p>Before: " + frame("paragraph", "3.175cm", "1.5875cm", test::read_file(dir.file("red.png"))) +
      "paragraph-anchored PNG.</text:p><text:p>Char: " +
      frame("char", "2.1167cm", "1.0583cm", test::read_file(dir.file("blue.jpg"))) +
      "character-anchored JPEG.</text:p><text:p>Inline: " +
      frame("as-char", "2.6458cm", "1.3229cm", test::read_file(dir.file("green.png"))) +
      " PNG as a character.</text:p><text:p>Meta: " + frame("paragraph", "2.6458cm", "1.3229cm", orange_metafile()) +
      "paragraph-anchored WMF.</text:p><text:p>Framed: <draw:frame text:anchor-type=\"paragraph\" svg:width=\"6cm\" "
      "svg:height=\"2cm\"><draw:text-box><text:p>Words inside a text frame.</text:p></draw:text-box></draw:frame>"
      "paragraph with a text frame.</text:p><text:p>After pictures.</text:p></office:text></office:body></office:document>";
  test::write_file(dir.file("shapes.fodt"), Bytes(odt.begin(), odt.end()));
  const std::string profile = "-env:UserInstallation=file://" + dir.file("profile");
  const auto rtf = test::run({"soffice", profile, "--headless", "--convert-to", "rtf", "--outdir", dir.path(), dir.file("shapes.fodt")});
  ASSERT_EQ(rtf.status, 0) << rtf.out;
  const Bytes written = test::read_file(dir.file("shapes.rtf"));
  // Makes sure the RTF does contain a shape. If LibreOffice wrote the pictures inline instead, the
  // checks below could pass without the shape reader being used.
  ASSERT_NE(std::string(written.begin(), written.end()).find("{\\shp{\\*\\shpinst"), std::string::npos);
  // soffice names its output after the input, so converting a copy called office.rtf gives
  // office.pdf, which stays apart from the program's own shapes.pdf.
  test::write_file(dir.file("office") + ".rtf", written);
  const auto office = test::run({"soffice", profile, "--headless", "--convert-to", "pdf", "--outdir", dir.path(), dir.file("office.rtf")});
  ASSERT_EQ(office.status, 0) << office.out;

  const std::string pdf = pdf_file(bridge.call("create_pdf_from_rtf_file", R"({"path":)" + quoted(dir.file("shapes.rtf")) +
                                                                               R"(,"setup":)" + setup("letter", 36) + "}"),
                                   "shapes.pdf");
  std::vector<std::string> theirs;
  // Only the pixel size is compared with LibreOffice's rendering: "120x60 at 96x96" becomes
  // "120x60". LibreOffice does not share the web view's enlargement, so its resolutions would
  // differ.
  for (const std::string& row : pictures_of(dir.file("office.pdf"))) theirs.push_back(row.substr(0, row.find(" at ")));
  // The web view prints CSS sizes 16/15 larger, text and pictures alike.
  EXPECT_EQ(pictures_of(pdf), (std::vector<std::string>{"100x50 at 90x90", "120x60 at 90x90", "80x40 at 90x90"}));
  EXPECT_EQ(theirs, (std::vector<std::string>{"100x50", "120x60", "80x40"}));
  const std::string text = test::run({"pdftotext", pdf, "-"}).out;
  const std::string their_text = test::run({"pdftotext", dir.file("office.pdf"), "-"}).out;
  for (const char* part : {"Before:", "character-anchored JPEG.", "[WMF picture left out: it cannot be read]",
                           "Words inside a text frame.", "After pictures."})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  EXPECT_NE(their_text.find("Words inside a text frame."), std::string::npos) << their_text;
  // The first and the last occurrence are the same place, so together with the search above there
  // is exactly one such note: the metafile's, and none for the readable pictures.
  EXPECT_EQ(text.find("left out"), text.rfind("left out")) << text;
  // pib is the RTF name of the shape property that holds a picture. Finding it in the text would
  // mean that the shape's property names were printed as content.
  EXPECT_EQ(text.find("pib"), std::string::npos) << text;
}

TEST_F(CreateWebView, WebPageOnLoopbackBecomesAPdfOfItsPaper) {
  StandInServer server("<html><body><p>Served from the stand-in</p></body></html>");
  // The scheme is in capitals on purpose: URL schemes are case-insensitive, and the command has to
  // accept this one.
  const std::string url = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/page";
  // Two papers through the same server show that the page size follows the setup and not a
  // default.
  for (const char* paper : {"letter", "a4"}) {
    const std::string pdf = pdf_file(
        bridge.call("create_pdf_from_web_page", R"({"url":)" + quoted(url) + R"(,"setup":)" + setup(paper, 36) + "}"),
        std::string(paper) + ".pdf");
    EXPECT_NE(text_of(pdf).find("Served from the stand-in"), std::string::npos);
    if (std::string(paper) == "a4")
      expect_paper(pdf, 595.276, 841.89);
    else
      expect_paper(pdf, 612, 792);
  }
}

TEST_F(CreateWebView, RefusedConnectionIsAFailureNotAPrintedPage) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  const auto reply =
      bridge.call("create_pdf_from_web_page", R"({"url":)" + quoted(url) + R"(,"setup":)" + setup("letter", 36) + "}");
  // Only the start is compared, because the rest of the message is the reason for the failed
  // connection and its wording is not fixed here.
  EXPECT_EQ(error_of(reply).rfind("The page failed to load: ", 0), 0u) << error_of(reply);
}

TEST_F(CreateWebView, PortsTheWebViewRefusesAndErrorPagesAreFailures) {
  const auto convert = [&](const std::string& url) {
    return error_of(bridge.call("create_pdf_from_web_page",
                                R"({"url":)" + quoted(url) + R"(,"setup":)" + setup("letter", 36) + "}"));
  };
  // Port 1 is on the list of ports that web engines refuse to open, so the failure comes from the
  // web view itself and not from the network.
  const std::string blocked = convert("http://127.0.0.1:1/");
  EXPECT_EQ(blocked.rfind("The page failed to load: ", 0), 0u) << blocked;
  for (const auto& [status, expected] : std::vector<std::pair<std::string, std::string>>{
           {"404 Not Found", "The page failed to load: the server answered 404 Not Found."},
           {"503 Service Unavailable", "The page failed to load: the server answered 503 Service Unavailable."}}) {
    // The error answer carries a page that could be printed, so without a check of the status the
    // command would return a good-looking PDF of the error.
    StandInServer server("<html><body><h1>" + status + "</h1></body></html>", false, status);
    EXPECT_EQ(convert("http://127.0.0.1:" + std::to_string(server.port()) + "/missing"), expected) << status;
  }
}

// A PDF answer is that PDF, byte for byte, whether its type says so or the
// bytes do; never a print of the web view's viewer. A PDF type over other
// bytes, or a file of another kind, is refused with the reason.
TEST_F(CreateWebView, WebAddressThatAnswersWithAPdfGivesThatPdf) {
  // Two pages, the first 300 x 400 points, a size unlike the A4 asked for in convert. If the
  // served file were printed again instead of passed on, the page size would give it away.
  const Bytes served = test::make_pdf({{300, 400, 0, {}, "BT /F1 24 Tf 40 300 Td (Served PDF) Tj ET"}, {}});
  const std::string body(served.begin(), served.end());
  const auto convert = [&](const StandInServer& server) {
    return bridge.call("create_pdf_from_web_page", R"({"url":")" + std::string("http://127.0.0.1:") +
                                                       std::to_string(server.port()) + R"(/doc.pdf","setup":)" +
                                                       setup("a4", 36) + "}");
  };
  // In turn: the plain type, a general binary type where only the bytes tell, the type in other
  // letter case, and the type with a parameter after it.
  for (const char* type : {"Content-Type: application/pdf\r\n", "Content-Type: application/octet-stream\r\n",
                           "Content-Type: Application/PDF\r\n", "Content-Type: application/pdf; name=\"doc.pdf\"\r\n"}) {
    StandInServer server(body, false, "200 OK", type);
    const lib::Reply reply = convert(server);
    ASSERT_EQ(reply.kind, lib::Reply::Kind::Json) << type << error_of(reply);
    ASSERT_EQ(reply.blobs.size(), 1u);
    EXPECT_EQ(reply.blobs[0], served) << type;
    const std::string pdf = pdf_file(reply, "served.pdf");
    EXPECT_EQ(info_of(pdf).pages, 2);
    expect_paper(pdf, 300, 400);
    EXPECT_NE(text_of(pdf).find("Served PDF"), std::string::npos);
  }
  // The server claims a PDF and sends HTML. The claim is checked against the data, and the page is
  // not printed as a web page instead.
  StandInServer fake("<html><body>not a pdf</body></html>", false, "200 OK", "Content-Type: application/pdf\r\n");
  EXPECT_EQ(error_of(convert(fake)), "The address answered that it sent a PDF, but its data is not a PDF.");
  // Half of it: the file the address sent, not one this program wrote, does not read whole.
  StandInServer half(body.substr(0, body.size() / 2), false, "200 OK", "Content-Type: application/pdf\r\n");
  // The first half still begins with the PDF header, so the answer is the error for a damaged file
  // and not the one for data that is no PDF.
  EXPECT_EQ(error_of(convert(half)), create::kBrokenWebPdf);
  StandInServer archive("PK\x03\x04 not a page", false, "200 OK", "Content-Type: application/zip\r\n");
  // The type in the message is the one the server sent, so the user learns what kind of file the
  // address holds.
  EXPECT_EQ(error_of(convert(archive)),
            "The page failed to load: the address answered with a file (application/zip) that is neither a web page "
            "nor a PDF.");
}

// A redirect to a local file is refused with its reason, not left to run into
// the load's deadline; a redirect to another page is followed as before.
TEST_F(CreateWebView, RedirectToALocalFileIsRefusedWithItsReason) {
  // The target exists and can be read, so the refusal below cannot come from a missing file.
  const std::string target = dir.file("secret.txt");
  test::write_file(target, {'s', 'e', 'c', 'r', 'e', 't'});
  StandInServer server("", false, "302 Found", "Location: file://" + target + "\r\n");
  const auto reply = bridge.call("create_pdf_from_web_page", R"({"url":"http://127.0.0.1:)" +
                                                                 std::to_string(server.port()) + R"(/go","setup":)" +
                                                                 setup("letter", 36) + "}");
  EXPECT_EQ(error_of(reply), create::kDroppedRedirect);
  StandInServer page("<html><body><p>Landed after the redirect</p></body></html>");
  // Both ends are plain http here, each on its own port. It is the contrast to the file redirect
  // above: a redirect as such is allowed, and what counts is where it leads.
  StandInServer hop("", false, "302 Found", "Location: http://127.0.0.1:" + std::to_string(page.port()) + "/\r\n");
  const std::string pdf = pdf_file(bridge.call("create_pdf_from_web_page", R"({"url":"http://127.0.0.1:)" +
                                                                                std::to_string(hop.port()) + R"(/go","setup":)" +
                                                                                setup("letter", 36) + "}"),
                                   "landed.pdf");
  EXPECT_NE(text_of(pdf).find("Landed after the redirect"), std::string::npos);
  // Nor may a page redirect to a data: address, or send itself as a file to download.
  StandInServer data("", false, "302 Found", "Location: data:text/html,<p>inline</p>\r\n");
  EXPECT_EQ(error_of(bridge.call("create_pdf_from_web_page", R"({"url":"http://127.0.0.1:)" + std::to_string(data.port()) +
                                                               R"(/go","setup":)" + setup("letter", 36) + "}")),
            create::kDroppedRedirect);
  // The page has the same type and status as one that prints well; only the added
  // Content-Disposition line makes it a download. That line can follow kHtmlType directly because
  // the constant ends with CRLF.
  StandInServer attachment("<html><body><p>Saved, not shown</p></body></html>", false, "200 OK",
                           std::string(kHtmlType) + "Content-Disposition: attachment; filename=\"page.html\"\r\n");
  EXPECT_EQ(error_of(bridge.call("create_pdf_from_web_page", R"({"url":"http://127.0.0.1:)" +
                                                               std::to_string(attachment.port()) + R"(/","setup":)" +
                                                               setup("letter", 36) + "}")),
            create::kAttachmentPage);
  // A port the web view blocks is no redirect.
  EXPECT_EQ(error_of(bridge.call("create_pdf_from_web_page", R"({"url":"http://127.0.0.1:1/","setup":)" +
                                                               setup("letter", 36) + "}")),
            "The page failed to load: the web view would not open this address (its port may be one that browsers "
            "block).");
}

TEST_F(CreateWebView, OneConversionAtATime) {
  const std::string path = dir.file("a.txt");
  test::write_file(path, {'h', 'i'});
  const std::string args = R"({"path":)" + quoted(path) + R"(,"kind":"text","setup":)" + setup("letter", 36) + "}";
  // send returns without waiting for the reply, so the second request goes out while the first may
  // still be running; call would wait for each in turn and never overlap them.
  auto first = bridge.send("create_pdf_from_text_file", args);
  auto second = bridge.send("create_pdf_from_text_file", args);
  const lib::Reply a = first.get();
  const lib::Reply b = second.get();
  // Either request may be the one turned away, so the replies are sorted by outcome and not by
  // order. Were both to succeed, b would be taken as the busy one and the next check would fail.
  const bool a_busy = a.kind == lib::Reply::Kind::Error;
  const lib::Reply& busy = a_busy ? a : b;
  const lib::Reply& done = a_busy ? b : a;
  EXPECT_EQ(error_of(busy), create::kRenderBusy);
  EXPECT_NE(text_of(pdf_file(done, "one.pdf")).find("hi"), std::string::npos);
  // The slot is free again afterwards.
  EXPECT_EQ(bridge.call("create_pdf_from_text_file", args).kind, lib::Reply::Kind::Json);
}

TEST_F(CreateWebView, SilentServerTimesOutAndLeavesNoWindow) {
  StandInServer server("", true);
  // An earlier conversion's off-screen window may still be on its way out.
  test::spin_until([] { return g_list_length(gtk_window_list_toplevels()) == 0; }, std::chrono::seconds(5));
  // The count is a baseline, not assumed to be zero, because the wait above may run out with a
  // window still open.
  const std::size_t windows_before = g_list_length(gtk_window_list_toplevels());
  std::optional<Result<Bytes>> result;
  // Hands a function to the main thread through the GLib loop. It is moved to the heap because it
  // runs after this call has returned; G_SOURCE_REMOVE makes it run once, and the destroy callback
  // then deletes it.
  create::PostToMain post = [](std::function<void()> f) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  };
  // The render call waits for its result, while the web view's work is posted to the main thread.
  // It therefore runs on a thread of its own; called from here, it would block the very loop it
  // waits for.
  std::thread worker([&] {
    // The short limits replace the defaults so that the test reaches the timeout after seconds at
    // most.
    auto r = create::render_url_to_pdf(post, "http://127.0.0.1:" + std::to_string(server.port()) + "/", {},
                                       {std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)});
    result.emplace(std::move(r));
  });
  ASSERT_TRUE(test::spin_until([&] { return result.has_value(); }));
  worker.join();
  // An unexpected success is turned into a readable text, so the failure message says what
  // happened and error() is not asked of a good result.
  EXPECT_EQ(result->ok() ? "(a PDF)" : result->error(), "The page took too long to load.");
  // The window may be destroyed by the main loop only after the result has arrived, so the count
  // gets time to settle before it is compared.
  test::spin_until([&] { return g_list_length(gtk_window_list_toplevels()) == windows_before; });
  EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), windows_before);
}

TEST_F(CreateWebView, ClipboardImageComesBeforeTextAndEmptyIsNull) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_clear(clipboard);
  EXPECT_EQ(test::json_of(bridge.call("create_pdf_from_clipboard")), "null");

  // The length -1 means the text ends at its terminator. The clipboard now has an owner that
  // offers text, unlike after the clear above, yet empty text still counts as nothing to convert.
  gtk_clipboard_set_text(clipboard, "", -1);
  EXPECT_EQ(test::json_of(bridge.call("create_pdf_from_clipboard")), "null");

  // The angle brackets show that pasted text is printed as it stands; taken as HTML, "<line>"
  // would vanish as an unknown tag.
  gtk_clipboard_set_text(clipboard, "Pasted <line> of text", -1);
  const std::string text_pdf = pdf_file(bridge.call("create_pdf_from_clipboard"), "text.pdf");
  EXPECT_NE(text_of(text_pdf).find("Pasted <line> of text"), std::string::npos);
  // The clipboard command is called without a setup here, and the result is on letter paper.
  expect_paper(text_pdf, 612, 792);

  // An image and a text at once, as an application copying both would offer them.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 120, 80);
  gdk_pixbuf_fill(pixbuf, 0x2060a0ff);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  // The numbers 1 and 2 come back as info in the callback below and tell which kind was asked for.
  // TRUE limits the list to image formats that can be written, since the pixbuf has to be encoded
  // on request.
  gtk_target_list_add_image_targets(list, 1, TRUE);
  gtk_target_list_add_text_targets(list, 2);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  // The data is produced only when someone asks for it, so the pixbuf has to live on after this
  // block. Its reference passes to the clipboard, and the second callback drops it when the
  // contents are replaced; that is why there is no unref here.
  gtk_clipboard_set_with_data(
      clipboard, targets, guint(count),
      [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer image) {
        if (info == 1)
          gtk_selection_data_set_pixbuf(data, GDK_PIXBUF(image));
        else
          gtk_selection_data_set_text(data, "Pasted text beside the image", -1);
      },
      [](GtkClipboard*, gpointer image) { g_object_unref(image); }, pixbuf);
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  const std::string image_pdf = pdf_file(bridge.call("create_pdf_from_clipboard"), "image.pdf");
  const std::string images = test::run({"pdfimages", "-list", image_pdf}).out;
  // The row must begin with page 1 and have the pixel size of the pixbuf, so the image arrives at
  // its full resolution.
  EXPECT_TRUE(std::regex_search(images, std::regex("\\n\\s*1\\s+\\d+\\s+image\\s+120\\s+80\\s"))) << images;
  EXPECT_EQ(info_of(image_pdf).pages, 1);
  expect_paper(image_pdf, 612, 792);
  // The text was on offer at the same time, so its absence shows that the image was chosen alone
  // and the two were not combined.
  EXPECT_EQ(text_of(image_pdf).find("Pasted"), std::string::npos) << "the image page, not the text";
}

// Page-sized images, as a copied page or a screenshot is: large enough that
// the web view decodes them on a thread of its own unless told otherwise,
// and could print the page before they are ready. On the clipboard's page
// and on a served web page, each of a few conversions carries the image.
TEST_F(CreateWebView, LargeImagesArePrintedEveryTime) {
  // 1275 x 1650 pixels are letter paper at 150 an inch: 8.5 * 150 and 11 * 150.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1275, 1650);
  gdk_pixbuf_fill(pixbuf, 0xffffffff);
  // A sub-pixbuf shares the pixels of its parent, so filling it draws a black bar into the white
  // image. Dropping the view afterwards leaves the bar in place.
  GdkPixbuf* bar = gdk_pixbuf_new_subpixbuf(pixbuf, 150, 200, 400, 60);
  gdk_pixbuf_fill(bar, 0x000000ff);
  g_object_unref(bar);
  gchar* png = nullptr;
  gsize png_size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr));
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png), png_size);
  // The image is written into the page as a data address because the server answers every request
  // with the same HTML; an image with an address of its own would get that page back.
  StandInServer server(std::string("<html><body><p>Served</p><img style=\"width: 500px\" src=\"data:image/png;base64,") +
                       base64 + "\"></body></html>");
  g_free(base64);
  g_free(png);
  // The clipboard keeps a reference of its own, so the one held here can be dropped right after.
  gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
  g_object_unref(pixbuf);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  const struct {
    const char* name;
    std::string command, args;
  } sources[] = {
      {"clipboard", "create_pdf_from_clipboard", "{}"},
      {"web", "create_pdf_from_web_page", R"({"url":)" + quoted(url) + R"(,"setup":)" + setup("letter", 36) + "}"},
  };
  // Printing before the image is decoded would be a matter of timing, so a single good run proves
  // little; each source is converted three times.
  for (const auto& source : sources)
    for (int i = 0; i < 3; ++i) {
      const std::string label = std::string(source.name) + " " + std::to_string(i);
      const std::string pdf = pdf_file(bridge.call(source.command, source.args), label + ".pdf");
      const std::string images = test::run({"pdfimages", "-list", pdf}).out;
      // This shows only that the image is in the file at full size. Whether its pixels were there
      // when the page was printed is left to the ink check.
      EXPECT_TRUE(std::regex_search(images, std::regex("\\n\\s*1\\s+\\d+\\s+image\\s+1275\\s+1650\\s")))
          << label << ":\n" << images;
      // The bar's ink: a page printed without its picture has next to none.
      const std::string ink = test::run({"gs", "-q", "-o", "-", "-sDEVICE=inkcov", pdf}).out;
      // inkcov prints the share of the page covered by each ink, and atof reads the first number.
      // The bar is 24000 of 2103750 pixels, about 0.011 of the image. On the web page the image,
      // 500 CSS pixels wide, fills roughly 0.43 of the paper, so the bar covers about 0.005 of it,
      // well above the limit.
      EXPECT_GT(std::atof(ink.c_str()), 0.002) << label << ": " << ink;
    }
}

}  // namespace
