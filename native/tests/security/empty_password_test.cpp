// Files other programs protect with an empty open or permissions password
// open without a prompt wherever poppler opens them without a password.
#include "engine/engine.h"
#include "security/decrypt.h"
#include "security_test_util.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;
using namespace qv::security;

namespace {

// One file to make and what is expected of it. Opening without a password and having a user
// password are separate facts: with user "usr" and an empty owner password both are true.
struct Made {
  std::string name;
  std::vector<std::string> argv;  // the tool's command; {in} and {out} stand for the files
  int revision;
  bool opens;  // without a password, in poppler and here
  bool has_user_password;
};

// Builds 33 cases. qpdf gives three password pairs for each of revisions 2 to 4 and four for 5 and
// 6, which makes 17; mutool gives four pairs for each of four methods, which makes 16.
std::vector<Made> inputs() {
  std::vector<Made> out;
  struct Qpdf {
    const char* bits;
    std::vector<std::string> extra;
    int revision;
  };
  // The key length alone doesn't decide the revision: 128 bits give 3 or 4 depending on AES, and
  // 256 bits give 6 unless revision 5 is forced.
  const Qpdf qpdf[] = {{"40", {}, 2},
                       {"128", {"--use-aes=n"}, 3},
                       {"128", {"--use-aes=y"}, 4},
                       {"256", {"--force-R5"}, 5},
                       {"256", {}, 6}};
  struct Pw {
    const char* user;
    const char* owner;
    bool opens;
  };
  for (const Qpdf& q : qpdf) {
    std::vector<Pw> pws = {{"", "", true}, {"", "own", true}, {"usr", "own", false}};
    // Only AES-256 keeps an empty permissions password apart from the open one.
    if (q.revision >= 5) pws.push_back({"usr", "", true});
    for (const Pw& pw : pws) {
      std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--encrypt", pw.user, pw.owner, q.bits};
      argv.insert(argv.end(), q.extra.begin(), q.extra.end());
      // qpdf refuses an empty owner password beside a user password at 256 bits unless told
      // otherwise. The pairs above bring up that combination only for revisions 5 and 6.
      if (std::string(pw.owner).empty() && !std::string(pw.user).empty()) argv.push_back("--allow-insecure");
      argv.insert(argv.end(), {"--", "{in}", "{out}"});
      out.push_back({std::string("qpdf R") + std::to_string(q.revision) + " user '" + pw.user + "' owner '" +
                         pw.owner + "'",
                     argv, q.revision, pw.opens, *pw.user != '\0'});
    }
  }
  struct Mutool {
    const char* method;
    int revision;
  };
  for (const Mutool& m : {Mutool{"rc4-40", 2}, Mutool{"rc4-128", 3}, Mutool{"aes-128", 4}, Mutool{"aes-256", 6}}) {
    // Unlike the qpdf table, this one has the pair "usr" and "" for the older revisions too, and
    // expects those files to open.
    for (const Pw& pw : {Pw{"", "", true}, Pw{"", "own", true}, Pw{"usr", "", true}, Pw{"usr", "own", false}}) {
      out.push_back({std::string("mutool ") + m.method + " user '" + pw.user + "' owner '" + pw.owner + "'",
                     {"mutool", "clean", "-E", m.method, "-U", pw.user, "-O", pw.owner, "{in}", "{out}"},
                     m.revision, pw.opens, *pw.user != '\0'});
    }
  }
  return out;
}

TEST(EmptyPasswords, OpenWithoutAPromptWherePopplerOpensThem) {
  test::TempDir dir;
  const std::string in = dir.file("in.pdf");
  test::write_file(in, test::make_pdf({test::text_page("inside")}));
  const std::string plain_content = test::first_page_content(test::read_file(in));
  engine::EngineHandle engine = engine::EngineHandle::start();
  // Gives each case its own output name, so no tool finds a file from the case before.
  int n = 0;
  for (const Made& m : inputs()) {
    SCOPED_TRACE(m.name);
    const std::string out = dir.file("out" + std::to_string(n++) + ".pdf");
    std::vector<std::string> argv = m.argv;
    // Replaces an argument only when it is a placeholder as a whole, so passwords and options pass
    // through unchanged.
    for (std::string& a : argv) a = a == "{in}" ? in : a == "{out}" ? out : a;
    test::Run made = test::run(argv);
    ASSERT_EQ(made.status, 0) << made.out;
    Bytes pdf = test::read_file(out);
    // Confirms from the finished file that the tool used the intended revision, without which the
    // case would test something else under its name.
    test::Run shown = test::run({"qpdf", "--show-encryption", "--password=usr", out});
    EXPECT_NE(shown.out.find("R = " + std::to_string(m.revision)), std::string::npos) << shown.out;
    // Poppler's exit status checks the table itself, so the expectation for the engine rests on a
    // real second reader.
    EXPECT_EQ(test::run({"pdfinfo", out}).status == 0, m.opens) << "poppler";

    // No password is given at all here, while decrypt_bytes below gets an empty one; both have to
    // come to the same result.
    auto opened = engine.open_document_bytes(pdf, std::nullopt);
    EXPECT_EQ(opened.ok(), m.opens) << (opened.ok() ? "" : opened.error());
    if (opened.ok()) {
      // The page reads as it was written: the key is the file's.
      auto found = engine.search_page(opened->doc_id, 0, "inside", {});
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_EQ(found->size(), 1u);
      (void)engine.close(opened->doc_id);
    } else {
      EXPECT_EQ(opened.error(), "NEEDS_PASSWORD");
    }

    // Both run for every case, and the report has to succeed even for a file that can't be opened
    // without a password.
    auto decrypted = decrypt::decrypt_bytes(pdf, "");
    auto report = decrypt::read_security_info(pdf);
    ASSERT_TRUE(report.ok()) << report.error();
    // An open password the empty owner password gets past is still one.
    EXPECT_EQ(report->has_user_password, m.has_user_password);
    // Equal page content shows that the right key was derived, since a wrong one would give
    // garbage or an error. The decrypted copy must then report no protection.
    if (m.opens) {
      ASSERT_TRUE(decrypted.ok()) << decrypted.error();
      EXPECT_EQ(test::first_page_content(*decrypted), plain_content);
      EXPECT_EQ(decrypt::read_security_info(*decrypted)->method, "none");
    } else {
      EXPECT_EQ(decrypted.error(), "NEEDS_PASSWORD");
      // Shows that the refusal was about the missing password and not about a file the decryptor
      // can't handle.
      auto with_password = decrypt::decrypt_bytes(pdf, "usr");
      ASSERT_TRUE(with_password.ok()) << with_password.error();
      EXPECT_EQ(test::first_page_content(*with_password), plain_content);
    }
  }
}

}  // namespace
