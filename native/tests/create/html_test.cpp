// The HTML documents the web view prints.
#include "create/html.h"

#include <gtest/gtest.h>

using namespace qv::create;

TEST(CreateHtml, PlainTextFillsThePageTemplateEscaped) {
  // The input is the five characters with a meaning in HTML, each of which must come out as an
  // entity. The whole document is compared, so a change to the template's whitespace fails here
  // too.
  const std::string html = html_for_text("<&'\">", TextKind::Text, {PaperSize::A4, 36});
  EXPECT_EQ(html,
            "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>\n"
            "@page { size: 595.276pt 841.89pt; margin: 36pt; }\n"
            "html, body { margin: 0; padding: 0; }\n"
            "body { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: 12pt; "
            "line-height: 1.4; }\n"
            "</style>\n</head>\n<body>\n"
            "<pre style=\"white-space: pre-wrap; word-wrap: break-word; margin: 0;\">&lt;&amp;&#39;&quot;&gt;</pre>\n"
            "</body>\n</html>\n");
}

TEST(CreateHtml, HtmlStandsAsWrittenAndMarkdownBecomesHtml) {
  // HTML passes through untouched: the page setup adds no @page rule to it.
  EXPECT_EQ(html_for_text("<p>mine</p>", TextKind::Html, {}), "<p>mine</p>");
  // A heading, a pipe table, a fenced block and raw HTML, each looked for on its own below, so the
  // markup around them may change.
  const std::string md =
      "# Title\n\n| Fruit | Count |\n|---|---|\n| apple | 3 |\n\n```\nint x = 1;\n```\n\n<script>bad()</script>\n";
  const std::string html = html_for_text(md, TextKind::Markdown, {PaperSize::Letter, 18.5});
  EXPECT_NE(html.find("@page { size: 612pt 792pt; margin: 18.5pt; }\n"), std::string::npos);
  EXPECT_NE(html.find("<h1>Title</h1>"), std::string::npos);
  EXPECT_NE(html.find("<td>apple</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<pre><code>int x = 1;\n</code></pre>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<script>"), std::string::npos) << "raw HTML is left out";
  EXPECT_NE(html.find("Helvetica, Arial, sans-serif"), std::string::npos);
}

TEST(CreateHtml, NumbersAndKindWords) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{612, "612"}, {595.276, "595.276"}, {36, "36"}, {0.1 + 0.2, "0.30000000000000004"}, {1e21, "1000000000000000000000"}, {0, "0"}};
  // Fractions keep the digits needed to read back the same double, and 1e21 is written out in
  // full, without an exponent.
  for (const auto& c : cases) EXPECT_EQ(points_text(c.value), c.text);
  EXPECT_EQ(text_kind("text"), TextKind::Text);
  EXPECT_EQ(text_kind("markdown"), TextKind::Markdown);
  EXPECT_EQ(text_kind("html"), TextKind::Html);
  // Words match by exact case, and an unknown one gives an empty result instead of falling back to
  // plain text.
  EXPECT_FALSE(text_kind("Markdown"));
  EXPECT_FALSE(text_kind("rtf"));
}

TEST(CreateHtml, ImagePageCentresTheImageOnLetter) {
  const std::string html = image_page_html("QUJD");
  EXPECT_NE(html.find("@page { size: 612pt 792pt; margin: 0; }\n"), std::string::npos);
  // These are upper bounds, so a small image keeps its own size and a large one shrinks to the
  // sheet.
  EXPECT_NE(html.find("img { max-width: 612pt; max-height: 792pt; }\n"), std::string::npos);
  EXPECT_NE(html.find("<body>\n<img src=\"data:image/png;base64,QUJD\">\n</body>\n</html>\n"), std::string::npos);
}
