// Reading command arguments from the JSON argument object, with the JSON
// reader's wording for every refusal ("missing field `x`", "duplicate field
// `x`", "invalid type: string \"a\", expected u64", "invalid value: integer
// `70000`, expected u16", "unknown variant `both`, expected one of ...").
//
// Kinds: bool, std::uint8_t/16/32/64, float, double, std::string, Bytes,
// std::vector<T>, std::array<T, N> (a tuple of N), std::optional<T> (null or
// absent is none). Records and enumerations add a Decode<T> specialisation
// built on RecordReader and decode_enum:
//
//   template <> struct Decode<SearchOptions> {
//     static SearchOptions read(Json& v) {
//       RecordReader r(v, "SearchOptions", {"matchCase", "wholeWord"});
//       return {r.required<bool>("matchCase"), r.required<bool>("wholeWord")};
//     }
//   };
//   template <> struct Decode<ClipboardKind> {
//     static ClipboardKind read(Json& v) {
//       return ClipboardKind(decode_enum(v, "ClipboardKind", {"none", "image", "text"}));
//     }
//   };
//
// Byte values arrive as binary nodes (the {"$qvbytes": i} blobs and compact
// arrays of numbers 0..255 both become one); every reader of a sequence
// accepts them as arrays of unsigned integers.
#pragma once

#include "util/bytes.h"
#include "util/json.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv::lib {

// Why one value could not be read, in the JSON reader's words.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a JSON value is named in a refusal: `string "a"`, `integer `5``,
// `floating point `1.5``, `boolean `true``, `null`, `sequence`, `map`.
std::string describe_json(const Json& v);
[[noreturn]] void invalid_type(const Json& v, std::string_view expected);

// The reader of one kind. Specialise for records and enumerations.
template <typename T, typename = void>
struct Decode;

template <typename T>
T decode(Json& v) {
  return Decode<T>::read(v);
}

// Elements of a sequence (an array, or a binary node read as unsigned
// integers): f(Json&) for each, in order.
std::size_t sequence_size(const Json& v);
template <typename F>
void for_each_element(Json& v, F&& f) {
  if (v.is_binary()) {
    for (std::uint8_t b : v.get_binary()) {
      Json element = static_cast<std::uint64_t>(b);
      f(element);
    }
  } else {
    for (Json& element : v) f(element);
  }
}
bool is_sequence(const Json& v);

// Unsigned integers of a given width.
std::uint64_t decode_unsigned(const Json& v, std::uint64_t max, std::string_view expected);

template <typename T>
struct Decode<T, std::enable_if_t<std::is_unsigned_v<T> && !std::is_same_v<T, bool>>> {
  static T read(Json& v) {
    static constexpr const char* names[] = {"u8", "u16", "u32", "u64"};
    constexpr int index = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
    return static_cast<T>(decode_unsigned(v, std::numeric_limits<T>::max(), names[index]));
  }
};

template <>
struct Decode<bool> {
  static bool read(Json& v);
};
template <>
struct Decode<float> {
  static float read(Json& v);
};
template <>
struct Decode<double> {
  static double read(Json& v);
};
// The longest text argument: no command has a use for more (a paragraph of
// a text edit, a search, a web address, a token).
inline constexpr std::size_t kMaxStringBytes = std::size_t(1) << 20;
// The longest path the system takes (PATH_MAX).
inline constexpr std::size_t kMaxPathBytes = 4096;

template <>
struct Decode<std::string> {
  static std::string read(Json& v);
};
// A file path: an absolute path with no NUL character (which would cut the
// name short on its way to the system).
struct FilePath {
  std::string value;
};
template <>
struct Decode<FilePath> {
  static FilePath read(Json& v);
};
// A binary node is moved out, not copied; an array is read element by element.
template <>
struct Decode<Bytes> {
  static Bytes read(Json& v);
};

template <typename T>
struct Decode<std::optional<T>> {
  static std::optional<T> read(Json& v) {
    if (v.is_null()) return std::nullopt;
    return decode<T>(v);
  }
};

template <typename T>
struct Decode<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
  static std::vector<T> read(Json& v) {
    if (!is_sequence(v)) invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(sequence_size(v));
    for_each_element(v, [&](Json& e) { out.push_back(decode<T>(e)); });
    return out;
  }
};

[[noreturn]] void invalid_length(std::size_t got, std::string_view expected);

template <typename T, std::size_t N>
struct Decode<std::array<T, N>> {
  static std::array<T, N> read(Json& v) {
    const std::string expected = "a tuple of size " + std::to_string(N);
    if (!is_sequence(v)) invalid_type(v, expected);
    if (sequence_size(v) != N) invalid_length(sequence_size(v), expected);
    std::array<T, N> out{};
    std::size_t i = 0;
    for_each_element(v, [&](Json& e) { out[i++] = decode<T>(e); });
    return out;
  }
};

// Reads a record given as an object keyed by field name (other keys ignored,
// a field given twice refused) or as an array with exactly one value per
// field, in field order. Construct it, then read each field once.
class RecordReader {
 public:
  RecordReader(Json& v, std::string_view record, std::initializer_list<std::string_view> fields);

  // A field that must be present (null is read by T's own rules).
  template <typename T>
  T required(std::string_view field) {
    return decode<T>(node(field));
  }
  // The value of a field that must be present, for readers of its own.
  Json& node(std::string_view field) {
    Json* n = find(field);
    if (!n) throw DecodeError("missing field `" + std::string(field) + "`");
    return *n;
  }
  // A field that may be absent or null.
  template <typename T>
  std::optional<T> optional(std::string_view field) {
    Json* node = find(field);
    if (!node || node->is_null()) return std::nullopt;
    return decode<T>(*node);
  }
  // A field that takes `fallback` when absent; null is read by T's own rules.
  template <typename T>
  T with_default(std::string_view field, T fallback) {
    Json* node = find(field);
    if (!node) return fallback;
    return decode<T>(*node);
  }

 private:
  Json* find(std::string_view field);

  Json& v_;
  std::vector<std::string_view> fields_;
};

// An enumeration carried as one of its names: the index of the name.
std::size_t decode_enum(const Json& v, std::string_view type,
                        std::initializer_list<std::string_view> names);
std::size_t decode_enum(const Json& v, std::string_view type, std::span<const char* const> names);

// The argument object of one invocation, parsed once. Byte placeholders
// {"$qvbytes": i} take their blob (moved in); a key given twice is kept so
// that reading it is refused.
class Args {
 public:
  // Parses the argument text with its blobs.
  static Args parse(std::string_view json, std::vector<Bytes> blobs);

  // The value under key, or nullptr when absent. Throws DecodeError when the
  // payload cannot be read as an argument object or the key is given twice.
  Json* find(std::string_view key);
  // The call's payload was one byte buffer instead of an object.
  bool raw_payload() const { return raw_payload_; }
  // When the text could not be read: the key whose value held the fault, or
  // empty when it lay outside every value.
  const std::string& error_key() const { return error_key_; }

 private:
  Json root_;
  bool raw_payload_ = false;
  std::string error_;  // why the text is no argument object, when it is not
  std::string error_key_;
};

}  // namespace qv::lib
