// In-place text edits on documents the tests build: a typeset-like font
// (embedded Type 1 subset, words placed with TJ), an office-like TrueType
// font in WinAnsi encoding and one shown through Identity-H.
#include "engine/fonts/faces.h"
#include "engine/page_model.h"
#include "engine/text_edit.h"
#include "support/engine_test.h"
#include "support/pdf_builder.h"
#include "support/run.h"
#include "support/test_doc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

using namespace qv;
using engine::EditRegion;
using engine::EditStyle;
using engine::MatchRect;
using ::testing::HasSubstr;

namespace {

// Builds small PDFs in memory, replaces chosen text objects in them through the engine, then
// checks the open document by search, layout and rendering and the returned bytes with
// command-line PDF tools. The content string, the index enum below it and the rectangles measured
// from the page describe the same objects in the same drawing order, so they have to change
// together. The test fixture measures objects in the bytes it believes a document holds, so a
// second edit of one document needs the first result stored beforehand.
constexpr const char* kTypeset = "ABCDEF+NimbusRomNo9L-Regu";
constexpr const char* kOffice = "BCDEFG+ArialMT";
constexpr const char* kCid = "CDEFGH+TimesNewRomanPSMT";

// Returns a reference the caller owns; make_doc passes it on to the font dictionary with a
// dropping put. The wide variant is a Type 0 font whose two-byte codes are glyph ids, the other a
// simple font with one-byte Latin codes.
pdf_obj* add_font(fz_context* ctx, pdf_document* doc, fz_font* font, bool cid, const char* name) {
  pdf_obj* ref = cid ? pdf_add_cid_font(ctx, doc, font) : pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
  // Renaming touches only the outer dictionary. It gives the font the look of a tagged subset, and
  // it keeps the name of the face really embedded from being counted by liberation_fonts.
  pdf_dict_put_name(ctx, ref, PDF_NAME(BaseFont), name);
  return ref;
}

// A document of `pages` pages with fonts /TX (typeset-like), /TT
// (office-like TrueType), /CI (Identity-H) and /CV (the same, Identity-V). In the content, {CI:text}
// becomes the hex glyph ids of the text in /CI.
Bytes make_doc(const std::string& content, int pages = 1, const std::string& user_password = "") {
  mu::Context owned = mu::Context::clone_for_thread();
  fz_context* ctx = owned.get();
  mu::Document d(ctx, pdf_create_document(ctx));
  pdf_document* doc = d.get();
  // MuPDF builds a font over the given memory without copying it, so the bytes behind these two
  // must stay valid until the fonts are dropped at the end.
  auto sans = engine::fonts::face_bytes(engine::fonts::Face::SansRegular);
  auto serif = engine::fonts::face_bytes(engine::fonts::Face::SerifRegular);
  fz_font* times = fz_new_base14_font(ctx, "Times-Roman");
  fz_font* arial = fz_new_font_from_memory(ctx, "ArialMT", sans.data(), int(sans.size()), 0, 0);
  fz_font* tnr = fz_new_font_from_memory(ctx, "TimesNewRomanPSMT", serif.data(), int(serif.size()), 0, 0);
  std::string text = content;
  std::regex cid_run(R"(\{CI:([^}]*)\})");
  std::smatch mt;
  // Each pass expands the first marker still left. The hex string put in its place holds no
  // braces, so the search moves on and the loop ends.
  while (std::regex_search(text, mt, cid_run)) {
    std::string hex = "<";
    char buf[8];
    for (char ch : mt[1].str()) {
      // Writes the glyph id as four hex digits, the code that Identity-H reads as that glyph. One
      // byte is taken as one character, so markers must hold ASCII: " beta" is five characters and
      // becomes 20 digits between the angle brackets.
      std::snprintf(buf, sizeof buf, "%04X", fz_encode_character(ctx, tnr, (unsigned char)ch));
      hex += buf;
    }
    // The match points into the string being changed, so its position and length are read as
    // arguments before the replacement happens, and the match is not used again until the next
    // search refills it.
    text.replace(mt.position(0), mt.length(0), hex + ">");
  }
  pdf_obj* res = pdf_new_dict(ctx, doc, 2);
  pdf_obj* fonts = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), 3);
  pdf_dict_puts_drop(ctx, fonts, "TX", add_font(ctx, doc, times, false, kTypeset));
  pdf_dict_puts_drop(ctx, fonts, "TT", add_font(ctx, doc, arial, false, kOffice));
  pdf_obj* ci = add_font(ctx, doc, tnr, true, kCid);
  // A Type 0 font names itself twice, in its own dictionary and in its descendant's. Both are set,
  // so a reader gets the same name from either.
  pdf_dict_put_name(ctx, pdf_array_get(ctx, pdf_dict_get(ctx, ci, PDF_NAME(DescendantFonts)), 0),
                    PDF_NAME(BaseFont), kCid);
  // A shallow copy taken after the renaming: the vertical font has the same name and shares the
  // descendant and its font program. Only the encoding set on the next line differs.
  pdf_obj* cv = pdf_add_object_drop(ctx, doc, pdf_copy_dict(ctx, ci));
  pdf_dict_put(ctx, cv, PDF_NAME(Encoding), PDF_NAME(Identity_V));
  pdf_dict_puts_drop(ctx, fonts, "CV", cv);
  pdf_dict_puts_drop(ctx, fonts, "CI", ci);
  // The pages share one resource dictionary and have equal content. The page tree keeps its own
  // reference to each page, so the local ones are dropped inside the loop.
  for (int i = 0; i < pages; ++i) {
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)text.data(), text.size());
    pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, res, buf);
    pdf_insert_page(ctx, doc, -1, page);
    pdf_drop_obj(ctx, page);
    fz_drop_buffer(ctx, buf);
  }
  pdf_drop_obj(ctx, res);
  fz_drop_font(ctx, times);
  fz_drop_font(ctx, arial);
  fz_drop_font(ctx, tnr);
  pdf_write_options opts = pdf_default_write_options;
  opts.do_compress = 1;
  opts.do_garbage = 1;
  // An empty password leaves the file unencrypted. Otherwise the owner password differs from the
  // user's, so opening with the latter takes the user's path.
  if (!user_password.empty()) {
    opts.do_encrypt = PDF_ENCRYPT_AES_256;
    fz_strlcpy(opts.upwd_utf8, user_password.c_str(), sizeof opts.upwd_utf8);
    fz_strlcpy(opts.opwd_utf8, "owner", sizeof opts.opwd_utf8);
  }
  return mu::write_pdf(ctx, doc, opts, 4096);
}

// Three lines, one per font; the TrueType line's words are objects of their
// own in one text block.
const std::string kContent =
    "BT /TT 14 Tf 72 700 Td (Hello ) Tj (world) Tj ( again) Tj ET\n"
    "BT /TX 10 Tf 72 650 Td [(The)-333(quick)-334(fox)] TJ 0 -14 Td [(jumps)] TJ ET\n"
    "BT /CI 12 Tf 72 600 Td {CI:Alpha} Tj {CI: beta} Tj ET\n"
    "0 0 1 rg 72 500 100 20 re f\n"
    "BT /CV 12 Tf 400 600 Td {CI:lap} Tj ET\n";
// Object indices of kContent.
enum : std::uint32_t { kHello, kWorld, kAgain, kTheQuickFox, kJumps, kAlpha, kBeta, kBox, kVertical };

// What a test needs to know of one page object. The rectangle is in points with y growing
// downwards from the top of the page, the same sense as edit regions and rendered pixels.
struct Object {
  MatchRect rect;
  std::string font;
  float size;
};

// Parses the bytes afresh and reads the first page, so the answer reflects those bytes and not a
// document open in the engine. The index counts objects in drawing order.
Object object_of(const Bytes& pdf, std::uint32_t index) {
  test::TestDoc d(pdf);
  auto m = engine::PageModel::load(d.ctx(), d.doc(), 0);
  const auto& o = m.objects().at(index);
  // An object whose font index lies outside the font list gets an empty name instead of a read
  // past the end.
  return {MatchRect{o.bounds.x0, o.bounds.y0, o.bounds.x1 - o.bounds.x0, o.bounds.y1 - o.bounds.y0},
          o.font < m.fonts().size() ? m.fonts()[o.font].name : "", o.size};
}

// Takes over the font name and size alone; weight, slant, alignment and the rest keep the defaults
// of EditStyle.
EditStyle style_of(const Object& o) {
  EditStyle s;
  s.font_name = o.font;
  s.size = o.size;
  return s;
}

// Runs a tool on a temporary copy, with the path after the options. pdftotext also needs a dash
// behind the path to print to standard output. A nonzero exit fails the test, so a caller may
// ignore the returned text and still have checked the file, as the qpdf calls do.
std::string pdf_tool(const std::string& tool, const Bytes& pdf, std::vector<std::string> args = {}) {
  test::TempDir dir;
  std::string path = dir.file("doc.pdf");
  test::write_file(path, pdf);
  std::vector<std::string> argv{tool};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path);
  if (tool == "pdftotext") argv.push_back("-");
  test::Run r = test::run(argv);
  EXPECT_EQ(r.status, 0) << tool << ": " << r.out;
  return r.out;
}

// Counts font dictionaries, not font descriptors, whose base name contains the substitution
// family. A Type 0 font would count twice, once for itself and once for its descendant, so the
// expected count of one holds for simple fonts.
int liberation_fonts(const Bytes& pdf) {
  test::TestDoc d(pdf);
  fz_context* ctx = d.ctx();
  int n = 0;
  // Object 0 is the head of the free list, so the walk starts at 1.
  for (int i = 1; i < pdf_xref_len(ctx, d.doc()); ++i) {
    mu::Object o(ctx, pdf_load_object(ctx, d.doc(), i));
    const char* base = pdf_dict_get_name(ctx, o.get(), PDF_NAME(BaseFont));
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, o.get(), PDF_NAME(Type)), PDF_NAME(Font)) && base &&
        std::strstr(base, "Liberation"))
      ++n;
  }
  return n;
}

// Each test gets a new fixture, so neither the base document nor the remembered bytes carry over
// from one test to the next.
class TextEdit : public test::EngineTest {
 protected:
  Bytes pdf = make_doc(kContent);

  // Replaces one object on the first page. Without a rectangle the region is the object's own box,
  // and without a style its own font and size; the line height is 1.2 times the size, so 14 pt
  // text gets 16.8.
  Result<engine::TextEditResult> edit(engine::DocId id, std::uint32_t object, const std::string& text,
                                      EditStyle* style = nullptr, std::optional<MatchRect> rect = {}) {
    Object o = object_of(current(id), object);
    EditStyle s = style ? *style : style_of(o);
    return engine::apply_text_edit(engine, id, 0, EditRegion{rect.value_or(o.rect), {object}}, text, s,
                                   s.size * 1.2f);
  }
  // A document nobody has remembered is taken to hold the base PDF. That is wrong once it has been
  // edited, which is why remember() must come between two edits.
  Bytes current(engine::DocId id) {
    auto it = saved_.find(id);
    return it == saved_.end() ? pdf : it->second;
  }
  void remember(engine::DocId id, const engine::TextEditResult& r) { saved_[id] = r.bytes; }

  // The page is 612 points wide and drawn 612 pixels wide, so one pixel is one point and
  // rectangles can be compared with pixels directly. A failed render is recorded and gives an
  // empty image.
  test::Decoded render(engine::DocId id) {
    auto png = engine.render_page(id, 0, 612);
    EXPECT_TRUE(png.ok()) << (png.ok() ? "" : png.error());
    return png.ok() ? test::decode_image(*png) : test::Decoded{};
  }
  // A failed search is recorded as a test failure before false is returned, so it cannot pass for
  // text that is absent.
  bool finds(engine::DocId id, const std::string& q) {
    auto hits = engine.search_page(id, 0, q, {true, false});
    EXPECT_TRUE(hits.ok());
    return hits.ok() && !hits->empty();
  }

 private:
  std::map<engine::DocId, Bytes> saved_;
};

// Pixels that differ outside the rectangle (points = pixels at 612 wide),
// grown by `pad` on every side.
int changed_outside(const test::Decoded& a, const test::Decoded& b, MatchRect r, float pad) {
  // Both images must have the same size and pixel layout, because the loops and offsets use those
  // of the first alone.
  int n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      // With an empty rectangle and a pad of -1 this asks for x >= 1 and x <= -1 at once, so no
      // pixel is inside and the whole page is compared.
      bool inside = x >= r.x_pts - pad && x <= r.x_pts + r.w_pts + pad && y >= r.y_pts - pad &&
                    y <= r.y_pts + r.h_pts + pad;
      if (inside) continue;
      // The alpha sample counts towards the step from pixel to pixel but is not compared: with
      // three colours and alpha the step is 4 and samples 0 to 2 are checked.
      int stride = a.components + (a.alpha ? 1 : 0);
      std::size_t k = (std::size_t(y) * a.width + x) * stride;
      for (int c = 0; c < a.components; ++c)
        if (a.samples[k + c] != b.samples[k + c]) {
          // Counts pixels, not samples: the first differing colour settles it.
          ++n;
          break;
        }
    }
  return n;
}

}  // namespace

// The letters l, o, w, e and r all occur in "Hello world", so no substitution font may appear. One
// point of padding around the old word absorbs the smoothing of glyph edges.
TEST_F(TextEdit, AWordIsReplacedInTheDocumentsFontAndItsNeighboursStayPut) {
  engine::DocId id = open(pdf);
  test::Decoded before = render(id);
  Object world = object_of(pdf, kWorld);
  auto r = edit(id, kWorld, "lower");  // letters the page shows in that font
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->overflow);
  EXPECT_EQ(r->doc_info.doc_id, id);
  EXPECT_EQ(r->doc_info.page_count, 1);
  EXPECT_GT(r->written_width_pts, 0);
  test::Decoded after = render(id);
  ASSERT_EQ(after.width, before.width);
  EXPECT_EQ(changed_outside(before, after, world.rect, 1), 0);
  EXPECT_TRUE(finds(id, "lower"));
  EXPECT_FALSE(finds(id, "world"));
  EXPECT_TRUE(finds(id, "Hello"));
  EXPECT_TRUE(finds(id, "again"));
  EXPECT_EQ(liberation_fonts(r->bytes), 0);

  // The answered bytes are the document as it now is.
  engine::DocId copy = open(r->bytes);
  EXPECT_TRUE(finds(copy, "lower"));
  EXPECT_THAT(pdf_tool("pdftotext", r->bytes), HasSubstr("Hello lower again"));
  pdf_tool("qpdf", r->bytes, {"--check"});
}

TEST_F(TextEdit, EachKindOfFontKeepsItsGlyphsOrIsSubstituted) {
  struct Case {
    const char* name;
    std::uint32_t object;
    const char* text;
    bool substituted;
    const char* gone;
  };
  // A replacement stays in its font when the page already shows each of its letters there: "hap"
  // is covered by "Alpha beta", while "jumpy" lacks a y and "zeta" a z. Spaces count as well, and
  // "lo lo" finds its space in "Hello ".
  const Case cases[] = {
      {"typeset TJ line", kJumps, "quick", false, "jumps"},
      {"typeset, unseen letter", kJumps, "jumpy", true, "jumps"},
      {"Identity-H", kBeta, "hap", false, "beta"},
      {"Identity-H, unseen letter", kBeta, "zeta", true, "beta"},
      {"TrueType, a space the page shows", kWorld, "lo lo", false, "world"},
      {"TrueType, unseen letter", kWorld, "tiny", true, "world"},
      // Its glyphs are on the page, but new lines run left to right.
      {"Identity-V", kVertical, "pal", true, "lap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case opens its own copy, so the object indices and the expected font count start from
    // the unedited page.
    engine::DocId id = open(pdf);
    auto r = edit(id, c.object, c.text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(liberation_fonts(r->bytes), c.substituted ? 1 : 0);
    EXPECT_TRUE(finds(id, c.text));
    EXPECT_FALSE(finds(id, c.gone));
    std::string text = pdf_tool("pdftotext", r->bytes);
    EXPECT_THAT(text, HasSubstr(c.text));
    EXPECT_THAT(text, ::testing::Not(HasSubstr(c.gone)));
    if (c.substituted) {
      std::string fonts = pdf_tool("pdffonts", r->bytes);
      // The two "yes" columns are pdffonts' embedded and subset flags.
      EXPECT_THAT(fonts, ::testing::ContainsRegex("QVAAA[A-L]\\+Liberation[A-Za-z-]+ +TrueType +WinAnsi +yes +yes"));
    }
    EXPECT_TRUE(engine.close(id).ok());
  }
}

TEST_F(TextEdit, WrapsAndAlignsInTheRegion) {
  // "again" in 14 pt Arial-like is 34.2 points, a space 3.9: two words a
  // line in a 90-point region (which allows 100.5).
  const MatchRect hello = object_of(pdf, kHello).rect;
  // Two words with their space take 72.3 points and fit, three would take 110.4 and do not, so
  // four words must make two lines. The height of 60 leaves room for both without shrinking.
  const MatchRect region{hello.x_pts, hello.y_pts, 90, 60};
  for (auto align : {textedit::Align::Left, textedit::Align::Center, textedit::Align::Right}) {
    SCOPED_TRACE(int(align));
    engine::DocId id = open(pdf);
    Object world = object_of(pdf, kWorld);
    EditStyle s = style_of(world);
    s.align = align;
    // All three objects of the line are given, so the whole line is replaced and any "again" found
    // later comes from the edit.
    auto r = engine::apply_text_edit(engine, id, 0, EditRegion{region, {kHello, kWorld, kAgain}},
                                     "again again again again", s, 16.8f);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->overflow);
    auto layout = engine.get_text_layout(id, 0, 1);
    ASSERT_TRUE(layout.ok());
    std::vector<engine::Line> lines;
    // Lines are gathered across paragraphs, since the layout may not put the two new lines into
    // one.
    for (const auto& p : layout->paragraphs)
      for (const auto& l : p.lines)
        if (l.text.find("again") != std::string::npos) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines[0].text) << " w " << r->written_width_pts
                                << " h " << r->written_height_pts << " x " << lines[0].rect.x_pts << " w " << lines[0].rect.w_pts;
    for (const auto& l : lines) {
      EXPECT_EQ(l.text, "again again");
      float left = l.rect.x_pts - region.x_pts, right = region.x_pts + region.w_pts - (l.rect.x_pts + l.rect.w_pts);
      // Turns each alignment into a value that should be zero: the gap on the aligned side, or for
      // centred text the difference of both gaps.
      float want = align == textedit::Align::Left ? left : align == textedit::Align::Right ? right : left - right;
      EXPECT_NEAR(want, 0, 1) << "left " << left << " right " << right;
    }
    EXPECT_NEAR(lines[1].baseline_y - lines[0].baseline_y, 16.8f, 0.5f);
    // Two lines span more than one font size plus one line step, 30.8 points.
    EXPECT_GT(r->written_height_pts, 14 + 16.8f);
    EXPECT_NEAR(r->written_width_pts, lines[0].rect.w_pts, 1);
    EXPECT_TRUE(engine.close(id).ok());
  }
}

TEST_F(TextEdit, RefusalsLeaveTheDocumentAsItWas) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  engine::DocId id = open(pdf);
  test::Decoded before = render(id);
  Object world = object_of(pdf, kWorld);
  EditStyle s = style_of(world);
  struct Case {
    const char* name;
    engine::DocId doc;
    std::uint16_t page;
    std::vector<std::uint32_t> objects;
    MatchRect rect;
    float size, line_height;
    std::string text;
    std::string want;  // the whole text, or its start when it ends with "..."
  };
  const MatchRect r = world.rect;
  // The first case also has a zero size, line height and rectangle, yet expects the complaint
  // about objects, which fixes the order of the checks. The other cases each break one thing, so
  // their message names that thing.
  const std::vector<Case> cases = {
      {"no objects, before anything else", id, 0, {}, {0, 0, 0, 0}, 0, 0, "x",
       "region has no deletable text objects (Form-XObject text) — cannot edit in place"},
      {"size 0", id, 0, {kWorld}, r, 0, 12, "x", "invalid font size 0"},
      {"size NaN", id, 0, {kWorld}, r, nan, 12, "x", "invalid font size NaN"},
      {"line height", id, 0, {kWorld}, r, 12, -1.5f, "x", "invalid line height -1.5"},
      {"line height inf", id, 0, {kWorld}, r, 12, inf, "x", "invalid line height inf"},
      {"width 0", id, 0, {kWorld}, {72, 100, 0, 20}, 12, 12, "x", "invalid region rect (72 100 0 20)"},
      {"unknown document", 999, 0, {kWorld}, r, 12, 12, "x", "unknown doc_id 999"},
      {"no page", id, 3, {kWorld}, r, 12, 12, "x", "no page 3: ..."},
      {"stale index", id, 0, {99}, r, 12, 12, "x", "region object index 99 is out of range: ..."},
      {"not text", id, 0, {kBox}, r, 12, 12, "x",
       "region object index 7 is not a text object — stale layout snapshot"},
      {"no code for a character", id, 0, {kWorld}, r, 12, 12, "a\u4e2d",
       "the substitution font cannot write character U+4E2D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditStyle st = s;
    st.size = c.size;
    auto res = engine::apply_text_edit(engine, c.doc, c.page, EditRegion{c.rect, c.objects}, c.text, st,
                                       c.line_height);
    ASSERT_FALSE(res.ok());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "no page 3: ..." compares the first 11 characters and leaves the rest of the message open.
    if (c.want.ends_with("..."))
      EXPECT_EQ(res.error().rfind(c.want.substr(0, c.want.size() - 3), 0), 0u) << res.error();
    else
      EXPECT_EQ(res.error(), c.want);
  }
  // One document serves the whole table. A full-page comparison after the last case shows that
  // none of the refusals left a mark.
  EXPECT_EQ(changed_outside(before, render(id), {0, 0, 0, 0}, -1), 0);
  EXPECT_TRUE(finds(id, "world"));
}

TEST_F(TextEdit, AnObjectMayReachTheMarginButNoFurther) {
  engine::DocId id = open(pdf);
  Object line = object_of(pdf, kTheQuickFox);
  EditStyle s = style_of(line);
  s.size = 12;  // margin 1.5 x 12 + 4 = 22 points
  MatchRect inside = line.rect;
  // The object now sticks out 5 points to the left of this region, within the 22 allowed; the
  // other region starts 30 points in, which is beyond them.
  inside.x_pts += 5;
  inside.w_pts -= 5;
  MatchRect outside = line.rect;
  outside.x_pts += 30;
  outside.w_pts -= 30;
  // The refused edit goes first: it leaves the object in place, so the same index and rectangle
  // still hold for the accepted one.
  auto refused = engine::apply_text_edit(engine, id, 0, EditRegion{outside, {kTheQuickFox}}, "x", s, 12);
  ASSERT_FALSE(refused.ok());
  char want[512];
  // The message gives y from the bottom of the 792-point page, so top and bottom swap: a box with
  // y_pts 132 and height 10 is printed as 650.0..660.0. The vertical margin is 16 points, less
  // than the 22 sideways.
  std::snprintf(want, sizeof want,
                "region object 3 is shared with text outside the edit region (object spans x "
                "%.1f..%.1f, y %.1f..%.1f pts; region allows x %.1f..%.1f, y %.1f..%.1f pts) — "
                "editing this region would destroy text it shares an object with",
                line.rect.x_pts, line.rect.x_pts + line.rect.w_pts, 792 - (line.rect.y_pts + line.rect.h_pts),
                792 - line.rect.y_pts, outside.x_pts - 22, outside.x_pts + outside.w_pts + 22,
                792 - (outside.y_pts + outside.h_pts) - 16, 792 - outside.y_pts + 16);
  EXPECT_EQ(refused.error(), want);
  auto accepted = engine::apply_text_edit(engine, id, 0, EditRegion{inside, {kTheQuickFox}}, "fox", s, 12);
  EXPECT_TRUE(accepted.ok()) << accepted.error();
}

TEST_F(TextEdit, SpacesOnlyDeleteTheRegionsText) {
  engine::DocId id = open(pdf);
  test::Decoded before = render(id);
  Object world = object_of(pdf, kWorld);
  // Fills the layout cache before the edit. Asking again below with the same epoch must give the
  // new text, so the edit itself has to invalidate the cached layout.
  ASSERT_TRUE(engine.get_text_layout(id, 0, 0).ok());  // cached under epoch 0
  auto r = edit(id, kWorld, " \n \t");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->overflow);
  EXPECT_EQ(r->written_height_pts, 0);
  EXPECT_EQ(r->written_width_pts, 0);
  EXPECT_FALSE(finds(id, "world"));
  EXPECT_TRUE(finds(id, "again"));
  EXPECT_EQ(changed_outside(before, render(id), world.rect, 1), 0);
  auto layout = engine.get_text_layout(id, 0, 0);
  ASSERT_TRUE(layout.ok());
  for (const auto& p : layout->paragraphs)
    for (const auto& l : p.lines) EXPECT_EQ(l.text.find("world"), std::string::npos);
}

TEST_F(TextEdit, APasswordOpenedDocumentIsEditedAndAnsweredDecrypted) {
  Bytes locked = make_doc(kContent, 1, "secret");
  auto info = engine.open_document_bytes(locked, std::string("secret"));
  ASSERT_TRUE(info.ok()) << info.error();
  // Measured in the plain document, which has the same content; object_of has no way to pass a
  // password.
  Object world = object_of(pdf, kWorld);
  auto r = engine::apply_text_edit(engine, info->doc_id, 0, EditRegion{world.rect, {kWorld}}, "lower",
                                   style_of(world), 16.8f);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(finds(info->doc_id, "lower"));
  EXPECT_THAT(pdf_tool("qpdf", r->bytes, {"--show-encryption"}), HasSubstr("not encrypted"));
}

TEST_F(TextEdit, TheSubstitutionFaceIsEmbeddedOncePerDocument) {
  engine::DocId id = open(pdf);
  auto first = edit(id, kWorld, "tiny");
  ASSERT_TRUE(first.ok()) << first.error();
  // The next edit measures "Hello" in the bytes that already hold the first edit, so its region
  // fits the page as it now is.
  remember(id, *first);
  auto second = edit(id, kHello, "Tidy");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(liberation_fonts(second->bytes), 1);
  // The second edit needs a T the font has not written yet. The file may grow by less than 4000
  // bytes, and both words must still be found, so glyphs are added without disturbing the codes of
  // "tiny".
  EXPECT_LT(second->bytes.size(), first->bytes.size() + 4000);
  EXPECT_TRUE(finds(id, "Tidy"));
  EXPECT_TRUE(finds(id, "tiny"));
  std::string fonts = pdf_tool("pdffonts", second->bytes);
  EXPECT_THAT(fonts, HasSubstr("QVAAAA+LiberationSans-Regular"));
}
