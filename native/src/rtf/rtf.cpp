#include "rtf/rtf.h"

#include "util/unicode.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace qv::rtf {

namespace {

constexpr std::size_t kMaxDepth = 512;

struct CharFormat {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  int half_points = 24;
  int colour = 0;
  bool operator==(const CharFormat&) const = default;
};

enum class Align { Left, Center, Right, Justify };

// What a group carries: its formatting and whether its text is shown.
struct GroupState {
  CharFormat format;
  Align align = Align::Left;
  bool in_table = false;
  bool skip = false;       // a destination whose text is not document text
  bool colour_table = false;
  int unicode_skip = 1;    // \ucN
};

struct Colour {
  int r = 0, g = 0, b = 0;
  bool set = false;
};

const char* const kSkippedDestinations[] = {
    "fonttbl", "stylesheet", "info", "pict", "header", "footer", "headerl", "headerr", "headerf", "footerl",
    "footerr", "footerf", "object", "fldinst", "listtable", "listoverridetable", "rsidtbl", "xmlnstbl",
    "themedata", "colorschememapping", "datastore", "latentstyles", "generator", "filetbl", "revtbl",
    "pgdsctbl", "footnote", "bkmkstart", "bkmkend", "nonshppict", "shppict", "mmathPr", "userprops"};

bool skipped_destination(std::string_view word) {
  for (const char* d : kSkippedDestinations)
    if (word == d) return true;
  return false;
}

class Writer {
 public:
  explicit Writer(const std::vector<Colour>& colours) : colours_(colours) {}

  void text(std::string_view utf8, const GroupState& state) {
    if (utf8.empty()) return;
    if (!run_text_.empty() && !(run_format_ == state.format)) flush_run();
    if (run_text_.empty()) run_format_ = state.format;
    run_text_ += utf8;
    para_align_ = state.align;
  }
  void line_break(const GroupState& state) {
    flush_run();
    para_ += "<br>";
    para_align_ = state.align;
  }
  // \par: the paragraph ends (inside a table cell it stays in the cell).
  void paragraph(const GroupState& state) {
    flush_run();
    para_align_ = state.align;
    std::string p = paragraph_html();
    if (state.in_table) {
      cell_ += p;
      return;
    }
    close_table();
    body_ += p;
    body_ += "\n";
  }
  void cell(const GroupState& state) {
    flush_run();
    para_align_ = state.align;
    if (!para_.empty()) cell_ += paragraph_html();
    para_.clear();
    row_.push_back(std::move(cell_));
    cell_.clear();
  }
  void row() {
    flush_run();
    if (!para_.empty() || !cell_.empty()) cell(GroupState{});
    std::string tr = "<tr>";
    for (auto& c : row_) tr += "<td>" + (c.empty() ? std::string("&nbsp;") : c) + "</td>";
    tr += "</tr>\n";
    table_ += tr;
    row_.clear();
  }
  std::string finish() {
    flush_run();
    if (!para_.empty()) {
      close_table();
      body_ += paragraph_html() + "\n";
    }
    if (!cell_.empty() || !row_.empty()) row();
    close_table();
    std::string out =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>\n"
        "p { margin: 0; white-space: pre-wrap; }\n"
        "table { border-collapse: collapse; }\n"
        "td { border: 1px solid #000; padding: 2pt 4pt; vertical-align: top; }\n"
        "</style>\n</head>\n<body>\n";
    out += body_;
    out += "</body>\n</html>\n";
    return out;
  }

 private:
  void flush_run() {
    if (run_text_.empty()) return;
    const CharFormat& f = run_format_;
    std::string style;
    if (f.half_points != 24) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "font-size: %gpt;", f.half_points / 2.0);
      style += buf;
    }
    if (f.colour > 0 && std::size_t(f.colour) < colours_.size() && colours_[f.colour].set) {
      char buf[40];
      const Colour& c = colours_[f.colour];
      std::snprintf(buf, sizeof buf, "color: #%02x%02x%02x;", c.r & 0xff, c.g & 0xff, c.b & 0xff);
      style += buf;
    }
    std::string open, close;
    if (f.bold) open += "<b>", close.insert(0, "</b>");
    if (f.italic) open += "<i>", close.insert(0, "</i>");
    if (f.underline) open += "<u>", close.insert(0, "</u>");
    if (f.strike) open += "<s>", close.insert(0, "</s>");
    if (!style.empty()) open += "<span style=\"" + style + "\">", close.insert(0, "</span>");
    para_ += open + escape(run_text_) + close;
    run_text_.clear();
  }
  std::string paragraph_html() {
    static const char* const aligns[] = {"", " style=\"text-align: center;\"", " style=\"text-align: right;\"",
                                         " style=\"text-align: justify;\""};
    std::string p = std::string("<p") + aligns[int(para_align_)] + ">" + (para_.empty() ? "<br>" : para_) + "</p>";
    para_.clear();
    return p;
  }
  void close_table() {
    if (!row_.empty()) row();
    if (table_.empty()) return;
    body_ += "<table>\n" + table_ + "</table>\n";
    table_.clear();
  }
  static std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
    }
    return out;
  }

  const std::vector<Colour>& colours_;
  std::string body_, table_, cell_, para_, run_text_;
  std::vector<std::string> row_;
  CharFormat run_format_;
  Align para_align_ = Align::Left;
};

// Bytes of the document's code page as UTF-8.
std::string decode_code_page(const std::string& bytes, int code_page) {
  if (bytes.empty()) return {};
  const std::string charset = code_page == 0 ? "WINDOWS-1252" : "CP" + std::to_string(code_page);
  gsize written = 0;
  gchar* out = g_convert_with_fallback(bytes.data(), gssize(bytes.size()), "UTF-8", charset.c_str(), "?", nullptr,
                                       &written, nullptr);
  if (out) {
    std::string s(out, written);
    g_free(out);
    return s;
  }
  std::string s;  // an unknown code page reads as Latin-1
  for (unsigned char c : bytes) append_utf8(s, c);
  return s;
}

class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in), writer_(colours_) {}

  Result<std::string> run() {
    std::vector<GroupState> stack;
    GroupState state;
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '{') {
        flush_bytes(state);
        ++pos_;
        if (stack.size() >= kMaxDepth) return err("groups are nested too deeply");
        stack.push_back(state);
        if (state.colour_table) state.colour_table = false;  // nested groups hold no colours
      } else if (c == '}') {
        flush_bytes(state);
        ++pos_;
        if (stack.empty()) break;
        state = stack.back();
        stack.pop_back();
      } else if (c == '\\') {
        control(state);
      } else if (c == '\r' || c == '\n') {
        ++pos_;
      } else {
        ++pos_;
        if (state.colour_table) {
          if (c == ';') {
            colours_.push_back(pending_colour_);
            pending_colour_ = Colour{};
          }
          continue;
        }
        if (pending_skip_ > 0) {
          --pending_skip_;
          continue;
        }
        if (state.skip) continue;
        bytes_ += c;
      }
    }
    flush_bytes(state);
    return writer_.finish();
  }

 private:
  void flush_bytes(const GroupState& state) {
    if (bytes_.empty()) return;
    const std::string text = decode_code_page(bytes_, code_page_);
    bytes_.clear();
    writer_.text(text, state);
  }
  void emit(std::string_view utf8, const GroupState& state) {
    flush_bytes(state);
    if (!state.skip) writer_.text(utf8, state);
  }
  void control(GroupState& state) {
    ++pos_;  // the backslash
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (!g_ascii_isalpha(c)) {
      ++pos_;
      symbol(c, state);
      return;
    }
    const std::size_t start = pos_;
    while (pos_ < in_.size() && g_ascii_isalpha(in_[pos_])) ++pos_;
    const std::string word(in_.substr(start, pos_ - start));
    std::optional<long> param;
    bool negative = false;
    if (pos_ < in_.size() && in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    long value = 0;
    std::size_t digits = 0;
    while (pos_ < in_.size() && g_ascii_isdigit(in_[pos_])) {
      if (digits < 10) value = value * 10 + (in_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    if (digits) param = negative ? -value : value;
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    word_control(word, param, state);
  }

  void symbol(char c, GroupState& state) {
    switch (c) {
      case '\\': case '{': case '}':
        if (state.colour_table) return;
        if (pending_skip_ > 0) {
          --pending_skip_;
          return;
        }
        if (!state.skip) bytes_ += c;
        return;
      case '\'': {
        if (pos_ + 2 > in_.size()) {
          pos_ = in_.size();
          return;
        }
        const int hi = g_ascii_xdigit_value(in_[pos_]);
        const int lo = g_ascii_xdigit_value(in_[pos_ + 1]);
        pos_ += 2;
        if (hi < 0 || lo < 0) return;
        if (pending_skip_ > 0) {
          --pending_skip_;
          return;
        }
        if (!state.skip && !state.colour_table) bytes_ += char(hi * 16 + lo);
        return;
      }
      case '*': state.skip = true; return;
      case '~': emit("\u00a0", state); return;
      case '_': emit("\u2011", state); return;
      case '-': return;
      case '\r': case '\n':
        flush_bytes(state);
        if (!state.skip) writer_.paragraph(state);
        return;
      default: return;
    }
  }

  void word_control(const std::string& word, std::optional<long> param, GroupState& state) {
    const long n = param.value_or(1);
    CharFormat& f = state.format;
    if (state.colour_table) {
      if (word == "red") pending_colour_.r = int(n), pending_colour_.set = true;
      else if (word == "green") pending_colour_.g = int(n), pending_colour_.set = true;
      else if (word == "blue") pending_colour_.b = int(n), pending_colour_.set = true;
      return;
    }
    if (word == "bin") {
      flush_bytes(state);
      const std::size_t len = param && *param > 0 ? std::size_t(*param) : 0;
      pos_ = len > in_.size() - pos_ ? in_.size() : pos_ + len;
      return;
    }
    if (word == "colortbl") {
      flush_bytes(state);
      state.colour_table = true;
      state.skip = true;
      colours_.clear();
      pending_colour_ = Colour{};
      return;
    }
    if (skipped_destination(word)) {
      flush_bytes(state);
      state.skip = true;
      return;
    }
    if (word == "ansicpg") {
      code_page_ = int(n);
      return;
    }
    if (word == "uc") {
      state.unicode_skip = param && *param >= 0 ? int(*param) : 1;
      return;
    }
    if (word == "u") {
      long v = n;
      if (v < 0) v += 65536;
      append_unicode(char32_t(v), state);
      pending_skip_ = state.unicode_skip;
      return;
    }
    // Before any change of format, the text so far goes out with its own.
    flush_bytes(state);
    if (state.skip) return;
    const bool on = !param || *param != 0;
    if (word == "par") return writer_.paragraph(state);
    if (word == "line") return writer_.line_break(state);
    if (word == "tab") return emit("\t", state);
    if (word == "cell") return writer_.cell(state);
    if (word == "row") return writer_.row();
    if (word == "trowd") return;
    if (word == "intbl") return void(state.in_table = true);
    if (word == "pard") {
      state.align = Align::Left;
      state.in_table = false;
      return;
    }
    if (word == "plain") return void(f = CharFormat{});
    if (word == "b") return void(f.bold = on);
    if (word == "i") return void(f.italic = on);
    if (word == "ul") return void(f.underline = on);
    if (word == "ulnone") return void(f.underline = false);
    if (word == "strike") return void(f.strike = on);
    if (word == "fs") return void(f.half_points = n > 0 && n < 2000 ? int(n) : 24);
    if (word == "cf") return void(f.colour = int(n));
    if (word == "ql") return void(state.align = Align::Left);
    if (word == "qc") return void(state.align = Align::Center);
    if (word == "qr") return void(state.align = Align::Right);
    if (word == "qj") return void(state.align = Align::Justify);
    if (word == "emdash") return emit("\u2014", state);
    if (word == "endash") return emit("\u2013", state);
    if (word == "bullet") return emit("\u2022", state);
    if (word == "lquote") return emit("\u2018", state);
    if (word == "rquote") return emit("\u2019", state);
    if (word == "ldblquote") return emit("\u201c", state);
    if (word == "rdblquote") return emit("\u201d", state);
    if (word == "emspace") return emit("\u2003", state);
    if (word == "enspace") return emit("\u2002", state);
  }

  void append_unicode(char32_t c, const GroupState& state) {
    if (c >= 0xd800 && c <= 0xdbff) {
      high_surrogate_ = c;
      return;
    }
    if (c >= 0xdc00 && c <= 0xdfff) {
      if (!high_surrogate_) return;
      c = 0x10000 + ((high_surrogate_ - 0xd800) << 10) + (c - 0xdc00);
    }
    high_surrogate_ = 0;
    std::string s;
    append_utf8(s, c);
    emit(s, state);
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<Colour> colours_;
  Colour pending_colour_;
  Writer writer_;
  std::string bytes_;
  int code_page_ = 1252;
  int pending_skip_ = 0;
  char32_t high_surrogate_ = 0;
};

}  // namespace

Result<std::string> rtf_to_html(std::string_view rtf) {
  std::size_t start = 0;
  while (start < rtf.size() && g_ascii_isspace(rtf[start])) ++start;
  if (rtf.substr(start, 5) != "{\\rtf") return err("the file is not in RTF format");
  return Parser(rtf.substr(start)).run();
}

}  // namespace qv::rtf
