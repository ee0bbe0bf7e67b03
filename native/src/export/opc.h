// The ZIP package and the shared parts of the Office Open XML writers.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::exporter::opc {

inline constexpr const char* kProlog = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
inline constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr const char* kPic = "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline constexpr const char* kP = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* kWp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";

using Pair = std::pair<std::string, std::string>;  // (extension or part name, content type)

struct Relationship {
  std::string id, type, target;
};

// The defaults rels, xml and png.
const std::vector<Pair>& default_types();

std::string content_types(const std::vector<Pair>& defaults, const std::vector<Pair>& overrides);
std::string rels(const std::vector<Relationship>& relationships);
// "<relationships URI>/<word>".
std::string rel_type(std::string_view word);

// An in-memory ZIP archive: Deflate entries with the DOS time 1980-01-01
// 00:00, in the order added. Dropped unfinished, it discards everything.
class Package {
 public:
  Package();
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  Status add(const std::string& name, Bytes bytes);
  Status add(const std::string& name, const std::string& text) { return add(name, Bytes(text.begin(), text.end())); }
  Result<Bytes> finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qv::exporter::opc
