#include "lib/bridge/args.h"

#include <charconv>
#include <cstring>
#include <cmath>
#include <optional>
#include <utility>

namespace qv::lib {

namespace {

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string backticked(std::string_view s) { return "`" + std::string(s) + "`"; }

// The most of a string value an error text repeats.
constexpr std::size_t kShownBytes = 64;

// A string as an error text shows it: quoted, cut after its first bytes
// (at a character boundary) with its whole length named.
std::string shown_string(const std::string& s) {
  if (s.size() <= kShownBytes * 2)
    return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
  std::size_t cut = kShownBytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  std::string head = Json(s.substr(0, cut)).dump(-1, ' ', false, Json::error_handler_t::replace);
  head.insert(head.size() - 1, "\u2026");
  return head + " (" + std::to_string(s.size()) + " bytes)";
}

}  // namespace

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + shown_string(v.get_ref<const std::string&>());
    case Json::value_t::array:
    case Json::value_t::binary: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::discarded: break;
  }
  return "a value";
}

void invalid_type(const Json& v, std::string_view expected) {
  throw DecodeError("invalid type: " + describe_json(v) + ", expected " + std::string(expected));
}

void invalid_length(std::size_t got, std::string_view expected) {
  throw DecodeError("invalid length " + std::to_string(got) + ", expected " + std::string(expected));
}

bool is_sequence(const Json& v) { return v.is_array() || v.is_binary(); }

std::size_t sequence_size(const Json& v) { return v.is_binary() ? v.get_binary().size() : v.size(); }

std::uint64_t decode_unsigned(const Json& v, std::uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) throw DecodeError("invalid value: " + describe_json(v) + ", expected " + std::string(expected));
    return n;
  }
  if (v.is_number_integer()) {
    // A negative number (the JSON reader keeps non-negative ones unsigned).
    auto n = v.get<std::int64_t>();
    if (n >= 0 && std::uint64_t(n) <= max) return std::uint64_t(n);
    throw DecodeError("invalid value: " + describe_json(v) + ", expected " + std::string(expected));
  }
  invalid_type(v, expected);
}

bool Decode<bool>::read(Json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

float Decode<float>::read(Json& v) {
  if (!v.is_number()) invalid_type(v, "f32");
  return static_cast<float>(v.get<double>());
}

double Decode<double>::read(Json& v) {
  if (!v.is_number()) invalid_type(v, "f64");
  return v.get<double>();
}

std::string Decode<std::string>::read(Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  if (v.get_ref<const std::string&>().size() > kMaxStringBytes)
    throw DecodeError("invalid length: " + describe_json(v) + ", expected a string of at most " +
                      std::to_string(kMaxStringBytes) + " bytes");
  return std::move(v.get_ref<std::string&>());
}

FilePath Decode<FilePath>::read(Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  if (v.get_ref<const std::string&>().size() > kMaxPathBytes)
    throw DecodeError("invalid length: " + describe_json(v) + ", expected a path of at most " +
                      std::to_string(kMaxPathBytes) + " bytes");
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s[0] != '/' || s.find('\0') != std::string::npos)
    throw DecodeError("invalid value: " + describe_json(v) + ", expected an absolute path with no NUL character");
  return {std::move(v.get_ref<std::string&>())};
}

Bytes Decode<Bytes>::read(Json& v) {
  if (v.is_binary()) return std::move(static_cast<Bytes&>(v.get_binary()));
  if (v.is_object() && v.size() == 1 && v.begin().key() == "$qvbytes")
    throw DecodeError("invalid value: " + v.begin().value().dump() + ", expected an attached byte buffer");
  if (!v.is_array()) invalid_type(v, "a sequence");
  Bytes out;
  out.reserve(v.size());
  for (const Json& e : v) out.push_back(static_cast<std::uint8_t>(decode_unsigned(e, 255, "u8")));
  return out;
}

RecordReader::RecordReader(Json& v, std::string_view record,
                           std::initializer_list<std::string_view> fields)
    : v_(v), fields_(fields) {
  const std::string expected = "struct " + std::string(record);
  if (v.is_object()) {
    // Keys are kept in the order given, repeats included.
    std::vector<bool> seen(fields_.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i] != it.key()) continue;
        if (seen[i]) throw DecodeError("duplicate field " + backticked(fields_[i]));
        seen[i] = true;
      }
    }
  } else if (is_sequence(v)) {
    if (sequence_size(v) != fields_.size())
      invalid_length(sequence_size(v), expected + " with " + std::to_string(fields_.size()) + " elements");
    if (v.is_binary()) {
      // Every value of the record was a small number: read them as a plain array.
      Json array = Json::array();
      for (std::uint8_t b : v.get_binary()) array.push_back(static_cast<std::uint64_t>(b));
      v = std::move(array);
    }
  } else {
    invalid_type(v, expected);
  }
}

Json* RecordReader::find(std::string_view field) {
  if (v_.is_object()) {
    for (auto it = v_.begin(); it != v_.end(); ++it)
      if (it.key() == field) return &it.value();
    return nullptr;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == field) return &v_[i];
  throw std::logic_error("RecordReader: no field " + std::string(field));
}

namespace {

template <typename Names>
std::size_t decode_enum_in(const Json& v, std::string_view type, const Names& names) {
  if (!v.is_string()) invalid_type(v, "enum " + std::string(type));
  const auto& s = v.get_ref<const std::string&>();
  std::size_t i = 0;
  for (std::string_view name : names) {
    if (name == s) return i;
    ++i;
  }
  std::string list;
  for (std::string_view name : names) list += (list.empty() ? "" : ", ") + backticked(name);
  throw DecodeError("unknown variant " + backticked(s) + ", expected " +
                    (std::size(names) == 1 ? list : "one of " + list));
}

}  // namespace

std::size_t decode_enum(const Json& v, std::string_view type,
                        std::initializer_list<std::string_view> names) {
  return decode_enum_in(v, type, names);
}

std::size_t decode_enum(const Json& v, std::string_view type, std::span<const char* const> names) {
  return decode_enum_in(v, type, names);
}

// ---------------------------------------------------------------------------
// Parsing. The DOM is built by a SAX handler of our own so that repeated keys
// survive (the reader refuses them), byte placeholders take their blob, and
// arrays of numbers 0..255 are stored as one binary node instead of a node per
// number (a document sent as numbers stays near its own size).

namespace {

class ArgsBuilder {
 public:
  explicit ArgsBuilder(std::vector<Bytes>& blobs) : blobs_(blobs), uses_(blobs.size(), 0) {}

  Json root;
  bool root_is_blob = false;

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool b) { return add(Json(b)); }
  bool number_integer(Json::number_integer_t n) { return add(Json(n)); }
  bool number_unsigned(Json::number_unsigned_t n) {
    if (!stack_.empty() && stack_.back().compact && n <= 255) {
      stack_.back().bytes.push_back(static_cast<std::uint8_t>(n));
      return true;
    }
    return add(Json(n));
  }
  bool number_float(Json::number_float_t d, const std::string&) { return add(Json(d)); }
  bool string(std::string& s) { return add(Json(std::move(s))); }
  bool binary(Json::binary_t& b) { return add(Json::binary(std::move(b))); }

  bool start_object(std::size_t) {
    Json* node = add_node(Json::object());
    stack_.push_back(Frame{node, false, {}, {}});
    return true;
  }
  bool key(std::string& k) {
    if (stack_.size() == 1) failed_key = k;
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    Json* node = stack_.back().node;
    stack_.pop_back();
    if (stack_.size() == 1) failed_key.clear();
    resolve_placeholder(*node);
    if (stack_.empty() && node->is_binary()) root_is_blob = true;
    return true;
  }
  bool start_array(std::size_t) {
    Json* node = add_node(Json::array());
    stack_.push_back(Frame{node, true, {}, {}});
    return true;
  }
  bool end_array() {
    Frame& f = stack_.back();
    if (f.compact) *f.node = Json::binary(std::move(f.bytes));
    stack_.pop_back();
    if (stack_.size() == 1) failed_key.clear();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    // "[json.exception.parse_error.101] parse error at ...": keep the reason.
    if (auto pos = error.find("] "); pos != std::string::npos) error.erase(0, pos + 2);
    return false;
  }

  std::string error;
  // The top-level key whose value was being read, while one is.
  std::string failed_key;

 private:
  struct Frame {
    Json* node;
    bool compact;  // an array holding only numbers 0..255 so far, kept in bytes
    Bytes bytes;
    std::string key;
  };

  // A compact array that meets anything else becomes a plain array.
  void expand(Frame& f) {
    Json array = Json::array();
    array.get_ref<Json::array_t&>().reserve(f.bytes.size() + 1);
    for (std::uint8_t b : f.bytes) array.push_back(static_cast<std::uint64_t>(b));
    *f.node = std::move(array);
    f.compact = false;
    f.bytes = Bytes();
  }

  Json* add_node(Json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Frame& f = stack_.back();
    if (f.compact) expand(f);
    if (f.node->is_array()) {
      auto& array = f.node->get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    // Appended past the map's own key check, so that a repeated key is kept.
    auto& object = f.node->get_ref<Json::object_t&>();
    auto& entries = static_cast<std::vector<Json::object_t::value_type>&>(object);
    entries.emplace_back(std::move(f.key), std::move(value));
    return &entries.back().second;
  }
  bool add(Json value) {
    add_node(std::move(value));
    if (stack_.size() == 1) failed_key.clear();
    return true;
  }

  // A placeholder becomes an empty binary node tagged with its blob's index;
  // attach_blobs() fills it once the whole text is read.
  void resolve_placeholder(Json& node) {
    if (node.size() != 1) return;
    auto it = node.begin();
    if (it.key() != "$qvbytes" || !it.value().is_number_unsigned()) return;
    auto i = it.value().get<std::uint64_t>();
    if (i >= blobs_.size()) return;
    ++uses_[i];
    node = Json::binary({}, i);
  }

 public:
  // Moves each blob into the node that names it (copies when named twice).
  void attach_blobs(Json& root) {
    std::vector<Json*> todo{&root};
    while (!todo.empty()) {
      Json& node = *todo.back();
      todo.pop_back();
      if (node.is_binary()) {
        auto& bin = node.get_binary();
        if (!bin.has_subtype()) continue;
        std::size_t i = std::size_t(bin.subtype());
        Bytes bytes = --uses_[i] > 0 ? Bytes(blobs_[i]) : std::move(blobs_[i]);
        node = Json::binary(std::move(bytes));
      } else if (node.is_structured()) {
        for (Json& child : node) todo.push_back(&child);
      }
    }
  }

 private:
  std::vector<Bytes>& blobs_;
  std::vector<std::size_t> uses_;
  std::vector<Frame> stack_;
};

}  // namespace

namespace {

// A large argument text may carry byte buffers as arrays of numbers. Read
// those arrays here, in one pass over the text, into blobs of their own, and
// put placeholders in their place: the JSON reader then sees a few tokens
// instead of one per byte. Arrays at the top level are left alone (a payload
// that is one array is no argument object), and so is any array that holds
// anything but integers 0..255 written as JSON writes them.
constexpr std::size_t kFastPathText = 64 * 1024;
constexpr std::size_t kFastPathElements = 256;

inline bool json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The array at text[open] ('['), read into out: the index past its ']', or
// npos when it is no flat array of byte values.
std::size_t read_byte_array(std::string_view text, std::size_t open, Bytes& out) {
  const char* p = text.data() + open + 1;
  const char* close = static_cast<const char*>(std::memchr(p, ']', text.size() - open - 1));
  if (!close || std::size_t(close - p) < 2 * kFastPathElements) return std::string_view::npos;
  out.clear();
  out.reserve(std::size_t(close - p) / 2 + 1);
  for (;;) {
    while (p < close && json_space(*p)) ++p;
    if (p == close || unsigned(*p - '0') > 9) return std::string_view::npos;
    unsigned value = unsigned(*p++ - '0');
    if (p < close && unsigned(*p - '0') <= 9) {
      if (value == 0) return std::string_view::npos;  // no leading zeros in JSON
      value = value * 10 + unsigned(*p++ - '0');
      if (p < close && unsigned(*p - '0') <= 9) {
        value = value * 10 + unsigned(*p++ - '0');
        if (value > 255 || (p < close && unsigned(*p - '0') <= 9)) return std::string_view::npos;
      }
    }
    out.push_back(std::uint8_t(value));
    while (p < close && json_space(*p)) ++p;
    if (p == close) break;
    if (*p++ != ',') return std::string_view::npos;
  }
  if (out.size() < kFastPathElements) return std::string_view::npos;
  return std::size_t(close - text.data()) + 1;
}

std::optional<std::string> extract_byte_arrays(std::string_view text, std::vector<Bytes>& blobs) {
  if (text.size() < kFastPathText) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  int depth = 0;
  bool in_string = false;
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (in_string) {
      if (ch == '\\') ++i;
      else if (ch == '"') in_string = false;
      continue;
    }
    if (ch == '"') {
      in_string = true;
    } else if (ch == '{' || ch == '[') {
      if (ch == '[' && depth > 0) {
        std::size_t end = read_byte_array(text, i, bytes);
        if (end != std::string_view::npos) {
          if (out.empty()) out.reserve(text.size() / 2);
          out.append(text.substr(copied, i - copied));
          out += "{\"$qvbytes\":" + std::to_string(blobs.size()) + "}";
          blobs.push_back(std::move(bytes));
          bytes = Bytes();
          copied = end;
          i = end - 1;
          continue;
        }
      }
      ++depth;
    } else if (ch == '}' || ch == ']') {
      --depth;
    }
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

Args Args::parse(std::string_view json, std::vector<Bytes> blobs) {
  Args args;
  if (json.find_first_not_of(" \t\r\n") == std::string_view::npos) json = "{}";
  const std::size_t own_blobs = blobs.size();
  std::optional<std::string> rewritten = extract_byte_arrays(json, blobs);
  ArgsBuilder builder(blobs);
  bool ok = Json::sax_parse(rewritten ? std::string_view(*rewritten) : json, &builder);
  if (!ok && rewritten) {
    // Word the error as the text was sent.
    blobs.resize(own_blobs);
    ArgsBuilder original(blobs);
    Json::sax_parse(json, &original);
    builder.error = original.error;
    builder.failed_key = original.failed_key;
  }
  if (!ok) {
    args.error_ = builder.error.empty() ? "the arguments are not valid JSON" : builder.error;
    args.error_key_ = builder.failed_key;
    return args;
  }
  if (!blobs.empty()) builder.attach_blobs(builder.root);
  args.root_ = std::move(builder.root);
  if (builder.root_is_blob) {
    args.raw_payload_ = true;
  } else if (!args.root_.is_object()) {
    args.error_ = "invalid type: " + describe_json(args.root_) + ", expected a map";
  }
  return args;
}

Json* Args::find(std::string_view key) {
  if (!error_.empty()) throw DecodeError(error_);
  if (!root_.is_object()) return nullptr;
  Json* found = nullptr;
  for (auto it = root_.begin(); it != root_.end(); ++it) {
    if (it.key() != key) continue;
    if (found) throw DecodeError("duplicate field " + backticked(key));
    found = &it.value();
  }
  return found;
}

}  // namespace qv::lib
