// The RTF reader: formatting, tables, characters and hostile input.
#include "rtf/rtf.h"

#include "support/pdf_builder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <regex>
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

// Bytes in 8-bit and double-byte character sets, as Word and WordPad write
// them: each font's \fcharset (or \cpg) names the code page of its text.
const std::string kCharsetDocument =
    R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss\fcharset204 Arial;}{\f1\froman\fcharset238{\*\panose 0}Times;})"
    R"({\f2\fnil\fcharset0 Calibri;}{\f3\fnil\fcharset161 Greek;}{\f4\fnil\fcharset128 MS Mincho;}})"
    R"(\f0\'cf\'f0\'e8\'e2\'e5\'f2, \'ec\'e8\'f0!\par)"
    R"(\f1 P\'f8\'edli\'9a \'9elu\'9dou\'e8k\'fd k\'f9\'f2\par)"
    R"(\f2 Caf\'e9 {\f3\'c1\'e8\'e7} {\f4\'93\'fa\'96\'7b}\par)"
    R"(\f2 \u1046\'3f and \f0 {\f1\'8a}\'c6\par})";

TEST(RtfReader, ReadsEachFontsCharacterSet) {
  EXPECT_EQ(body_of(kCharsetDocument),
            "<p>Привет, мир!</p>\n<p>Příliš žluťoučký kůň</p>\n<p>Café Αθη 日本</p>\n<p>Ж and ŠЖ</p>\n");
  // \plain goes back to the default font, and so to its character set; a
  // font's \cpg names its code page outright.
  EXPECT_EQ(body_of(R"({\rtf1\deff1{\fonttbl{\f0\fcharset0 A;}{\f1\fcharset204 B;}{\f2\cpg1253 C;}})"
                    R"(\f0 \'e9\plain \'e9\f2 \'e1\par})"),
            "<p>éйα</p>\n");
}

// LibreOffice reads the same text from the same file.
TEST(RtfReader, ReadsCharacterSetsAsLibreOfficeDoes) {
  qv::test::TempDir dir;
  const std::string path = dir.file("charsets.rtf");
  qv::test::write_file(path, qv::Bytes(kCharsetDocument.begin(), kCharsetDocument.end()));
  const auto r = qv::test::run({"soffice", "-env:UserInstallation=file://" + dir.file("profile"), "--headless",
                                "--convert-to", "txt:Text (encoded):UTF8", "--outdir", dir.path(), path});
  ASSERT_EQ(r.status, 0) << r.out;
  const qv::Bytes text = qv::test::read_file(dir.file("charsets.txt"));
  std::string office(text.begin(), text.end());
  if (office.rfind("\xef\xbb\xbf", 0) == 0) office.erase(0, 3);
  std::string ours = std::regex_replace(body_of(kCharsetDocument), std::regex("<p>"), "");
  ours = std::regex_replace(ours, std::regex("</p>"), "");
  office = std::regex_replace(office, std::regex("\r"), "");
  EXPECT_EQ(ours, office);
}

// PNG and JPEG pictures become images at their goal size (twips), scaled
// as the file says; the metafile copy for older readers is not drawn again;
// a kind that cannot be read is named where it stood.
TEST(RtfReader, EmbedsPngAndJpegPicturesAndNamesTheOthers) {
  const std::string png = "89504e470d0a1a0a0000000d49484452";
  const std::string body = body_of(
      R"({\rtf1 a{\*\shppict{\pict{\*\picprop{\sp{\sn x}{\sv 1}}}\pngblip\picw120\pich60\picwgoal1800\pichgoal900 )" + png +
      R"(}}{\nonshppict{\pict\wmetafile8\picw120\pich60 0100090000}}b)"
      R"({\pict\jpegblip\picw10\pich20\picscalex50\picscaley200 ffd8ffe0}c{\pict\wmetafile8\picw1\pich1 0100}d)"
      R"({\pict\pngblip\picw4\pich4 00112233}\par})");
  EXPECT_EQ(body,
            "<p>a<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==\" style=\"width: 90.00pt; height: 45.00pt;\" "
            "alt=\"\">b<img src=\"data:image/jpeg;base64,/9j/4A==\" style=\"width: 3.75pt; height: 30.00pt;\" alt=\"\">"
            "c<span>[WMF picture left out: it cannot be read]</span>d<span>[PNG picture left out: it cannot be read]</span>"
            "</p>\n");
}

// A picture anchored to a paragraph or character is a shape: its "pib"
// property is drawn where the shape is anchored, at the shape's box; the
// shape's other properties are no text, a fill picture is no picture of the
// text, and the result kept for older readers is not drawn again. A text
// box's text, and its pictures, flow where it is anchored.
TEST(RtfReader, DrawsPicturesOfShapesAtTheirBox) {
  const std::string png = "89504e470d0a1a0a0000000d49484452";
  const std::string body = body_of(
      R"({\rtf1 a{\shp{\*\shpinst\shpleft100\shpright1900\shptop0\shpbottom900{\sp{\sn shapeType}{\sv 75}})"
      R"({\sp{\sn fillBlip}{\sv {\pict\pngblip\picw1\pich1 )" + png + R"(}}}{\sp{\sn pib}{\sv {\pict\pngblip\picw120\pich60)"
      R"(\picwgoal1800\pichgoal900\picscalex50 )" + png + R"(}}}}{\shprslt{\pict\pngblip )" + png + R"(}}}b)"
      R"({\shp{\*\shpinst{\sp{\sn pib}{\sv {\pict\wmetafile8\picw10\pich10 0100}}}}}c\par)"
      // A text box, as LibreOffice writes a text frame: its text in \shptxt.
      R"({\shp{\*\shpinst\shpleft0\shpright3000{\sp{\sn shapeType}{\sv 202}}{\shptxt\pard{\b Boxed} words)"
      R"({\*\shppict{\pict\pngblip\picwgoal200\pichgoal100 )" + png + R"(}}\par\pard}}}d\par})");
  EXPECT_EQ(body,
            "<p>a<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==\" style=\"width: 90.00pt; height: 45.00pt;\" "
            "alt=\"\">b<span>[WMF picture left out: it cannot be read]</span>c</p>\n"
            "<p><b>Boxed</b> words<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==\" "
            "style=\"width: 10.00pt; height: 5.00pt;\" alt=\"\"></p>\n<p>d</p>\n");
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
