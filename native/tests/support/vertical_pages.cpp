/*
 * Builds one-page PDFs with FreeType's help: the text is turned into glyph ids of an embedded
 * font, and these go into the content stream as hex codes. Converting the text also collects the
 * glyph-to-character pairs for the ToUnicode map, so both loops must run before that map is
 * written. The objects are then appended in the order their hard-coded reference numbers expect.
 */
#include "support/vertical_pages.h"

#include "support/pdf_builder.h"
#include "support/raw_pdf.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <set>

namespace qv::test {

Bytes vertical_japanese(const std::vector<VerticalLine>& lines, const std::vector<AcrossLabel>& labels,
                        float width, float height) {
  const char* path = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
  // FreeType reads a memory face from this buffer without copying it, so the bytes must outlive
  // the face. They are also embedded below, which keeps the glyph ids valid for the PDF's font.
  const Bytes face_bytes = read_file(path);
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  EXPECT_EQ(FT_New_Memory_Face(lib, face_bytes.data(), FT_Long(face_bytes.size()), 0, &face), 0) << path;
  std::string cmap, content;
  std::set<FT_UInt> mapped;
  char buf[128];
  auto glyphs = [&](const std::u32string& text) {
    std::string hex = "<";
    char code[32];
    for (char32_t c : text) {
      const FT_UInt gid = face ? FT_Get_Char_Index(face, FT_ULong(c)) : 0;
      EXPECT_NE(gid, 0u) << std::uint32_t(c);
      // Four hex digits make the two-byte code the Identity encodings read; with an identity
      // CIDToGIDMap that code is the glyph id itself.
      std::snprintf(code, sizeof code, "%04X", gid);
      hex += code;
      // One entry per glyph, however often it recurs, keeps mapped.size() equal to the number of
      // bfchar lines.
      if (mapped.insert(gid).second) {
        std::snprintf(code, sizeof code, "<%04X> <%04X>\n", gid, unsigned(c));
        cmap += code;
      }
    }
    return hex + ">";
  };
  // A vertical font's origin is the top centre of each glyph.
  for (const VerticalLine& l : lines) {
    // Half of the 20 pt em moves the left edge to the centre: an x of 320 gives 330.
    std::snprintf(buf, sizeof buf, "BT /F1 20 Tf 1 0 0 1 %.2f %.2f Tm ", l.x + 10, l.top);
    content += std::string(buf) + glyphs(l.text) + " Tj ET\n";
  }
  for (const AcrossLabel& l : labels) {
    std::snprintf(buf, sizeof buf, "BT /%s %.2f Tf 1 0 0 1 %.2f %.2f Tm ", l.japanese ? "F2" : "F3", l.size, l.x, l.y);
    std::string text;
    if (l.japanese) {
      text = glyphs(l.text);
    } else {
      text = "(";
      // Each character is narrowed to one byte and written unescaped, so U"12" becomes (12).
      for (char32_t c : l.text) text += char(c);
      text += ")";
    }
    content += buf + text + " Tj ET\n";
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(lib);
  const std::string to_unicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (UCS) /Supplement 0 >> def /CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
      std::to_string(mapped.size()) + " beginbfchar\n" + cmap +
      "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end";
  std::snprintf(buf, sizeof buf, "/MediaBox [0 0 %.0f %.0f] ", width, height);
  auto objects = page_tree({std::string(buf) +
                            "/Contents 4 0 R /Resources << /Font << /F1 5 0 R /F2 10 0 R /F3 11 0 R >> >>"});
  // This is object 4, and each push takes the next number, up to Helvetica as 11; inserting one
  // means renumbering the references.
  objects.push_back(stream_object("", content));
  objects.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /IPAGothic /Encoding /Identity-V "
                    "/DescendantFonts [6 0 R] /ToUnicode 8 0 R >>");
  objects.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /IPAGothic /CIDSystemInfo << /Registry (Adobe) "
                    "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /CIDToGIDMap /Identity /DW 1000 >>");
  objects.push_back("<< /Type /FontDescriptor /FontName /IPAGothic /Flags 4 /FontBBox [0 -141 1000 859] /ItalicAngle 0 "
                    "/Ascent 859 /Descent -141 /CapHeight 700 /StemV 80 /FontFile2 9 0 R >>");
  objects.push_back(stream_object("", to_unicode));
  objects.push_back(stream_object("/Length1 " + std::to_string(face_bytes.size()),
                                  std::string(face_bytes.begin(), face_bytes.end())));
  // Shares F1's descendant font and ToUnicode map; only the encoding differs, giving horizontal
  // writing.
  objects.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /IPAGothic /Encoding /Identity-H "
                    "/DescendantFonts [6 0 R] /ToUnicode 8 0 R >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  return raw_pdf(objects, "/Root 1 0 R");
}

Bytes mixed_vertical_page() {
  // Seven characters at 20 pt run from 330 down to 190, between the title and the page number.
  return vertical_japanese({{320, 330, U"日本語の文章を"}, {280, 330, U"縦に書きます"}, {240, 330, U"行は右から左へ"},
                            {200, 330, U"読み進めます"}},
                           {{100, 360, 18, U"縦書きの見本", true}, {195, 30, 10, U"12", false}}, 400, 400);
}

}  // namespace qv::test
