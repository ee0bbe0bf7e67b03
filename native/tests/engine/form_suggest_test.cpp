// Fields proposed for printed blanks, on forms the tests draw in Helvetica
// (advance widths: "Name:" 2945, "Date:" 2390, "Title:" 2167, "_" 556 per 1000).
#include "engine/engine.h"
#include "engine/form_suggest.h"
#include "support/engine_test.h"
#include "support/pdf_builder.h"
#include "util/unicode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;
using engine::FormField;
using engine::MatchRect;

namespace {

// Draws small forms as content streams and checks the text fields the engine proposes for their
// blanks. Each row of a table pairs a page with the fields expected on it; the test opens the page
// as a document of its own, asks for proposals and compares them in order. Content is placed with
// y counted up from the bottom of the page, while field rectangles count down from the top, so a
// field's y is 792 minus its bottom edge minus its height. The last test checks label reading
// alone, without a PDF.
std::string text(float size, float x, float y, const std::string& s) {
  return "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + s +
         ") Tj ET\n";
}

struct Expected {
  std::string name;
  MatchRect rect;
};

// An empty list of fields means that nothing may be proposed for the page.
struct Case {
  const char* what;
  test::PageSpec page;
  std::vector<Expected> fields;
};

test::PageSpec plain_page(std::string content) {
  test::PageSpec p;
  p.content = std::move(content);
  return p;
}

// Takes a plain function pointer, so the lambdas passed in can't capture anything. It works on its
// own copy of the page.
test::PageSpec with(test::PageSpec p, void (*change)(test::PageSpec&)) {
  change(p);
  return p;
}

const std::string kNameLine = text(12, 72, 700, "Name:") + text(12, 120, 700, "________");
// Underscores 120 .. 120 + 8 x 6.672; bottom 699, 12 high.
const MatchRect kNameRect{120, 792 - 699 - 12, 53.376f, 12};

// Label ends come from the advance widths: "Name:" at 12 pt is 2.945 x 12 = 35.34 wide, so it ends
// at 72 + 35.34 = 107.34, and "Date:" ends at 100.68. A line drawn from 110.68 is thus 10 pt away
// and is taken, while one from 150.68 is 50 pt away and is not. Stacked labels without a blank get
// a field 3 pt after the label, 144 wide, with its bottom 2 pt under the baseline. A rule ending
// at 172 cuts that width to 172 - 101.004.
std::vector<Case> cases() {
  return {
      {"underscores after the colon", plain_page(kNameLine), {{"Name (page 1, line 1)", kNameRect}}},
      {"label in capitals with a space before the colon",
       plain_page(text(12, 72, 700, "NAME :") + text(12, 120, 700, "________")),
       {{"NAME (page 1, line 1)", kNameRect}}},
      {"underscores in the same run", plain_page(text(12, 72, 700, "Date:________")),
       {{"Date (page 1, line 1)", {72 + 28.68f, 81, 53.376f, 12}}}},
      {"two underscores", plain_page(text(12, 72, 700, "Name:") + text(12, 120, 700, "__")), {}},
      {"not a field word", plain_page(text(12, 72, 700, "Colour:") + text(12, 120, 700, "________")), {}},
      {"no field word anywhere", plain_page(text(12, 72, 700, "Hello world")), {}},
      {"drawn line 10 pt right of the colon",
       plain_page(text(12, 72, 700, "Date:") + "110.68 699.5 40 1 re f\n"),
       {{"Date (page 1, line 1)", {110.68f, 792 - 700.5f - 12, 40, 12}}}},
      {"drawn line 50 pt right of the colon", plain_page(text(12, 72, 700, "Date:") + "150.68 699.5 40 1 re f\n"), {}},
      {"line too high to be a rule", plain_page(text(12, 72, 700, "Date:") + "110.68 699.5 40 3 re f\n"), {}},
      {"name and title stacked",
       plain_page(text(12, 72, 700, "Name:") + text(12, 72, 686, "Title:")),
       {{"Name (page 1, line 1)", {107.34f + 3, 792 - 698 - 12, 144, 12}},
        {"Title (page 1, line 2)", {98.004f + 3, 792 - 684 - 12, 144, 12}}}},
      {"a rule above the title bounds its field",
       plain_page(text(12, 72, 700, "Name:") + text(12, 72, 686, "Title:") + "72 690 100 0.5 re f\n"),
       {{"Name (page 1, line 1)", {110.34f, 82, 144, 12}},
        {"Title (page 1, line 2)", {101.004f, 96, 172 - 101.004f, 12}}}},
      {"a lone name with nothing after it", plain_page(text(12, 72, 700, "Name:")), {}},
      {"narrower than 24 pt", plain_page(text(12, 72, 700, "Name:") + text(12, 120, 700, "___")), {}},
      {"over a picture, the next blank counts from 1",
       with(plain_page(kNameLine + "q 60 0 0 20 120 695 cm /Im1 Do Q\n" + text(12, 72, 600, "Date:") +
                 text(12, 120, 600, "________")),
            [](test::PageSpec& p) { p.image = true; }),
       {{"Date (page 1, line 1)", {120, 792 - 599 - 12, 53.376f, 12}}}},
      {"30 pt text gives 18 pt fields", plain_page(text(30, 72, 600, "Name:") + text(30, 200, 600, "________")),
       {{"Name (page 1, line 1)", {200, 792 - 599 - 18, 133.44f, 18}}}},
      {"6 pt text gives 8 pt fields", plain_page(text(6, 72, 600, "Name:") + text(6, 120, 600, "________")),
       {{"Name (page 1, line 1)", {120, 792 - 599 - 8, 26.688f, 8}}}},
      {"cut at the page's right edge",
       with(plain_page(text(12, 20, 700, "Name:") + text(12, 150, 700, "________")),
            [](test::PageSpec& p) { p.width = 200; }),
       {{"Name (page 1, line 1)", {150, 81, 50, 12}}}},
      {"rotated page", with(plain_page(kNameLine), [](test::PageSpec& p) { p.rotate = 90; }), {}},
      {"crop box away from the origin",
       with(plain_page(kNameLine), [](test::PageSpec& p) { p.crop = test::Box{10, 10, 600, 780}; }), {}},
      {"lines ending in a space",
       plain_page("BT /F1 12 Tf 72 700 Td (Name:________ ) Tj 0 -20 Td (Date:________ ) Tj ET\n"),
       {{"Name (page 1, line 1)", {107.34f, 81, 53.376f, 12}}, {"Date (page 1, line 2)", {100.68f, 101, 53.376f, 12}}}},
      {"field above the page", plain_page(text(12, 72, 795, "Name:") + text(12, 120, 795, "________")), {}},
  };
}

class FormSuggest : public test::EngineTest {};

TEST_F(FormSuggest, ProposalsOfDrawnForms) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    engine::DocId id = open(test::make_pdf({c.page}));
    auto got = engine.suggest_form_fields(id, 0);
    ASSERT_TRUE(got.ok()) << got.error();
    // Stops the test when the counts differ, as the loop below indexes the result by the expected
    // list.
    ASSERT_EQ(got->size(), c.fields.size());
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      const FormField& f = (*got)[i];
      const Expected& want = c.fields[i];
      EXPECT_EQ(f.name, want.name);
      EXPECT_EQ(f.kind, "text");
      EXPECT_EQ(f.page, 0);
      EXPECT_EQ(f.value, "");
      EXPECT_TRUE(f.options.empty());
      // The tolerance absorbs float rounding and the six decimals that std::to_string writes into
      // the page.
      EXPECT_NEAR(f.rect.x_pts, want.rect.x_pts, 0.02);
      EXPECT_NEAR(f.rect.y_pts, want.rect.y_pts, 0.02);
      EXPECT_NEAR(f.rect.w_pts, want.rect.w_pts, 0.02);
      EXPECT_NEAR(f.rect.h_pts, want.rect.h_pts, 0.02);
    }
  }
}

TEST_F(FormSuggest, NamesCountPagesFromOne) {
  engine::DocId id = open(test::make_pdf({test::text_page("cover"), plain_page(kNameLine)}));
  auto got = engine.suggest_form_fields(id, 1);
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].name, "Name (page 2, line 1)");
  EXPECT_EQ((*got)[0].page, 1);
}

// The error repeats the zero-based index it was given, unlike field names, which count pages from
// one.
TEST_F(FormSuggest, ClosedDocumentAndMissingPage) {
  engine::DocId id = open(test::make_pdf({plain_page(kNameLine)}));
  auto missing = engine.suggest_form_fields(id, 5);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), ::testing::StartsWith("no page 5: "));
  ASSERT_TRUE(engine.close(id).ok());
  auto closed = engine.suggest_form_fields(id, 0);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), "unknown doc_id " + std::to_string(id));
}

// The label keeps its case but loses the spaces around it. After the colon there may be nothing,
// or at least three underscores with spaces around them, a no-break space included; two
// underscores or other text rule the line out. "Nickname" shows that a field word inside a longer
// word doesn't count.
TEST(EntryLabel, Lines) {
  struct Row {
    std::u32string line;
    std::optional<std::string> label;
  } rows[] = {
      {U"Name: ________", "Name"},
      {U"  Full Name :___  ", "Full Name"},
      {U"PRINTED NAME:", "PRINTED NAME"},
      {U"email:\u00a0___", "email"},
      {U"Name: __", std::nullopt},
      {U"Name: ___ x", std::nullopt},
      {U"Name ________", std::nullopt},
      {U": ________", std::nullopt},
      {U"Nickname: ____", std::nullopt},
      {U"Date: 2024", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(engine::entry_label(r.line), r.label) << to_utf8(r.line);
}

}  // namespace
