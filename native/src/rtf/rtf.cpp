/*
 * Turns RTF text into one HTML page in a single pass. rtf_to_html() checks the opening and hands
 * the text to Parser, which walks groups, control words and characters while a stack of GroupState
 * restores the formatting at each closing brace. Shown bytes gather in bytes_, are decoded under
 * the current font's code page and go to Writer, which nests them into runs, paragraphs, cells,
 * rows and tables. Bytes must be flushed before the font or format changes, or they come out with
 * the wrong one. PNG and JPEG pictures are embedded as base64, and other kinds become a short
 * note.
 */
#include "rtf/rtf.h"

#include "util/unicode.h"

#include <glib.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace qv::rtf {

namespace {

// run() lets 512 groups be open at once and returns an error at the 513th.
constexpr std::size_t kMaxDepth = 512;

struct CharFormat {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  // In half-points, as \fsN gives it: 24 is 12 points, the size for which Writer adds no
  // font-size.
  int half_points = 24;
  int colour = 0;
  // Writer::text() joins neighbouring pieces into one run while this holds, so a field added here
  // also splits runs.
  bool operator==(const CharFormat&) const = default;
};

// The order matters: Writer::paragraph_html() uses the value as an index into its array of style
// attributes.
enum class Align { Left, Center, Right, Justify };

// What a group carries: its formatting and whether its text is shown.
struct GroupState {
  // run() copies the whole struct to its stack at an opening brace and puts it back at the closing
  // one. A nested group so starts with its parent's values, apart from the flags run() turns off,
  // and its own changes end with it.
  CharFormat format;
  Align align = Align::Left;
  bool in_table = false;
  bool skip = false;       // a destination whose text is not document text
  bool colour_table = false;
  bool font_table = false;
  bool picture = false;    // the \pict group itself, whose text is its data
  bool shape = false;      // inside a shape's \shpinst, whose picture is drawn
  bool shape_name = false; // a shape property's \sn group, whose text is the name
  long font = -1;          // \fN; -1 is the document's default font
  int unicode_skip = 1;    // \ucN
};

struct Colour {
  int r = 0, g = 0, b = 0;
  // Tells an entry with no colour words, such as an empty first one, from a real black.
  bool set = false;
};

const char* const kSkippedDestinations[] = {
    "fonttbl", "stylesheet", "info", "header", "footer", "headerl", "headerr", "headerf", "footerl",
    "footerr", "footerf", "object", "fldinst", "listtable", "listoverridetable", "rsidtbl", "xmlnstbl",
    "themedata", "colorschememapping", "datastore", "latentstyles", "generator", "filetbl", "revtbl",
    "pgdsctbl", "footnote", "bkmkstart", "bkmkend", "nonshppict", "mmathPr", "userprops", "shprslt"};

bool skipped_destination(std::string_view word) {
  for (const char* d : kSkippedDestinations)
    if (word == d) return true;
  return false;
}

// Builds the page from the inside out: run_text_ goes into para_, para_ into cell_ or body_, cell_
// into row_, row_ into table_ and table_ into body_. Each step flushes the pending run first, so
// the output keeps the order of the input.
class Writer {
 public:
  explicit Writer(const std::vector<Colour>& colours) : colours_(colours) {}

  void text(std::string_view utf8, const GroupState& state) {
    if (utf8.empty()) return;
    // A change of format closes the run, while the same format extends it even across groups: {\b
    // a}{\b b} gives one bold run, ab.
    if (!run_text_.empty() && !(run_format_ == state.format)) flush_run();
    if (run_text_.empty()) run_format_ = state.format;
    run_text_ += utf8;
    para_align_ = state.align;
  }
  // Markup of its own (a picture) inside the paragraph.
  void markup(const std::string& html, const GroupState& state) {
    flush_run();
    para_ += html;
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
    // Taken before close_table(), which may call row(), and row() would move text still in para_
    // into a cell.
    std::string p = paragraph_html();
    if (state.in_table) {
      cell_ += p;
      return;
    }
    // The first paragraph outside a table ends it; until then, rows collect in the same table.
    close_table();
    body_ += p;
    body_ += "\n";
  }
  void cell(const GroupState& state) {
    flush_run();
    para_align_ = state.align;
    // Text ended by \par is already in cell_, so this adds just the rest. An empty cell stays
    // empty here, and row() fills it with a space.
    if (!para_.empty()) cell_ += paragraph_html();
    para_.clear();
    row_.push_back(std::move(cell_));
    // A moved-from string has no promised value, so it is emptied before the next cell.
    cell_.clear();
  }
  void row() {
    flush_run();
    // Text after the last \cell becomes a cell of its own instead of being lost.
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
    // Index 0, an index past the table or an entry with no colour adds no colour style.
    if (f.colour > 0 && std::size_t(f.colour) < colours_.size() && colours_[f.colour].set) {
      char buf[40];
      const Colour& c = colours_[f.colour];
      std::snprintf(buf, sizeof buf, "color: #%02x%02x%02x;", c.r & 0xff, c.g & 0xff, c.b & 0xff);
      style += buf;
    }
    std::string open, close;
    // Closing tags go in at the front so that they nest: bold italic text opens b then i, and
    // closes i then b.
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
    // An empty paragraph gets a line break, without which it would have no height on the page.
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
  // Document text passes through here in flush_run(). What markup() receives is added as it
  // stands, so its callers must pass finished HTML.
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

  // A reference, not a copy: the parser fills the table after the writer is made, and flush_run()
  // looks colours up in it.
  const std::vector<Colour>& colours_;
  std::string body_, table_, cell_, para_, run_text_;
  std::vector<std::string> row_;
  CharFormat run_format_;
  Align para_align_ = Align::Left;
};

// The Windows code page of a font's \fcharset; 0 for the document's own.
int code_page_of_charset(long charset) {
  switch (charset) {
    case 77: return 10000;   // Mac Roman
    case 128: return 932;    // Shift JIS
    case 129: return 949;    // Hangul
    case 130: return 1361;   // Johab
    case 134: return 936;    // GB 2312
    case 136: return 950;    // Big5
    case 161: return 1253;   // Greek
    case 162: return 1254;   // Turkish
    case 163: return 1258;   // Vietnamese
    case 177: return 1255;   // Hebrew
    case 178: return 1256;   // Arabic
    case 186: return 1257;   // Baltic
    case 204: return 1251;   // Cyrillic
    case 222: return 874;    // Thai
    case 238: return 1250;   // Central European
    case 255: return 437;    // OEM
    default: return 0;
  }
}

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// ICU's converter for a Windows or Mac code page, or null for one it lacks.
Converter open_code_page(int code_page) {
  // ICU may know a table under one alias and not another, so three are tried in turn: for 1251
  // these are windows-1251, cp1251 and ibm-1251.
  const std::string names[] = {code_page == 10000 ? "macintosh" : "windows-" + std::to_string(code_page),
                               "cp" + std::to_string(code_page), "ibm-" + std::to_string(code_page)};
  for (const std::string& name : names) {
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(name.c_str(), &status));
    if (U_SUCCESS(status) && c) return c;
  }
  return nullptr;
}

// Bytes of a code page as UTF-8 (an unknown code page reads as Latin-1).
std::string decode_code_page(const std::string& bytes, int code_page) {
  if (bytes.empty()) return {};
  std::string s;
  Converter c = open_code_page(code_page == 0 ? 1252 : code_page);
  if (c) {
    // Room for two UTF-16 units a byte. A conversion that still fails falls through to the Latin-1
    // loop at the end.
    std::vector<UChar> units(bytes.size() * 2 + 4);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(c.get(), units.data(), int32_t(units.size()), bytes.data(), int32_t(bytes.size()),
                                    &status);
    if (U_SUCCESS(status)) {
      // One UTF-16 unit takes at most three bytes in UTF-8. An unpaired surrogate comes out as
      // U+FFFD rather than failing the call.
      std::vector<char> utf8(std::size_t(n) * 3 + 4);
      int32_t length = 0;
      u_strToUTF8WithSub(utf8.data(), int32_t(utf8.size()), &length, units.data(), n, 0xfffd, nullptr, &status);
      if (U_SUCCESS(status)) return std::string(utf8.data(), std::size_t(length));
    }
  }
  for (unsigned char b : bytes) append_utf8(s, b);
  return s;
}

// A \pict group: its kind, sizes and data (hexadecimal, or \bin bytes).
struct Picture {
  std::string kind;  // "png", "jpeg", or the name of a kind left out
  long width = 0, height = 0;            // \picw, \pich: pixels
  long goal_width = 0, goal_height = 0;  // \picwgoal, \pichgoal: twips
  long scale_x = 100, scale_y = 100;     // \picscalex, \picscaley: percent
  std::string hex;
  std::string binary;
  bool shown = true;  // not inside a destination whose text is left out
  long box_width = 0, box_height = 0;  // twips: the shape that holds it, when it is in one
};

// A shape's box (\shpleft … \shpbottom), in twips.
struct ShapeBox {
  long left = 0, right = 0, top = 0, bottom = 0;
};

// The name returned appears in the note picture_html() writes. Null lets word_control() go on to
// test the word as a size.
const char* left_out_kind(std::string_view word) {
  if (word == "emfblip") return "EMF";
  if (word == "wmetafile") return "WMF";
  if (word == "macpict") return "Mac PICT";
  if (word == "pmmetafile") return "OS/2 metafile";
  if (word == "dibitmap" || word == "wbitmap") return "bitmap";
  return nullptr;
}

std::string picture_bytes(const Picture& p) {
  // Bytes read through \bin win over hexadecimal digits when a group has both.
  if (!p.binary.empty()) return p.binary;
  std::string bytes;
  int high = -1;
  for (char c : p.hex) {
    const int v = g_ascii_xdigit_value(c);
    // Characters between the digits are passed over, and a last digit without a partner is
    // dropped: "89 5" gives the one byte 0x89.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      bytes += char(high * 16 + v);
      high = -1;
    }
  }
  return bytes;
}

// The picture as an <img> at its given size, or a note naming what was
// left out.
std::string picture_html(const Picture& p) {
  const std::string bytes = picture_bytes(p);
  // The keyword alone is not enough: the data must also begin with the signature of that kind, or
  // the note is written instead.
  const bool png = p.kind == "png" && bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
  const bool jpeg = p.kind == "jpeg" && bytes.rfind("\xff\xd8", 0) == 0;
  if (!png && !jpeg) {
    const std::string kind = p.kind == "png" ? "PNG" : p.kind == "jpeg" ? "JPEG" : p.kind.empty() ? "unknown" : p.kind;
    return "<span>[" + kind + " picture left out: it cannot be read]</span>";
  }
  // Points: the box of the shape that holds it, else the goal size in
  // twips, else the pixels at 96 an inch; scaled as the picture says.
  const auto side = [](long goal, long pixels, long scale) {
    // A goal of 2880 twips is 144 points, and a scale of 50 makes it 72. With no goal, 96 pixels
    // also give 72 points. A scale of zero or less counts as 100.
    const double pt = goal > 0 ? goal / 20.0 : pixels * 0.75;
    return pt * (scale > 0 ? scale : 100) / 100.0;
  };
  // Both sides must be positive, or the picture's own sizes are used. The scale is not applied to
  // a shape's box.
  const bool boxed = p.box_width > 0 && p.box_height > 0;
  const double w = boxed ? p.box_width / 20.0 : side(p.goal_width, p.width, p.scale_x);
  const double h = boxed ? p.box_height / 20.0 : side(p.goal_height, p.height, p.scale_y);
  std::string style;
  if (w > 0 && h > 0) {
    char buf[80];
    std::snprintf(buf, sizeof buf, " style=\"width: %.2fpt; height: %.2fpt;\"", w, h);
    style = buf;
  }
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string html = std::string("<img src=\"data:image/") + (png ? "png" : "jpeg") + ";base64," + base64 + "\"" +
                     style + " alt=\"\">";
  g_free(base64);
  return html;
}

// Reads the input once, with pos_ as the single read position. GroupState holds what ends with its
// group; the members here hold what outlives one, such as the font and colour tables, the current
// picture and the current shape's box.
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
        state.picture = false;  // nor picture data
      } else if (c == '}') {
        // Decoded before the pop, while the state still has the font and format these bytes were
        // written in.
        flush_bytes(state);
        ++pos_;
        if (state.picture) {
          // Drawn with the enclosing group's state, because the paragraph takes its alignment from
          // there.
          if (picture_.shown && !stack.empty()) writer_.markup(picture_html(picture_), stack.back());
          picture_ = Picture{};
        }
        // A closing brace with no open group ends the reading. What was gathered is still
        // returned, as it is when groups are left open.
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
          // A semicolon ends an entry: with ;\red255\green0\blue0; entry 0 stays unset and entry 1
          // is red, so \cf1 gives #ff0000.
          if (c == ';') {
            colours_.push_back(pending_colour_);
            pending_colour_ = Colour{};
          }
          continue;
        }
        if (state.picture) {
          picture_.hex += c;
          continue;
        }
        if (state.shape_name) {
          shape_name_ += c;
          continue;
        }
        if (pending_skip_ > 0) {
          --pending_skip_;
          continue;
        }
        if (state.skip) continue;
        // Bytes wait here because one character may need several: under code page 932, \'82 and
        // \'a0 together make one kana.
        bytes_ += c;
      }
    }
    flush_bytes(state);
    return writer_.finish();
  }

 private:
  // Uses the font and format in the state as it is now, so callers must flush before changing
  // either. It does not test skip, as bytes are gathered only where text is shown.
  void flush_bytes(const GroupState& state) {
    if (bytes_.empty()) return;
    const std::string text = decode_code_page(bytes_, code_page_of(state));
    bytes_.clear();
    writer_.text(text, state);
  }
  void emit(std::string_view utf8, const GroupState& state) {
    // Earlier bytes go out first, so a character given by a keyword keeps its place in the text.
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
      // Digits past the tenth are read but not counted, so they are not left behind as text.
      if (digits < 10) value = value * 10 + (in_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    if (digits) param = negative ? -value : value;
    // One space after a word is its delimiter: \fs28 Hi gives the word fs, the number 28 and the
    // text Hi. A second space would be text.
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
      // Hides the group until a word such as \shppict or \shptxt shows it again.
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
    // Font entries in nested groups inherit this flag. A \cpg outranks \fcharset in either order;
    // \f1\fcharset204 alone records 1251 for font 1.
    if (state.font_table) {
      // A font's number, then its character set or code page.
      if (word == "f") table_font_ = n, font_code_pages_.emplace(n, 0);
      else if (word == "fcharset" && !explicit_code_page_.count(table_font_))
        font_code_pages_[table_font_] = code_page_of_charset(n);
      else if (word == "cpg" && n > 0) font_code_pages_[table_font_] = int(n), explicit_code_page_.insert(table_font_);
      return;
    }
    // Also among the skipped destinations, so it must be caught before that test for the fonts to
    // be recorded.
    if (word == "fonttbl") {
      flush_bytes(state);
      state.font_table = true;
      state.skip = true;
      return;
    }
    if (word == "deff") {
      default_font_ = n;
      return;
    }
    if (word == "bin") {
      flush_bytes(state);
      const std::size_t len = param && *param > 0 ? std::size_t(*param) : 0;
      // Raw bytes may hold braces and backslashes, so they are stepped over whole. Comparing with
      // what is left avoids an overflow in pos_ + len, and a length past the end is cut to it.
      const std::size_t end = len > in_.size() - pos_ ? in_.size() : pos_ + len;
      if (state.picture) picture_.binary.append(in_.substr(pos_, end - pos_));
      pos_ = end;
      return;
    }
    if (word == "shppict") return void(state.skip = false);  // the picture itself, in a \* group
    // A shape (a picture or a text box anchored to a paragraph or a
    // character): its properties are no text, but its picture (the "pib"
    // property) is drawn where it is anchored, at the shape's size.
    if (word == "shpinst") {
      flush_bytes(state);
      state.skip = true;
      state.shape = true;
      // There is one box for the shape being read, so its sides must come before the \pict that
      // uses them.
      shape_ = ShapeBox{};
      return;
    }
    if (state.shape && !state.picture) {
      if (word == "shpleft") return void(shape_.left = n);
      if (word == "shpright") return void(shape_.right = n);
      if (word == "shptop") return void(shape_.top = n);
      if (word == "shpbottom") return void(shape_.bottom = n);
      if (word == "sn") {
        state.shape_name = true;
        // run() fills in the name, which stays after the \sn group closes so that a \pict in the
        // property's value can be matched with "pib".
        shape_name_.clear();
        return;
      }
      // A text box's text flows where the shape is anchored, pictures and all.
      if (word == "shptxt") {
        flush_bytes(state);
        state.skip = false;
        // Cleared too, so that pictures inside the text box take their own size and not the
        // shape's.
        state.shape = false;
        return;
      }
    }
    if (word == "pict") {
      flush_bytes(state);
      picture_ = Picture{};
      // Worked out before skip is set below, which would otherwise hide every picture.
      picture_.shown = !state.skip || (state.shape && shape_name_ == "pib");
      if (state.shape) {
        picture_.box_width = shape_.right - shape_.left;
        picture_.box_height = shape_.bottom - shape_.top;
      }
      state.picture = true;
      state.skip = true;
      return;
    }
    if (state.picture) {
      if (word == "pngblip") picture_.kind = "png";
      else if (word == "jpegblip") picture_.kind = "jpeg";
      else if (const char* kind = left_out_kind(word)) picture_.kind = kind;
      else if (word == "picw") picture_.width = n;
      else if (word == "pich") picture_.height = n;
      else if (word == "picwgoal") picture_.goal_width = n;
      else if (word == "pichgoal") picture_.goal_height = n;
      else if (word == "picscalex") picture_.scale_x = n;
      else if (word == "picscaley") picture_.scale_y = n;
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
      // Set even when nothing was written, since each half of a surrogate pair has its own
      // replacement characters.
      pending_skip_ = state.unicode_skip;
      return;
    }
    // Before any change of format, the text so far goes out with its own.
    flush_bytes(state);
    // Hidden groups change no format and end no paragraph. The words that can end the hiding were
    // handled above.
    if (state.skip) return;
    // \b and \b1 switch bold on, and \b0 switches it off.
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
    // The font goes back to the default as well, which can change the code page of the bytes that
    // follow.
    if (word == "plain") return void((f = CharFormat{}, state.font = -1));
    if (word == "f") return void(state.font = n);
    if (word == "b") return void(f.bold = on);
    if (word == "i") return void(f.italic = on);
    if (word == "ul") return void(f.underline = on);
    if (word == "ulnone") return void(f.underline = false);
    if (word == "strike") return void(f.strike = on);
    // A size outside 1 to 1999 half-points falls back to 24.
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
      // Joins the two halves: 0xd83d and 0xde00 give 0x10000 + 0xf400 + 0x200, which is U+1F600.
      c = 0x10000 + ((high_surrogate_ - 0xd800) << 10) + (c - 0xdc00);
    }
    // A first half not followed by a second is forgotten here, and a second half on its own was
    // dropped above.
    high_surrogate_ = 0;
    std::string s;
    append_utf8(s, c);
    emit(s, state);
  }

  // The code page of the text under the state's font.
  int code_page_of(const GroupState& state) const {
    // Text with no font of its own uses the \deff font. A font that is not recorded, or is
    // recorded with 0, uses the document's code page.
    const auto found = font_code_pages_.find(state.font >= 0 ? state.font : default_font_);
    return found != font_code_pages_.end() && found->second != 0 ? found->second : code_page_;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  Picture picture_;
  ShapeBox shape_;
  std::string shape_name_;  // the name of the shape property being read
  std::map<long, int> font_code_pages_;
  std::set<long> explicit_code_page_;
  long table_font_ = -1;
  long default_font_ = -1;
  std::vector<Colour> colours_;
  Colour pending_colour_;
  Writer writer_;
  std::string bytes_;
  int code_page_ = 1252;
  // Counted down in both run() and symbol(), since a replacement may be a plain character or an
  // escape.
  int pending_skip_ = 0;
  char32_t high_surrogate_ = 0;
};

}  // namespace

// White space before the opening brace is allowed. The parser then reads the \rtf group like any
// other, as it does not act on that word.
Result<std::string> rtf_to_html(std::string_view rtf) {
  std::size_t start = 0;
  while (start < rtf.size() && g_ascii_isspace(rtf[start])) ++start;
  if (rtf.substr(start, 5) != "{\\rtf") return err("the file is not in RTF format");
  return Parser(rtf.substr(start)).run();
}

}  // namespace qv::rtf
