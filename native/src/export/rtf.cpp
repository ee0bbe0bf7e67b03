#include "export/writers.h"

#include "util/unicode.h"

#include <cmath>
#include <cstdint>

namespace qv::exporter::rtf {

std::string escape_text(std::string_view text) {
  std::string out;
  auto unit = [&](std::uint16_t u) { out += "\\u" + std::to_string(std::int16_t(u)) + "?"; };
  for (char32_t c : from_utf8(text)) {
    if (c == '\\') out += "\\\\";
    else if (c == '{') out += "\\{";
    else if (c == '}') out += "\\}";
    else if (c < 0x80) out += char(c);
    else if (c < 0x10000) unit(std::uint16_t(c));
    else {
      // Above U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, giving 0xD83D and 0xDE00,
      // written as -10179 and -8704.
      char32_t v = c - 0x10000;
      unit(std::uint16_t(0xD800 + (v >> 10)));
      unit(std::uint16_t(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

namespace {

// Fixed pitch wins over serif.
int font_of(const engine::Run& r) { return r.fixed ? 2 : r.serif ? 1 : 0; }
long half_points(float size) { return std::lround(size * 2.0f); }
// A twip is a twentieth of a point, and fractions are cut: 595.28 points give 11905.
std::int32_t twips(float pts) { return std::int32_t(std::trunc(double(pts) * 20.0)); }

// \pard\plain resets paragraph and character state, so a heading's bold does not run into the next
// block.
const char* prefix(std::uint8_t level) {
  switch (level) {
    case 1: return "\\pard\\plain\\sb240\\sa120\\b";
    case 2: return "\\pard\\plain\\sb200\\sa100\\b";
    case 3: return "\\pard\\plain\\sb160\\sa80\\b";
    default: return "\\pard\\plain\\sa120";
  }
}

void text_block(std::string& o, const TextBlock& t) {
  o += prefix(t.level);
  const engine::Run* dominant = nullptr;
  std::size_t most = 0;
  // The longest single run, in code points, sets the opening font; the first wins a tie.
  for (const auto& line : t.lines)
    for (const auto& run : line.runs) {
      std::size_t n = from_utf8(run.text).size();
      if (n > most) {
        most = n;
        dominant = &run;
      }
    }
  int font = dominant ? font_of(*dominant) : 0;
  long size = dominant ? half_points(dominant->size) : 24;
  o += "\\f" + std::to_string(font) + "\\fs" + std::to_string(size) + " ";
  for (std::size_t i = 0; i < t.lines.size(); ++i) {
    if (i) o += engine::line_joint(t.lines[i - 1].text, t.lines[i].text);
    for (const auto& run : t.lines[i].runs) {
      int f = font_of(run);
      long s = half_points(run.size);
      // Switches are written outside the bold and italic groups, so they still hold after a group
      // closes and font and size keep matching the reader's state.
      if (f != font || s != size) {
        font = f;
        size = s;
        o += "\\f" + std::to_string(font) + "\\fs" + std::to_string(size) + " ";
      }
      std::string text = escape_text(run.text);
      if (run.bold && run.italic) o += "{\\b {\\i " + text + "}}";
      else if (run.bold) o += "{\\b " + text + "}";
      else if (run.italic) o += "{\\i " + text + "}";
      else o += text;
    }
  }
  o += "\\par\n";
}

void image_block(std::string& o, const ImageBlock& img) {
  static const char* digits = "0123456789abcdef";
  o += "\\pard\\plain{\\pict\\pngblip\\picw" + std::to_string(img.px_width) + "\\pich" +
       std::to_string(img.px_height) + "\\picwgoal" + std::to_string(twips(img.w_pts)) + "\\pichgoal" +
       std::to_string(twips(img.h_pts)) + " ";
  o.reserve(o.size() + img.png.size() * 2 + 16);
  for (std::uint8_t b : img.png) {
    o += digits[b >> 4];
    o += digits[b & 15];
  }
  o += "}\\par\n";
}

}  // namespace

Result<Bytes> write(const DocumentContent& content, const ExportOptions& options) {
  std::string o = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033\\uc1"
                  "{\\fonttbl{\\f0\\fswiss\\fcharset0 Helvetica;}{\\f1\\froman\\fcharset0 Times New Roman;}"
                  "{\\f2\\fmodern\\fcharset0 Courier New;}}";
  // US Letter in twips, for a document without pages; otherwise the first page sets the paper for
  // all.
  std::int32_t w = 12240, h = 15840;
  if (!content.pages.empty()) {
    w = twips(content.pages[0].width_pts);
    h = twips(content.pages[0].height_pts);
  }
  o += "\\paperw" + std::to_string(w) + "\\paperh" + std::to_string(h) +
       "\\margl1440\\margr1440\\margt1440\\margb1440\n";
  for (std::size_t p = 0; p < content.pages.size(); ++p) {
    if (p) o += "\\page\n";
    for (const Block& b : content.pages[p].blocks) {
      if (const auto* t = std::get_if<TextBlock>(&b))
        text_block(o, *t);
      else if (options.include_images)
        image_block(o, std::get<ImageBlock>(b));
    }
  }
  o += "}";
  return Bytes(o.begin(), o.end());
}

}  // namespace qv::exporter::rtf
