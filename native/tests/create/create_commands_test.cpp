// The creation commands' refusals, answered before any web view is involved.
#include "create/commands/create_commands.h"
#include "create/webpdf.h"

#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using qv::test::error_of;

namespace {

// Gives the string as a JSON literal, quotes and escapes included, so it can be spliced straight
// into the argument text.
std::string quoted(const std::string& s) { return qv::Json(s).dump(); }

const char* kLetter = R"({"paper":"letter","marginPts":36})";

}  // namespace

TEST(CreateCommands, RefuseAddressesThatAreNotHttp) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  // Other schemes, no scheme, an empty scheme and a space inside the scheme all get the same
  // message.
  for (const char* url : {"ftp://x", "example.com", ":x", "ht tp://x", "javascript:alert(1)", "file:///etc/passwd"}) {
    const auto reply = bridge.call("create_pdf_from_web_page",
                                   std::string(R"({"url":)") + quoted(url) + R"(,"setup":)" + kLetter + "}");
    EXPECT_EQ(error_of(reply), qv::create::kBadWebAddress) << url;
  }
}

TEST(CreateCommands, RefuseFilesTheyCannotRead) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  // 0xe9 opens a three-byte sequence in UTF-8, and the file ends right after it, so the text is
  // malformed.
  qv::test::write_file(dir.file("x.txt"), {'c', 'a', 'f', 0xe9});
  qv::test::write_file(dir.file("notes.md"), {'#', ' ', 'x'});
  qv::test::write_file(dir.file("plain.rtf"), {'h', 'i'});
  // Builds the command's arguments for a file in the temporary directory, whether or not that file
  // exists.
  auto text = [&](const std::string& file, const std::string& kind) {
    return bridge.call("create_pdf_from_text_file", R"({"path":)" + quoted(dir.file(file)) + R"(,"kind":)" +
                                                        quoted(kind) + R"(,"setup":)" + kLetter + "}");
  };
  // The kind is matched with its case. The file itself is readable, so the refusal is about the
  // kind alone.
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
  // The file and its kind are good here, which leaves the setup's paper as the cause.
  const auto bad_paper = bridge.call("create_pdf_from_text_file", R"({"path":)" + quoted(dir.file("notes.md")) +
                                                                      R"(,"kind":"markdown","setup":{"paper":"A4","marginPts":36}})");
  // rfind with position 0 tests for a prefix; the rest of the message is left open and printed on
  // failure.
  EXPECT_EQ(error_of(bad_paper).rfind("invalid args `setup` for command `create_pdf_from_text_file`: ", 0), 0u)
      << error_of(bad_paper);
}

namespace {

// One page drawing "Hi", then a stream that runs into the cross-reference
// table without ending, which the viewer reads past and stricter readers
// refuse.
qv::Bytes endless_stream_pdf() {
  const std::string content = "BT /F1 12 Tf 20 100 Td (Hi) Tj ET";
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
  for (std::size_t i = 0; i < 4; ++i) {
    // Taken before the object's header is appended, because a cross-reference entry holds the
    // offset where "N 0 obj" starts.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  offsets.push_back(out.size());
  // Object 5 declares 16633 bytes but holds a handful, with no endstream or endobj, so a reader
  // that trusts the length runs past the end of the file. No page refers to it.
  out += "5 0 obj\n<</Length 16633/Filter[/FlateDecode]>>stream\r\nH\x89\xe4\x97YW";
  const std::size_t xref = out.size();
  // Six entries: the free entry 0, with generation 65535, and the five objects. The trailer's
  // /Size must agree.
  out += "\nxref\n0 6\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    // An entry is exactly 20 bytes (10 digits, space, 5 digits, space, "n", space, newline), since
    // readers seek by multiplying; 24 leaves room for the terminator.
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return qv::Bytes(out.begin(), out.end());
}

}  // namespace

// A file the viewer shows is written anew as it shows it: a copy that qpdf
// reads without a warning, with the viewer's pages; what no reader can open
// is refused with why.
TEST(CreateCommands, CopyPdfAsShownWritesWhatTheViewerShows) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  qv::test::TempDir dir;
  struct Case {
    const char* name;
    qv::Bytes pdf;
    int pages;  // 0: refused
  } cases[] = {
      {"endless stream", endless_stream_pdf(), 1},
      {"sound", qv::test::make_pdf({qv::test::text_page("Sound", 300, 300), {}}), 2},
      {"not a PDF", qv::Bytes{'h', 'e', 'l', 'l', 'o'}, 0},
  };
  for (const Case& c : cases) {
    // The 0 is the index of the blob in the list passed alongside, so the PDF's bytes travel
    // outside the JSON.
    const auto reply = bridge.call("copy_pdf_as_shown", R"({"bytes":{"$qvbytes":0}})", {c.pdf});
    if (c.pages == 0) {
      // The text after the prefix is the reason, which differs with the input, so the prefix alone
      // is compared.
      EXPECT_EQ(error_of(reply).rfind("the document does not read: ", 0), 0u) << c.name << ": " << error_of(reply);
      continue;
    }
    ASSERT_EQ(reply.blobs.size(), 1u) << c.name << ": " << error_of(reply);
    const std::string path = dir.file("copy.pdf");
    qv::test::write_file(path, reply.blobs[0]);
    // qpdf exits with 0 only when it has neither errors nor warnings; a file it had to repair
    // would give another status.
    const auto check = qv::test::run({"qpdf", "--check", path});
    EXPECT_EQ(check.status, 0) << c.name << ": " << check.out;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << c.name << ": " << check.out;
    const auto info = qv::test::run({"pdfinfo", path});
    EXPECT_NE(info.out.find("Pages:           " + std::to_string(c.pages)), std::string::npos) << c.name << ": " << info.out;
  }
  // The refused case leaves the loop body before writing, so copy.pdf still holds the "sound"
  // copy. That case must stay the last one that succeeds, or this looks at another document.
  const auto text = qv::test::run({"pdftotext", dir.file("copy.pdf"), "-"});
  EXPECT_NE(text.out.find("Sound"), std::string::npos);
}
