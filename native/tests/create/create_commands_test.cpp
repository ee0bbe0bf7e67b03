// The creation commands' refusals, answered before any web view is involved.
#include "create/commands/create_commands.h"
#include "create/webpdf.h"

#include "support/bridge_harness.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

using qv::test::error_of;

namespace {

std::string quoted(const std::string& s) { return qv::Json(s).dump(); }

const char* kLetter = R"({"paper":"letter","marginPts":36})";

}  // namespace

TEST(CreateCommands, RefuseAddressesThatAreNotHttp) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  for (const char* url : {"ftp://x", "example.com", ":x", "ht tp://x", "javascript:alert(1)", "file:///etc/passwd"}) {
    const auto reply = bridge.call("create_pdf_from_web_page",
                                   std::string(R"({"url":)") + quoted(url) + R"(,"setup":)" + kLetter + "}");
    EXPECT_EQ(error_of(reply), qv::create::kBadWebAddress) << url;
  }
}

TEST(CreateCommands, RefuseFilesTheyCannotRead) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  qv::test::write_file(dir.file("x.txt"), {'c', 'a', 'f', 0xe9});
  qv::test::write_file(dir.file("notes.md"), {'#', ' ', 'x'});
  qv::test::write_file(dir.file("plain.rtf"), {'h', 'i'});
  auto text = [&](const std::string& file, const std::string& kind) {
    return bridge.call("create_pdf_from_text_file", R"({"path":)" + quoted(dir.file(file)) + R"(,"kind":)" +
                                                        quoted(kind) + R"(,"setup":)" + kLetter + "}");
  };
  EXPECT_EQ(error_of(text("notes.md", "Markdown")), "\"notes.md\" has an unsupported text kind \"Markdown\".");
  EXPECT_EQ(error_of(text("x.txt", "text")), "\"x.txt\" isn't valid UTF-8 text — save it as UTF-8 and try again.");
  EXPECT_EQ(error_of(text("gone.txt", "text")), "Could not read \"gone.txt\": No such file or directory (os error 2)");
  auto rtf = [&](const std::string& file) {
    return bridge.call("create_pdf_from_rtf_file",
                       R"({"path":)" + quoted(dir.file(file)) + R"(,"setup":)" + kLetter + "}");
  };
  EXPECT_EQ(error_of(rtf("plain.rtf")), "\"plain.rtf\" could not be read as RTF: the file is not in RTF format");
  EXPECT_EQ(error_of(rtf("gone.rtf")),
            "\"gone.rtf\" could not be read as RTF: No such file or directory (os error 2)");
  const auto bad_paper = bridge.call("create_pdf_from_text_file", R"({"path":)" + quoted(dir.file("notes.md")) +
                                                                      R"(,"kind":"markdown","setup":{"paper":"A4","marginPts":36}})");
  EXPECT_EQ(error_of(bad_paper).rfind("invalid args `setup` for command `create_pdf_from_text_file`: ", 0), 0u)
      << error_of(bad_paper);
}
