#include "export/writers.h"

#include "util/unicode.h"

#include <glib.h>

#include <charconv>

namespace qv::exporter::html {

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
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

namespace {

bool xml_allowed(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         c >= 0x10000;
}

}  // namespace

std::string xml_text(std::string_view text) {
  std::u32string u = from_utf8(text);
  bool clean = true;
  for (char32_t c : u)
    if (!xml_allowed(c)) clean = false;
  if (clean) return escape(text);
  std::u32string kept;
  for (char32_t c : u)
    if (xml_allowed(c)) kept += c;
  return escape(to_utf8(kept));
}

namespace {

std::string one_decimal(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

std::string hex2(unsigned v) {
  static const char* digits = "0123456789abcdef";
  return {digits[(v >> 4) & 15], digits[v & 15]};
}

std::string run_piece(const engine::Run& run) {
  std::string s = xml_text(run.text);
  if (run.italic) s = "<i>" + s + "</i>";
  if (run.bold) s = "<b>" + s + "</b>";
  const auto& c = run.color;
  bool black = c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 255;
  if (!black || run.serif || run.fixed) {
    const char* family = run.fixed ? "monospace" : run.serif ? "serif" : "sans-serif";
    s = std::string("<span style=\"font-family:") + family + ";font-size:" + one_decimal(run.size) +
        "pt;color:#" + hex2(c[0]) + hex2(c[1]) + hex2(c[2]) + "\">" + s + "</span>";
  }
  return s;
}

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
      if (e.page)
        o += "<li><a href=\"#page-" + std::to_string(*e.page + 1) + "\">" + xml_text(e.title) + "</a></li>";
      else
        o += "<li>" + xml_text(e.title) + "</li>";
    }
    o += "</ul></nav>\n";
  }
  for (const PageContent& page : content.pages) {
    const std::string n = std::to_string(page.index + 1);
    o += "<section class=\"page\" data-page=\"" + n + "\" id=\"page-" + n + "\">\n";
    for (const Block& b : page.blocks) {
      if (const auto* t = std::get_if<TextBlock>(&b)) {
        const std::string tag = t->level == 0 ? "p" : "h" + std::to_string(t->level);
        o += "<" + tag + (t->right_to_left() ? " dir=\"rtl\">" : ">");
        for (std::size_t i = 0; i < t->lines.size(); ++i) {
          if (i) o += engine::line_joint(t->lines[i - 1].text, t->lines[i].text);
          for (const auto& run : t->lines[i].runs) o += run_piece(run);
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
