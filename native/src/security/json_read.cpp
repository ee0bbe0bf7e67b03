/*
 * Reads values out of a parsed JSON record and words the errors when they do not fit. Record
 * checks the overall shape once, in its constructor, and stores the outcome as text instead of
 * failing, so a caller looks at shape_error first, then fetches values with field and passes them
 * to text, boolean or variant. Record keeps a reference to the JSON, which must outlive both the
 * Record and the pointers that field returns.
 */
#include "security/json_read.h"

namespace qv::security::json_read {

std::string describe(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + j.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + j.dump() + "`";
    case Json::value_t::string: return "string " + j.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const Json& j, const std::string& expected) {
  return err("invalid type: " + describe(j) + ", expected " + expected);
}

// An array needs exactly one element per field: three elements for a two-field record X give
// "invalid length 3, expected struct X with 2 elements". An object passes whatever its keys are; a
// missing one is reported later by field.
Record::Record(const Json& j, std::string name, std::initializer_list<const char*> fields)
    : j_(j), name_(std::move(name)), fields_(fields) {
  std::string expected = "struct " + name_;
  if (j.is_array()) {
    if (j.size() != fields_.size())
      shape_error_ = "invalid length " + std::to_string(j.size()) + ", expected " + expected +
                     " with " + std::to_string(fields_.size()) + " elements";
  } else if (!j.is_object()) {
    shape_error_ = invalid_type(j, expected).message;
  }
}

Result<const Json*> Record::field(std::size_t i) const {
  // No bounds check here: the constructor has compared the lengths, so this relies on an empty
  // shape_error and on i being below the number of fields.
  if (j_.is_array()) return &j_[i];
  auto it = j_.find(fields_[i]);
  if (it == j_.end()) return err(std::string("missing field `") + fields_[i] + "`");
  return &*it;
}

Result<std::string> text(const Json& j) {
  if (!j.is_string()) return invalid_type(j, "a string");
  return j.get<std::string>();
}

Result<bool> boolean(const Json& j) {
  if (!j.is_boolean()) return invalid_type(j, "a boolean");
  return j.get<bool>();
}

Result<std::size_t> variant(const Json& j, std::span<const char* const> names) {
  std::string expected;
  for (const char* n : names) expected += std::string(expected.empty() ? "" : ", ") + "`" + n + "`";
  if (!j.is_string()) return invalid_type(j, "one of " + expected);
  const std::string& s = j.get_ref<const std::string&>();
  std::size_t i = 0;
  for (const char* n : names) {
    if (s == n) return i;
    ++i;
  }
  return err("unknown variant `" + s + "`, expected one of " + expected);
}

}  // namespace qv::security::json_read
