// Every text export reads a page in the order its layout does: pages other
// programs made (LibreOffice Writer, pdflatex) in columns, around a figure
// across the columns, right to left and in vertical lines, each exported
// to every text format and read back by other readers.
#include "export/export_bridge.h"
#include "support/office_pages.h"
#include "support/raw_pdf.h"
#include "support/text_compare.h"
#include "util/unicode.h"

#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::test::exporting;

namespace {

// The words of a text; Japanese, written without spaces, letter by letter.
std::vector<std::string> units_of(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& w : test::words_of(text)) {
    const std::u32string u = from_utf8(w);
    if (std::none_of(u.begin(), u.end(), [](char32_t c) { return c >= 0x3000; })) {
      out.push_back(w);
      continue;
    }
    for (char32_t c : u)
      if (!u_ispunct(UChar32(c))) out.push_back(to_utf8(std::u32string(1, c)));
  }
  return out;
}

// The words of the `pages` pages as the engine's layout reads them.
std::vector<std::string> layout_words(ExportBridge& x, std::uint64_t doc, int pages) {
  std::string text;
  for (int page = 0; page < pages; ++page) {
    const Reply r = x.bridge.call("get_text_layout", R"({"docId":)" + std::to_string(doc) + R"(,"pageIndex":)" +
                                                         std::to_string(page) + R"(,"epoch":1})");
    EXPECT_EQ(r.kind, Reply::Kind::Json) << test::error_of(r);
    const Json layout = Json::parse(r.json);
    for (const auto& para : layout["paragraphs"])
      for (const auto& line : para["lines"]) text += line["text"].get<std::string>() + "\n";
  }
  return units_of(text);
}

// The text of an XML or HTML file as Python's own readers find it: every
// element's text, a space between elements.
std::string markup_text(const std::string& path, bool html) {
  const char* xml = "import sys, xml.etree.ElementTree as E\n"
                    "print(' '.join(E.parse(sys.argv[1]).getroot().itertext()))\n";
  const char* page = "import sys, html.parser\n"
                     "class P(html.parser.HTMLParser):\n"
                     "  out = []\n"
                     "  skip = 0\n"
                     "  def handle_starttag(self, tag, a): self.skip += tag in ('style', 'title')\n"
                     "  def handle_endtag(self, tag): self.skip -= tag in ('style', 'title')\n"
                     "  def handle_data(self, d):\n"
                     "    if not self.skip: self.out.append(d)\n"
                     "p = P()\np.feed(open(sys.argv[1], encoding='utf-8').read())\nprint(' '.join(p.out))\n";
  const test::Run r = test::run({"python3", "-c", html ? page : xml, path});
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

struct Page {
  const char* name;
  Bytes pdf;
};

// Pages whose reading is more than top to bottom.
std::vector<Page> pages() {
  std::vector<Page> out;
  for (const char* name : {"columns", "gutter10", "spaced", "conference", "spaced_figure", "hebrew_ragged", "arabic_ragged",
                           "vertical"})
    out.push_back({name, test::office_pdf(name)});
  for (const char* name : {"twocolumn", "figure", "multicol"}) out.push_back({name, test::tex_pdf(name)});
  return out;
}

// Each page × each text format: the words the export holds, read back by
// LibreOffice (RTF, DOCX, HTML) or by Python (HTML, tagged XML), come in the
// layout's order; plain text and accessible text hold exactly its words.
TEST(ReadingOrder, EveryTextExportReadsInTheLayoutsOrder) {
  ExportBridge x;
  test::TempDir dir;
  struct Row {
    std::string page, format;
    std::vector<std::string> want;
    std::string path;
  };
  std::vector<Row> rows;
  std::vector<std::string> office_files;
  for (const Page& p : pages()) {
    const Reply opened = x.bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {p.pdf});
    ASSERT_EQ(opened.kind, Reply::Kind::Json) << test::error_of(opened);
    const Json info = Json::parse(opened.json);
    const auto doc = info["doc_id"].get<std::uint64_t>();
    const auto want = layout_words(x, doc, info["page_count"].get<int>());
    ASSERT_GT(want.size(), 60u) << p.name;
    for (const char* format : {"txt", "txt_accessible", "html", "rtf", "docx", "xml10"}) {
      const std::string ext = std::string(format) == "txt_accessible" ? "a.txt" : format;
      const std::string path = dir.file(std::string(p.name) + "." + ext);
      const Reply r = x.run(doc, format, path, "{}", R"(,"session_bytes":{"$qvbytes":0})", {p.pdf});
      ASSERT_EQ(r.kind, Reply::Kind::Json) << p.name << " " << format << ": " << test::error_of(r);
      rows.push_back({p.name, format, want, path});
      const std::string f = format;
      if (f == "html" || f == "rtf" || f == "docx") office_files.push_back(path);
    }
  }
  const auto office = libreoffice(office_files, "txt:Text (encoded):UTF8", dir);

  std::printf("%-14s %-15s %6s %6s %8s\n", "page", "format", "words", "pairs", "sequence");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.page + " " + row.format);
    std::vector<std::vector<std::string>> readings;
    if (row.format == "txt" || row.format == "txt_accessible") {
      readings.push_back(units_of(read_text(row.path)));
    } else if (row.format == "xml10") {
      readings.push_back(units_of(markup_text(row.path, false)));
    } else {
      readings.push_back(units_of(office.at(fs::path(row.path).filename().string())));
      if (row.format == "html") readings.push_back(units_of(markup_text(row.path, true)));
    }
    for (auto got : readings) {
      // The accessible text's and the tagged XML's figure marks are not page text.
      std::erase(got, "Image");
      const double pairs = test::order_match(row.want, got), sequence = test::sequence_match(row.want, got);
      std::printf("%-14s %-15s %6zu %6.3f %8.3f\n", row.page.c_str(), row.format.c_str(), got.size(), pairs, sequence);
      EXPECT_GE(test::word_match(row.want, got), 0.98);
      EXPECT_GE(pairs, 0.95);
      EXPECT_GE(sequence, 0.95);
      if (row.format == "txt" || row.format == "txt_accessible") {
        EXPECT_EQ(got, row.want);
      }
    }
  }
}

// A picture that cannot be read costs no export a word: every text format
// holds every line drawn around it, the pictures that can be read beside.
TEST(ReadingOrder, UnreadablePicturesCostNoExportItsText) {
  ExportBridge x;
  test::TempDir dir;
  int n = 0;
  for (const auto& c : test::unreadable_picture_pdfs()) {
    SCOPED_TRACE(c.name);
    const auto doc = x.open(c.pdf);
    for (const char* format : {"txt", "txt_accessible", "html", "rtf", "docx", "xml10", "xlsx"}) {
      SCOPED_TRACE(format);
      const std::string path = dir.file(std::to_string(++n) + "." + format);
      const Reply r = x.run(doc, format, path, "{}", R"(,"session_bytes":{"$qvbytes":0})", {c.pdf});
      ASSERT_EQ(r.kind, Reply::Kind::Json) << test::error_of(r);
      std::string text = read_text(path);
      if (std::string(format) == "docx" || std::string(format) == "xlsx") {
        const test::Run unzip = test::run({"python3", "-c",
                                           "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                           "print(''.join(z.read(n).decode() for n in z.namelist() if n.endswith('.xml')))",
                                           path});
        text = unzip.out;
      }
      for (const auto& line : c.lines) EXPECT_TRUE(contains(text, line)) << line << "\n" << text;
    }
  }
}

// Right-to-left paragraphs say so in DOCX and HTML: LibreOffice reads the
// DOCX's as right to left, the HTML's carry dir="rtl"; a left-to-right page
// carries no direction.
TEST(ReadingOrder, RightToLeftParagraphsCarryTheirDirection) {
  ExportBridge x;
  test::TempDir dir;
  struct Case {
    const char* page;
    std::size_t rtl;
  };
  std::vector<std::string> docx;
  for (const Case& c : {Case{"hebrew_ragged", 4}, Case{"arabic_ragged", 4}, Case{"gutter10", 0}}) {
    SCOPED_TRACE(c.page);
    const auto doc = x.open(test::office_pdf(c.page));
    const std::string html = dir.file(std::string(c.page) + ".html"), word = dir.file(std::string(c.page) + ".docx");
    ASSERT_EQ(x.run(doc, "html", html).kind, Reply::Kind::Json);
    ASSERT_EQ(x.run(doc, "docx", word).kind, Reply::Kind::Json);
    EXPECT_EQ(count_of(read_text(html), "<p dir=\"rtl\">"), c.rtl);
    docx.push_back(word);
  }
  const auto odf = libreoffice(docx, "fodt", dir);
  EXPECT_TRUE(contains(odf.at("hebrew_ragged.docx"), "style:writing-mode=\"rl-tb\""));
  EXPECT_TRUE(contains(odf.at("arabic_ragged.docx"), "style:writing-mode=\"rl-tb\""));
  EXPECT_FALSE(contains(odf.at("gutter10.docx"), "style:writing-mode=\"rl-tb\""));
}

// Japanese set in vertical lines runs on from line to line: every run-on
// format holds each sentence whole, with no space where a line ended, as
// LibreOffice (RTF, DOCX, HTML) and Python (HTML, tagged XML) read it.
TEST(ReadingOrder, LinesOfScriptsWithoutSpacesRunOnInEveryExport) {
  ExportBridge x;
  test::TempDir dir;
  const Bytes pdf = test::office_pdf("vertical");
  const auto doc = x.open(pdf);
  const std::vector<std::string> sentences = {"何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。",
                                              "しかもあとで聞くとそれは書生という人間中で一番獰悪な種族であったそうだ。",
                                              "しかしその当時は何という考もなかったから別段恐しいとも思わなかった。"};
  std::vector<std::string> office_files;
  std::vector<std::pair<std::string, std::string>> readings;
  for (const char* format : {"html", "rtf", "docx", "xml10"}) {
    const std::string path = dir.file(std::string("vertical.") + format);
    ASSERT_EQ(x.run(doc, format, path, "{}", R"(,"session_bytes":{"$qvbytes":0})", {pdf}).kind, Reply::Kind::Json) << format;
    if (std::string(format) != "xml10") office_files.push_back(path);
    if (std::string(format) == "html" || std::string(format) == "xml10")
      readings.emplace_back(format, markup_text(path, std::string(format) == "html"));
  }
  for (const auto& [name, text] : libreoffice(office_files, "txt:Text (encoded):UTF8", dir)) readings.emplace_back(name, text);
  for (const auto& [name, text] : readings)
    for (const auto& s : sentences) EXPECT_TRUE(contains(text, s)) << name << ": " << s << "\n" << text;
}

}  // namespace
