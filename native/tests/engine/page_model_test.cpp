// The page object model on PDFs the tests make: what it lists, how it
// attributes characters, and what its edits write back.
#include "engine/page_model.h"
#include "support/pdf_builder.h"
#include "support/test_doc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace qv;
using engine::kNoIndex;
using engine::ObjectKind;
using engine::PageChar;
using engine::PageEditor;
using engine::PageModel;
using engine::PageObject;
using ::testing::ElementsAre;

namespace {

// Makes small PDFs in memory, loads a page's objects and characters from them and checks both,
// then edits pages and checks what a new load finds. A loaded model describes the page as it was
// at that moment, so the editing tests load once for the indices, queue changes on a PageEditor,
// commit, and load again to see the result. The document in TestDoc is the state they share:
// commit changes it in place, and save gives bytes that open as a second document.
PageModel load(const test::TestDoc& d, int page = 0) {
  return PageModel::load(d.ctx(), d.doc(), page);
}

// Gives one byte for each character, generated ones included, so positions in the string equal
// indices into chars(). Anything beyond ASCII becomes a question mark.
std::string page_text(const PageModel& m) {
  std::string s;
  for (const PageChar& c : m.chars()) s += c.unicode < 0x80 ? char(c.unicode) : '?';
  return s;
}

test::PageSpec rich_page(std::string content) {
  test::PageSpec p;
  p.content = std::move(content);
  p.more_fonts = true;
  p.image = true;
  return p;
}

void expect_rect(const fz_rect& r, float x0, float y0, float x1, float y1, float tol = 0.01f) {
  EXPECT_NEAR(r.x0, x0, tol);
  EXPECT_NEAR(r.y0, y0, tol);
  EXPECT_NEAR(r.x1, x1, tol);
  EXPECT_NEAR(r.y1, y1, tol);
}

// A page with one object of every kind and some operators that draw nothing.
const char* kEveryKind =
    "BT /F1 12 Tf 72 700 Td (Hello) Tj ET\n"
    "0 0 1 rg 72 600 100 50 re f\n"
    "q 100 0 0 50 72 500 cm /Im1 Do Q\n"
    "/Fm1 Do\n"
    "BT /F1 12 Tf 72 400 Td () Tj [-500] TJ ET\n"
    "72 300 m 200 300 l S\n"
    "72 250 m 200 250 l n\n"
    "q 20 0 0 10 300 100 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q\n";

// The content paints six objects. The empty strings, the bare TJ adjustment and the path ended
// with n paint nothing, and the tests rely on these being left out of the list.
test::PageSpec every_kind_page() {
  test::PageSpec p = rich_page(kEveryKind);
  p.form = "BT /F1 10 Tf 300 300 Td (Inside) Tj ET";
  return p;
}

TEST(PageModel, ListsTopLevelObjectsInContentOrder) {
  test::TestDoc d(test::make_pdf({every_kind_page()}));
  PageModel m = load(d);
  // Fatal, because the checks below index up to object 5.
  ASSERT_EQ(m.objects().size(), 6u);
  std::vector<ObjectKind> kinds;
  for (const PageObject& o : m.objects()) kinds.push_back(o.kind);
  EXPECT_THAT(kinds, ElementsAre(ObjectKind::Text, ObjectKind::Path, ObjectKind::Image,
                                 ObjectKind::Form, ObjectKind::Path, ObjectKind::Image));
  const auto& o = m.objects();
  // Displayed space: top-left origin, y down (page 792 high).
  expect_rect(o[1].bounds, 72, 142, 172, 192);
  // The image covers y 500 to 550 from the bottom of the page, so it shows from 792 - 550 = 242 to
  // 792 - 500 = 292.
  expect_rect(o[2].bounds, 72, 242, 172, 292);
  expect_rect(o[4].bounds, 71.5f, 491.5f, 200.5f, 492.5f);  // stroked: half the line width
  expect_rect(o[5].bounds, 300, 682, 320, 692);
  // The matrix stays in the PDF's own space, with y up: f is 500, while the bounds above are in
  // displayed space.
  EXPECT_EQ(o[2].matrix.a, 100);
  EXPECT_EQ(o[2].matrix.f, 500);
  // The form's bounds are what it draws (its text), not its whole box.
  EXPECT_NEAR(o[3].bounds.x0, 300, 0.01);
  EXPECT_LT(o[3].bounds.x1, 340);
  EXPECT_EQ(o[0].text, "Hello");
  EXPECT_NEAR(o[0].bounds.x0, 72, 0.01);
  EXPECT_GT(o[0].bounds.y1, 92);  // the descent reaches below the baseline
  EXPECT_LT(o[0].bounds.y0, 92 - 6);
}

TEST(PageModel, CharactersLinkToTheirObjects) {
  test::TestDoc d(test::make_pdf({every_kind_page()}));
  PageModel m = load(d);
  EXPECT_EQ(page_text(m), "Hello\nInside");
  const auto& chars = m.chars();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(chars[std::size_t(i)].object, 0u);
    // The glyph number counts within the object, not along the page; it is what remove_glyph
    // takes.
    EXPECT_EQ(chars[std::size_t(i)].glyph, std::uint32_t(i));
    EXPECT_THAT(m.char_objects(chars[std::size_t(i)]), ElementsAre(0u));
  }
  EXPECT_TRUE(chars[5].generated);
  // Text drawn inside the form names the form and stands for no top-level object.
  EXPECT_EQ(chars[6].object, 3u);
  EXPECT_TRUE(chars[6].in_form);
  EXPECT_TRUE(m.char_objects(chars[6]).empty());
  // Ranges are half open. Hello holds 0 to 4, the generated line break at 5 belongs to neither
  // object, and Inside holds 6 to 11.
  EXPECT_EQ(m.objects()[0].first_char, 0u);
  EXPECT_EQ(m.objects()[0].end_char, 5u);
  EXPECT_EQ(m.objects()[3].first_char, 6u);
  EXPECT_EQ(m.objects()[3].end_char, 12u);
  // Origins advance by the glyph widths; the box spans the advance.
  EXPECT_NEAR(chars[0].origin.x, 72, 0.01);
  EXPECT_NEAR(chars[0].origin.y, 92, 0.01);
  EXPECT_NEAR(chars[0].box.x1, chars[1].origin.x, 0.01);
  EXPECT_EQ(chars[0].angle, 0);
}

TEST(PageModel, TextAttributes) {
  test::TestDoc d(test::make_pdf({rich_page(
      "BT /F2 1 Tf 12 0 0 12 72 700 Tm (Times) Tj ET\n"
      "q 2 0 0 2 0 0 cm BT /F4 6 Tf 36 300 Td 1 0 0 rg (Bold) Tj ET Q\n"
      "q /GS50 gs BT /F5 10 Tf 72 500 Td 0 0 0 1 k (Plain) Tj ET Q\n"
      "BT /F3 10 Tf /DeviceRGB cs 0 1 0 sc 72 450 Td (Mono) Tj 3 Tr 72 430 Td (Hidden) Tj ET\n"
      "BT /T3 10 Tf 100 100 Td (ab) Tj ET\n")}));
  PageModel m = load(d);
  // Five lines of content give six objects, because the fourth shows two strings: Mono is object 3
  // and Hidden object 4.
  ASSERT_EQ(m.objects().size(), 6u);
  const auto& o = m.objects();
  const auto& fonts = m.fonts();
  // The effective size: Tf size times the text matrix and CTM scales.
  EXPECT_FLOAT_EQ(o[0].size, 12);
  EXPECT_FLOAT_EQ(o[1].size, 12);
  EXPECT_FLOAT_EQ(o[2].size, 10);

  EXPECT_EQ(o[1].fill, (engine::Rgba{255, 0, 0, 255}));
  // The graphics state's half opacity comes out as alpha 128, as 0.5 x 255 = 127.5 is rounded up.
  // The colour was set as CMYK black.
  EXPECT_EQ(o[2].fill, (engine::Rgba{0, 0, 0, 128}));
  EXPECT_EQ(o[3].fill, (engine::Rgba{0, 255, 0, 255}));
  EXPECT_EQ(o[4].render_mode, 3);
  EXPECT_EQ(o[4].text, "Hidden");  // invisible text is still text

  // An object's font is an index into the model's font list.
  const engine::PageFont& times = fonts[o[0].font];
  EXPECT_THAT(times.name, ::testing::HasSubstr("Times"));
  EXPECT_TRUE(times.serif);
  EXPECT_FALSE(times.bold);
  EXPECT_TRUE(fonts[o[1].font].bold);
  const engine::PageFont& plain = fonts[o[2].font];
  EXPECT_EQ(plain.name, "Times-Bold");
  EXPECT_FALSE(plain.embedded);
  EXPECT_TRUE(plain.bold);
  EXPECT_TRUE(fonts[o[3].font].fixed);

  // Type 3 glyphs: one thousand glyph units wide at 10 points.
  const engine::PageFont& t3 = fonts[o[5].font];
  EXPECT_TRUE(t3.type3);
  EXPECT_EQ(o[5].text, "ab");
  const PageChar& a = m.chars()[o[5].first_char];
  EXPECT_NEAR(a.box.x1 - a.box.x0, 10, 0.01);
  // As tall as the font's box (1000 units through the font matrix) at 10 pt.
  EXPECT_NEAR(a.box.y1 - a.box.y0, 10, 0.01);
  EXPECT_NEAR(m.chars()[o[5].first_char + 1].origin.x, 110, 0.01);
}

TEST(PageModel, GeneratesSpacesAndLineBreaksTheContentLacks) {
  test::TestDoc d(test::make_pdf({rich_page(
      "BT /F1 10 Tf 72 700 Td [(Hello) -300 (world) -20 (s)] TJ 0 -14 Td (Next) Tj "
      "(line) Tj ET")}));
  PageModel m = load(d);
  // At 10 points an adjustment of -300 opens a gap of 3 points, which reads as a space; -20 opens
  // 0.2 points and does not. The move down by 14 gives the line break, and (line) follows Next
  // with no gap at all.
  EXPECT_EQ(page_text(m), "Hello worlds\nNextline");
  int generated = 0;
  for (const PageChar& c : m.chars()) generated += c.generated;
  EXPECT_EQ(generated, 2);
  // A TJ array is one object however many strings it holds; the two Tj operators make the others.
  EXPECT_EQ(m.objects().size(), 3u);
}

TEST(PageModel, FoldsRepeatedTextDrawnAtTheSamePlace) {
  test::TestDoc d(test::make_pdf({rich_page(
      "BT /F1 12 Tf 72 700 Td (Bold) Tj ET\n"
      "BT /F1 12 Tf 72.3 700 Td (Bold) Tj ET\n"
      "BT /F1 12 Tf 72 700.2 Td (Bold) Tj ET\n"
      "BT /F1 12 Tf 72 600 Td (Bold) Tj ET\n")}));
  PageModel m = load(d);
  ASSERT_EQ(m.objects().size(), 4u);
  // Shifts of 0.3 and 0.2 points at size 12 count as the same place. Copies stay in the object
  // list and point to the first one, but their characters are left out of the page's text.
  EXPECT_EQ(m.objects()[1].folded_into, 0u);
  EXPECT_EQ(m.objects()[2].folded_into, 0u);
  EXPECT_EQ(m.objects()[3].folded_into, kNoIndex);  // a line below is text of its own
  EXPECT_THAT(m.objects()[0].copies, ElementsAre(1u, 2u));
  EXPECT_EQ(page_text(m), "Bold\nBold");
  // A character stands for its glyph in each copy, which is how an edit can reach all of them.
  EXPECT_THAT(m.char_objects(m.chars()[0]), ElementsAre(0u, 1u, 2u));
}

TEST(PageModel, RotatedAndCroppedPagesUseTheDisplayedSpace) {
  test::PageSpec rotated = rich_page("BT /F1 20 Tf 100 700 Td (Up) Tj ET");
  rotated.rotate = 90;
  // This matrix runs the text up the unturned page, so the clockwise quarter turn brings it level.
  test::PageSpec upright = rich_page("BT /F1 20 Tf 0 1 -1 0 300 100 Tm (Level) Tj ET");
  upright.rotate = 90;
  test::PageSpec cropped = rich_page("BT /F1 20 Tf 150 250 Td (Crop) Tj ET");
  cropped.crop = test::Box{100, 100, 400, 300};
  test::TestDoc d(test::make_pdf({rotated, upright, cropped}));

  PageModel r = load(d, 0);
  EXPECT_FLOAT_EQ(r.width(), 792);
  EXPECT_FLOAT_EQ(r.height(), 612);
  // Horizontal text on a page turned a quarter clockwise runs downward.
  EXPECT_NEAR(r.chars()[0].angle, -90, 0.01);
  EXPECT_NEAR(r.chars()[0].origin.x, 700, 0.01);  // the PDF's top-left corner is shown top right
  EXPECT_NEAR(r.chars()[0].origin.y, 100, 0.01);

  PageModel u = load(d, 1);
  EXPECT_NEAR(u.chars()[0].angle, 0, 0.01);  // reads level as displayed
  EXPECT_EQ(page_text(u), "Level");

  PageModel c = load(d, 2);
  EXPECT_FLOAT_EQ(c.width(), 300);
  EXPECT_FLOAT_EQ(c.height(), 200);
  // The origin is measured from the crop box's top-left corner: 150 - 100 = 50 across and 300 -
  // 250 = 50 down.
  EXPECT_NEAR(c.chars()[0].origin.x, 50, 0.01);
  EXPECT_NEAR(c.chars()[0].origin.y, 50, 0.01);
}

// Objects of `after` match those of `before` with `removed` left out.
void expect_same_objects(const PageModel& before, const PageModel& after,
                         std::vector<std::uint32_t> removed = {}) {
  // i walks the old list and j the new one; j moves only for objects that were kept, so order is
  // checked as well as content. The indices in removed are those of the old list.
  std::size_t j = 0;
  for (std::size_t i = 0; i < before.objects().size(); ++i) {
    if (std::find(removed.begin(), removed.end(), i) != removed.end()) continue;
    ASSERT_LT(j, after.objects().size());
    const PageObject& a = before.objects()[i];
    const PageObject& b = after.objects()[j++];
    EXPECT_EQ(a.kind, b.kind) << "object " << i;
    EXPECT_EQ(a.text, b.text) << "object " << i;
    expect_rect(b.bounds, a.bounds.x0, a.bounds.y0, a.bounds.x1, a.bounds.y1, 0.001f);
  }
  // Catches objects left over at the end of the new list.
  EXPECT_EQ(j, after.objects().size());
}

TEST(PageModel, IndicesSurviveSaveAndReload) {
  test::TestDoc d(test::make_pdf({every_kind_page(), rich_page("BT /F1 9 Tf 50 50 Td (p2) Tj ET")}));
  PageModel before = load(d);
  test::TestDoc again(d.save());
  expect_same_objects(before, load(again));

  // And after an edit, saving and reloading gives the edited model again.
  PageEditor ed(d.ctx(), d.doc(), 0);
  ed.remove_object(2);
  ed.commit();
  PageModel edited = load(d);
  test::TestDoc reloaded(d.save());
  expect_same_objects(edited, load(reloaded));
  // Comparing with the model from before the edit shows that the removal took the image alone; the
  // check above shows only that saving keeps the edited state.
  expect_same_objects(before, edited, {2});
}

TEST(PageEditor, RemovalKeepsEverythingElseInPlace) {
  test::PageSpec p = rich_page(
      "BT /F1 12 Tf 14 TL 72 700 Td (One) Tj ( Two) Tj [( Th) -120 (ree)] TJ\n"
      "(Second) ' 2 1 (Third) \" (Fourth) ' ET\n"
      "q 100 0 0 50 72 500 cm /Im1 Do Q 72 400 50 50 re f /Fm1 Do\n");
  p.form = "0 0 1 rg 300 300 20 20 re f";
  test::TestDoc d(test::make_pdf({p}));
  PageModel before = load(d);
  // Three objects from the first line, one from each of the three line-showing operators, then
  // image, path and form. The numbers below are indices into this list, and earlier removals do
  // not shift them.
  ASSERT_EQ(before.objects().size(), 9u);

  PageEditor ed(d.ctx(), d.doc(), 0);
  ed.remove_object(1);  // " Two" in the middle of a text block
  // This is (Third), whose operator moves down a line and also sets word spacing 2 and character
  // spacing 1. Dropped whole, it would leave (Fourth) 14 points too high.
  ed.remove_object(4);  // a ' line: the next lines keep their baseline
  ed.remove_object(6);  // the image
  // Glyphs count from 0 through all strings of the TJ and include the leading space, so 2 is the
  // h.
  ed.remove_glyph(2, 2);  // the "h" of " Three", set with a TJ adjustment
  ed.commit();
  PageModel after = load(d);
  ASSERT_EQ(after.objects().size(), 6u);
  EXPECT_EQ(after.objects()[1].text, " Tree");
  auto find_r = [](const PageModel& m, const PageObject& o) {
    for (std::uint32_t i = o.first_char; i < o.end_char; ++i)
      if (m.chars()[i].unicode == U'r') return m.chars()[i];
    return PageChar{};
  };
  PageChar r_before = find_r(before, before.objects()[2]);
  PageChar r_after = find_r(after, after.objects()[1]);
  // find_r returns an empty character when there is no r; without this check two empty results
  // would compare as equal below.
  EXPECT_EQ(r_after.unicode, U'r');
  // The r keeps its place, so the width of the removed h has to be made up by an adjustment.
  EXPECT_FLOAT_EQ(r_after.origin.x, r_before.origin.x);
  // These are the surviving objects under their old numbers. They are matched by kind and top-left
  // corner, because removal shifts the new numbers.
  for (std::uint32_t k : {0u, 2u, 3u, 5u, 7u, 8u}) {
    const PageObject& b = before.objects()[k];
    bool found = false;
    for (const PageObject& a : after.objects())
      if (a.kind == b.kind && std::fabs(a.bounds.x0 - b.bounds.x0) < 1e-3f &&
          std::fabs(a.bounds.y0 - b.bounds.y0) < 1e-3f)
        found = true;
    EXPECT_TRUE(found) << "object " << k << " moved";
  }
}

TEST(PageEditor, RemovingACharacterRemovesItsFakeBoldCopies) {
  test::TestDoc d(test::make_pdf({rich_page(
      "BT /F1 12 Tf 72 700 Td (Bold) Tj ET BT /F1 12 Tf 72.25 700 Td (Bold) Tj ET")}));
  PageModel m = load(d);
  PageEditor ed(d.ctx(), d.doc(), 0);
  // The model is passed along because it knows which objects the character stands for; here that
  // is both the first text and its copy 0.25 points to the right.
  ed.remove_char(m, m.chars()[0]);
  ed.commit();
  PageModel after = load(d);
  ASSERT_EQ(after.objects().size(), 2u);
  EXPECT_EQ(after.objects()[0].text, "old");
  // Both texts lost their B and so still match. Had only one lost it, the other would still read
  // Bold.
  EXPECT_EQ(after.objects()[1].folded_into, 0u);
}

TEST(PageEditor, AppendedObjectsComeLastAndIgnoreTheOriginalState) {
  // The original content scales everything and leaves it so.
  test::TestDoc d(test::make_pdf({rich_page("2 0 0 2 0 0 cm 0 0 1 rg BT /F1 12 Tf 10 10 Td (X) Tj ET")}));
  PageModel before = load(d);
  // The font and image are borrowed from the page's own resources, so there is nothing to drop
  // afterwards.
  pdf_obj* font = mu::call(d.ctx(), [&] {
    pdf_obj* pg = pdf_lookup_page_obj(d.ctx(), d.doc(), 0);
    return pdf_dict_getp(d.ctx(), pg, "Resources/Font/F1");
  });
  pdf_obj* image = mu::call(d.ctx(), [&] {
    pdf_obj* pg = pdf_lookup_page_obj(d.ctx(), d.doc(), 0);
    return pdf_dict_getp(d.ctx(), pg, "Resources/XObject/Im1");
  });
  PageEditor ed(d.ctx(), d.doc(), 0);
  engine::NewText t;
  t.font = font;
  t.size = 12;
  t.matrix = fz_translate(72, 700);
  t.codes = "Added";
  t.fill = engine::Rgba{0, 128, 0, 128};
  ed.append(t);
  // Appended objects keep the order of these calls. The matrix spans 300 to 350 points up the
  // page, which shows as 442 to 492 from the top.
  ed.append(engine::NewImage{image, fz_matrix{50, 0, 0, 50, 300, 300}});
  engine::NewText hidden = t;
  hidden.codes = "Layer";
  hidden.matrix = fz_translate(72, 650);
  hidden.render_mode = 3;
  ed.append(hidden);
  ed.commit();

  PageModel m = load(d);
  ASSERT_EQ(m.objects().size(), 4u);
  expect_rect(m.objects()[0].bounds, before.objects()[0].bounds.x0, before.objects()[0].bounds.y0,
              before.objects()[0].bounds.x1, before.objects()[0].bounds.y1, 0.001f);
  const PageObject& added = m.objects()[1];
  EXPECT_EQ(added.text, "Added");
  EXPECT_FLOAT_EQ(added.size, 12);  // the original's 2x scale does not reach it
  EXPECT_NEAR(m.chars()[added.first_char].origin.x, 72, 0.01);
  EXPECT_NEAR(m.chars()[added.first_char].origin.y, 92, 0.01);
  EXPECT_EQ(added.fill, (engine::Rgba{0, 128, 0, 128}));
  EXPECT_EQ(m.objects()[2].kind, ObjectKind::Image);
  expect_rect(m.objects()[2].bounds, 300, 442, 350, 492);
  EXPECT_EQ(m.objects()[3].text, "Layer");
  EXPECT_EQ(m.objects()[3].render_mode, 3);
}

// Reads Contents as a single stream, so it suits a page whose Contents is not an array.
std::string content_of(const test::TestDoc& d, int page_index) {
  fz_context* ctx = d.ctx();
  mu::Buffer buf(ctx, mu::call(ctx, [&] {
    pdf_obj* pg = pdf_lookup_page_obj(ctx, d.doc(), page_index);
    return pdf_load_stream(ctx, pdf_dict_get(ctx, pg, PDF_NAME(Contents)));
  }));
  Bytes b = mu::buffer_bytes(ctx, buf.get());
  return std::string(b.begin(), b.end());
}

TEST(PageEditor, WrapsLooseContentOnceAndNeverWritesASharedStream) {
  test::TestDoc d(test::make_pdf({rich_page("2 0 0 2 0 0 cm BT /F1 12 Tf 10 10 Td (X) Tj ET"),
                                  rich_page("BT /F1 12 Tf 10 10 Td (Y) Tj ET")}));
  fz_context* ctx = d.ctx();
  // Page 1 draws page 0's content stream.
  mu::call(ctx, [&] {
    pdf_obj* p0 = pdf_lookup_page_obj(ctx, d.doc(), 0);
    pdf_obj* p1 = pdf_lookup_page_obj(ctx, d.doc(), 1);
    pdf_dict_put(ctx, p1, PDF_NAME(Contents), pdf_dict_get(ctx, p0, PDF_NAME(Contents)));
  });
  pdf_obj* font = mu::call(ctx, [&] {
    return pdf_dict_getp(ctx, pdf_lookup_page_obj(ctx, d.doc(), 0), "Resources/Font/F1");
  });
  engine::NewText t;
  t.font = font;
  t.codes = "A";
  // Each round makes a new editor, so the second starts from the content that the first one wrote.
  for (int round = 0; round < 2; ++round) {
    PageEditor ed(d.ctx(), d.doc(), 0);
    ed.append(t);
    ed.commit();
  }
  std::string c = content_of(d, 0);
  // rfind from position 0 tests only the start of the string. The opening q encloses the original
  // content, so its doubled scale ends before the added text.
  EXPECT_EQ(c.rfind("q\n", 0), 0u) << c;
  EXPECT_NE(c.rfind("q\nq\n", 0), 0u) << c;  // the second edit found it closed
  EXPECT_EQ(load(d, 0).objects().size(), 3u);
  PageModel other = load(d, 1);
  // Page 1 still shows X alone. Had the commit written into the shared stream, both added texts
  // would appear here too.
  ASSERT_EQ(other.objects().size(), 1u);
  EXPECT_EQ(other.objects()[0].text, "X");
}

}  // namespace
