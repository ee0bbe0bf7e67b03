/*
 * Builds complete HTML pages as strings, from text of one of three kinds or from a PNG already in
 * Base64. html_for_text hands HTML input back untouched; plain text goes through escape_html and
 * Markdown through markdown_to_html before either is set into a page whose @page rule carries
 * paper size and margin. points_text writes the lengths for both page builders. No state of its
 * own is kept between calls.
 */
#include "create/html.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <charconv>
#include <cstdlib>
#include <memory>

namespace qv::create {

// In points of 1/72 inch: A4 is 210 × 297 mm, so 210 / 25.4 × 72 = 595.276; Letter is 8.5 × 11 in,
// so 8.5 × 72 = 612.
double paper_width(PaperSize paper) { return paper == PaperSize::A4 ? 595.276 : 612; }
double paper_height(PaperSize paper) { return paper == PaperSize::A4 ? 841.89 : 792; }

std::optional<TextKind> text_kind(std::string_view word) {
  if (word == "text") return TextKind::Text;
  if (word == "markdown") return TextKind::Markdown;
  if (word == "html") return TextKind::Html;
  return std::nullopt;
}

std::string points_text(double value) {
  // Fixed form can run to some 330 characters for the tiniest doubles, which 400 holds. to_chars
  // ignores the locale, so the decimal sign stays the dot that CSS needs.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass, so the & of an entity just written is not escaped again. UTF-8 sequences come
  // through whole, as none of their bytes equals an ASCII character.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string markdown_to_html(std::string_view markdown) {
  cmark_gfm_core_extensions_ensure_registered();
  const int options = CMARK_OPT_DEFAULT;
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(options), cmark_parser_free);
  // Extensions must be attached before the text is fed, or their syntax is parsed as ordinary
  // text.
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(cmark_parser_finish(parser.get()), cmark_node_free);
  // The extension list belongs to the parser, so the parser has to outlive the rendering.
  char* html = cmark_render_html(doc.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
  std::string out = html ? html : "";
  std::free(html);
  return out;
}

std::string html_for_text(std::string_view text, TextKind kind, const PageSetup& setup) {
  if (kind == TextKind::Html) return std::string(text);
  std::string body;
  std::string fonts;
  if (kind == TextKind::Text) {
    body = "<pre style=\"white-space: pre-wrap; word-wrap: break-word; margin: 0;\">" + escape_html(text) + "</pre>";
    fonts = "ui-monospace, SFMono-Regular, Menlo, Consolas, monospace";
  } else {
    body = markdown_to_html(text);
    // The template puts its own newline after the body; dropping the renderer's avoids a blank
    // line.
    if (!body.empty() && body.back() == '\n') body.pop_back();
    fonts = "-apple-system, BlinkMacSystemFont, 'Segoe UI', Helvetica, Arial, sans-serif";
  }
  std::string out;
  out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>\n";
  out += "@page { size: " + points_text(paper_width(setup.paper)) + "pt " + points_text(paper_height(setup.paper)) +
         "pt; margin: " + points_text(setup.margin_pts) + "pt; }\n";
  // Zero here leaves the @page margin as the only one, so the setup's value is not added to a
  // browser default.
  out += "html, body { margin: 0; padding: 0; }\n";
  out += "body { font-family: " + fonts + "; font-size: 12pt; line-height: 1.4; }\n";
  out += "</style>\n</head>\n<body>\n";
  out += body;
  out += "\n</body>\n</html>\n";
  return out;
}

std::string image_page_html(std::string_view png_base64) {
  const std::string w = points_text(paper_width(PaperSize::Letter));
  const std::string h = points_text(paper_height(PaperSize::Letter));
  std::string out;
  out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>\n";
  out += "@page { size: " + w + "pt " + h + "pt; margin: 0; }\n";
  out += "html, body { margin: 0; padding: 0; width: " + w + "pt; height: " + h + "pt; }\n";
  out += "body { display: flex; align-items: center; justify-content: center; }\n";
  // Only upper bounds are given, so a small picture keeps its own size and is not blown up to the
  // page.
  out += "img { max-width: " + w + "pt; max-height: " + h + "pt; }\n";
  out += "</style>\n</head>\n<body>\n";
  out += "<img src=\"data:image/png;base64,";
  out += png_base64;
  out += "\">\n</body>\n</html>\n";
  return out;
}

}  // namespace qv::create
