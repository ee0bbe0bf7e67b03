// The page helper's displayed geometry against MuPDF's own page transform
// and against where the visible box's corner must show.
#include "engine/page_helper.h"
#include "support/pdf_builder.h"
#include "support/test_doc.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv;
using engine::PageHelper;

namespace {

// Moves the page's `key` to the root of the page tree, for the page to inherit.
void inherit(fz_context* ctx, pdf_document* doc, pdf_obj* key) {
  mu::call(ctx, [&] {
    pdf_obj* page = pdf_lookup_page_obj(ctx, doc, 0);
    pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    // The root takes its own reference to the value, so deleting the page's entry leaves it alive.
    // Deleting first would leave nothing to look up and move.
    pdf_dict_put(ctx, root, key, pdf_dict_get(ctx, page, key));
    pdf_dict_del(ctx, page, key);
  });
}

// The order runs clockwise from the top left and must match the expected array in the test below,
// which these values index.
enum class Corner { TopLeft, TopRight, BottomRight, BottomLeft };

// Each case is checked three ways: against sizes written out by hand, against MuPDF's matrix and
// bounds, and by sending the visible box through the matrix.
TEST(PageHelper, DisplayedGeometryMatchesMuPdfsPageTransform) {
  struct Case {
    const char* name;
    int rotate;
    std::optional<test::Box> crop;
    float width, height;  // displayed
    // Where the visible box's top-left corner in user space (x0, y1) shows.
    Corner top_left;
    // Changes the finished PDF where the page spec has no setting for the case; null when the spec
    // is enough.
    void (*edit)(fz_context*, pdf_document*);
  } cases[] = {
      {"upright", 0, std::nullopt, 612, 792, Corner::TopLeft, nullptr},
      {"quarter turn", 90, std::nullopt, 792, 612, Corner::TopRight, nullptr},
      {"half turn", 180, std::nullopt, 612, 792, Corner::BottomRight, nullptr},
      {"three quarters", 270, std::nullopt, 792, 612, Corner::BottomLeft, nullptr},
      {"negative turn", -90, std::nullopt, 792, 612, Corner::BottomLeft, nullptr},
      {"more than a full turn", 450, std::nullopt, 792, 612, Corner::TopRight, nullptr},
      {"cropped off the origin", 0, test::Box{100, 150, 400, 350}, 300, 200, Corner::TopLeft,
       nullptr},
      {"cropped and turned", 270, test::Box{100, 150, 400, 350}, 200, 300, Corner::BottomLeft,
       nullptr},
      {"crop box beyond the media box", 90, test::Box{-50, 500, 700, 900}, 292, 612,
       Corner::TopRight, nullptr},
      {"inherited rotation and crop box", 90, test::Box{100, 150, 400, 350}, 200, 300,
       Corner::TopRight,
       [](fz_context* ctx, pdf_document* doc) {
         inherit(ctx, doc, PDF_NAME(Rotate));
         inherit(ctx, doc, PDF_NAME(CropBox));
       }},
      {"user unit", 0, std::nullopt, 1224, 1584, Corner::TopLeft,
       [](fz_context* ctx, pdf_document* doc) {
         mu::call(ctx, [&] {
           pdf_dict_put_real(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(UserUnit), 2);
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PageSpec spec = test::text_page("x");
    spec.rotate = c.rotate;
    spec.crop = c.crop;
    test::TestDoc d(test::make_pdf({spec}));
    fz_context* ctx = d.ctx();
    // Must run before both the lookup and pdf_load_page, so that the two read the same changed
    // page.
    if (c.edit) c.edit(ctx, d.doc());

    PageHelper page = PageHelper::lookup(ctx, d.doc(), 0);
    EXPECT_NEAR(page.width(), c.width, 0.01);
    EXPECT_NEAR(page.height(), c.height, 0.01);

    mu::Page loaded(ctx, mu::call(ctx, [&] { return pdf_load_page(ctx, d.doc(), 0); }));
    pdf_page* lp = loaded.get();
    struct Theirs {
      fz_matrix ctm;
      fz_rect bounds;
    } theirs = mu::call(ctx, [&] {
      Theirs t;
      fz_rect media;
      pdf_page_transform(ctx, lp, &media, &t.ctm);
      t.bounds = pdf_bound_page(ctx, lp);
      return t;
    });
    const fz_matrix& m = page.to_displayed();
    const float mine[] = {m.a, m.b, m.c, m.d, m.e, m.f};
    const float want[] = {theirs.ctm.a, theirs.ctm.b, theirs.ctm.c,
                          theirs.ctm.d, theirs.ctm.e, theirs.ctm.f};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(mine[k], want[k], 0.01) << "component " << k;
    EXPECT_NEAR(page.width(), theirs.bounds.x1 - theirs.bounds.x0, 0.01);
    EXPECT_NEAR(page.height(), theirs.bounds.y1 - theirs.bounds.y0, 0.01);

    // The visible box fills the displayed page, its top-left corner where
    // the turn puts it.
    test::Box media{0, 0, 612, 792};
    test::Box v = c.crop.value_or(media);
    // The visible box is the crop box cut to the media box: {-50, 500, 700, 900} becomes {0, 500,
    // 612, 792}, which is 612 x 292 and shows as 292 x 612 after a quarter turn.
    v = {std::max(v.x0, media.x0), std::max(v.y0, media.y0), std::min(v.x1, media.x1),
         std::min(v.y1, media.y1)};
    // The result is the upright rectangle around the turned box, so it proves size and position
    // but not the turn: no turn and a half turn give the same one. The single corner checked next
    // tells them apart.
    fz_rect shown = fz_transform_rect(fz_rect{v.x0, v.y0, v.x1, v.y1}, m);
    EXPECT_NEAR(shown.x0, 0, 0.01);
    EXPECT_NEAR(shown.y0, 0, 0.01);
    EXPECT_NEAR(shown.x1, c.width, 0.01);
    EXPECT_NEAR(shown.y1, c.height, 0.01);
    // On a plain page turned by 90 the corner (0, 792) shows at (792, 0), the top right. A matrix
    // that mirrored the page would put it elsewhere.
    fz_point corner = fz_transform_point_xy(v.x0, v.y1, m);
    const fz_point expected[] = {
        {0, 0}, {c.width, 0}, {c.width, c.height}, {0, c.height}};
    EXPECT_NEAR(corner.x, expected[int(c.top_left)].x, 0.01);
    EXPECT_NEAR(corner.y, expected[int(c.top_left)].y, 0.01);
  }
}

// The document has one page, so index 1 is the first past the end and -1 the first before the
// start.
TEST(PageHelper, AMissingPageIsAnError) {
  test::TestDoc d(test::make_pdf({test::text_page("x")}));
  EXPECT_THROW(PageHelper::lookup(d.ctx(), d.doc(), 1), mu::Error);
  EXPECT_THROW(PageHelper::lookup(d.ctx(), d.doc(), -1), mu::Error);
}

}  // namespace
