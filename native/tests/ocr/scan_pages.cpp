/*
 * Builds the PDFs that the recognition tests render or scan: one with real text, and others whose
 * pages show nothing but an image. The text PDF is a content stream written out by hand and passed
 * to make_pdf. The image-only PDFs are assembled through MuPDF calls on a context cloned for the
 * thread, with one image object shared by all pages. The geometry table supplies each page's
 * boxes, rotation and image matrix, and image_only_pdf writes that matrix out as it stands.
 */
#include "ocr/scan_pages.h"

#include "engine/mupdf.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

namespace qv::test {

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. The recognition test expects one recognised line per entry, so an entry must fit on
// one printed line.
const std::vector<std::string>& prose_lines() {
  static const std::vector<std::string> lines = {
      "The harbour was quiet in the early morning light.",
      "Fishing boats rocked gently against the old stone wall,",
      "and a few gulls circled above the market square.",
      "Anna opened the shutters of her small bakery and",
      "set out baskets of warm bread, rolls and pastries.",
      "Her neighbour, a retired sailor named Thomas, walked",
      "past with his dog and stopped to buy a loaf of rye.",
      "They talked about the weather, the price of flour",
      "and the ferry that would bring visitors at noon.",
      "By eight o'clock the street was full of people:",
      "children on their way to school, workers carrying",
      "tools, and tourists looking for breakfast and coffee.",
      "The church bell rang twice while a delivery van",
      "unloaded crates of apples, cheese and fresh milk.",
      "Later that afternoon the wind turned to the west,",
      "clouds gathered over the hills behind the village,",
      "and the first drops of rain fell on the pavement.",
      "Anna counted the money, swept the floor carefully",
      "and wrote a list of everything she needed to order",
      "for the weekend festival on Saturday and Sunday.",
  };
  return lines;
}

Bytes prose_pdf() {
  // Td puts the first baseline at 72, 770 and TL sets a leading of 18, so entry n (from 0) sits at
  // 770 - 18n and the twentieth at 428. The cast to int writes 72 rather than 72.000000.
  std::string c = "BT /F1 12 Tf 18 TL " + std::to_string(int(kTextLeft)) + " 770 Td\n";
  for (const std::string& line : prose_lines()) {
    std::string escaped;
    for (char ch : line) {
      // Parentheses delimit a PDF string and the backslash escapes, so a bare one in the prose
      // could end the string early or swallow a character.
      if (ch == '(' || ch == ')' || ch == '\\') escaped.push_back('\\');
      escaped.push_back(ch);
    }
    c += "(" + escaped + ") Tj T*\n";
  }
  c += "ET";
  PageSpec page;
  page.width = kA4Width;
  page.height = kA4Height;
  page.content = c;
  return make_pdf({page});
}

const std::vector<ScanGeometry>& a4_geometries() {
  const float w = kA4Width, h = kA4Height;
  // Each matrix maps the unit square of the image onto the visible box. For the 90 degree page,
  // (0,0) goes to (892,100), the box's lower right corner, which the clockwise turn shows at the
  // lower left.
  static const std::vector<ScanGeometry> pages = {
      {"plain", {0, 0, w, h}, std::nullopt, 0, {w, 0, 0, h, 0, 0}},
      {"crop box off the origin", {0, 0, 700, 900}, Box{30, 40, 30 + w, 40 + h}, 0, {w, 0, 0, h, 30, 40}},
      // Shown turned a quarter clockwise: user x runs down the page as
      // shown, user y to the right.
      {"rotate 90 with a crop box", {0, 0, 1000, 800}, Box{50, 100, 50 + h, 100 + w}, 90,
       {0, w, -h, 0, h + 50, 100}},
      {"rotate 270", {0, 0, h, w}, std::nullopt, 270, {0, -w, h, 0, 0, w}},
  };
  return pages;
}

Bytes image_only_pdf(const Bytes& png, const std::vector<ScanGeometry>& pages) {
  mu::Context owned = mu::Context::clone_for_thread();
  if (!owned) throw std::runtime_error("cannot create a MuPDF context");
  fz_context* ctx = owned.get();
  mu::Document doc(ctx, mu::call(ctx, [&] { return pdf_create_document(ctx); }));
  pdf_document* d = doc.get();
  mu::Buffer data(ctx, mu::call(ctx, [&] { return fz_new_buffer_from_copied_data(ctx, png.data(), png.size()); }));
  fz_buffer* b = data.get();
  fz_image* image = mu::call(ctx, [&] { return fz_new_image_from_buffer(ctx, b); });
  mu::Object ref(ctx, nullptr);
  // The image is a bare MuPDF reference with no owning wrapper, so it has to be dropped by hand on
  // both the failing and the normal path.
  try {
    ref = mu::Object(ctx, mu::call(ctx, [&] { return pdf_add_image(ctx, d, image); }));
  } catch (...) {
    fz_drop_image(ctx, image);
    throw;
  }
  fz_drop_image(ctx, image);
  pdf_obj* im = ref.get();
  for (const ScanGeometry& g : pages) {
    std::ostringstream content;
    content << "q";
    for (float v : g.matrix) content << ' ' << v;
    content << " cm /Im1 Do Q";
    std::string text = content.str();
    const char* t = text.c_str();
    fz_rect media{g.media.x0, g.media.y0, g.media.x1, g.media.y1};
    bool has_crop = g.crop.has_value();
    fz_rect crop = has_crop ? fz_rect{g.crop->x0, g.crop->y0, g.crop->x1, g.crop->y1} : media;
    int rotate = g.rotate;
    mu::call(ctx, [&] {
      pdf_obj* res = pdf_new_dict(ctx, d, 1);
      pdf_obj* xobjects = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1);
      pdf_dict_puts(ctx, xobjects, "Im1", im);
      fz_buffer* contents = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(t), strlen(t));
      pdf_obj* page = pdf_add_page(ctx, d, media, rotate, res, contents);
      if (has_crop) pdf_dict_put_rect(ctx, page, PDF_NAME(CropBox), crop);
      // Inserting at -1 appends, so page order follows the order of the geometries.
      pdf_insert_page(ctx, d, -1, page);
      pdf_drop_obj(ctx, page);
      fz_drop_buffer(ctx, contents);
      pdf_drop_obj(ctx, res);
    });
  }
  pdf_write_options opts = pdf_default_write_options;
  opts.do_compress = 1;
  return mu::write_pdf(ctx, d, opts, png.size() + 65536);
}

}  // namespace qv::test
