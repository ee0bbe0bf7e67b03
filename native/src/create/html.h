// The HTML documents the off-screen web view prints: text, Markdown and HTML
// files, and a clipboard image.
#pragma once

#include "create/page_setup.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv::create {

enum class TextKind { Text, Markdown, Html };

// "text", "markdown" or "html" (exact); nothing for any other word.
std::optional<TextKind> text_kind(std::string_view word);

// A number of points in its shortest decimal form that reads back as the
// same value, without exponent or trailing ".0" (612, 595.276, 36).
std::string points_text(double value);

// & < > " ' as entities, everything else unchanged.
std::string escape_html(std::string_view text);

// Markdown as HTML (GitHub's tables, strike-through, autolinks and task
// lists; raw HTML in the text is left out).
std::string markdown_to_html(std::string_view markdown);

// The document for a file's text: an HTML file as it stands, plain text and
// Markdown inside the page template for the setup's paper and margin.
std::string html_for_text(std::string_view text, TextKind kind, const PageSetup& setup);

// A Letter page with the PNG (Base64) centred on it, scaled down to fit.
std::string image_page_html(std::string_view png_base64);

}  // namespace qv::create
