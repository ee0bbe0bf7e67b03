// Form fields and attachments through the engine, on PDFs the tests make.
#include "engine/engine.h"
#include "support/engine_test.h"
#include "support/pdf_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace qv;
using engine::FormField;
using engine::MatchRect;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

// These tests build small PDFs from raw dictionary entries, open them through the engine and
// compare the form fields or attachments it reports with hand-worked values. The form tests mostly
// describe fields in a DocExtras, which the fixture's helper turns into a document, opens and
// queries. The attachment tests open their documents themselves, because they need the document id
// for listing and then reading. Each answer is either a value or an error text, and both are
// checked, including for ids that were never opened.
class Forms : public test::EngineTest {
 protected:
  // A failed query is recorded without stopping the test and comes back as an empty list, so
  // callers that index the result assert its size first.
  std::vector<FormField> fields(const test::DocExtras& extras, std::vector<test::PageSpec> pages = {}) {
    // Two pages by default, so a widget can be placed on page 0 or 1 without the caller supplying
    // any.
    if (pages.empty()) pages = {test::text_page("form"), test::text_page("two")};
    auto f = engine.get_form_fields(open(test::make_pdf(pages, extras)));
    EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error());
    return f.ok() ? *f : std::vector<FormField>{};
  }
};

// The field-level entries stay empty and everything goes into the single widget, so one string
// describes both the field and its box.
test::FieldSpec lone(const std::string& entries, int page = 0) {
  return test::FieldSpec{"", {test::WidgetSpec{page, entries}}, true};
}

// Starts with a space because it is appended straight after a row's last entry. It sets no /AS,
// which lets one row add /AS /Off and another leave the state out.
const char* kBox = " /Rect [72 700 92 720] /AP << /N << /Yes << >> /Off << >> >> >>";

TEST_F(Forms, EveryFieldKind) {
  test::DocExtras x;
  x.fields = {
      lone("/FT /Tx /T (name) /V (Alice) /Rect [72 700 272 720]"),
      lone("/FT /Tx /T (rich) /Ff 33554432 /V (plain) /RV (<p>rich</p>) /Rect [72 650 272 670]"),
      lone("/FT /Tx /T (notrich) /V (plain) /RV (<p>rich</p>) /Rect [72 600 272 620]"),
      lone(std::string("/FT /Btn /T (off) /V /Yes /AS /Off") + kBox),
      lone(std::string("/FT /Btn /T (novalue) /V /Yes") + kBox),
      lone("/FT /Btn /T (on) /AS /On /Rect [72 700 92 720] /AP << /N << /On << >> /Off << >> >> >>"),
      lone("/FT /Ch /Ff 131072 /T (combo) /Opt [(A) (B) (C)] /V (B) /Rect [300 700 400 720]"),
      lone("/FT /Ch /Ff 131072 /T (empty) /Opt [(A) (B)] /Rect [300 650 400 670]"),
      lone("/FT /Ch /T (list) /Opt [[(x) (Ex)] [(y) (Why)]] /I [1] /Rect [300 600 400 620]"),
      lone("/FT /Btn /Ff 65536 /T (push) /Rect [300 550 400 570]"),
      lone("/FT /Sig /T (sig) /Rect [300 500 400 520]"),
      lone("/T (untyped) /Rect [300 450 400 470]"),
  };
  // The list is flat, one entry per widget, and each field here has one widget, so twelve rows
  // give twelve entries.
  auto f = fields(x);
  ASSERT_EQ(f.size(), 12u);
  std::map<std::string, FormField> by;
  // Names are unique in this document, so no entry overwrites another in the map.
  for (const auto& field : f) by[field.name] = field;
  EXPECT_EQ(by["name"].kind, "text");
  EXPECT_EQ(by["name"].value, "Alice");
  // PDF y grows upwards from the page bottom, while the reported y is measured down from the top:
  // 792 - 720 = 72. Width is 272 - 72 = 200 and height 720 - 700 = 20.
  EXPECT_EQ(by["name"].rect, (MatchRect{72, 72, 200, 20}));
  // Both this field and "notrich" carry the same /RV; only the one with the /Ff flag reports it,
  // the other falls back to /V.
  EXPECT_EQ(by["rich"].value, "<p>rich</p>");
  EXPECT_EQ(by["notrich"].value, "plain");
  EXPECT_EQ(by["off"].kind, "checkbox");
  // The appearance state wins over the value: /V says Yes but /AS says Off. With no /AS, as in
  // "novalue", /V decides.
  EXPECT_EQ(by["off"].value, "false");
  EXPECT_EQ(by["novalue"].value, "true");
  EXPECT_EQ(by["on"].value, "true");  // any on-state counts, not only "Yes"
  EXPECT_EQ(by["combo"].kind, "dropdown");
  EXPECT_EQ(by["combo"].value, "B");
  EXPECT_THAT(by["combo"].options, ElementsAre("A", "B", "C"));
  EXPECT_EQ(by["empty"].value, "");
  EXPECT_EQ(by["list"].kind, "dropdown");
  // There is no /V here, so the zero-based /I [1] picks the second option. The result is its
  // display text "Why", not its export value "y".
  EXPECT_EQ(by["list"].value, "Why");
  EXPECT_THAT(by["list"].options, ElementsAre("Ex", "Why"));
  // Fields of these kinds are still listed, but with no value and no options.
  for (const char* other : {"push", "sig", "untyped"}) {
    EXPECT_EQ(by[other].kind, "other") << other;
    EXPECT_EQ(by[other].value, "") << other;
    EXPECT_TRUE(by[other].options.empty());
  }
  // Comparing the whole dump pins key order and number format as well as values; the limit and
  // comb keys appear even for a dropdown.
  EXPECT_EQ(engine::to_json(by["combo"]).dump(),
            R"({"name":"combo","kind":"dropdown","page":0,"rect":{"x_pts":300.0,"y_pts":72.0,)"
            R"("w_pts":100.0,"h_pts":20.0},"value":"B","options":["A","B","C"],"max_len":0,"comb":false})");
}

// A text field's length limit, from the field or a parent; a comb field
// only with a limit, and not when it is also multi-line.
TEST_F(Forms, TextFieldLimitsAndCombs) {
  test::DocExtras x;
  // In the "lines" row 16781312 is 16777216 + 4096, the comb flag plus the multi-line flag, so its
  // limit of 4 is kept but comb is false.
  x.fields = {
      lone("/FT /Tx /T (ssn) /MaxLen 9 /Ff 16777216 /Rect [72 700 272 720]"),
      lone("/FT /Tx /T (zip) /MaxLen 5 /Rect [72 650 272 670]"),
      lone("/FT /Tx /T (nolimit) /Ff 16777216 /Rect [72 600 272 620]"),
      lone("/FT /Tx /T (lines) /MaxLen 4 /Ff 16781312 /Rect [72 550 272 570]"),
      lone("/FT /Ch /Ff 131072 /T (combo) /MaxLen 3 /Opt [(A)] /Rect [300 700 400 720]"),
  };
  std::map<std::string, FormField> by;
  for (const auto& field : fields(x)) by[field.name] = field;
  auto limit = [&](const char* name) { return std::pair{by[name].max_len, by[name].comb}; };
  EXPECT_EQ(limit("ssn"), (std::pair{9u, true}));
  EXPECT_EQ(limit("zip"), (std::pair{5u, false}));
  EXPECT_EQ(limit("nolimit"), (std::pair{0u, false}));
  EXPECT_EQ(limit("lines"), (std::pair{4u, false}));
  // /MaxLen 3 is present but ignored, since the limit is read for text fields only.
  EXPECT_EQ(limit("combo"), (std::pair{0u, false}));
}

TEST_F(Forms, RadioGroupsListEveryWidget) {
  // The on-state's name is the key beside /Off under /N, so each button of a group can have its
  // own. With x = 72 the box is [72 700 92 720].
  auto widget = [](const char* state, const char* on, int x) {
    return test::WidgetSpec{0, std::string("/AS /") + state + " /Rect [" + std::to_string(x) +
                                   " 700 " + std::to_string(x + 20) + " 720] /AP << /N << /" + on +
                                   " << >> /Off << >> >> >>"};
  };
  test::DocExtras x;
  x.fields = {
      test::FieldSpec{"/FT /Btn /Ff 32768 /T (group) /V /B",
                      {widget("Off", "A", 72), widget("B", "B", 100), widget("Off", "C", 128)}},
      // No state and no value: nothing is checked.
      test::FieldSpec{"/FT /Btn /Ff 32768 /T (bare)",
                      {test::WidgetSpec{0, "/Rect [72 600 92 620]"},
                       test::WidgetSpec{0, "/Rect [100 600 120 620]"}}},
      // Off everywhere is not on.
      test::FieldSpec{"/FT /Btn /Ff 32768 /T (none) /V /Off", {widget("Off", "A", 72)}},
  };
  auto f = fields(x);
  // Three widgets, two and one: a group gives an entry for each button rather than one for the
  // whole.
  ASSERT_EQ(f.size(), 6u);
  std::vector<std::string> values;
  for (const auto& field : f) {
    EXPECT_EQ(field.kind, "radio");
    values.push_back(field.name + "=" + field.value);
  }
  // Order matters to ElementsAre, so this also fixes that buttons come in widget order. Only the
  // button whose state is B is true.
  EXPECT_THAT(values, ElementsAre("group=false", "group=true", "group=false", "bare=false",
                                  "bare=false", "none=false"));
}

TEST_F(Forms, WhichWidgetsCountAndWhere) {
  test::PageSpec p0 = test::text_page("one");
  // A plain note annotation sits on the page beside the widgets and must not be reported as a
  // field.
  p0.annots = {"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (a note) >>"};
  test::PageSpec p1 = test::text_page("two");
  p1.rotate = 90;
  test::DocExtras x;
  x.fields = {
      lone("/FT /Tx /T (flat) /Rect [72 700 272 700]"),           // no height: left out
      lone("/FT /Tx /T (swapped) /Rect [272 720 72 700]"),
      test::FieldSpec{"", {test::WidgetSpec{0, "/FT /Tx /T (orphan) /Rect [1 1 9 9]"}}, false},
      test::FieldSpec{"/T (parent) /FT /Tx",
                      {test::WidgetSpec{1, "/T (child) /Rect [100 500 200 520] /V (kid)"}}},
  };
  auto f = fields(x, {p0, p1});
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].name, "swapped");
  // The corners were given in reverse, [272 720 72 700], and are put in order before the rectangle
  // is measured.
  EXPECT_EQ(f[0].rect, (MatchRect{72, 72, 200, 20}));
  // The full name joins parent and child with a dot, and the child takes its /FT from the parent.
  EXPECT_EQ(f[1].name, "parent.child");
  // Its box [100 500 200 520] swaps axes: y 500 to 520 becomes x 500 and width 20, x 100 to 200
  // becomes y 100 and height 100.
  EXPECT_EQ(f[1].page, 1);
  EXPECT_EQ(f[1].value, "kid");
  // On a page turned a quarter clockwise the PDF's y runs left to right.
  EXPECT_EQ(f[1].rect, (MatchRect{500, 100, 20, 100}));

  // A document without a form is a success with an empty list, unlike an unknown id, which is an
  // error.
  EXPECT_TRUE(engine.get_form_fields(open(test::make_pdf({test::text_page("no form")}))).value().empty());
  EXPECT_EQ(engine.get_form_fields(99).error(), "unknown doc_id 99");
}

TEST_F(Forms, AttachmentsListAndRead) {
  Bytes big(1000);
  // The cast keeps the low eight bits, so i = 37 gives 259 - 256 = 3. The varied bytes make a cut
  // or misplaced read show up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::uint8_t(i * 7);
  test::DocExtras x;
  x.files = {{"notes.txt", Bytes{'h', 'e', 'l', 'l', 'o'}}, {"data/blob.bin", big, true}};
  auto id = open(test::make_pdf({test::text_page("files")}, x));
  auto list = engine.list_attachments(id);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // The index follows the order in which the files were added and is what read_attachment takes; a
  // slash in a name is kept.
  EXPECT_EQ((*list)[0], (engine::AttachmentInfo{0, "notes.txt", 5}));
  EXPECT_EQ((*list)[1], (engine::AttachmentInfo{1, "data/blob.bin", 1000}));
  EXPECT_EQ(engine::to_json(*list).dump(),
            R"([{"index":0,"name":"notes.txt","sizeBytes":5},{"index":1,"name":"data/blob.bin","sizeBytes":1000}])");
  EXPECT_EQ(engine.read_attachment(id, 1).value(), big);
  EXPECT_EQ(engine.read_attachment(id, 0).value(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  // Index 2 is one past the last file. Only the start of the message is fixed here, not the reason
  // that follows it.
  EXPECT_THAT(engine.read_attachment(id, 2).error(), StartsWith("Could not read attachment 2: "));
}

TEST_F(Forms, AttachmentFailures) {
  auto none = open(test::make_pdf({test::text_page("nothing")}));
  EXPECT_TRUE(engine.list_attachments(none).value().empty());
  EXPECT_THAT(engine.read_attachment(none, 0).error(), StartsWith("Could not read attachment 0: "));
  // This index is refused with its own message, whereas index 0 above fails as an ordinary read
  // although the document has no files.
  EXPECT_EQ(engine.read_attachment(none, 70000).error(), "Attachment index 70000 is out of range.");
  EXPECT_EQ(engine.list_attachments(55).error(), "unknown doc_id 55");
  EXPECT_EQ(engine.read_attachment(55, 0).error(), "unknown doc_id 55");

  test::DocExtras x;
  x.files = {{"good.txt", Bytes{'o', 'k'}}, {"bad", {}, false, true}};
  auto id = open(test::make_pdf({test::text_page("broken")}, x));
  auto list = engine.list_attachments(id);
  // One unreadable attachment fails the whole listing, and the error names its index.
  ASSERT_FALSE(list.ok());  // no partial list
  EXPECT_THAT(list.error(), StartsWith("Could not read attachment 1: "));
  // The failed listing leaves the document usable, and the good file can still be read by index.
  EXPECT_EQ(engine.read_attachment(id, 0).value(), (Bytes{'o', 'k'}));
}

}  // namespace
