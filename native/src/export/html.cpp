/*
 * Writes the extracted pages as one self-contained HTML page, with the styles inline and the
 * pictures embedded as base64 data. An outline, if there is one, becomes a list of links to the
 * page sections. Text from the document goes through the XML escaping here, which also drops
 * characters that XML forbids; the Word writer uses the same xml_text for its runs.
 */
#include "export/writers.h"

#include "util/unicode.h"

#include <glib.h>

#include <algorithm>
#include <charconv>

namespace qv::exporter::html {

namespace {

// Copies the stretches between special characters whole: `from` marks the start of what is not yet
// copied. Working on bytes is fine for UTF-8, since the bytes of a multi-byte character never
// equal an ASCII one.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      default: continue;
    }
    out.append(text, from, i - from);
    out += entity;
    from = i + 1;
  }
  out.append(text, from, text.size() - from);
}

// Leaves out the control characters other than tab, line feed and carriage return, the surrogates,
// and U+FFFE and U+FFFF.
bool xml_allowed(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         c >= 0x10000;
}

// Printable ASCII, tabs and line ends: nothing XML forbids.
bool plain_ascii(std::string_view text) {
  // The cast matters: where char is signed, bytes from 0x80 up would compare as negative numbers.
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return (b >= 0x20 && b < 0x80) || b == 0x9 || b == 0xA || b == 0xD;
  });
}

// xml_text's output appended to `out`.
void append_xml_text(std::string& out, std::string_view text) {
  // Plain ASCII, the cheap case, skips the decoding. Other text is decoded to be checked, and
  // encoded anew when a character has to go.
  if (plain_ascii(text)) return append_escaped(out, text);
  std::u32string u = from_utf8(text);
  if (std::all_of(u.begin(), u.end(), xml_allowed)) return append_escaped(out, text);
  std::u32string kept;
  for (char32_t c : u)
    if (xml_allowed(c)) kept += c;
  append_escaped(out, to_utf8(kept));
}

}  // namespace

// Escapes without filtering, so forbidden control characters stay in; xml_text removes them.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_text(out, text);
  return out;
}

namespace {

// to_chars ignores the locale, so the decimal sign is a point, as CSS needs: 10.46 gives 10.5. The
// buffer holds even the largest float in fixed notation.
std::string one_decimal(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

// Two lower-case digits from the low eight bits: 171 gives "ab".
std::string hex2(unsigned v) {
  static const char* digits = "0123456789abcdef";
  return {digits[(v >> 4) & 15], digits[v & 15]};
}

// A run's text in its italic, bold and styled span, appended to `o`.
void append_run(std::string& o, const engine::Run& run) {
  const auto& c = run.color;
  const bool black = c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 255;
  // Opaque black sans-serif text gets no span and takes its look from the surrounding element. Any
  // other run states family, size and colour together.
  const bool span = !black || run.serif || run.fixed;
  if (span) {
    const char* family = run.fixed ? "monospace" : run.serif ? "serif" : "sans-serif";
    o += "<span style=\"font-family:";
    o += family;
    o += ";font-size:";
    o += one_decimal(run.size);
    o += "pt;color:#";
    o += hex2(c[0]);
    o += hex2(c[1]);
    o += hex2(c[2]);
    o += "\">";
  }
  if (run.bold) o += "<b>";
  if (run.italic) o += "<i>";
  append_xml_text(o, run.text);
  // Closed in the reverse of the opening order, so the tags nest properly.
  if (run.italic) o += "</i>";
  if (run.bold) o += "</b>";
  if (span) o += "</span>";
}

// GLib allocates the encoded string, so it is copied and then released with g_free.
std::string base64(const Bytes& b) {
  gchar* enc = g_base64_encode(b.data(), b.size());
  std::string s(enc);
  g_free(enc);
  return s;
}

}  // namespace

Result<Bytes> write(const DocumentContent& content, const ExportOptions& options) {
  std::string o;
  o += "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n";
  o += "<title>" + (content.title ? xml_text(*content.title) : std::string("Document")) + "</title>\n";
  o += "<style>body{font-family:sans-serif;max-width:52em;margin:2em auto;padding:0 1em}"
       "section.page{margin-bottom:3em;border-bottom:1px solid #ddd}img{max-width:100%;height:auto}</style>\n"
       "</head><body>\n";
  if (!content.outline.empty()) {
    o += "<nav><ul>";
    for (const auto& e : content.outline) {
      // Page indexes count from 0 and anchors from 1: index 4 links to #page-5, the id its section
      // gets below. An entry without a page stays plain text.
      if (e.page)
        o += "<li><a href=\"#page-" + std::to_string(*e.page + 1) + "\">" + xml_text(e.title) + "</a></li>";
      else
        o += "<li>" + xml_text(e.title) + "</li>";
    }
    o += "</ul></nav>\n";
  }
  for (const PageContent& page : content.pages) {
    // Taken from the page's index in the document, not its place in the selection, so outline
    // links match when some pages are left out.
    const std::string n = std::to_string(page.index + 1);
    o += "<section class=\"page\" data-page=\"" + n + "\" id=\"page-" + n + "\">\n";
    for (const Block& b : page.blocks) {
      if (const auto* t = std::get_if<TextBlock>(&b)) {
        // Level 0 is a p element, levels 1 to 3 are h1 to h3.
        const std::string tag = t->level == 0 ? "p" : "h" + std::to_string(t->level);
        o += "<" + tag + (t->right_to_left() ? " dir=\"rtl\">" : ">");
        for (std::size_t i = 0; i < t->lines.size(); ++i) {
          // What line_joint answers for the two neighbouring lines goes between them as it is,
          // outside the runs' own tags.
          if (i) o += engine::line_joint(t->lines[i - 1].text, t->lines[i].text);
          for (const auto& run : t->lines[i].runs) append_run(o, run);
        }
        o += "</" + tag + ">\n";
      } else if (options.include_images) {
        const auto& img = std::get<ImageBlock>(b);
        o += "<img src=\"data:image/png;base64," + base64(img.png) + "\" width=\"" +
             std::to_string(img.px_width) + "\" alt=\"" + (img.full_page ? "Page image" : "Image") + "\">\n";
      }
    }
    o += "</section>\n";
  }
  o += "</body></html>\n";
  return Bytes(o.begin(), o.end());
}

}  // namespace qv::exporter::html
