#include "engine/fonts/faces.h"
#include "engine/fonts/shaped_text.h"
#include "engine/fonts/substitution_font.h"
#include "support/test_doc.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

using namespace qv;
using namespace qv::engine::fonts;

TEST(Faces, TheTwelveFacesReportTheirRealMetrics) {
  struct Want {
    int ascender, descender;
  };
  const Want sans{1854, -434}, serif{1825, -443}, mono{1705, -615};
  for (int i = 0; i < kFaceCount; ++i) {
    Face f = Face(i);
    SCOPED_TRACE(std::string(face_name(f)));
    auto m = FaceMetrics::parse(face_bytes(f));
    ASSERT_TRUE(m.ok()) << m.error();
    const Want& w = i < 4 ? sans : i < 8 ? serif : mono;
    EXPECT_EQ(m->units_per_em(), 2048);
    EXPECT_EQ(m->ascender(), w.ascender);
    EXPECT_EQ(m->descender(), w.descender);
    EXPECT_FLOAT_EQ(m->ascent_em(), w.ascender / 2048.0f);
    EXPECT_FLOAT_EQ(m->descent_em(), -w.descender / 2048.0f);
    EXPECT_TRUE(m->has_glyph(U'A'));
    EXPECT_FALSE(m->advance_em(U'\U0001F600').has_value());
  }
  // Liberation Mono's advance is 1229 units for every character; Sans's
  // "i" is narrower than its "W".
  auto mono_face = FaceMetrics::parse(face_bytes(Face::MonoRegular));
  EXPECT_FLOAT_EQ(*mono_face->advance_em(U'i'), 1229 / 2048.0f);
  EXPECT_FLOAT_EQ(*mono_face->advance_em(U'W'), 1229 / 2048.0f);
  auto sans_face = FaceMetrics::parse(face_bytes(Face::SansRegular));
  EXPECT_LT(*sans_face->advance_em(U'i'), *sans_face->advance_em(U'W'));
}

TEST(Faces, BadBytesAreRefused) {
  const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto m = FaceMetrics::parse(junk);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().rfind("could not parse substitution face: ", 0), 0u) << m.error();
}

TEST(Faces, FaceForStyle) {
  struct Case {
    const char* name;
    bool serif, fixed, bold, italic;
    Face want;
  };
  const Case cases[] = {
      {"ABCDEF+Courier-BoldOblique", false, false, false, false, Face::MonoBoldItalic},
      {"TimesNewRomanPSMT", true, false, false, false, Face::SerifRegular},
      {"ArialMT", false, false, false, false, Face::SansRegular},
      {"DejaVuSerif-Italic", false, false, false, false, Face::SerifItalic},
      {"PTSans-Serif", false, false, false, false, Face::SansRegular},  // "sans" wins
      {"DejaVuSansMono", false, false, false, false, Face::MonoRegular},
      {"Foo", true, true, true, false, Face::MonoBold},  // fixed before serif
      {"Foo", false, false, true, true, Face::SansBoldItalic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(face_for_style(c.name, c.serif, c.fixed, c.bold, c.italic), c.want);
  }
  // Text that needs shaping: DejaVu Sans, bold from the flag or the name.
  EXPECT_EQ(shaping_face_for_style("ABCDEF+Amiri-Bold", false), Face::DejaVuSansBold);
  EXPECT_EQ(shaping_face_for_style("Scheherazade", true), Face::DejaVuSansBold);
  EXPECT_EQ(shaping_face_for_style("TimesNewRomanPSMT", false), Face::DejaVuSans);
}

// Lines are shaped from their logical text and come out left to right as
// drawn: Arabic letters in their joining forms, "lam alef" as one glyph
// standing for both letters, right-to-left runs from their end.
TEST(Faces, DejaVuShapesLinesFromTheirLogicalText) {
  auto metrics = FaceMetrics::parse(face_bytes(Face::DejaVuSans));
  ASSERT_TRUE(metrics.ok()) << metrics.error();
  auto texts = [](const ShapedLine& l) {
    std::vector<std::u32string> out;
    for (const auto& g : l.glyphs) out.push_back(g.text);
    return out;
  };
  // Two beh: final form drawn first, initial form after; neither is the
  // isolated letter the character map gives.
  ShapedLine beh = shape_line(face_bytes(Face::DejaVuSans), U"بب");
  ASSERT_EQ(beh.glyphs.size(), 2u);
  EXPECT_NE(beh.glyphs[0].gid, beh.glyphs[1].gid);
  for (const auto& g : beh.glyphs) EXPECT_NE(g.gid, metrics->glyph_index(U'ب'));
  EXPECT_TRUE(beh.missing.empty());

  ShapedLine lam_alef = shape_line(face_bytes(Face::DejaVuSans), U"لا");
  ASSERT_EQ(lam_alef.glyphs.size(), 1u);
  // (from its end, as readers lay a glyph's letters out left to right)
  EXPECT_EQ(lam_alef.glyphs[0].text, U"ال");

  // A left-to-right line with a Hebrew word and an Arabic one: each
  // right-to-left run from its end, the Latin word as typed.
  ShapedLine mixed = shape_line(face_bytes(Face::DejaVuSans), U"ab אב من");
  EXPECT_EQ(texts(mixed), (std::vector<std::u32string>{U"a", U"b", U" ", U"ن", U"م", U" ", U"ב",
                                                       U"א"}));
  float width = 0;
  for (const auto& g : mixed.glyphs) width += g.advance_em;
  EXPECT_FLOAT_EQ(mixed.width_em, width);

  // An Arabic line with an English word: the line reads from the right.
  ShapedLine arabic = shape_line(face_bytes(Face::DejaVuSans), U"من ab");
  EXPECT_EQ(texts(arabic), (std::vector<std::u32string>{U"a", U"b", U" ", U"ن", U"م"}));

  // Planned with the shaped advances, a line is as wide as it is drawn;
  // with each letter's own advance it is not.
  const std::u32string line = U"قال لا بأس مع الحليب والقهوة";
  const ShapedMetrics shaped_widths(face_bytes(Face::DejaVuSans), *metrics, line);
  float own = 0, planned = 0;
  for (char32_t c : line) own += *metrics->advance_em(c), planned += *shaped_widths.advance_em(c);
  const float drawn = shape_line(face_bytes(Face::DejaVuSans), line).width_em;
  EXPECT_NEAR(planned, drawn, 0.01f * drawn);
  EXPECT_GT(std::fabs(own - drawn), 0.01f * drawn) << own << " " << drawn;

  EXPECT_EQ(shape_line(face_bytes(Face::DejaVuSans), U"م 中中").missing, U"中");
  EXPECT_TRUE(needs_shaping(U"Espresso م"));
  EXPECT_FALSE(needs_shaping(U"שלום Espresso"));
}

TEST(Faces, SubstitutionCodesAreWinAnsi) {
  EXPECT_EQ(substitution_codes(U"A \u20ac\u00e9"), std::string("A \x80\xe9"));
  char32_t missing = 0;
  EXPECT_FALSE(substitution_codes(U"a\u4e2d", &missing).has_value());
  EXPECT_EQ(missing, U'\u4e2d');
}

TEST(Faces, AFaceIsEmbeddedOnceAndFoundAgainAfterASave) {
  test::TestDoc first(test::make_pdf({test::text_page("x")}));
  fz_context* ctx = first.ctx();
  mu::Object a(ctx, find_or_embed_face(ctx, first.doc(), Face::SerifBold));
  mu::Object b(ctx, find_or_embed_face(ctx, first.doc(), Face::SerifBold));
  mu::Object other(ctx, find_or_embed_face(ctx, first.doc(), Face::SansRegular));
  EXPECT_EQ(pdf_to_num(ctx, a.get()), pdf_to_num(ctx, b.get()));
  EXPECT_NE(pdf_to_num(ctx, a.get()), pdf_to_num(ctx, other.get()));
  EXPECT_STREQ(pdf_dict_get_name(ctx, a.get(), PDF_NAME(BaseFont)), "QVAAAF+LiberationSerif-Bold");
  // The program is cut down: far smaller than the face.
  pdf_obj* file = pdf_dict_getp(ctx, a.get(), "FontDescriptor/FontFile2");
  mu::Buffer program(ctx, pdf_load_stream(ctx, file));
  EXPECT_LT(program->len, face_bytes(Face::SerifBold).size() / 3);
  EXPECT_GT(program->len, 1000u);

  test::TestDoc again(first.save());
  fz_context* ctx2 = again.ctx();
  const int before = pdf_xref_len(ctx2, again.doc());
  mu::Object c(ctx2, find_or_embed_face(ctx2, again.doc(), Face::SerifBold));
  EXPECT_EQ(pdf_xref_len(ctx2, again.doc()), before);
  EXPECT_STREQ(pdf_dict_get_name(ctx2, c.get(), PDF_NAME(BaseFont)), "QVAAAF+LiberationSerif-Bold");
}
