// ocr_recognize and apply_ocr_lines through the command surface: argument
// decoding, the reply shapes and the error texts.
#include "ocr/commands/ocr_commands.h"
#include "ocr/scan_pages.h"
#include "support/bridge_harness.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qv;
using lib::Reply;
using test::error_of;
using test::json_of;

namespace {

// Drives the OCR commands as a caller would: JSON text and a list of byte blobs go in through a
// bridge, and JSON, raw bytes or an error text comes back. The first test serialises a line
// directly; the other two each build their own bridge, so document ids start again at 1 and the
// ids in the arguments depend on the order of the opens. Page images come from rendering a
// document opened earlier in the same test, so each step is asserted before the next uses its
// result.
TEST(OcrCommands, LinesAreWrittenWithTheirKeysInOrder) {
  // JSON has no infinity, so that coordinate is written as null. 0.8f must come out as 0.8, not as
  // the longer digits it has once widened to double.
  EXPECT_EQ(lib::to_json(ocr::OcrLine{" a b ", {0.5f, std::numeric_limits<float>::infinity(), 1, 0.25f}, 0.75f,
                                      {{"a", {0.5f, 0, 0.25f, 0.25f}}, {"b", {0.8f, 0, 0.25f, 0.25f}}}})
                .dump(),
            R"({"text":" a b ","bbox":[0.5,null,1.0,0.25],"confidence":0.75,"words":[)"
            R"({"text":"a","bbox":[0.5,0.0,0.25,0.25]},{"text":"b","bbox":[0.8,0.0,0.25,0.25]}]})");
}

TEST(OcrCommands, RecognizeAnswersThroughTheBridge) {
  test::Bridge bridge(lib::register_ocr_commands);
  // The number under $qvbytes is an index into the blob list passed beside the JSON, here its only
  // entry.
  Reply doc = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {test::make_pdf({test::PageSpec{}})});
  ASSERT_EQ(doc.kind, Reply::Kind::Json) << error_of(doc);
  Reply page = bridge.call("render_page", R"({"docId":1,"pageIndex":0,"widthPx":600})");
  ASSERT_EQ(page.kind, Reply::Kind::Raw) << error_of(page);

  // A page without text is a success with an empty array, not an error.
  EXPECT_EQ(json_of(bridge.call("ocr_recognize", R"({"pngBytes":{"$qvbytes":0}})", {page.raw})), "[]");
  // Bytes may also be given inline as a number array. An empty one decodes, so the refusal comes
  // from the command itself, unlike the missing key below.
  EXPECT_EQ(error_of(bridge.call("ocr_recognize", R"({"pngBytes":[]})")), "cannot run OCR on empty image data");
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(error_of(bridge.call("ocr_recognize", R"({"pngBytes":[1,2,3]})")).rfind("Vision text recognition failed: ", 0),
            0u);
  EXPECT_EQ(error_of(bridge.call("ocr_recognize", "{}")),
            "invalid args `pngBytes` for command `ocr_recognize`: command ocr_recognize missing required key pngBytes");
}

TEST(OcrCommands, ApplyAnswersTheResultWithTheBytesAsABlob) {
  test::Bridge bridge(lib::register_ocr_commands);
  Bytes blank = test::make_pdf({test::PageSpec{test::kA4Width, test::kA4Height}});
  ASSERT_EQ(bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {blank}).kind, Reply::Kind::Json);
  Reply png = bridge.call("render_page", R"({"docId":1,"pageIndex":0,"widthPx":300})");
  ASSERT_EQ(png.kind, Reply::Kind::Raw) << error_of(png);
  // The second open on this bridge, hence docId 2 below.
  Bytes scan = test::image_only_pdf(png.raw, {test::a4_geometries()[0]});
  ASSERT_EQ(bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {scan}).kind, Reply::Kind::Json);

  Reply applied = bridge.call(
      "apply_ocr_lines",
      R"({"docId":2,"page":0,"lines":[{"text":"Hello","bbox":[0.1,0.8,0.2,0.02],"confidence":0.9,)"
      R"("words":[{"text":"Hello","bbox":[0.1,0.8,0.2,0.02]}]}],"replaceObjectIndices":[]})");
  ASSERT_EQ(applied.kind, Reply::Kind::Json) << error_of(applied);
  // Here $qvbytes points into the reply's own blobs.
  EXPECT_EQ(applied.json,
            R"({"applied_count":1,"doc_info":{"doc_id":2,"page_count":1,"page_sizes":[{"width_pts":595.0,"height_pts":842.0}]},"bytes":{"$qvbytes":0}})");
  ASSERT_EQ(applied.blobs.size(), 1u);
  EXPECT_EQ(std::string(applied.blobs[0].begin(), applied.blobs[0].begin() + 5), "%PDF-");

  // The last case also has no lines, yet the missing key is reported: arguments are decoded before
  // the request is judged empty.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"docId":2,"page":0,"lines":[{"text":"a","bbox":[0,0,1,1]}],"replaceObjectIndices":[]})",
       "invalid args `lines` for command `apply_ocr_lines`: missing field `confidence`"},
      {R"({"docId":2,"page":0,"lines":[{"text":"a","bbox":[0,0,1],"confidence":1}],"replaceObjectIndices":[]})",
       "invalid args `lines` for command `apply_ocr_lines`: invalid length 3, expected a tuple of size 4"},
      {R"({"docId":2,"page":0,"lines":[{"text":"a","bbox":[0,0,1,1],"confidence":1,"words":[{"text":"a"}]}],)"
       R"("replaceObjectIndices":[]})",
       "invalid args `lines` for command `apply_ocr_lines`: missing field `bbox`"},
      {R"({"docId":2,"page":0,"lines":[],"replaceObjectIndices":[]})",
       "nothing to apply: no OCR lines and no objects to replace"},
      {R"({"docId":2,"page":0,"lines":[]})",
       "invalid args `replaceObjectIndices` for command `apply_ocr_lines`: command apply_ocr_lines missing required "
       "key replaceObjectIndices"},
  };
  for (auto [args, error] : refused) EXPECT_EQ(error_of(bridge.call("apply_ocr_lines", args)), error) << args;
}

}  // namespace
