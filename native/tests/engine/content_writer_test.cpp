// The content writer on pages the page editor's tests do not reach: a page
// without content (as a new page has) and one drawn from an array of
// streams, read back by qpdf.
#include "engine/content_writer.h"
#include "engine/page_model.h"
#include "support/pdf_builder.h"
#include "support/run.h"
#include "support/test_doc.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv;

namespace {

// The text is copied into a buffer that mu::Buffer releases on return. With no dictionary given,
// MuPDF makes a new one, and the 0 says the data is not compressed. The caller owns the object
// returned and has to drop it or hand it on.
pdf_obj* add_stream(fz_context* ctx, pdf_document* doc, const std::string& text) {
  mu::Buffer buf(ctx, mu::call(ctx, [&] {
                   return fz_new_buffer_from_copied_data(
                       ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
                 }));
  fz_buffer* b = buf.get();
  return mu::call(ctx, [&] { return pdf_add_stream(ctx, doc, b, nullptr, 0); });
}

// The result is borrowed from the page's dictionary, so the caller must not drop it.
pdf_obj* page_font(fz_context* ctx, pdf_document* doc, int page) {
  return mu::call(ctx, [&] {
    return pdf_dict_getp(ctx, pdf_lookup_page_obj(ctx, doc, page), "Resources/Font/F1");
  });
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

TEST(ContentWriter, WritesAPageWithoutContentAndOneDrawnFromAnArray) {
  // Both pages start with text that the setup below takes away. "first" and "gone" must therefore
  // be missing from the saved file.
  test::TestDoc d(test::make_pdf({test::text_page("first"), test::text_page("gone")}));
  fz_context* ctx = d.ctx();
  pdf_document* doc = d.doc();
  // Page 0 draws two streams, the second closing what the first opens; page
  // 1 has no content at all.
  pdf_obj* head = add_stream(ctx, doc, "q 2 0 0 2 0 0 cm\n");
  pdf_obj* tail = add_stream(ctx, doc, "BT /F1 12 Tf 10 10 Td (X) Tj ET Q\n");
  mu::call(ctx, [&] {
    pdf_obj* parts = pdf_new_array(ctx, doc, 2);
    // The _drop calls take over the reference passed in, so head, tail and parts must not be
    // dropped again afterwards.
    pdf_array_push_drop(ctx, parts, head);
    pdf_array_push_drop(ctx, parts, tail);
    pdf_dict_put_drop(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Contents), parts);
    pdf_dict_del(ctx, pdf_lookup_page_obj(ctx, doc, 1), PDF_NAME(Contents));
  });

  engine::NewText text;
  text.font = page_font(ctx, doc, 0);
  text.matrix = fz_translate(72, 700);
  text.codes = "Added";
  engine::PageEditor editor(ctx, doc, 0);
  editor.append(text);
  editor.commit();

  engine::ContentWriter writer(ctx, doc, 1);
  // The record is used again for the second page. Its position stays, but the font must be looked
  // up anew, because it has to come from the resources of the page it is written to.
  text.font = page_font(ctx, doc, 1);
  text.codes = "New";
  writer.append(text);
  writer.commit();

  // Loaded from the document after the commit, so it shows what was written rather than what the
  // writer holds.
  engine::PageModel fresh = engine::PageModel::load(ctx, doc, 1);
  ASSERT_EQ(fresh.objects().size(), 1u);
  EXPECT_EQ(fresh.objects()[0].text, "New");
  EXPECT_NEAR(fresh.chars()[0].origin.x, 72, 0.01);
  // The model measures down from the top: 792 - 700 = 92 on a page 792 points high.
  EXPECT_NEAR(fresh.chars()[0].origin.y, 92, 0.01);

  test::TempDir dir;
  const std::string saved = dir.file("saved.pdf");
  test::write_file(saved, d.save());
  test::Run check = test::run({"qpdf", "--check", saved});
  EXPECT_EQ(check.status, 0) << check.out;
  // For page 1, "Q\nq\n" expects one saved state to be closed right before another opens, which
  // keeps the doubled scale of the old streams away from the added text.
  struct Expect {
    int page;  // from 1
    std::vector<std::string> present, absent;  // in the content as qpdf normalises it
  } pages[] = {
      {1, {"2 0 0 2 0 0 cm", "(X) Tj", "Q\nq\n", "(Added) Tj"}, {"(first)"}},
      {2, {"(New) Tj"}, {"(gone)"}},
  };
  for (const Expect& e : pages) {
    SCOPED_TRACE(e.page);
    const std::string one = dir.file("page" + std::to_string(e.page) + ".pdf");
    // The qdf form leaves the content uncompressed, so it can be searched as text. Each page goes
    // to a file of its own; otherwise a match could come from the other page.
    test::Run split = test::run({"qpdf", "--qdf", "--object-streams=disable", saved, "--pages",
                                 ".", std::to_string(e.page), "--", one});
    ASSERT_EQ(split.status, 0) << split.out;
    Bytes b = test::read_file(one);
    // Built from the range of bytes, so a zero byte in the file does not cut the text short.
    const std::string s(b.begin(), b.end());
    for (const std::string& p : e.present) EXPECT_TRUE(contains(s, p)) << p;
    for (const std::string& p : e.absent) EXPECT_FALSE(contains(s, p)) << p;
  }
}

}  // namespace
