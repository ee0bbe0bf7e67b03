// apply_text_edit through the command surface: the records it reads, their
// refusals in the JSON reader's wording, and the answer's shape.
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

using namespace qv;
using lib::Reply;
using test::error_of;

namespace {

// The records are pasted in as raw JSON, not built from values, so a test can pass ones with
// missing, doubled or mistyped fields.
std::string args(const std::string& region, const std::string& style, const std::string& line_height = "14.4") {
  return R"({"docId":1,"page":0,"region":)" + region + R"(,"newText":"Hello there","style":)" + style +
         R"(,"lineHeight":)" + line_height + "}";
}

const std::string kRegion = R"({"rect":{"x_pts":70,"y_pts":60,"w_pts":300,"h_pts":40},"object_indices":[0]})";
// Leaves out "align" and "line_spacing". Both are optional: the row with line height 0 uses this
// style and gets as far as the line height's own refusal.
const std::string kStyle =
    R"({"font_name":"Helvetica","size":24,"color":[0,0,0,255],"serif":false,"fixed":false,"bold":false,"italic":false})";

TEST(EditCommands, ApplyTextEditReadsItsRecordsAndAnswersTheEditedDocument) {
  test::Bridge bridge;
  Bytes pdf = test::make_pdf({test::text_page("Hello world")});
  // "$qvbytes" gives the position of a blob in the list sent beside the JSON, here the first. A
  // new bridge numbers its first document 1, the id that args uses.
  ASSERT_EQ(bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf}).kind, Reply::Kind::Json);

  const std::string prefix = "invalid args `";
  struct Case {
    std::string args;
    std::string want;
  };
  // Where a row extends kStyle, the substr cuts off the closing brace so that one more field can
  // follow.
  const Case refusals[] = {
      {args(R"({"rect":{"x_pts":1,"y_pts":1,"w_pts":1},"object_indices":[0]})", kStyle),
       "invalid args `region` for command `apply_text_edit`: missing field `h_pts`"},
      {args(R"({"rect":{"x_pts":1,"y_pts":1,"w_pts":1,"h_pts":1}})", kStyle),
       "invalid args `region` for command `apply_text_edit`: missing field `object_indices`"},
      {args(R"({"rect":5,"object_indices":[0]})", kStyle),
       "invalid args `region` for command `apply_text_edit`: invalid type: integer `5`, expected struct MatchRect"},
      {args(kRegion, R"({"font_name":"a","font_name":"b"})"),
       "invalid args `style` for command `apply_text_edit`: duplicate field `font_name`"},
      {args(kRegion, kStyle.substr(0, kStyle.size() - 1) + R"(,"align":"justify"})"),
       "invalid args `style` for command `apply_text_edit`: unknown variant `justify`, expected one of "
       "`left`, `center`, `right`"},
      {args(kRegion, "[]"), "invalid args `style` for command `apply_text_edit`: invalid length 0, expected struct EditStyle with 9 elements"},
      {args(kRegion, kStyle, "0"), "invalid line height 0"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.args);
    std::string got = error_of(bridge.call("apply_text_edit", c.args));
    // For the empty array only the start is compared, up to the name of the argument; the wording
    // after it is left free. The other rows must match in full.
    if (c.want.find("invalid length") != std::string::npos)
      EXPECT_EQ(got.rfind(prefix + "style", 0), 0u) << got;
    else
      EXPECT_EQ(got, c.want);
  }

  // The same style with both optional fields added, which is accepted.
  Reply ok = bridge.call("apply_text_edit",
                         args(kRegion, kStyle.substr(0, kStyle.size() - 1) + R"(,"align":"center","line_spacing":1.5})"));
  ASSERT_EQ(ok.kind, Reply::Kind::Json) << error_of(ok);
  Json v = Json::parse(ok.json);
  std::vector<std::string> keys;
  for (auto& [k, _] : v.items()) keys.push_back(k);
  // The list is not alphabetical, so the check also needs a Json type that keeps the fields in the
  // order they were written.
  EXPECT_EQ(keys, (std::vector<std::string>{"overflow", "written_height_pts", "written_width_pts", "doc_info", "bytes"}));
  EXPECT_EQ(v["overflow"], false);
  // The edited document keeps the id it was opened under.
  EXPECT_EQ(v["doc_info"]["doc_id"], 1);
  // The bytes travel beside the JSON as one blob; the next line reads its first five.
  ASSERT_EQ(ok.blobs.size(), 1u);
  EXPECT_EQ(std::string(ok.blobs[0].begin(), ok.blobs[0].begin() + 5), "%PDF-");
}

}  // namespace
