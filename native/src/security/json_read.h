// Readers for bridge records: a JSON object by key or an array by position,
// with the JSON reader's usual error wording ("missing field `x`", ...).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace qv::security::json_read {

// How an unexpected JSON value is named in an error ("string \"x\"", "map").
std::string describe(const Json& j);

// "invalid type: {described}, expected {expected}".
Error invalid_type(const Json& j, const std::string& expected);

// The fields of a record given as an object or as an array of its values in
// field order. Unknown keys are ignored.
class Record {
 public:
  Record(const Json& j, std::string name, std::initializer_list<const char*> fields);
  // The shape error (not an object or array, wrong array length), if any.
  const std::string& shape_error() const { return shape_error_; }
  // Field i: its value, or "missing field `name`".
  Result<const Json*> field(std::size_t i) const;

 private:
  const Json& j_;
  std::string name_;
  std::vector<const char*> fields_;
  std::string shape_error_;
};

Result<std::string> text(const Json& j);
Result<bool> boolean(const Json& j);
// The index of j in names, or an "unknown variant" error.
Result<std::size_t> variant(const Json& j, std::span<const char* const> names);

}  // namespace qv::security::json_read
