// Arguments a hostile or broken page may send: every path is an absolute
// path without NUL (nothing is read or written at a cut-short or relative
// name), no export replaces an open document with another format, and no
// export answers success for writing nothing.
#include "create/commands/create_commands.h"
#include "lib/bridge/wire.h"
#include "online/commands/online_commands.h"
#include "export/commands/export_commands.h"
#include "recents/commands/recents_commands.h"
#include "signing/commands/signing_commands.h"
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace qv;
using lib::Reply;
using test::Bridge;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

void register_path_commands(lib::CommandTable& table) {
  lib::register_export_commands(table);
  lib::register_signing_commands(table);
  lib::register_create_commands(table);
  lib::register_recents_commands(table);
}

constexpr const char* kPathRefusal = "expected an absolute path with no NUL character";

// The argument object of a command with `path` (JSON) in its path argument;
// `writes` when the command writes a PDF at that path, `desktop` when past
// its arguments it needs the desktop's main loop, which this harness lacks.
struct PathCommand {
  const char* command;
  std::function<std::string(const std::string& path)> args;
  int blobs = 0;
  bool writes = false;
  bool desktop = false;
};

// Recent-file pictures go to a data folder of the test's own, set before
// GLib first reads it, and removed when the test process ends.
struct DataHome {
  std::string path;
  DataHome() {
    std::string tmpl = (fs::temp_directory_path() / "hostile-data-XXXXXX").string();
    if (const char* made = g_mkdtemp(tmpl.data())) {
      path = made;
      setenv("XDG_DATA_HOME", made, 1);
    }
  }
  ~DataHome() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};
const DataHome kDataHome;

std::string sign_options() {
  return R"({"mode":"sign","name":"T","placement":"invisible","page":0})";
}

std::vector<PathCommand> path_commands() {
  auto plain = [](const char* extra) {
    return [extra](const std::string& p) { return R"({"path":)" + p + extra + "}"; };
  };
  return {
      {"open_document", plain("")},
      {"save_document", plain(R"(,"bytes":{"$qvbytes":0})"), 1, true},
      {"read_document_bytes", plain("")},
      {"file_size", plain("")},
      {"path_exists", plain("")},
      {"file_metadata", plain("")},
      {"make_security_bookmark", plain("")},
      {"save_recent_thumb", [](const std::string& p) { return R"({"docId":1,"path":)" + p + "}"; }},
      {"export_document",
       [](const std::string& p) {
         return R"({"req":{"doc_id":1,"session_bytes":{"$qvbytes":0},"format":"txt","options":{},"out_path":)" + p +
                "}}";
       },
       1},
      {"certify_document",
       [](const std::string& p) {
         return R"({"bytes":{"$qvbytes":0},"options":)" + sign_options() + R"(,"outPath":)" + p + "}";
       },
       1, true},
      {"create_pdf_from_text_file", plain(R"(,"kind":"text","setup":{"paper":"a4","marginPts":36})"), 0, false, true},
      {"create_pdf_from_rtf_file", plain(R"(,"setup":{"paper":"a4","marginPts":36})"), 0, false, true},
      {"show_share_sheet", plain(R"(,"rect":{"x":0,"y":0,"width":10,"height":10})"), 0, false, true},
  };
}

// Runs in a folder of its own, so that a relative name would land there.
class InFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir.path());
  }
  void TearDown() override { fs::current_path(previous_); }
  test::TempDir dir;

 private:
  fs::path previous_;
};

using PathArguments = InFolder;

}  // namespace

TEST_F(PathArguments, EveryPathArgumentIsAnAbsolutePathWithoutNul) {
  Bridge bridge(register_path_commands);
  // The real file the NUL case would cut the name down to.
  const std::string existing = dir.file("a.txt");
  test::write_file(existing, Bytes{'h', 'i', '\n'});
  const Bytes pdf = test::make_pdf({test::text_page("Hi")});
  struct Bad {
    const char* name;
    std::string json;
  };
  const std::vector<Bad> bad = {
      {"NUL inside", Json(existing + std::string(1, '\0') + ".evil").dump()},
      {"relative", Json("a.txt").dump()},
      {"relative into a folder", Json("sub/../a.txt").dump()},
      {"empty", Json("").dump()},
  };
  for (const PathCommand& cmd : path_commands()) {
    for (const Bad& b : bad) {
      SCOPED_TRACE(std::string(cmd.command) + ", " + b.name);
      std::vector<Bytes> blobs(std::size_t(cmd.blobs), pdf);
      Reply r = bridge.call(cmd.command, cmd.args(b.json), blobs);
      ASSERT_EQ(r.kind, Reply::Kind::Error) << test::json_of(r);
      EXPECT_THAT(r.error, HasSubstr(kPathRefusal));
    }
  }
  // Nothing was written beside the file or over it.
  EXPECT_EQ(test::read_file(existing), (Bytes{'h', 'i', '\n'}));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"a.txt"});
}

// Every command given the path of an open document leaves it a file that
// holds the document: those that only read it leave it as it was, a text
// export is refused, and what writes there writes a PDF of the document.
TEST_F(PathArguments, TheOpenDocumentsPathKeepsTheDocument) {
  Bridge bridge(register_path_commands);
  const std::string path = dir.file("open.pdf");
  const Bytes pdf = test::make_pdf({test::text_page("Keep me"), test::text_page("Page two")});
  test::write_file(path, pdf);
  Reply opened = bridge.call("open_document", R"({"path":)" + Json(path).dump() + "}");
  ASSERT_EQ(opened.kind, Reply::Kind::Json) << test::error_of(opened);
  ASSERT_EQ(Json::parse(opened.json)["doc_id"], 1);  // the document the table's commands name
  for (const PathCommand& cmd : path_commands()) {
    if (cmd.desktop) continue;  // these only read the file
    SCOPED_TRACE(cmd.command);
    std::vector<Bytes> blobs(std::size_t(cmd.blobs), pdf);
    Reply r = bridge.call(cmd.command, cmd.args(Json(path).dump()), blobs);
    if (r.kind == Reply::Kind::Error) {
      EXPECT_FALSE(r.error.empty());
    }
    if (std::string(cmd.command) == "export_document") {
      EXPECT_EQ(test::error_of(r), "export: \"open.pdf\" is an open document; a txt export cannot replace it");
    }
    // Certifying writes its signed copy there, a PDF of the document.
    if (std::string(cmd.command) == "certify_document") EXPECT_EQ(r.kind, Reply::Kind::Null) << test::error_of(r);
    const Bytes now = test::read_file(path);
    if (now == pdf) continue;
    EXPECT_TRUE(cmd.writes) << "the command changed the document's file";
    const test::Run pages = test::run({"qpdf", "--show-npages", path});
    EXPECT_EQ(pages.out, "2\n");
    test::write_file(path, pdf);
  }
}

namespace {

struct OpenDocumentExports : InFolder {
  Bridge bridge{register_path_commands};
  Bytes pdf = test::make_pdf({test::text_page("Keep me"), test::text_page("Page two")});

  std::uint64_t open_path(const std::string& path) {
    Reply r = bridge.call("open_document", R"({"path":)" + Json(path).dump() + "}");
    EXPECT_EQ(r.kind, Reply::Kind::Json) << test::error_of(r);
    return Json::parse(r.json)["doc_id"].get<std::uint64_t>();
  }
  Reply run(std::uint64_t doc, const std::string& format, const std::string& out, const std::string& options = "{}",
            bool with_bytes = true) {
    return bridge.call("export_document",
                       R"({"req":{"doc_id":)" + std::to_string(doc) + (with_bytes ? R"(,"session_bytes":{"$qvbytes":0})" : "") +
                           R"(,"format":")" + format + R"(","options":)" + options + R"(,"out_path":)" + Json(out).dump() + "}}",
                       with_bytes ? std::vector<Bytes>{pdf} : std::vector<Bytes>{});
  }
};

}  // namespace

TEST_F(OpenDocumentExports, NoOtherFormatReplacesAnOpenDocumentsFile) {
  const std::string path = dir.file("report.pdf");
  test::write_file(path, pdf);
  const std::uint64_t doc = open_path(path);
  const std::string link = dir.file("link.pdf");
  fs::create_symlink(path, link);
  for (const char* format : {"txt", "docx", "html", "png", "pptx", "ps"}) {
    for (const std::string& target : {path, link}) {
      SCOPED_TRACE(std::string(format) + " onto " + target);
      Reply r = run(doc, format, target);
      ASSERT_EQ(r.kind, Reply::Kind::Error);
      EXPECT_EQ(r.error, std::string("export: \"") + fs::path(target).filename().string() + "\" is an open document; a " +
                             format + " export cannot replace it");
    }
  }
  EXPECT_EQ(test::read_file(path), pdf);

  // Reloading an edit keeps the document's file; a PDF written by Save As is
  // the document's too, and a PDF export may replace the document's own file.
  Reply reloaded = bridge.call("reload_document", R"({"docId":)" + std::to_string(doc) + R"(,"bytes":{"$qvbytes":0}})", {pdf});
  ASSERT_EQ(reloaded.kind, Reply::Kind::Json) << test::error_of(reloaded);
  EXPECT_EQ(run(doc, "txt", path).kind, Reply::Kind::Error);
  const std::string saved_as = dir.file("saved as.pdf");
  ASSERT_EQ(run(doc, "pdf", saved_as).kind, Reply::Kind::Json);
  EXPECT_THAT(test::error_of(run(doc, "rtf", saved_as)), HasSubstr("is an open document"));
  EXPECT_EQ(run(doc, "pdf", path).kind, Reply::Kind::Json);

  // Another document's export may not replace it either; once closed, it may.
  const std::uint64_t other = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf}).kind == Reply::Kind::Json
                                  ? doc + 1
                                  : 0;
  EXPECT_THAT(test::error_of(run(other, "txt", path)), HasSubstr("is an open document"));
  ASSERT_EQ(bridge.call("close_document", R"({"docId":)" + std::to_string(doc) + "}").kind, Reply::Kind::Null);
  Reply after = run(other, "txt", path);
  ASSERT_EQ(after.kind, Reply::Kind::Json) << test::error_of(after);
  EXPECT_THAT(test::read_file(path), ::testing::Not(::testing::IsEmpty()));
}

TEST_F(OpenDocumentExports, ExportsThatWouldWriteNothingAreRefused) {
  const std::uint64_t doc = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf}).kind == Reply::Kind::Json ? 1 : 0;
  ASSERT_EQ(doc, 1u);
  struct Case {
    const char* name;
    std::function<Reply()> run;
    std::string error;
  };
  const std::string out = dir.file("out");
  const std::vector<Case> cases = {
      {"pdf of empty session bytes",
       [&] {
         return bridge.call("export_document",
                            R"({"req":{"doc_id":1,"session_bytes":{"$qvbytes":0},"format":"pdf","options":{},"out_path":)" +
                                Json(out).dump() + "}}",
                            {Bytes{}});
       },
       "export: the document's bytes are empty"},
      {"png at 0 dpi", [&] { return run(doc, "png", out, R"({"dpi":0})", false); },
       "export: the resolution must be at least 1 dpi"},
      {"pptx at 0 dpi", [&] { return run(doc, "pptx", out, R"({"dpi":0})", false); },
       "export: the resolution must be at least 1 dpi"},
      {"txt of a page past the end", [&] { return run(doc, "txt", out, R"({"pages":[65535]})", false); },
       "export: page 65535 is not in the document (it has 2 pages)"},
      {"docx of no page", [&] { return run(doc, "docx", out, R"({"pages":[]})", false); }, "No pages selected"},
      {"png of a page past the end", [&] { return run(doc, "png", out, R"({"pages":[7]})", false); },
       "No pages selected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = c.run();
    ASSERT_EQ(r.kind, Reply::Kind::Error) << test::json_of(r);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(fs::exists(out));
  }
  // Pages partly in the document still export those that are.
  Reply some = run(doc, "txt", out, R"({"pages":[1,9]})", false);
  ASSERT_EQ(some.kind, Reply::Kind::Json) << test::error_of(some);
  const Bytes text = test::read_file(out);
  EXPECT_THAT(std::string(text.begin(), text.end()), HasSubstr("Page two"));
}

// Text arguments no command has a use for at that size are refused as they
// are decoded, and no error text repeats a huge value whole.
TEST(ArgumentSizes, HugeTextsAreRefusedAndNeverEchoedWhole) {
  Bridge bridge(lib::register_online_commands);
  struct Case {
    const char* name;
    std::string command, args, error_start;
  };
  const std::string huge(10u << 20, 'a');
  const std::string long_id(200u << 10, 'b');
  const std::vector<Case> cases = {
      {"a 10 MiB account id", "vault_cache_path", R"({"accountId":")" + huge + R"(","fileId":"f"})",
       "invalid args `accountId` for command `vault_cache_path`: invalid length: string \"aaaa"},
      {"an account id too long to be one", "vault_cache_path", R"({"accountId":")" + long_id + R"(","fileId":"f"})",
       "invalid vault account id: \"bbbb"},
      {"a 10 MiB search", "search_page", R"({"docId":1,"pageIndex":0,"query":")" + huge + R"(","opts":{"matchCase":false,"wholeWord":false}})",
       "invalid args `query` for command `search_page`: invalid length"},
      {"a path longer than the system takes", "file_size", R"({"path":"/)" + std::string(5000, 'c') + R"("})",
       "invalid args `path` for command `file_size`: invalid length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = bridge.call(c.command, c.args);
    ASSERT_EQ(r.kind, Reply::Kind::Error);
    EXPECT_EQ(r.error.rfind(c.error_start, 0), 0u) << r.error.substr(0, 300);
    EXPECT_LT(r.error.size(), 400u);
    EXPECT_THAT(r.error, HasSubstr(" bytes"));
  }
}

TEST(ArgumentSizes, AnArgumentTextPastTheLimitIsNotRead) {
  for (const std::string type : {std::string("application/json"), std::string(lib::kFrameContentType)}) {
    SCOPED_TRACE(type);
    // A body that claims, or holds, 40 MiB of JSON.
    std::size_t served = 0;
    const std::size_t total = 40u << 20;
    lib::ReadSome read = [&](std::uint8_t* dst, std::size_t n) -> long long {
      if (served == 0 && type != "application/json") {
        const std::uint32_t len = std::uint32_t(total);
        std::memcpy(dst, &len, 4);
        served = 4;
        return 4;
      }
      const std::size_t take = std::min(n, total + 4 - served);
      std::memset(dst, ' ', take);
      served += take;
      return (long long)take;
    };
    auto body = lib::read_request_body(type, read);
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error(), "bridge request arguments are larger than 32 MiB");
    EXPECT_LE(served, (33u << 20));
  }
}
