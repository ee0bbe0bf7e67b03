/*
 * Builds small PDFs in memory, so that the export tests know each word, position and size on a
 * page. Page content is written as PDF drawing operators and handed to make_pdf as page specs. The
 * report then takes a second pass: it is opened again, given its title and outline through MuPDF,
 * and saved. Positions are in points from the lower left corner, so text further down the page has
 * a smaller y. No state is kept between calls.
 */
#include "export/export_fixtures.h"

#include "support/pdf_builder.h"
#include "support/test_doc.h"

#include <vector>

namespace qv::test {

namespace {

// The text goes between the parentheses of a PDF string as it is, so it must not hold an
// unbalanced parenthesis or a backslash.
std::string text_at(const char* font, int size, int x, int y, const std::string& text) {
  return "BT /" + std::string(font) + " " + std::to_string(size) + " Tf " + std::to_string(x) + " " +
         std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

}  // namespace

Bytes report_pdf() {
  PageSpec first;
  first.more_fonts = true;
  first.image = true;
  // A PDF image fills a unit square, and the matrix before it scales that to 200 x 100 pt with its
  // lower left corner at (72, 450), below the three lines of text.
  first.content = text_at("F1", 28, 72, 720, "Quarterly Report") +
                  text_at("F2", 12, 72, 680, "The serif body paragraph mentions apples and pears.") +
                  text_at("F4", 12, 72, 640, "Bold statement about revenue.") +
                  "q 200 0 0 100 72 450 cm /Im1 Do Q\n";
  // The second column in another face, so that the engine's runs end at the column.
  PageSpec second;
  second.more_fonts = true;
  second.content = text_at("F1", 12, 72, 700, "Item") + text_at("F2", 12, 300, 700, "Price") +
                   text_at("F1", 12, 72, 680, "Apples") + text_at("F2", 12, 300, 680, "1,234.50") +
                   text_at("F1", 12, 72, 660, "Pears") + text_at("F2", 12, 300, 660, "12%");
  PageSpec third;
  third.content = text_at("F1", 12, 72, 700, "Closing words");
  TestDoc doc(make_pdf({first, second, third}));
  fz_context* ctx = doc.ctx();
  pdf_document* d = doc.doc();
  mu::call(ctx, [&] {
    pdf_obj* info = pdf_add_new_dict(ctx, d, 1);
    pdf_dict_put_text_string(ctx, info, PDF_NAME(Title), "Report <2026>");
    // Adding an object starts a new xref section: its trailer is the one written.
    pdf_obj* trailer = pdf_trailer(ctx, d);
    // The put_drop call hands the reference over to the trailer, so `info` must not be dropped
    // again.
    pdf_dict_put_drop(ctx, trailer, PDF_NAME(Info), info);

    pdf_obj* root = pdf_dict_get(ctx, trailer, PDF_NAME(Root));
    pdf_obj* outlines = pdf_add_new_dict(ctx, d, 3);
    pdf_obj* intro = pdf_add_new_dict(ctx, d, 5);
    pdf_obj* details = pdf_add_new_dict(ctx, d, 4);
    pdf_obj* loose = pdf_add_new_dict(ctx, d, 4);
    // Each destination points to the page object itself and not to a page number. An item that
    // never gets one, such as Loose, leads nowhere.
    auto dest = [&](pdf_obj* item, int page) {
      pdf_obj* arr = pdf_dict_put_array(ctx, item, PDF_NAME(Dest), 2);
      pdf_array_push(ctx, arr, pdf_lookup_page_obj(ctx, d, page));
      pdf_array_push(ctx, arr, PDF_NAME(Fit));
    };
    pdf_dict_put_text_string(ctx, intro, PDF_NAME(Title), "Intro");
    dest(intro, 0);
    pdf_dict_put(ctx, intro, PDF_NAME(Parent), outlines);
    pdf_dict_put(ctx, intro, PDF_NAME(First), details);
    pdf_dict_put(ctx, intro, PDF_NAME(Last), details);
    pdf_dict_put(ctx, intro, PDF_NAME(Next), loose);
    pdf_dict_put_text_string(ctx, details, PDF_NAME(Title), "Details");
    dest(details, 1);
    pdf_dict_put(ctx, details, PDF_NAME(Parent), intro);
    pdf_dict_put_text_string(ctx, loose, PDF_NAME(Title), "Loose");
    pdf_dict_put(ctx, loose, PDF_NAME(Parent), outlines);
    pdf_dict_put(ctx, loose, PDF_NAME(Next), intro);  // a loop
    pdf_dict_put(ctx, outlines, PDF_NAME(First), intro);
    pdf_dict_put(ctx, outlines, PDF_NAME(Last), loose);
    // The outline root is handed over last, after the items have used it as their parent. The
    // items were added with plain puts, which keep references of their own, so the local ones are
    // dropped below.
    pdf_dict_put_drop(ctx, root, PDF_NAME(Outlines), outlines);
    pdf_drop_obj(ctx, intro);
    pdf_drop_obj(ctx, details);
    pdf_drop_obj(ctx, loose);
  });
  return doc.save();
}

Bytes scanned_pdf(int pages) {
  std::vector<PageSpec> specs(pages);
  for (auto& p : specs) {
    p.image = true;
    // The image is stretched over the whole 612 x 792 pt page, and no text is drawn.
    p.content = "q 612 0 0 792 0 0 cm /Im1 Do Q\n";
  }
  return make_pdf(specs);
}

Bytes long_text_pdf(int pages) {
  std::vector<PageSpec> specs(pages);
  for (int i = 0; i < pages; ++i) {
    std::string c = text_at("F1", 18, 72, 740, "Chapter " + std::to_string(i + 1));
    // Six lines and a gap take 7 x 14 = 98 pt, so the last line of the fifth paragraph lies at 700
    // - 4 x 98 - 5 x 14 = 238, still on the page.
    int y = 700;
    for (int para = 0; para < 5; ++para) {
      for (int line = 0; line < 6; ++line, y -= 14)
        c += text_at("F1", 11, 72, y,
                     "Line " + std::to_string(line + 1) + " of paragraph " + std::to_string(para + 1) +
                         " carries ordinary words for the export to read back.");
      y -= 14;
    }
    specs[i].content = c;
  }
  return make_pdf(specs);
}

}  // namespace qv::test
