// In-place text edits on pages LibreOffice and pdfTeX made: letters beyond
// WinAnsi in a substitution face, pages turned by /Rotate, alignment
// changes that keep the page's font, read back with pdftotext, pdffonts,
// mutool and qpdf.
#include "engine/fonts/faces.h"
#include "engine/fonts/shaped_text.h"
#include "engine/text_edit.h"
#include "support/test_doc.h"
#include "textlayout/bidi.h"
#include "util/unicode.h"
#include "support/engine_test.h"
#include "support/office_pages.h"
#include "support/raw_pdf.h"
#include "support/pdf_builder.h"
#include "support/run.h"
#include "support/text_compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>

using namespace qv;
using engine::EditRegion;
using engine::EditStyle;
using engine::MatchRect;
using engine::TextLayout;
using ::testing::HasSubstr;

namespace {

std::string tool(const std::vector<std::string>& argv, const Bytes& pdf) {
  test::TempDir dir;
  test::write_file(dir.file("doc.pdf"), pdf);
  std::vector<std::string> args = argv;
  args.push_back(dir.file("doc.pdf"));
  test::Run r = test::run(args);
  EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.out;
  return r.out;
}

std::string text_of(const TextLayout& t) {
  std::string out;
  for (const auto& p : t.paragraphs)
    for (const auto& l : p.lines) out += l.text + "\n";
  return out;
}

// A page with one line of Arabic and an English word in 14 pt DejaVu Sans,
// embedded whole (every glyph and the layout tables) as a Type 0 font, as
// programs that do not cut fonts down write it, its ToUnicode map giving
// the line's glyphs their letters.
Bytes whole_font_page(const std::u32string& line) {
  using namespace engine::fonts;
  const ShapedLine shaped = shape_line(face_bytes(Face::DejaVuSans), line);
  std::string tj = "[";
  char hex[16];
  for (const auto& piece : shaped_pieces(shaped, 14)) {
    if (piece.shift != 0) tj += std::to_string(-piece.shift * 1000 / 14) + " ";
    tj += "<";
    for (unsigned char c : piece.codes) std::snprintf(hex, sizeof hex, "%02X", c), tj += hex;
    tj += ">";
  }
  test::PageSpec spec;
  spec.content = "BT /FA 14 Tf 1 0 0 1 200 700 Tm " + tj + "] TJ ET";
  test::TestDoc d(test::make_pdf({spec}));
  fz_context* ctx = d.ctx();
  const auto bytes = face_bytes(Face::DejaVuSans);
  fz_font* font = fz_new_font_from_memory(ctx, "DejaVuSans", bytes.data(), int(bytes.size()), 0, 0);
  pdf_obj* dict = pdf_add_cid_font(ctx, d.doc(), font);
  std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Line def "
                     "1 begincodespacerange <0000> <FFFF> endcodespacerange " +
                     std::to_string(shaped.glyphs.size()) + " beginbfchar\n";
  for (const auto& g : shaped.glyphs) {
    std::snprintf(hex, sizeof hex, "<%04X> <", unsigned(g.gid));
    cmap += hex;
    for (char32_t c : g.text) std::snprintf(hex, sizeof hex, "%04X", unsigned(c)), cmap += hex;
    cmap += ">\n";
  }
  cmap += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
  fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(cmap.data()), cmap.size());
  pdf_dict_put_drop(ctx, dict, PDF_NAME(ToUnicode), pdf_add_stream(ctx, d.doc(), buf, nullptr, 0));
  fz_drop_buffer(ctx, buf);
  pdf_obj* fonts = pdf_dict_getp(ctx, pdf_lookup_page_obj(ctx, d.doc(), 0), "Resources/Font");
  pdf_dict_puts_drop(ctx, fonts, "FA", dict);
  fz_drop_font(ctx, font);
  return d.save();
}

class EditPages : public test::EngineTest {
 protected:
  TextLayout layout(engine::DocId id) {
    auto t = engine.get_text_layout(id, 0, ++epoch_);
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
    return t.ok() ? *t : TextLayout{};
  }
  // Replaces the paragraph of the page's layout that starts with `start` as
  // the editor does.
  Result<engine::TextEditResult> replace(engine::DocId id, const std::string& start, const std::string& text) {
    TextLayout t = layout(id);
    auto it = std::find_if(t.paragraphs.begin(), t.paragraphs.end(),
                           [&](const engine::Paragraph& p) { return p.lines[0].text.starts_with(start); });
    if (it == t.paragraphs.end()) return Error{"no paragraph starts with " + start};
    return edit(id, *it, text, textedit::Align::Left);
  }
  // The editor's edit of a paragraph: its rectangle and objects, the style
  // of its first run, the median of its line gaps.
  Result<engine::TextEditResult> edit(engine::DocId id, const engine::Paragraph& p, const std::string& text,
                                      textedit::Align align) {
    std::vector<std::uint32_t> objects;
    std::vector<float> gaps;
    for (std::size_t i = 0; i < p.lines.size(); ++i) {
      for (const auto& r : p.lines[i].runs) objects.insert(objects.end(), r.object_indices.begin(), r.object_indices.end());
      if (i) gaps.push_back(p.lines[i].baseline_y - p.lines[i - 1].baseline_y);
    }
    const engine::Run& run = p.lines[0].runs[0];
    EditStyle s;
    s.font_name = run.font_name;
    s.size = run.size;
    s.serif = run.serif;
    s.fixed = run.fixed;
    s.bold = run.bold;
    s.italic = run.italic;
    s.align = align;
    s.line_spacing = 1;
    std::sort(gaps.begin(), gaps.end());
    const std::size_t mid = gaps.size() / 2;
    float gap = gaps.empty() ? 1.2f * run.size : gaps.size() % 2 ? gaps[mid] : (gaps[mid - 1] + gaps[mid]) / 2;
    return engine::apply_text_edit(engine, id, 0, EditRegion{p.rect, objects}, text, s, gap);
  }
  void alignment_keeps_face(const Bytes& pdf, const std::string& face);

 private:
  std::uint64_t epoch_ = 0;
};

// Polish, Cyrillic and Greek letters are written in the substitution face,
// as text that other readers extract; a later edit with more letters grows
// the same font, and what was written before still reads.
TEST_F(EditPages, LettersBeyondWinAnsiAreWrittenInTheFace) {
  const Bytes pdf = test::office_pdf("sans");
  engine::DocId id = open(pdf);
  const std::string first = "Gdańsk, Żółw i Москва";
  auto one = replace(id, "The village council", first);
  ASSERT_TRUE(one.ok()) << one.error();
  std::string text = test::pdftotext(one->bytes);
  EXPECT_THAT(text, HasSubstr(first));
  EXPECT_THAT(text, HasSubstr("Harbour towns keep their ferries"));  // the paragraph before
  EXPECT_THAT(text, HasSubstr("Thomas carried the breakfast"));      // and after
  EXPECT_THAT(text_of(layout(id)), HasSubstr(first));

  const std::string second = "Αθήνα и Київ";
  auto two = replace(id, "Thomas carried", second);
  ASSERT_TRUE(two.ok()) << two.error();
  text = test::pdftotext(two->bytes);
  EXPECT_THAT(text, HasSubstr(first));
  EXPECT_THAT(text, HasSubstr(second));
  // One Type 0 font of Liberation Sans (never Serif: the page's font is a
  // sans), its program cut down to what it writes.
  const std::string fonts = tool({"pdffonts"}, two->bytes);
  std::regex cid(R"(QVAAB[A-L]\+LiberationSans-Regular +CID TrueType +Identity-H +yes +yes +yes)");
  EXPECT_EQ(std::distance(std::sregex_iterator(fonts.begin(), fonts.end(), cid), std::sregex_iterator()), 1)
      << fonts;
  EXPECT_THAT(fonts, ::testing::Not(HasSubstr("Serif")));
  EXPECT_LT(two->bytes.size(), pdf.size() + 60000);
  EXPECT_THAT(tool({"qpdf", "--check"}, two->bytes), HasSubstr("No syntax or stream encoding errors"));
  // mutool reads the same text.
  EXPECT_THAT(tool({"mutool", "draw", "-q", "-F", "txt", "-o", "-"}, two->bytes), HasSubstr("Gdańsk"));

  // A reopened copy grows the font it holds rather than adding another.
  engine::DocId again = open(two->bytes);
  auto three = replace(again, "Αθήνα", "Αθήνα и Київ, Ωμέγα ψ");
  ASSERT_TRUE(three.ok()) << three.error();
  const std::string more = tool({"pdffonts"}, three->bytes);
  EXPECT_EQ(std::distance(std::sregex_iterator(more.begin(), more.end(), cid), std::sregex_iterator()), 1) << more;
  text = test::pdftotext(three->bytes);
  EXPECT_THAT(text, HasSubstr("Ωμέγα ψ"));
  EXPECT_THAT(text, HasSubstr("Αθήνα и Київ"));
  EXPECT_THAT(text, HasSubstr(first));
}

// Only the characters the face lacks are refused, each named once, and the
// page keeps its text.
TEST_F(EditPages, CharactersTheFaceLacksAreNamed) {
  engine::DocId id = open(test::office_pdf("sans"));
  const std::string before = text_of(layout(id));
  auto r = replace(id, "The village council", "Москва 中文 中 ☃");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the substitution font cannot write characters U+4E2D, U+6587, U+2603");
  EXPECT_EQ(text_of(layout(id)), before);
}

// An edit on a page turned by /Rotate writes along the text's own lines, in
// its region, leaving the neighbours as they are: what the same edit does on
// the upright page.
TEST_F(EditPages, EditsOnRotatedPagesMatchTheUprightPage) {
  const Bytes pdf = test::office_pdf("columns");
  const char* kFirst = "Harbour towns";  // the left column's first paragraph
  const std::string words = "A shorter paragraph in place of the first one, written along its lines";
  engine::DocId upright = open(pdf);
  ASSERT_TRUE(replace(upright, kFirst, words).ok());
  const TextLayout want = layout(upright);
  for (int degrees : {90, 180, 270}) {
    SCOPED_TRACE(degrees);
    engine::DocId id = open(test::rotated_pdf(pdf, degrees));
    auto r = replace(id, kFirst, words);
    ASSERT_TRUE(r.ok()) << r.error();
    const TextLayout got = layout(id);
    ASSERT_EQ(text_of(got), text_of(want));
    for (std::size_t i = 0; i < got.paragraphs.size(); ++i) {
      MatchRect w = test::turned_rect(want.paragraphs[i].rect, degrees, 595.3f, 841.9f);
      EXPECT_NEAR(got.paragraphs[i].rect.x_pts, w.x_pts, 0.1);
      EXPECT_NEAR(got.paragraphs[i].rect.y_pts, w.y_pts, 0.1);
      EXPECT_NEAR(got.paragraphs[i].rect.w_pts, w.w_pts, 0.1);
      EXPECT_NEAR(got.paragraphs[i].rect.h_pts, w.h_pts, 0.1);
    }
    // pdftotext reads the new lines whole: nothing was written across them.
    std::string text = test::pdftotext(r->bytes);
    EXPECT_THAT(text, HasSubstr("A shorter paragraph in place of the first"));
    EXPECT_GE(test::order_match(test::words_of(test::pdftotext(test::rotated_pdf(r->bytes, -degrees))),
                                test::words_of(text_of(want))),
              0.95);
  }
}

// Changing only the alignment of the text of a LibreOffice page keeps its
// size: justified paragraphs (stretched spaces, baselines rounded to 0.1 pt),
// single lines whose height is the region's, a kerned line; and again on the
// lines the first change wrote. Text that does not fit still shrinks.
TEST_F(EditPages, AlignmentAloneKeepsTheSize) {
  engine::DocId id = open(test::office_pdf("justified"));
  const TextLayout before = layout(id);
  ASSERT_EQ(before.paragraphs.size(), 7u) << text_of(before);
  Bytes last;
  // Justified to left, then centred. Last paragraph first: centred lines
  // form paragraphs of their own, after the ones still to be edited.
  for (textedit::Align align : {textedit::Align::Left, textedit::Align::Center}) {
    for (std::size_t i = before.paragraphs.size(); i-- > 0;) {
      SCOPED_TRACE(testing::Message() << "align " << int(align) << ", paragraph " << i);
      const engine::Paragraph& was = before.paragraphs[i];
      const engine::Paragraph p = layout(id).paragraphs[i];
      ASSERT_EQ(p.lines[0].text, was.lines[0].text);
      std::string text;
      for (const auto& l : p.lines) text += (text.empty() ? "" : "\n") + l.text;
      auto r = edit(id, p, text, align);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_FALSE(r->overflow);
      std::size_t lines = 0;
      for (const auto& q : layout(id).paragraphs)
        for (const auto& l : q.lines) {
          const float y = l.rect.y_pts + l.rect.h_pts / 2;
          if (y < was.rect.y_pts || y > was.rect.y_pts + was.rect.h_pts) continue;
          ++lines;
          for (const auto& run : l.runs) EXPECT_FLOAT_EQ(run.size, was.lines[0].runs[0].size) << l.text;
        }
      EXPECT_EQ(lines, was.lines.size());
      last = std::move(r->bytes);
    }
  }
  EXPECT_EQ(test::words_of(test::pdftotext(last)), test::words_of(text_of(before)));

  // Twice the text of the first paragraph is more than its region holds.
  const engine::Paragraph first = layout(id).paragraphs[0];
  std::string text;
  for (const auto& l : first.lines) text += l.text + " ";
  auto r = edit(id, first, text + text, textedit::Align::Left);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->overflow);
  EXPECT_FLOAT_EQ(layout(id).paragraphs[0].lines[0].runs[0].size,
                  first.lines[0].runs[0].size * textedit::kShrinkScale);
}

// pdfTeX's page of two justified paragraphs in CMR10 at 10.91 pt, a font
// without a space: the words are set apart by the pen alone; "fi" is one
// glyph (first seen before a lone f or i). Empty when pdflatex is missing.
Bytes tex_page() {
  test::TempDir dir;
  const std::string tex =
      "\\documentclass[11pt]{article}\n\\pagestyle{empty}\n\\begin{document}\n"
      "The first quick brown fox jumps over the lazy dog while the patient zebrafinch watches from a "
      "branch. Every sentence here is long enough to wrap onto another line, so that the "
      "paragraph is justified and its word gaps are stretched to fill the measure.\n\n"
      "A second paragraph stays as it was, whatever happens to the first one above it.\n"
      "\\end{document}\n";
  test::write_file(dir.file("page.tex"), Bytes(tex.begin(), tex.end()));
  test::Run r = test::run({"pdflatex", "-interaction=nonstopmode", "-halt-on-error",
                           "-output-directory", dir.path(), dir.file("page.tex")});
  if (r.status != 0) return {};
  return test::read_file(dir.file("page.pdf"));
}

// Font name and size of every line mutool finds.
std::set<std::string> stext_fonts(const Bytes& pdf) {
  const std::string xml = tool({"mutool", "draw", "-q", "-F", "stext", "-o", "-"}, pdf);
  std::set<std::string> out;
  std::regex font(R"re(<font name="([^"]+)" size="([^"]+)")re");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), font); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1].str() + " " + (*it)[2].str());
  return out;
}

// Ghostscript's page of the same two paragraphs in its own Nimbus Roman at
// 11 pt, embedded as a subset (a font with a space).
Bytes ghostscript_page() {
  test::TempDir dir;
  const std::string ps =
      "%!PS\n/NimbusRoman-Regular findfont 11 scalefont setfont\n"
      "72 720 moveto (The first quick brown fox jumps over the lazy dog while the patient) show\n"
      "72 706 moveto (zebrafinch watches from a branch. Every sentence here is long enough) show\n"
      "72 692 moveto (to wrap onto another line.) show\n"
      "72 640 moveto (A second paragraph stays as it was.) show\nshowpage\n";
  test::write_file(dir.file("page.ps"), Bytes(ps.begin(), ps.end()));
  test::Run r = test::run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                           "-sOutputFile=" + dir.file("page.pdf"), dir.file("page.ps")});
  EXPECT_EQ(r.status, 0) << r.out;
  return test::read_file(dir.file("page.pdf"));
}

// An alignment change on the first of the page's two paragraphs writes it
// in the page's own font (`face`, as mutool names it) at its own size,
// words apart as before and each letter as itself; a size step down writes
// the size chosen.
void EditPages::alignment_keeps_face(const Bytes& pdf, const std::string& face) {
  const std::set<std::string> own = stext_fonts(pdf);
  ASSERT_EQ(own.size(), 1u);
  ASSERT_TRUE(own.begin()->starts_with(face + " ")) << *own.begin();
  const float size = std::stof(own.begin()->substr(face.size() + 1));
  const auto words = test::words_of(test::pdftotext(pdf));
  for (auto [align, step] : {std::pair{textedit::Align::Left, 0}, {textedit::Align::Center, 0},
                             {textedit::Align::Right, 0}, {textedit::Align::Left, -1}}) {
    SCOPED_TRACE(testing::Message() << "align " << int(align) << ", size step " << step);
    engine::DocId id = open(pdf);
    const TextLayout t = layout(id);
    ASSERT_EQ(t.paragraphs.size(), 2u) << text_of(t);
    engine::Paragraph p = t.paragraphs[0];
    ASSERT_GE(p.lines.size(), 3u);
    for (auto& l : p.lines)
      for (auto& run : l.runs) run.size += float(step);
    std::string text;
    for (const auto& l : p.lines) text += (text.empty() ? "" : "\n") + l.text;
    auto r = edit(id, p, text, align);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->overflow);
    std::set<float> sizes;
    for (const std::string& f : stext_fonts(r->bytes)) {
      EXPECT_TRUE(f.starts_with(face + " ")) << f;
      sizes.insert(std::round(std::stof(f.substr(f.find(' ') + 1)) * 100) / 100);
    }
    std::set<float> want{std::round(size * 100) / 100};
    if (step) want.insert(std::round((size + float(step)) * 100) / 100);
    EXPECT_EQ(sizes, want);
    EXPECT_EQ(test::words_of(test::pdftotext(r->bytes)), words);
    // pdftotext finds each line where the alignment puts it (give or take
    // the page's kerns, which the new lines are drawn without).
    const MatchRect& box = p.rect;
    std::map<int, std::pair<float, float>> lines;  // by top: leftmost and rightmost word edge
    for (const auto& w : test::pdftotext_words(r->bytes, 1)) {
      if (w.y0 > box.y_pts + box.h_pts) continue;
      auto [it, fresh] = lines.try_emplace(int(std::lround(w.y0)), w.x0, w.x1);
      it->second.first = std::min(it->second.first, w.x0);
      it->second.second = std::max(it->second.second, w.x1);
    }
    EXPECT_EQ(lines.size(), p.lines.size());
    for (const auto& [top, edges] : lines) {
      SCOPED_TRACE(testing::Message() << "line at " << top);
      if (align == textedit::Align::Left) EXPECT_NEAR(edges.first, box.x_pts, 0.5);
      if (align == textedit::Align::Right) EXPECT_NEAR(edges.second, box.x_pts + box.w_pts, 2);
      if (align == textedit::Align::Center)
        EXPECT_NEAR((edges.first + edges.second) / 2, box.x_pts + box.w_pts / 2, 1);
    }
  }
}

TEST_F(EditPages, AlignmentAloneKeepsTheFaceOfTeXText) {
  const Bytes pdf = tex_page();
  if (pdf.empty()) GTEST_SKIP() << "pdflatex (texlive-latex-base) is missing: no pdfTeX page to edit";
  alignment_keeps_face(pdf, "CMR10");
}

TEST_F(EditPages, AlignmentAloneKeepsTheFaceOfGhostscriptText) {
  alignment_keeps_face(ghostscript_page(), "NimbusRoman-Regular");
}

// Hebrew typed into an edit reads back as typed: the words are drawn from
// the right, in logical order for every reader; adding an English word to
// a Hebrew line leaves its Hebrew words reading as before.
TEST_F(EditPages, RightToLeftTextReadsBackAsTyped) {
  engine::DocId id = open(test::office_pdf("sans"));
  auto one = replace(id, "The village council", "שלום עולם יפה");
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_THAT(test::pdftotext(one->bytes), HasSubstr("שלום עולם יפה"));
  // The line as the layout reads it back, with a word added at its end.
  const std::string read = text_of(layout(open(one->bytes)));
  const std::size_t at_line = read.find("שלום");
  ASSERT_NE(at_line, std::string::npos) << read;
  const std::string line = read.substr(at_line, read.find('\n', at_line) - at_line);
  EXPECT_EQ(line, "שלום עולם יפה");
  auto two = replace(open(test::office_pdf("sans")), "The village council", line + " Espresso");
  ASSERT_TRUE(two.ok()) << two.error();
  const auto words = test::words_of(test::pdftotext(two->bytes));
  const auto at = std::find(words.begin(), words.end(), "שלום");
  ASSERT_NE(at, words.end());
  // (pdftotext sets the English word first on a left-to-right page.)
  ASSERT_GE(std::distance(at, words.end()), 3);
  EXPECT_EQ(std::vector<std::string>(at, at + 3), (std::vector<std::string>{"שלום", "עולם", "יפה"}));
  EXPECT_NE(std::find(words.begin(), words.end(), "Espresso"), words.end());
  EXPECT_THAT(text_of(layout(open(two->bytes))), HasSubstr("שלום עולם יפה Espresso\n"));
}

// Arabic typed into an edit of a Writer page in DejaVu Sans is shaped and
// drawn from the right: pdftotext and mutool read back what was typed (the
// "lam alef" ligature as its two letters, a Hebrew and an English word in
// their places), and the paragraphs not edited read as before. Appending a
// word to an Arabic line keeps its words as they were; a character the face
// lacks is refused by name.
TEST_F(EditPages, ArabicTextIsShapedAndReadsBackAsTyped) {
  const Bytes page = test::office_pdf("arabic");
  engine::DocId id = open(page);
  const TextLayout before = layout(id);
  ASSERT_GE(before.paragraphs.size(), 3u);
  const std::string typed = "قال لا بأس שלום Espresso مع الحليب";
  const auto want = test::words_of(typed);
  auto contains = [](const std::vector<std::string>& words, const std::vector<std::string>& part) {
    return std::search(words.begin(), words.end(), part.begin(), part.end()) != words.end();
  };
  // A character DejaVu Sans lacks is named, and nothing is written.
  auto refused = edit(id, before.paragraphs[0], "قال 中", textedit::Align::Right);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the substitution font cannot write character U+4E2D");
  EXPECT_EQ(text_of(layout(id)), text_of(before));
  auto one = edit(id, before.paragraphs[0], typed, textedit::Align::Right);
  ASSERT_TRUE(one.ok()) << one.error();
  const auto read = test::words_of(test::pdftotext(one->bytes));
  EXPECT_TRUE(contains(read, want)) << test::pdftotext(one->bytes);
  // mutool gives right-to-left lines as drawn, from the left, as it does
  // the page's own.
  auto visual = [](const std::string& logical) {
    return test::words_of(to_utf8(engine::to_visual_order(from_utf8(logical))));
  };
  const std::string mutool = tool({"mutool", "draw", "-q", "-F", "txt", "-o", "-"}, one->bytes);
  EXPECT_TRUE(contains(test::words_of(mutool), visual(typed))) << mutool;
  EXPECT_THAT(text_of(layout(id)), HasSubstr(typed + "\n"));
  // The untouched paragraphs read word for word as before.
  const auto old_words = test::words_of(test::pdftotext(page));
  for (std::size_t k = 1; k < before.paragraphs.size(); ++k)
    for (const auto& line : before.paragraphs[k].lines) {
      const auto words = test::words_of(line.text);
      EXPECT_TRUE(contains(old_words, words)) << line.text;
      EXPECT_TRUE(contains(read, words)) << line.text;
    }
  // DejaVu Sans, embedded, with a ToUnicode map.
  const std::string fonts = tool({"pdffonts"}, one->bytes);
  EXPECT_THAT(fonts, ::testing::ContainsRegex(R"(QVAABM\+DejaVuSans +CID TrueType +Identity-H +yes +yes +yes)"))
      << fonts;
  EXPECT_THAT(tool({"qpdf", "--check"}, one->bytes), HasSubstr("No syntax or stream encoding errors"));

  // A word added to the end of the page's last line (a paragraph's short
  // last line) as the layout reads it: the line's words stay in order, the
  // new one after them.
  engine::DocId again = open(one->bytes);
  const TextLayout edited = layout(again);
  engine::Paragraph line;
  float widest = 0, left = 0;
  for (const auto& p : edited.paragraphs) {
    if (p.rect.w_pts > widest) widest = p.rect.w_pts, left = p.rect.x_pts;
    for (const auto& l : p.lines)
      if (line.lines.empty() || l.baseline_y > line.lines[0].baseline_y) line.lines = {l};
  }
  // Across the text's width.
  line.rect = line.lines[0].rect;
  line.rect.x_pts = left;
  line.rect.w_pts = widest;
  const std::string appended = line.lines[0].text + " والقهوة";
  auto two = edit(again, line, appended, textedit::Align::Right);
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_TRUE(contains(test::words_of(test::pdftotext(two->bytes)), test::words_of(appended)))
      << test::pdftotext(two->bytes);
  EXPECT_TRUE(contains(test::words_of(tool({"mutool", "draw", "-q", "-F", "txt", "-o", "-"}, two->bytes)),
                       visual(appended)));
  EXPECT_TRUE(contains(test::words_of(test::pdftotext(two->bytes)), want));
  EXPECT_THAT(text_of(layout(open(two->bytes))), HasSubstr(appended + "\n"));
  // One DejaVu font, grown.
  const std::string more = tool({"pdffonts"}, two->bytes);
  std::regex dejavu(R"(QVAABM\+DejaVuSans +CID TrueType)");
  EXPECT_EQ(std::distance(std::sregex_iterator(more.begin(), more.end(), dejavu), std::sregex_iterator()), 1) << more;
}

// A right-to-left paragraph of a Writer page, ragged on the left and drawn
// with "lam alef" ligatures, edited as the editor takes it (the whole
// paragraph, a word appended): every one of its lines is replaced, the
// words not touched are written as typed, and the other paragraphs stay.
TEST_F(EditPages, RightToLeftParagraphsAreEditedWholeAndAsTyped) {
  engine::DocId id = open(test::office_pdf("arabic_ragged"));
  const TextLayout before = layout(id);
  ASSERT_EQ(before.paragraphs.size(), 4u) << text_of(before);
  const engine::Paragraph& p = before.paragraphs[2];
  std::string typed;
  for (const auto& l : p.lines) typed += (typed.empty() ? "" : " ") + l.text;
  ASSERT_THAT(typed, HasSubstr("ثلاثة أقلام الأول"));
  typed += " كتاب";
  auto r = edit(id, p, typed, textedit::Align::Right);
  ASSERT_TRUE(r.ok()) << r.error();
  auto contains = [](const std::vector<std::string>& words, const std::vector<std::string>& part) {
    return std::search(words.begin(), words.end(), part.begin(), part.end()) != words.end();
  };
  EXPECT_TRUE(contains(test::words_of(test::pdftotext(r->bytes)), test::words_of(typed))) << test::pdftotext(r->bytes);
  // Nothing of the paragraph is left behind: it reads as typed, in its
  // place among the others, which read as before.
  auto joined = [](const engine::Paragraph& q) {
    std::string t;
    for (const auto& l : q.lines) t += (t.empty() ? "" : " ") + l.text;
    return t;
  };
  const TextLayout after = layout(open(r->bytes));
  ASSERT_EQ(after.paragraphs.size(), 4u) << text_of(after);
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_EQ(joined(after.paragraphs[k]), k == 2 ? typed : joined(before.paragraphs[k])) << k;
}

// An edit of a page that draws an inline image that cannot be read writes
// that image back as it was, byte for byte, and the edit itself.
TEST_F(EditPages, UnreadableInlineImagesAreWrittenBackAsTheyWere) {
  for (const auto& c : test::unreadable_picture_pdfs()) {
    if (!c.name.starts_with("inline image") || c.name.ends_with("in a form")) continue;
    SCOPED_TRACE(c.name);
    // The page's two lines are one paragraph: the edit replaces both.
    auto r = replace(open(c.pdf), "Before the picture", "Later words");
    ASSERT_TRUE(r.ok()) << r.error();
    test::TempDir dir;
    test::write_file(dir.file("in.pdf"), r->bytes);
    const test::Run q = test::run({"qpdf", "--qdf", "--object-streams=disable", dir.file("in.pdf"), "-"});
    ASSERT_EQ(q.status, 0) << q.out;
    const std::string& qdf = q.out;
    const std::size_t at = qdf.find("BI /W ");
    ASSERT_NE(at, std::string::npos) << qdf;
    const std::string image = qdf.substr(at, qdf.find(" EI", at) + 3 - at);
    const std::string own(c.pdf.begin(), c.pdf.end());
    EXPECT_NE(own.find(image), std::string::npos) << image;
    EXPECT_EQ(text_of(layout(open(r->bytes))), "Later words\n");
  }
}

// A page's own font whose program can shape the text writes it: no other
// font is added, and the text reads back as typed.
TEST_F(EditPages, ArabicIsWrittenInThePagesOwnFontWhenItCanShapeIt) {
  engine::DocId id = open(whole_font_page(U"مرحبا بكم في المقهى Espresso"));
  const TextLayout t = layout(id);
  ASSERT_EQ(t.paragraphs.size(), 1u) << text_of(t);
  ASSERT_EQ(t.paragraphs[0].lines[0].text, "مرحبا بكم في المقهى Espresso");
  const std::string typed = "قال لا بأس Espresso مع الحليب";
  engine::Paragraph p = t.paragraphs[0];
  p.rect.w_pts += p.rect.x_pts - 72;
  p.rect.x_pts = 72;
  auto r = edit(id, p, typed, textedit::Align::Right);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string fonts = tool({"pdffonts"}, r->bytes);
  EXPECT_THAT(fonts, ::testing::Not(HasSubstr("QVAA"))) << fonts;
  EXPECT_THAT(fonts, HasSubstr("DejaVuSans"));
  EXPECT_THAT(test::words_of(test::pdftotext(r->bytes)), ::testing::ElementsAreArray(test::words_of(typed)));
  EXPECT_EQ(text_of(layout(open(r->bytes))), typed + "\n");
}

}  // namespace
