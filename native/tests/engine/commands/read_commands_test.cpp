// The engine's read commands through the command surface: argument
// decoding, JSON replies and the raw attachment body.
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

using namespace qv;
using lib::Reply;
using test::error_of;
using test::json_of;

namespace {

TEST(ReadCommands, SearchLayoutFieldsAndAttachments) {
  test::Bridge bridge;
  test::DocExtras extras;
  // The Rect gives corners measured from the bottom of the page: left 72, bottom 700, right 272,
  // top 720. The field list further down must turn this into x 72, width 200, height 20, and y 72
  // from the top of a page 792 points high (792 - 720).
  extras.fields = {test::FieldSpec{"", {test::WidgetSpec{0, "/FT /Tx /T (who) /V (Ann) /Rect [72 700 272 720]"}}}};
  extras.files = {{"a.txt", Bytes{'a', 'b', 'c'}}};
  Bytes pdf = test::make_pdf({test::text_page("Hello world")}, extras);
  ASSERT_EQ(bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf}).kind, Reply::Kind::Json);

  // The query is in capitals and matchCase is off, so it finds "world". The match starts at 6
  // because "Hello " has six characters, and is 5 long.
  std::string hits = json_of(bridge.call(
      "search_page", R"({"docId":1,"pageIndex":0,"query":"WORLD","opts":{"matchCase":false,"wholeWord":true}})"));
  // Thirty characters reach just past the comma after the first x, so that number is compared in
  // full and the rest is left out.
  EXPECT_EQ(hits.substr(0, 30), R"([{"rects":[{"x_pts":133.34401,)") << hits;
  EXPECT_NE(hits.find(R"("snippet":"Hello world","snippet_match_start":6,"snippet_match_len":5)"), std::string::npos)
      << hits;
  // Both options have to be given; the first one missing is named.
  EXPECT_EQ(error_of(bridge.call("search_page", R"({"docId":1,"pageIndex":0,"query":"x","opts":{}})")),
            "invalid args `opts` for command `search_page`: missing field `matchCase`");
  EXPECT_EQ(error_of(bridge.call("search_page",
                                 R"({"docId":1,"pageIndex":0,"query":"x","opts":{"matchCase":true,"wholeWord":true,"wholeWord":false}})")),
            "invalid args `opts` for command `search_page`: duplicate field `wholeWord`");

  std::string layout = json_of(bridge.call("get_text_layout", R"({"docId":1,"pageIndex":0,"epoch":3})"));
  // Only the start is compared. Whole numbers are written with a decimal part, 72.0 and not 72.
  EXPECT_EQ(layout.rfind(R"({"paragraphs":[{"id":0,"rect":{"x_pts":72.0,)", 0), 0u) << layout;
  EXPECT_NE(layout.find(R"("confidence":0.85)"), std::string::npos);
  EXPECT_NE(layout.find(R"("text":"Hello world")"), std::string::npos);

  EXPECT_EQ(json_of(bridge.call("get_form_fields", R"({"docId":1})")),
            R"([{"name":"who","kind":"text","page":0,"rect":{"x_pts":72.0,"y_pts":72.0,"w_pts":200.0,)"
            R"("h_pts":20.0},"value":"Ann","options":[],"max_len":0,"comb":false}])");
  EXPECT_EQ(json_of(bridge.call("list_attachments", R"({"docId":1})")),
            R"([{"index":0,"name":"a.txt","sizeBytes":3}])");
  // The file comes back as a raw body instead of JSON, so its bytes are read from raw, not from a
  // blob.
  Reply file = bridge.call("read_attachment", R"({"docId":1,"index":0})");
  ASSERT_EQ(file.kind, Reply::Kind::Raw);
  EXPECT_EQ(file.raw, (Bytes{'a', 'b', 'c'}));
  // 70000 does not fit in 16 bits, yet the number is read and refused in the command's own words
  // rather than as an invalid argument.
  EXPECT_EQ(error_of(bridge.call("read_attachment", R"({"docId":1,"index":70000})")),
            "Attachment index 70000 is out of range.");
  // Only one document is open on this bridge, so id 2 names none.
  EXPECT_EQ(error_of(bridge.call("get_text_layout", R"({"docId":2,"pageIndex":0,"epoch":1})")),
            "unknown doc_id 2");
}

TEST(ReadCommands, SuggestedFieldsAnswerTheFormFieldShape) {
  test::Bridge bridge;
  test::PageSpec page;
  // A label followed by eight underscores on a page without form fields: the blank is what gets
  // suggested, named after the label.
  page.content = "BT /F1 12 Tf 72 700 Td (Name:________) Tj ET";
  ASSERT_EQ(bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {test::make_pdf({page})}).kind,
            Reply::Kind::Json);
  std::string got = json_of(bridge.call("suggest_form_fields", R"({"docId":1,"pageIndex":0})"));
  // The raw string needs its own delimiter, because the text holds a closing bracket followed by a
  // quote, which would end a plain one. The x of 107.3 lies to the right of the label, which
  // starts at 72; later digits are not compared.
  EXPECT_EQ(got.rfind(R"x([{"name":"Name (page 1, line 1)","kind":"text","page":0,"rect":{"x_pts":107.3)x", 0), 0u)
      << got;
  EXPECT_NE(got.find(R"("value":"","options":[],"max_len":0,"comb":false}])"), std::string::npos) << got;
  EXPECT_EQ(error_of(bridge.call("suggest_form_fields", R"({"docId":9,"pageIndex":0})")), "unknown doc_id 9");
}

}  // namespace
