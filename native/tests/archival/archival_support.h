// What the archival tests share: the export command surface and qpdf's view
// of the files it writes.
#pragma once

#include "export/commands/export_commands.h"
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::test::archival {

inline bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

struct Converter {
  test::Bridge bridge{lib::register_export_commands};
  test::TempDir dir;

  // The export's reply; the file is dir/<name>.
  // Archival formats read only the session bytes, so no document is opened.
  lib::Reply run(const Bytes& pdf, const std::string& format, const std::string& name,
                 const std::string& options = "{}") {
    const std::uint64_t doc = 1;
    Json path = dir.file(name);
    const std::string args = R"({"req":{"doc_id":)" + std::to_string(doc) + R"(,"format":")" + format +
                             R"(","options":)" + options + R"(,"out_path":)" + path.dump() +
                             R"(,"session_bytes":{"$qvbytes":0}}})";
    return bridge.call("export_document", args, {pdf});
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (auto& e : bridge.sink.events())
      if (e.event == "export-progress") out.push_back(e.payload["label"].get<std::string>());
    return out;
  }
};

// Every object of the file as qpdf reads it, keyed "obj:N 0 R" and "trailer".
inline Json qpdf_objects(const std::string& path) {
  test::Run r = test::run({"qpdf", "--json=2", "--json-key=qpdf", path});
  EXPECT_EQ(r.status, 0) << r.out;
  return Json::parse(r.out)["qpdf"][1];
}

// A value with a reference followed once: a dictionary, or a stream's dictionary.
inline Json deref(const Json& objects, const Json& ref) {
  if (!ref.is_string()) return ref;
  auto it = objects.find("obj:" + ref.get<std::string>());
  if (it == objects.end()) return ref;
  const Json& o = *it;
  return o.contains("value") ? o["value"] : o["stream"]["dict"];
}

inline Json catalog_of(const Json& objects) { return deref(objects, objects["trailer"]["value"]["/Root"]); }

// A 9-bit LZW code stream (clear, the bytes, end): short enough (under 250
// bytes) that the code width never grows.
inline std::string lzw(const std::string& data) {
  std::vector<int> codes = {256};
  for (unsigned char c : data) codes.push_back(c);
  codes.push_back(257);
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (int code : codes) {
    acc = (acc << 9) | unsigned(code);
    bits += 9;
    while (bits >= 8) {
      out.push_back(char((acc >> (bits - 8)) & 0xFF));
      bits -= 8;
    }
  }
  if (bits) out.push_back(char((acc << (8 - bits)) & 0xFF));
  return out;
}

}  // namespace qv::test::archival
