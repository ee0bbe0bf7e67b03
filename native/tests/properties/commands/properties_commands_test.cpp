// The properties commands through the command surface.
#include "properties/commands/properties_commands.h"
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

using namespace qv;
using lib::Reply;
using test::error_of;
using test::json_of;

namespace {

// Writes metadata, then reads the written file back through the second command, so both commands
// must agree on one file. Each call passes its files as a list beside the JSON, and `$qvbytes` 0
// picks the first of that list.
TEST(PropertiesCommands, ReadWriteAndReadAgain) {
  test::Bridge bridge(lib::register_properties_commands, false);
  Bytes pdf = test::make_pdf({test::text_page("p")});
  // The patch mixes a value to set, a null and a key outside the known fields. The unknown
  // `other`, though a number, must not make the call fail.
  Reply written = bridge.call("set_document_metadata",
                              R"({"bytes":{"$qvbytes":0},"patch":{"title":"Hello","author":null,"other":5}})", {pdf});
  ASSERT_NE(written.kind, Reply::Kind::Error) << error_of(written);
  ASSERT_EQ(written.blobs.size(), 1u);
  std::string json = json_of(bridge.call("document_properties", R"({"bytes":{"$qvbytes":0}})", {written.blobs[0]}));
  // rfind with position 0 can match only at the start, so this is a prefix test. Comparing text
  // rather than parsed values pins the order of the keys and shows that absent entries are written
  // as null, not left out.
  EXPECT_EQ(json.rfind(R"({"description":{"title":"Hello","author":null,"subject":null,"keywords":null,"creator":null,)", 0), 0u)
      << json;
  Json parsed = Json::parse(json);
  std::vector<std::string> keys;
  for (auto& [key, value] : parsed.items()) keys.push_back(key);
  // The expected keys are not in alphabetical order, so this holds only while the parsed object
  // keeps the order in which they were written.
  EXPECT_EQ(keys, (std::vector<std::string>{"description", "pdfVersion", "pageCount", "pageSizes", "fonts", "tagged",
                                            "fastWebView", "custom", "hasXmp"}));
  EXPECT_EQ(parsed["pageSizes"].dump(), R"([{"widthPts":612.0,"heightPts":792.0,"label":null}])");
  EXPECT_EQ(parsed["fonts"][0].dump(),
            R"({"name":"Helvetica","subtype":"Type1","encoding":"WinAnsiEncoding","embedded":false,"subset":false})");
  EXPECT_EQ(parsed["description"]["producer"], "Quorvane PDF Editor");
}

TEST(PropertiesCommands, RefusesBadPatchesAndUnreadableBytes) {
  test::Bridge bridge(lib::register_properties_commands, false);
  Bytes pdf = test::make_pdf({test::text_page("p")});
  struct Case {
    const char* args;
    const char* error;
  };
  // A repeated field, a value of the wrong type and a patch that is no object. The messages are
  // compared whole, so any change of wording shows here.
  const Case cases[] = {
      {R"({"bytes":{"$qvbytes":0},"patch":{"title":"a","title":"b"}})",
       "invalid args `patch` for command `set_document_metadata`: duplicate field `title`"},
      {R"({"bytes":{"$qvbytes":0},"patch":{"title":5}})",
       "invalid args `patch` for command `set_document_metadata`: invalid type: integer `5`, expected a string"},
      {R"({"bytes":{"$qvbytes":0},"patch":"x"})",
       "invalid args `patch` for command `set_document_metadata`: invalid type: string \"x\", expected struct MetadataPatch"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(bridge.call("set_document_metadata", c.args, {pdf})), c.error);
  // Only the prefix is fixed, as the rest of the message tells why the bytes could not be read.
  std::string unreadable = error_of(bridge.call("document_properties", R"({"bytes":{"$qvbytes":0}})", {Bytes{'x'}}));
  EXPECT_EQ(unreadable.rfind("Could not read the PDF: ", 0), 0u) << unreadable;
}

}  // namespace
