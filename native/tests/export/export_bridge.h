// The export commands through a test bridge, and readers of what they wrote.
#pragma once

#include "export/commands/export_commands.h"
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qv::test::exporting {

using lib::Reply;
namespace fs = std::filesystem;

inline std::string read_text(const std::string& path) {
  Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

inline bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
inline std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Keeps one bridge, and so its open documents and recorded events, for as long as the object
// lives. A document must be opened here before its id is used in an export.
struct ExportBridge {
  Bridge bridge{lib::register_export_commands};

  std::uint64_t open(const Bytes& pdf) {
    Reply r = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf});
    EXPECT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
    return Json::parse(r.json)["doc_id"].get<std::uint64_t>();
  }
  // The output path goes through the JSON writer, so quotes and backslashes in it are escaped. The
  // other strings are pasted in as they are: options must be a complete JSON value, and extra must
  // start with its own comma, as in ,"session_bytes":{"$qvbytes":0}, because it lands inside req
  // right after out_path.
  static std::string args(std::uint64_t doc, const std::string& format, const std::string& out,
                          const std::string& options = "{}", const std::string& extra = "") {
    Json path = out;
    return R"({"req":{"doc_id":)" + std::to_string(doc) + R"(,"format":")" + format + R"(","options":)" + options +
           R"(,"out_path":)" + path.dump() + extra + "}}";
  }
  // Hands back a Pending in place of the reply, for tests that act while an export is under way.
  Pending send(std::uint64_t doc, const std::string& format, const std::string& out,
                     const std::string& options = "{}") {
    return bridge.send("export_document", args(doc, format, out, options));
  }
  Reply run(std::uint64_t doc, const std::string& format, const std::string& out, const std::string& options = "{}",
            const std::string& extra = "", std::vector<Bytes> blobs = {}) {
    return bridge.call("export_document", args(doc, format, out, options, extra), std::move(blobs));
  }
  std::vector<RecordedEvent> progress() const {
    std::vector<RecordedEvent> out;
    // Other events are passed over, and the rest keep the order in which they were recorded.
    for (auto& e : bridge.sink.events())
      if (e.event == "export-progress") out.push_back(e);
    return out;
  }
};

// Converts every file to `format` in one LibreOffice run (its own profile,
// so that runs of other suites do not meet), answering the outputs' texts.
inline std::map<std::string, std::string> libreoffice(const std::vector<std::string>& files, const std::string& format,
                                               const TempDir& dir) {
  std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + dir.file("lo-profile"),
                                   "--headless", "--convert-to", format, "--outdir", dir.file("lo-out")};
  argv.insert(argv.end(), files.begin(), files.end());
  Run r = run(argv);
  // LibreOffice now and then stops on start-up on a busy machine: once more.
  if (r.status != 0) r = run(argv);
  EXPECT_EQ(r.status, 0) << r.out;
  std::map<std::string, std::string> out;
  // A format may name a filter after a colon, which is not part of the file extension: "txt:Text"
  // gives "txt". Without a colon the whole string is taken.
  const std::string ext = format.substr(0, format.find(':'));
  // Results are keyed by the input's file name with its old extension, so inputs from different
  // folders need different names.
  for (const auto& f : files) {
    fs::path p = fs::path(dir.file("lo-out")) / fs::path(f).filename().replace_extension(ext);
    // An output that is missing still gets an entry, so the caller's check fails on a readable
    // text.
    out[fs::path(f).filename().string()] = fs::exists(p) ? read_text(p.string()) : std::string("(not converted)");
  }
  return out;
}

}  // namespace qv::test::exporting
