// The RTF reader: formatting, tables, characters and hostile input.
#include "rtf/rtf.h"

#include <gtest/gtest.h>

#include <string>

using qv::rtf::rtf_to_html;

namespace {

std::string body_of(const std::string& rtf) {
  auto html = rtf_to_html(rtf);
  EXPECT_TRUE(html.ok()) << (html.ok() ? "" : html.error());
  if (!html.ok()) return "";
  const auto start = html->find("<body>\n");
  const auto end = html->find("</body>");
  return html->substr(start + 7, end - start - 7);
}

}  // namespace

TEST(RtfReader, WritesFormattingAndCharactersAsHtml) {
  struct Case {
    std::string rtf, body;
  } cases[] = {
      {R"({\rtf1\ansi Plain \b bold\b0  back\par})", "<p>Plain <b>bold</b> back</p>\n"},
      {R"({\rtf1 {\i slanted} and {\ul under}{\strike gone}\par})",
       "<p><i>slanted</i> and <u>under</u><s>gone</s></p>\n"},
      {R"({\rtf1 \qc centred\par\pard left\par})",
       "<p style=\"text-align: center;\">centred</p>\n<p>left</p>\n"},
      {R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'80\par})", "<p>café €</p>\n"},
      {R"({\rtf1\uc1 \u8364?\u-3913?x\par})", "<p>€\uf0b7x</p>\n"},
      {R"({\rtf1\uc2 \u233\'3f\'3f!\par})", "<p>é!</p>\n"},
      {R"({\rtf1 \u-10179?\u-8704?\par})", "<p>😀</p>\n"},
      {R"({\rtf1 a\line b\tab c <&>\par})", "<p>a<br>b\tc &lt;&amp;&gt;</p>\n"},
      {R"({\rtf1{\fonttbl{\f0 Times;}}{\*\generator Writer;}{\info{\title T}}\f0 kept\par})", "<p>kept</p>\n"},
      {R"({\rtf1{\colortbl;\red255\green0\blue0;}\cf1 red\cf0  plain\fs36  big\par})",
       "<p><span style=\"color: #ff0000;\">red</span> plain<span style=\"font-size: 18pt;\"> big</span></p>\n"},
      {R"({\rtf1 a\bin3 }}}b\par})", "<p>ab</p>\n"},
      {R"({\rtf1 x{\*\unknown hidden {nested}}y\par})", "<p>xy</p>\n"},
      {"{\\rtf1 no closing brace", "<p>no closing brace</p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of(c.rtf), c.body) << c.rtf;
}

TEST(RtfReader, BuildsTablesFromRowsAndCells) {
  const std::string rtf =
      R"({\rtf1 Before\par\trowd\cellx1000\cellx2000\intbl {\b Name}\cell Value\cell\row)"
      R"(\trowd\cellx1000\cellx2000\intbl one\cell \cell\row\pard After\par})";
  EXPECT_EQ(body_of(rtf),
            "<p>Before</p>\n<table>\n<tr><td><p><b>Name</b></p></td><td><p>Value</p></td></tr>\n"
            "<tr><td><p>one</p></td><td>&nbsp;</td></tr>\n</table>\n<p>After</p>\n");
}

TEST(RtfReader, RefusesWhatIsNoRtfAndDeepNesting) {
  EXPECT_EQ(rtf_to_html("hello").error(), "the file is not in RTF format");
  EXPECT_EQ(rtf_to_html("").error(), "the file is not in RTF format");
  EXPECT_TRUE(rtf_to_html("  \n{\\rtf1 ok}").ok());
  const std::string deep = "{\\rtf1 " + std::string(100000, '{') + "x" + std::string(100000, '}') + "}";
  EXPECT_EQ(rtf_to_html(deep).error(), "groups are nested too deeply");
  const std::string shallow = "{\\rtf1 " + std::string(100, '{') + "x" + std::string(100, '}') + "}";
  EXPECT_EQ(body_of(shallow), "<p>x</p>\n");
}
