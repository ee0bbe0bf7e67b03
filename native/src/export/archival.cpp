// The archival conversion pipeline and its pre-flight report.
#include "export/archival.h"

#include "codec/jpeg.h"
#include "engine/file_flaws.h"
#include "engine/write_as_shown.h"
#include "engine/page_helper.h"
#include "engine/page_model.h"
#include "engine/page_picture.h"
#include "engine/page_tree.h"
#include "engine/password.h"
#include "engine/raster_size.h"
#include "engine/page_workers.h"
#include "engine/render_budget.h"
#include "export/archival_colour.h"
#include "export/flatten.h"
#include "engine/written_pdf.h"
#include "export/unshare.h"

#include <algorithm>
#include <map>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

namespace qv::exporter::archival {

namespace {

constexpr std::string_view kBinaryMarker = "\xE2\xE3\xCF\xD3";

std::string list_text(const std::vector<std::uint16_t>& pages) {
  std::string s = "[";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(pages[i]);
  }
  return s + "]";
}

bool contains(const Bytes& bytes, std::string_view needle) {
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// Follows a reference and answers null for anything but a dictionary, so callers can chain lookups
// on damaged input. The result is borrowed from the document and must not be dropped.
pdf_obj* resolve_dict(fz_context* ctx, pdf_obj* obj) {
  return mu::call(ctx, [&] {
    pdf_obj* r = pdf_resolve_indirect(ctx, obj);
    return pdf_is_dict(ctx, r) ? r : nullptr;
  });
}

bool name_is(fz_context* ctx, pdf_obj* obj, const char* name) {
  return mu::call(ctx, [&] { return pdf_is_name(ctx, obj) && std::strcmp(pdf_to_name(ctx, obj), name) == 0; });
}

bool has_javascript(fz_context* ctx, pdf_document* doc) {
  pdf_obj* root = mu::call(ctx, [&] { return pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)); });
  if (!resolve_dict(ctx, root)) return false;
  if (pdf_obj* names = resolve_dict(ctx, mu::call(ctx, [&] { return pdf_dict_get(ctx, root, PDF_NAME(Names)); })))
    if (mu::call(ctx, [&] { return pdf_dict_get(ctx, names, PDF_NAME(JavaScript)) != nullptr; })) return true;
  // An /OpenAction may also be an array naming a place to show; resolve_dict turns that into null,
  // which counts as no script.
  pdf_obj* open = resolve_dict(ctx, mu::call(ctx, [&] { return pdf_dict_gets(ctx, root, "OpenAction"); }));
  return open && name_is(ctx, mu::call(ctx, [&] { return pdf_dict_get(ctx, open, PDF_NAME(S)); }), "JavaScript");
}

bool has_launch_action(fz_context* ctx, pdf_document* doc, int pages) {
  std::set<pdf_obj*> seen;
  for (int i = 0; i < pages; ++i) {
    pdf_obj* page = engine::settled_page(ctx, doc, i);
    // A page object listed at several indexes has its annotations looked at once.
    if (!seen.insert(page).second) continue;
    for (const mu::Object& a : page_annots(ctx, doc, page)) {
      pdf_obj* annot = resolve_dict(ctx, a.get());
      if (!annot) continue;
      pdf_obj* action = resolve_dict(ctx, mu::call(ctx, [&] { return pdf_dict_get(ctx, annot, PDF_NAME(A)); }));
      if (action && name_is(ctx, mu::call(ctx, [&] { return pdf_dict_get(ctx, action, PDF_NAME(S)); }), "Launch"))
        return true;
    }
  }
  return false;
}

struct FontUse {
  bool top_level = false;  // a top-level text object's font is not embedded
  bool anywhere = false;   // text drawn anywhere in the content, forms included
};

// Fonts that are not embedded (Type 3 fonts count as embedded) on a page.
// Unreadable content counts as none.
FontUse unembedded_fonts(fz_context* ctx, pdf_document* doc, int index) {
  FontUse use;
  try {
    engine::PageModel model = engine::PageModel::load(ctx, doc, index);
    // A font index outside the model's font list counts as embedded, so such text is not reported.
    auto bare = [&](std::uint32_t font) { return font < model.fonts().size() && !model.fonts()[font].embedded; };
    for (const engine::PageObject& o : model.objects())
      if (o.kind == engine::ObjectKind::Text && bare(o.font)) use.top_level = use.anywhere = true;
    // Characters also reach text the top-level objects do not show, such as text in forms. They
    // set just `anywhere`, so `top_level` implies `anywhere` but not the reverse.
    for (const engine::PageChar& c : model.chars())
      if (!c.generated && bare(c.font)) use.anywhere = true;
  } catch (const mu::Error& e) {
    // A page too large to read cannot be checked, so it is not passed.
    if (e.code() == FZ_ERROR_ABORT) throw mu::Error(e.code(), "page " + std::to_string(index + 1) + ": " + e.what());
  }
  return use;
}

// The largest raster of a page of w x h points within the archival cap.
Result<engine::RasterSize> raster_size(float w, float h) {
  // A point is 1/72 inch: a page 144 points wide asks for 2 x kRasterDpi pixels across, which
  // picture_size may lower to stay within the cap.
  return engine::picture_size(engine::Picture::Archival, w, h, double(w) / 72.0 * kRasterDpi);
}

// Draws one page of `doc` to a JPEG together with the sizes apply_rasters needs. convert calls it
// from page workers, each with its own context and document, so it must not touch state shared
// between them. `index` counts from 0, while the error texts count from 1.
Result<RasterPage> rasterise(fz_context* ctx, pdf_document* doc, std::uint16_t index) {
  const std::string at = std::to_string(index + 1) + ": ";
  auto loaded = engine::load_bounded_page(ctx, doc, index);
  if (!loaded) return Error{"archival: no page " + at + loaded.error()};
  mu::Page& page = loaded->page;
  const fz_rect bounds = loaded->bounds;
  RasterPage r;
  // The size in points of the page as shown; it becomes the new /MediaBox in apply_rasters,
  // whatever pixel size the cap leads to.
  r.width_pt = bounds.x1 - bounds.x0;
  r.height_pt = bounds.y1 - bounds.y0;
  auto size = raster_size(r.width_pt, r.height_pt);
  // Only a page without area has no size within the cap.
  if (!size) return Error{"archival: render page " + at + "the page has no area"};
  r.width_px = std::uint32_t(size->width);
  r.height_px = std::uint32_t(size->height);
  // The annotations stay on the page as annotations, so only the content is drawn.
  engine::PictureDraw how;
  how.annotations = false;
  auto image = engine::draw_loaded_page(ctx, page.get(), bounds, *size, how);
  if (!image) {
    std::string why = image.error();
    // The prefix is 15 characters long; it goes because the text built below already says that
    // rendering failed.
    if (why.starts_with("render failed: ")) why.erase(0, 15);
    return Error{"archival: render page " + at + why};
  }
  // Three components a pixel, which is what the /DeviceRGB and 8 bits written in apply_rasters
  // describe.
  codec::PixelView view{image->samples(), r.width_px, r.height_px, image->stride(), 3};
  auto jpeg = codec::encode_jpeg(view, kRasterJpegQuality);
  if (!jpeg) return Error{"archival: encode page " + at + jpeg.error()};
  r.jpeg = std::move(*jpeg);
  return r;
}

// MuPDF calls only (run inside mu::call).
void transform_points(fz_context* ctx, pdf_obj* arr, fz_matrix m) {
  const int n = pdf_array_len(ctx, arr);
  // Numbers are taken as x, y pairs and written back in place. An odd one at the end stays as it
  // is: of five numbers, two pairs move. A value that is not an array has length 0 and is left
  // alone.
  for (int k = 0; k + 1 < n; k += 2) {
    fz_point p = fz_transform_point_xy(pdf_array_get_real(ctx, arr, k), pdf_array_get_real(ctx, arr, k + 1), m);
    pdf_array_put_drop(ctx, arr, k, pdf_new_real(ctx, p.x));
    pdf_array_put_drop(ctx, arr, k + 1, pdf_new_real(ctx, p.y));
  }
}

void turn_appearance(fz_context* ctx, pdf_obj* stream, fz_matrix turn, std::set<int>& done) {
  if (!pdf_is_stream(ctx, stream)) return;
  const int num = pdf_to_num(ctx, stream);
  // Annotations can share one appearance stream; the object number in `done` keeps it from being
  // turned a second time.
  if (num && done.count(num)) return;
  if (num) done.insert(num);
  fz_matrix m = pdf_dict_get_matrix(ctx, stream, PDF_NAME(Matrix));
  // The appearance's own matrix applies first, then the turn. A missing /Matrix reads as the
  // identity, so the turn alone is stored.
  pdf_dict_put_matrix(ctx, stream, PDF_NAME(Matrix), fz_concat(m, turn));
}

// Keeps a rasterised page's annotations where they were shown: their
// geometry goes through `to_new`, and their appearances turn with the page.
void move_annotations(fz_context* ctx, pdf_document* doc, pdf_obj* page, fz_matrix to_new) {
  // The shift is left out because a viewer fits the transformed appearance box to /Rect, which
  // already carries the new position.
  const fz_matrix turn{to_new.a, to_new.b, to_new.c, to_new.d, 0, 0};
  // A plain shift leaves the appearance streams untouched; a scale or flip counts as a turn as
  // well.
  const bool turns = turn.b != 0 || turn.c != 0 || turn.a != 1 || turn.d != 1;
  std::vector<mu::Object> annots = page_annots(ctx, doc, page);
  std::set<int> done;
  for (const mu::Object& a : annots) {
    pdf_obj* annot = a.get();
    mu::call(ctx, [&] {
      annot = pdf_resolve_indirect(ctx, annot);
      if (!pdf_is_dict(ctx, annot)) return;
      if (pdf_obj* rect = pdf_dict_get(ctx, annot, PDF_NAME(Rect)); pdf_is_array(ctx, rect))
        pdf_dict_put_rect(ctx, annot, PDF_NAME(Rect), fz_transform_rect(pdf_to_rect(ctx, rect), to_new));
      // These entries hold flat lists of coordinates in page space, so they must move together
      // with /Rect or the drawn shape and its frame would part.
      for (const char* key : {"QuadPoints", "Vertices", "L", "CL"})
        if (pdf_obj* v = pdf_dict_gets(ctx, annot, key); pdf_is_array(ctx, v)) transform_points(ctx, v, to_new);
      pdf_obj* ink = pdf_dict_get(ctx, annot, PDF_NAME(InkList));
      // /InkList is nested one level deeper: each of its items is a point list of its own.
      for (int k = 0; k < pdf_array_len(ctx, ink); ++k) transform_points(ctx, pdf_array_get(ctx, ink, k), to_new);
      if (!turns) return;
      pdf_obj* n = pdf_dict_getp(ctx, annot, "AP/N");
      if (pdf_is_stream(ctx, n)) {
        turn_appearance(ctx, n, turn, done);
      } else if (pdf_is_dict(ctx, n)) {
        // A dictionary under /AP /N holds one stream for each state, such as a checkbox on and
        // off. The states not shown now are turned too, so a later switch still looks right.
        for (int k = 0; k < pdf_dict_len(ctx, n); ++k) turn_appearance(ctx, pdf_dict_get_val(ctx, n, k), turn, done);
      }
    });
  }
}

// PDF/X-4 takes no DeviceRGB: the page images, which are sRGB, say so.
void mark_rasters_srgb(fz_context* ctx, pdf_document* doc, const RasterPages& rasters) {
  // One profile stream is added, and the images refer to it by object number.
  const int icc = add_icc_stream(ctx, doc, srgb_profile());
  for (const auto& [index, raster] : rasters) {
    pdf_obj* page = engine::settled_page(ctx, doc, index);
    mu::call(ctx, [&] {
      // This is the path under which apply_rasters stores the page picture, so it must have run
      // before. The array put below replaces the image's /DeviceRGB.
      pdf_obj* image = pdf_dict_getp(ctx, page, "Resources/XObject/Im0");
      if (!pdf_is_dict(ctx, image)) return;
      pdf_obj* cs = pdf_dict_put_array(ctx, image, PDF_NAME(ColorSpace), 2);
      pdf_array_push(ctx, cs, PDF_NAME(ICCBased));
      pdf_array_push_drop(ctx, cs, pdf_new_indirect(ctx, doc, icc, 0));
    });
  }
}

// Header version, binary marker and the free-list head as archival readers expect.
void patch_header(Bytes& out) {
  const std::string_view head = "%PDF-1.7\n%";
  // Both changes in this function overwrite bytes without moving others, so the offsets in the
  // cross-reference table stay true. Here the header text is 10 bytes long and the marker goes
  // over bytes 10 to 13; a file that starts otherwise is left as it is.
  if (out.size() > head.size() + 4 && std::equal(head.begin(), head.end(), out.begin()))
    std::copy(kBinaryMarker.begin(), kBinaryMarker.end(), out.begin() + std::ptrdiff_t(head.size()));
  const std::string_view free_head = "0000000000 65536 f";
  // The last match is taken, since the table stands near the end of the file. The generation
  // starts 11 characters into the entry (ten digits and a space), and 65535 is the highest the
  // format allows.
  auto xref = std::find_end(out.begin(), out.end(), free_head.begin(), free_head.end());
  if (xref != out.end()) std::copy_n("65535", 5, xref + 11);
}

// "cancelled" when the job's flag is seen set while the file is written.
Result<Bytes> save(fz_context* ctx, pdf_document* doc, std::size_t reserve, const engine::JobControl& job) {
  try {
    engine::mend_as_shown(ctx, doc);
    unshare_direct_objects(ctx, doc);
    // Makes the writer put out the 1.7 header that patch_header looks for.
    mu::call(ctx, [&] { doc->version = 17; });
    pdf_write_options w = pdf_default_write_options;
    // Level 2 drops objects nothing refers to and renumbers the rest, so what the earlier steps
    // unlinked does not stay in the file.
    w.do_garbage = 2;
    // Keeps the trailer /ID the document holds at this point; the writer would otherwise make a
    // new one.
    w.dont_regenerate_id = 1;
    Bytes out = engine::write_as_shown(ctx, doc, w, reserve, job.cancel.get());
    patch_header(out);
    return out;
  } catch (const mu::Error& e) {
    // A stopped writer and a failed one both arrive here as an exception; the job's flag tells
    // them apart.
    if (job.cancelled()) return Error{"cancelled"};
    return Error{std::string("archival: write: ") + e.what()};
  }
}

}  // namespace

std::optional<Flavour> flavour_of(ExportFormat f) {
  switch (f) {
    case ExportFormat::PdfA: return Flavour::PdfA;
    case ExportFormat::PdfX: return Flavour::PdfX;
    case ExportFormat::PdfE: return Flavour::PdfE;
    default: return std::nullopt;
  }
}

Json to_json(const Preflight& p) {
  Json j = Json::object();
  j["non_embedded_font_pages"] = p.non_embedded_font_pages;
  j["has_encryption"] = p.has_encryption;
  j["has_javascript"] = p.has_javascript;
  j["has_launch_actions"] = p.has_launch_actions;
  j["device_cmyk_pages"] = p.device_cmyk_pages;
  // The key is present only when there is a refusal, so a reader must take its absence as none.
  if (!p.refusals.empty()) j["refusals"] = p.refusals;
  return j;
}

// The width in pixels rasterise would use for such a page, or 1 when the page has no area and so
// no raster size.
std::uint32_t raster_width(float w, float h) {
  auto size = raster_size(w, h);
  return size ? std::uint32_t(size->width) : 1;
}

// Writes a number for a content stream, where exponents are not allowed. Trailing zeros go first
// and then the point: 612.5 becomes "612.5000" and then "612.5", while 100 becomes "100." and then
// "100", since the zeros before the point are out of the first loop's reach.
std::string fmt_pt(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", double(v));
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  if (s.empty() || s == "-") return "0";
  // A tiny negative value rounds to "-0.0000" and is trimmed to "-0", which is written as plain
  // zero.
  if (s == "-0") return "0";
  return s;
}

namespace {

// The pages whose annotations show text in fonts that are not embedded
// (once the standard ones are); with `flatten`, those annotations are drawn
// into their pages. MuPDF errors are thrown.
std::vector<std::uint16_t> unembeddable_appearances(fz_context* ctx, pdf_document* d, bool flatten) {
  std::vector<std::uint16_t> pages;
  // The order matters: appearances are settled first so that their fonts exist, then the standard
  // fonts are embedded, and what still shows an unembedded font afterwards is what cannot be
  // helped.
  settle_appearances(ctx, d);
  embed_standard_fonts(ctx, d);
  std::set<int> flattened;
  const int count = engine::page_count(ctx, d);
  for (int i = 0; i < count; ++i) {
    pdf_obj* page = engine::settled_page(ctx, d, i);
    bool found = false;
    for (const mu::Object& a : page_annots(ctx, d, page)) found = found || colour::shows_unembedded_font(ctx, d, a.get());
    if (!found) continue;
    pages.push_back(std::uint16_t(i));
    // The page was listed above, before its annotations are drawn in. The same test picks the
    // annotations here, so the others stay annotations, and `flattened` gathers what settle_form
    // needs to know.
    if (flatten)
      flatten_page(ctx, d, i, [&](pdf_obj* annot) { return colour::shows_unembedded_font(ctx, d, annot); }, &flattened);
  }
  // Fields drawn into their pages are no longer fields.
  if (!flattened.empty()) settle_form(ctx, d, flattened);
  return pages;
}

// With "rasterize_unembeddable", annotations whose appearances show text in
// fonts that cannot be embedded become part of their pages, which are then
// rasterised with them: the rewritten bytes, or nothing when there are none.
Result<std::optional<Bytes>> flatten_unembeddable(fz_context* ctx, const Bytes& pdf) {
  try {
    mu::Document doc = engine::open_settled_pdf(ctx, pdf);
    // Not an error here: convert goes on with the original bytes, and its pre-flight refuses them
    // with the text about the password.
    if (security::password::needs_password(ctx, doc.get())) return std::optional<Bytes>();
    std::optional<engine::PageTreeCache> cached(std::in_place, ctx, doc.get());
    // The copy has been changed by now even when no page is found. It is thrown away in that case,
    // so the caller keeps working on its own bytes.
    if (unembeddable_appearances(ctx, doc.get(), true).empty()) return std::optional<Bytes>();
    cached.reset();
    return std::optional<Bytes>(engine::write_as_shown(ctx, doc.get(), pdf_default_write_options, pdf.size() + 4096));
  } catch (const mu::Error& e) {
    return Error{std::string("archival: ") + e.what()};
  }
}

// What the conversion will refuse, found by doing its steps that can fail
// on the pre-flight's own copy of the document; pages whose annotations it
// will rasterise are added to the report's.
std::vector<std::string> refusals(fz_context* ctx, pdf_document* d, Preflight& report) {
  std::vector<std::string> out;
  try {
    // Taken before sanitize changes the document, as convert does, and used further down by
    // blank_appearances. A step added to convert that can refuse a file belongs here too, or the
    // report will promise what the conversion then denies.
    const AnnotPlaces unprinted = unprinted_annotations(ctx, d);
    std::vector<std::string> left = sanitize(ctx, d);
    // One entry stands for the lot: the first thing sanitize could not settle is named.
    if (!left.empty()) out.push_back("archival: " + left.front());
    (void)settle_undrawn_annotations(ctx, d, false);
    std::vector<std::uint16_t> pages = unembeddable_appearances(ctx, d, false);
    blank_appearances(ctx, d, unprinted);
    if (auto missing = missing_appearances(ctx, d)) out.push_back(*missing);
    std::vector<std::uint16_t>& listed = report.non_embedded_font_pages;
    listed.insert(listed.end(), pages.begin(), pages.end());
    std::sort(listed.begin(), listed.end());
    // The page lists are merged, sorted and freed of doubles: pages 1 and 3 from the content and 3
    // and 5 from the annotations give 1, 3, 5.
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  } catch (const mu::Error& e) {
    // A step that throws ends the dry run and becomes a refusal itself; those found before it are
    // kept.
    out.push_back(std::string("archival: ") + e.what());
  }
  return out;
}

// The pre-flight; with `dry_run`, also what the conversion will refuse.
// Text drawn inside form XObjects counts as the page's.
Result<Preflight> preflight_report(fz_context* ctx, const Bytes& pdf, bool dry_run) {
  Preflight report;
  mu::Document doc;
  try {
    doc = engine::open_settled_pdf(ctx, pdf);
  } catch (const mu::Error& e) {
    // Bytes that do not open but mention /Encrypt are reported as encrypted rather than broken, so
    // the user is told about the password instead of a parse error.
    if (contains(pdf, "/Encrypt")) {
      report.has_encryption = true;
      return report;
    }
    return Error{std::string("archival: parse: ") + e.what()};
  }
  pdf_document* d = doc.get();
  try {
    report.has_encryption = mu::call(ctx, [&] {
      // Covers a file that asks for a password, one with encryption that opens without asking, and
      // one whose trailer merely names an /Encrypt entry.
      return pdf_needs_password(ctx, d) || pdf_crypt_version(ctx, d->crypt) != 0 ||
             pdf_dict_get(ctx, pdf_trailer(ctx, d), PDF_NAME(Encrypt)) != nullptr;
    });
    report.has_javascript = has_javascript(ctx, d);
    int pages = 0;
    try {
      pages = engine::page_count(ctx, d);
    } catch (const mu::Error& e) {
      // An encrypted document may not give up its page tree; the report then ends with what is
      // known so far.
      if (report.has_encryption) return report;
      return Error{std::string("archival: load: ") + e.what()};
    }
    std::optional<engine::PageTreeCache> cached;
    if (!report.has_encryption) cached.emplace(ctx, d);
    report.has_launch_actions = has_launch_action(ctx, d, pages);
    // A page listed many times is read once.
    struct Found {
      bool cmyk;
      bool bare_fonts;
    };
    // Keyed by the page object, not the index. An object listed at indexes 0 and 4 is read at 0,
    // and both indexes still enter the lists below.
    std::map<pdf_obj*, Found> read;
    for (int i = 0; i < pages; ++i) {
      pdf_obj* page = engine::settled_page(ctx, d, i);
      auto known = read.find(page);
      if (known == read.end()) {
        const bool bare = unembedded_fonts(ctx, d, i).anywhere;
        const colour::TopLevel top = colour::top_level(ctx, d, i);
        known = read.emplace(page, Found{top.cmyk_operators || top.cmyk_images, bare}).first;
      }
      // Indexes are added in rising order, so the lists come out sorted, as the insertion in
      // convert and the messages expect.
      if (known->second.cmyk) report.device_cmyk_pages.push_back(std::uint16_t(i));
      if (known->second.bare_fonts) report.non_embedded_font_pages.push_back(std::uint16_t(i));
    }
  } catch (const mu::Error& e) {
    return Error{std::string("archival: load: ") + e.what()};
  }
  // This comes last because the dry run changes `d`: after it the document no longer shows what
  // the source holds.
  if (dry_run && !report.has_encryption) report.refusals = refusals(ctx, d, report);
  return report;
}

}  // namespace

// Asks for the dry run as well. convert asks for the report without it, since it takes the same
// steps itself and meets their refusals directly.
Result<Preflight> preflight(fz_context* ctx, const Bytes& pdf) { return preflight_report(ctx, pdf, true); }

// Replaces the content of the pages named in `rasters` with their pictures, in place. A page
// object listed at several indexes needs one entry, since the change shows wherever it is listed.
// An error returns at once and leaves the pages before it already changed, so the caller must then
// give up the document.
Status apply_rasters(fz_context* ctx, pdf_document* doc, const RasterPages& rasters) {
  if (rasters.empty()) return ok_status();
  const int pages = engine::page_count(ctx, doc);
  for (int i = 0; i < pages; ++i) {
    auto it = rasters.find(std::uint16_t(i));
    if (it == rasters.end()) continue;
    const RasterPage& r = it->second;
    try {
      engine::PageHelper page = engine::PageHelper::lookup(ctx, doc, i);
      pdf_obj* dict = page.obj();
      if (!mu::call(ctx, [&] { return pdf_is_dict(ctx, dict); }))
        return Error{"archival: page " + std::to_string(i + 1) + ": not a dictionary"};
      // Old user space to the new page's, which is the page as it was shown.
      const fz_matrix to_new = fz_concat(page.to_displayed(), fz_matrix{1, 0, 0, -1, 0, r.height_pt});
      mu::Buffer jpeg(ctx, mu::call(ctx, [&] { return fz_new_buffer_from_copied_data(ctx, r.jpeg.data(), r.jpeg.size()); }));
      // An image fills the unit square, so the matrix stretches it over the page: "q 612 0 0 792 0
      // 0 cm /Im0 Do Q" for a page of 612 x 792 points.
      const std::string content =
          "q " + fmt_pt(r.width_pt) + " 0 0 " + fmt_pt(r.height_pt) + " 0 0 cm /Im0 Do Q";
      mu::Buffer ops(ctx, mu::call(ctx, [&] {
        return fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content.data()), content.size());
      }));
      fz_buffer* jb = jpeg.get();
      fz_buffer* cb = ops.get();
      mu::call(ctx, [&] {
        pdf_obj* im = pdf_new_dict(ctx, doc, 8);
        pdf_obj* image = nullptr;
        pdf_obj* stream = nullptr;
        // Both are set inside fz_try and read in fz_always. Without fz_var their values could be
        // lost when an error jumps out.
        fz_var(image);
        fz_var(stream);
        fz_try(ctx) {
          pdf_dict_put(ctx, im, PDF_NAME(Type), PDF_NAME(XObject));
          pdf_dict_put(ctx, im, PDF_NAME(Subtype), PDF_NAME(Image));
          pdf_dict_put_int(ctx, im, PDF_NAME(Width), r.width_px);
          pdf_dict_put_int(ctx, im, PDF_NAME(Height), r.height_px);
          pdf_dict_put(ctx, im, PDF_NAME(ColorSpace), PDF_NAME(DeviceRGB));
          pdf_dict_put_int(ctx, im, PDF_NAME(BitsPerComponent), 8);
          pdf_dict_put_bool(ctx, im, PDF_NAME(Interpolate), 0);
          pdf_dict_put(ctx, im, PDF_NAME(Filter), PDF_NAME(DCTDecode));
          // The 1 says the data is already encoded: the JPEG bytes are stored as they are, under
          // the /DCTDecode filter set above. The content stream below is plain text and passes 0.
          image = pdf_add_stream(ctx, doc, jb, im, 1);
          stream = pdf_add_stream(ctx, doc, cb, nullptr, 0);
          pdf_dict_put(ctx, dict, PDF_NAME(Contents), stream);
          // A fresh dictionary takes the place of the old resources, so the page no longer refers
          // to the fonts that made it a raster.
          pdf_obj* res = pdf_dict_put_dict(ctx, dict, PDF_NAME(Resources), 1);
          pdf_obj* xobj = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1);
          pdf_dict_puts(ctx, xobj, "Im0", image);
          pdf_obj* box = pdf_dict_put_array(ctx, dict, PDF_NAME(MediaBox), 4);
          pdf_array_push_int(ctx, box, 0);
          pdf_array_push_int(ctx, box, 0);
          pdf_array_push_real(ctx, box, r.width_pt);
          pdf_array_push_real(ctx, box, r.height_pt);
          // These boxes are measured in the old user space, and the picture already shows the page
          // turned, so a /Rotate left in place would turn it again.
          pdf_dict_del(ctx, dict, PDF_NAME(CropBox));
          pdf_dict_del(ctx, dict, PDF_NAME(BleedBox));
          pdf_dict_del(ctx, dict, PDF_NAME(TrimBox));
          pdf_dict_del(ctx, dict, PDF_NAME(ArtBox));
          pdf_dict_del(ctx, dict, PDF_NAME(Rotate));
        }
        fz_always(ctx) {
          // Gives up this function's own references; the page and its resources hold theirs. On an
          // early error some are still null, which pdf_drop_obj accepts.
          pdf_drop_obj(ctx, stream);
          pdf_drop_obj(ctx, image);
          pdf_drop_obj(ctx, im);
        }
        fz_catch(ctx) fz_rethrow(ctx);
      });
      // `to_new` was worked out before the boxes and /Rotate changed. Its last step flips the
      // vertical axis: on a page 792 points high, a place shown 100 below the top ends up at y =
      // 692.
      move_annotations(ctx, doc, dict, to_new);
    } catch (const mu::Error& e) {
      return Error{"archival: page " + std::to_string(i + 1) + ": " + e.what()};
    }
  }
  return ok_status();
}

namespace {

// What an archival page may measure, in units, each way.
constexpr float kMinPageUnits = 3;
constexpr float kMaxPageUnits = 14400;

std::string page_size_text(float w, float h) { return fmt_pt(w) + " x " + fmt_pt(h) + " points"; }

// Keeps every page's boxes within what the archival standards allow: a
// larger page gets a /UserUnit that brings it within 14400 units (its
// content, boxes and annotations scaled to match, so it prints the same
// size); a page that no unit brings within 3 to 14400 units each way is
// refused with its size.
Status fit_page_units(fz_context* ctx, pdf_document* doc) {
  // MuPDF's built-in names are constants, which is why the loop below can tell the boxes apart by
  // comparing pointers.
  static pdf_obj* const boxes[] = {PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(BleedBox), PDF_NAME(TrimBox),
                                   PDF_NAME(ArtBox)};
  const int pages = engine::page_count(ctx, doc);
  for (int i = 0; i < pages; ++i) {
    const std::string at = "archival: page " + std::to_string(i + 1) + ": ";
    try {
      engine::PageHelper page = engine::PageHelper::lookup(ctx, doc, i);
      pdf_obj* dict = page.obj();
      struct Size {
        fz_rect media;
        float unit;
      };
      const Size size = mu::call(ctx, [&] {
        pdf_obj* uu = pdf_dict_get(ctx, dict, PDF_NAME(UserUnit));
        // A /UserUnit that is missing, not a number, zero or negative counts as 1.
        const float unit = pdf_is_number(ctx, uu) && pdf_to_real(ctx, uu) > 0 ? pdf_to_real(ctx, uu) : 1.0f;
        return Size{pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, dict, PDF_NAME(MediaBox))), unit};
      });
      const float w = size.media.x1 - size.media.x0, h = size.media.y1 - size.media.y0;
      const float longest = std::max(w, h), shortest = std::min(w, h);
      // Limits are checked in units, before /UserUnit. A page object listed a second time has its
      // smaller box by then and stops here, so it is not scaled twice.
      if (shortest >= kMinPageUnits && longest <= kMaxPageUnits) continue;
      // The scale that brings the longest side to the limit, a little under.
      const double scale = longest > kMaxPageUnits ? double(kMaxPageUnits) / (double(longest) * 1.0001) : 1.0;
      // For a side of 20000 the scale is 14400 / 20002, about 0.7199, which gives 14398.6 units; a
      // short side of 4 would shrink to 2.88 and the page is refused. A page that is merely too
      // small keeps scale 1 and fails here. The negated comparison also refuses a size that is not
      // a number.
      if (!(shortest * scale >= kMinPageUnits) || !std::isfinite(scale))
        return Error{at + "the page measures " + page_size_text(w * size.unit, h * size.unit) +
                     "; an archival page measures 3 to 14400 units each way"};
      const fz_matrix m = fz_scale(float(scale), float(scale));
      char open[96];
      std::snprintf(open, sizeof open, "q %.9g 0 0 %.9g 0 0 cm\n", scale, scale);
      mu::call(ctx, [&] {
        for (pdf_obj* key : boxes) {
          // /MediaBox and /CropBox can come from a parent node. The scaled box is written on the
          // page itself, so other pages that inherit the same box keep theirs.
          pdf_obj* box = key == PDF_NAME(MediaBox) || key == PDF_NAME(CropBox) ? pdf_dict_get_inheritable(ctx, dict, key)
                                                                                : pdf_dict_get(ctx, dict, key);
          if (pdf_is_array(ctx, box)) pdf_dict_put_rect(ctx, dict, key, fz_transform_rect(pdf_to_rect(ctx, box), m));
        }
        // What the size loses the unit gains: 20000 units of 1 become about 14398.6 units of
        // 1.389, the same length in print.
        pdf_dict_put_real(ctx, dict, PDF_NAME(UserUnit), double(size.unit) / scale);
        // The content inside a scale, between streams of its own.
        pdf_obj* contents = pdf_dict_get(ctx, dict, PDF_NAME(Contents));
        // The old streams are put between the two new ones and not edited, because other pages may
        // use them too.
        pdf_obj* list = pdf_new_array(ctx, doc, 4);
        fz_buffer* before = nullptr;
        fz_buffer* after = nullptr;
        fz_var(before);
        fz_var(after);
        fz_try(ctx) {
          before = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(open), std::strlen(open));
          // The line break keeps the Q apart from the last operator of the stream before it.
          after = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>("\nQ"), 2);
          // The list takes over the new stream's reference here, while pdf_array_push below adds a
          // reference to entries the page already owns.
          pdf_array_push_drop(ctx, list, pdf_add_stream(ctx, doc, before, nullptr, 0));
          if (pdf_is_array(ctx, contents)) {
            for (int k = 0; k < pdf_array_len(ctx, contents); ++k) pdf_array_push(ctx, list, pdf_array_get(ctx, contents, k));
          } else if (contents) {
            pdf_array_push(ctx, list, contents);
          }
          pdf_array_push_drop(ctx, list, pdf_add_stream(ctx, doc, after, nullptr, 0));
          pdf_dict_put(ctx, dict, PDF_NAME(Contents), list);
        }
        fz_always(ctx) {
          fz_drop_buffer(ctx, before);
          fz_drop_buffer(ctx, after);
          pdf_drop_obj(ctx, list);
        }
        fz_catch(ctx) fz_rethrow(ctx);
      });
      // Annotations are not part of the content, so the scale added there does not reach them and
      // they take the same matrix here.
      move_annotations(ctx, doc, dict, m);
    } catch (const mu::Error& e) {
      return Error{at + e.what()};
    }
  }
  return ok_status();
}

}  // namespace

// Runs the conversion on documents opened from the bytes, so `pdf` itself stays as it is. The
// cancel flag is checked between the larger steps, and a failure returns its text with no output.
// `notes_out` may be null and is filled only on success.
Result<Bytes> convert(fz_context* ctx, const Bytes& pdf, ExportFormat format, const ExportOptions& options,
                      const engine::JobControl& job, std::vector<std::string>* notes_out) {
  const auto flavour = flavour_of(format);
  if (!flavour) return Error{std::string("archival: ") + format_name(format) + " is not an archival format"};
  job.report(0, 5, "Checking the document");
  Bytes flattened;
  // Done ahead of the pre-flight so that text from annotations, once drawn into a page, is found
  // there as page content and the page is listed for rasterising.
  if (options.rasterize_unembeddable) {
    auto drawn = flatten_unembeddable(ctx, pdf);
    if (!drawn) return Error{drawn.error()};
    if (*drawn) flattened = std::move(**drawn);
  }
  // What is converted; the trailer ID still names the input.
  const Bytes& work = flattened.empty() ? pdf : flattened;
  auto report = preflight_report(ctx, work, false);
  if (!report) return Error{report.error()};
  if (report->has_encryption) return Error{"archival: remove the password first"};
  const std::vector<std::uint16_t>& bare_pages = report->non_embedded_font_pages;
  if (!bare_pages.empty() && !options.rasterize_unembeddable)
    return Error{"archival: fonts not embedded on pages " + list_text(bare_pages)};
  if (job.cancelled()) return Error{"cancelled"};
  job.report(1, 5, "Rasterizing pages whose fonts are not embedded");
  RasterPages rasters;
  if (!bare_pages.empty()) {
    mu::Document copy;
    try {
      // This copy just tells which indexes share a page object; the drawing is done on the
      // workers' own copies.
      copy = engine::open_settled_pdf(ctx, work);
    } catch (const mu::Error& e) {
      return Error{std::string("archival: load: ") + e.what()};
    }
    std::optional<engine::PageTreeCache> cached;
    try {
      cached.emplace(ctx, copy.get());
    } catch (const mu::Error& e) {
      return Error{std::string("archival: load: ") + e.what()};
    }
    // A page listed twice is drawn once and replaced everywhere.
    std::vector<std::uint16_t> drawn_pages;
    std::set<pdf_obj*> drawn;
    for (std::uint16_t index : bare_pages) {
      pdf_obj* listed = nullptr;
      try {
        listed = engine::settled_page(ctx, copy.get(), index);
      } catch (const mu::Error&) {
      }
      // A page that cannot be looked up stays in the list, so that drawing it brings out the
      // proper error.
      if (listed && !drawn.insert(listed).second) continue;
      drawn_pages.push_back(index);
    }
    // Drawn and encoded on page workers, each with its own copy of the bytes
    // (which outlive the batch: it is waited for).
    std::vector<std::optional<RasterPage>> pages(drawn_pages.size());
    engine::PageWork draw = [&](engine::DocCopy& worker, std::size_t k) -> Status {
      auto page = rasterise(worker.ctx(), worker.doc(), drawn_pages[k]);
      if (!page) return Error{page.error()};
      // Each worker fills the slot of its own `k` in a vector sized beforehand, so no lock is
      // needed.
      pages[k] = std::move(*page);
      return ok_status();
    };
    engine::BatchControl control;
    control.cancel = job.cancel;
    // The deleter does nothing: the bytes belong to the caller or to `flattened`, and the pointer
    // merely lends them.
    const auto source = engine::DocSource::of_bytes(std::shared_ptr<const Bytes>(&work, [](const Bytes*) {}));
    if (Status s = engine::run_batch(source, drawn_pages.size(), draw, control); !s) {
      // A worker that could not open its copy is reported as a loading error; other texts already
      // name the page.
      if (s.error().rfind(engine::kCopyFailed, 0) == 0) return Error{"archival: load: " + s.error()};
      return Error{s.error()};
    }
    // After an Ok batch the slots are filled, so they are opened without a test.
    for (std::size_t k = 0; k < drawn_pages.size(); ++k) rasters.emplace(drawn_pages[k], std::move(*pages[k]));
  }
  if (job.cancelled()) return Error{"cancelled"};
  mu::Document doc;
  try {
    doc = engine::open_settled_pdf(ctx, work);
  } catch (const mu::Error& e) {
    return Error{std::string("archival: parse: ") + e.what()};
  }
  pdf_document* d = doc.get();
  int source_pages = 0;
  // Page lookups by index at once; nothing below changes the page tree.
  std::optional<engine::PageTreeCache> cached;
  try {
    // Counted before the changes below, as the measure for the finished file.
    source_pages = engine::page_count(ctx, d);
    cached.emplace(ctx, d);
  } catch (const mu::Error& e) {
    return Error{std::string("archival: parse: ") + e.what()};
  }
  job.report(2, 5, "Removing content archival PDF forbids");
  // Pictures come before fitting: apply_rasters writes a new /MediaBox, and fit_page_units must
  // judge that one.
  if (Status s = apply_rasters(ctx, d, rasters); !s) return Error{s.error()};
  if (Status s = fit_page_units(ctx, d); !s) return Error{s.error()};
  std::vector<std::string> notes;
  AnnotPlaces unprinted;
  try {
    // Which annotations do not print is noted before sanitize runs; blank_appearances uses the
    // answer after the appearances are settled.
    unprinted = unprinted_annotations(ctx, d);
    notes = sanitize(ctx, d);
  } catch (const mu::Error& e) {
    return Error{std::string("archival: ") + e.what()};
  }
  if (!notes.empty()) {
    // A file that keeps LZW data is not archival: refused, not mislabelled.
    for (const auto& n : notes) std::fprintf(stderr, "archival: %s\n", n.c_str());
    // Three notes give the first one followed by " (and 2 more)".
    std::string more = notes.size() > 1 ? " (and " + std::to_string(notes.size() - 1) + " more)" : "";
    return Error{"archival: " + notes.front() + more};
  }
  // Forms and annotations get the fixed look archival files need, in fonts
  // the file carries; PDF/A keeps only PDF/A attachments.
  std::optional<std::string> removed, dropped;
  try {
    dropped = settle_undrawn_annotations(ctx, d, *flavour == Flavour::PdfA);
    // Appearances are settled, the unprinted ones blanked, and then the missing ones looked for,
    // so a blanked annotation is judged by what it has become. Embedding comes after that, since
    // settled appearances can bring in fonts of their own.
    settle_appearances(ctx, d);
    blank_appearances(ctx, d, unprinted);
    if (auto missing = missing_appearances(ctx, d)) return Error{*missing};
    embed_standard_fonts(ctx, d, true);
    if (*flavour == Flavour::PdfA) removed = remove_foreign_files(ctx, d);
  } catch (const mu::Error& e) {
    return Error{std::string("archival: ") + e.what()};
  }
  if (job.cancelled()) return Error{"cancelled"};
  if (*flavour == Flavour::PdfX && !rasters.empty()) {
    try {
      // Must come before check_flavour, which would otherwise meet the page pictures as plain
      // /DeviceRGB.
      mark_rasters_srgb(ctx, d, rasters);
    } catch (const mu::Error& e) {
      return Error{std::string("archival: ") + e.what()};
    } catch (const std::runtime_error& e) {
      return Error{std::string("archival: ") + e.what()};
    }
  }
  // What the flavour's standard cannot accept is refused rather than written
  // as a file that claims to conform.
  Result<DeviceColour> colours = DeviceColour{};
  try {
    colours = colour::check_flavour(ctx, d, *flavour);
  } catch (const mu::Error& e) {
    return Error{std::string("archival: ") + e.what()};
  }
  if (!colours) return Error{colours.error()};
  if (job.cancelled()) return Error{"cancelled"};
  job.report(3, 5, "Embedding the output intent");
  std::vector<std::uint16_t>& cmyk = colours->cmyk_pages;
  // Adds what the pre-flight saw to what the colour check found, keeping the list sorted and free
  // of doubles: 4 goes into 2, 7 as 2, 4, 7, while another 7 is passed over. The binary search
  // relies on that order.
  for (std::uint16_t p : report->device_cmyk_pages)
    if (!std::binary_search(cmyk.begin(), cmyk.end(), p)) cmyk.insert(std::upper_bound(cmyk.begin(), cmyk.end(), p), p);
  try {
    // Comes after the two page lists are joined, because the intent is chosen with the document's
    // colours in hand.
    if (Status s = add_output_intent(ctx, d, *flavour, *colours); !s) return Error{s.error()};
  } catch (const mu::Error& e) {
    return Error{std::string("archival: ") + e.what()};
  } catch (const std::runtime_error& e) {
    return Error{std::string("archival: ") + e.what()};
  }
  if (job.cancelled()) return Error{"cancelled"};
  job.report(4, 5, "Writing archival metadata");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  try {
    // Gets the bytes the caller handed in, not `work`, which may be the flattened rewrite.
    write_metadata(ctx, d, *flavour, pdf, now);
  } catch (const mu::Error& e) {
    return Error{std::string("archival: ") + e.what()};
  }
  // The cache answers page lookups for an unchanged tree, and separating repeated pages changes
  // it, so the cache has to go first.
  cached.reset();
  if (job.cancelled()) return Error{"cancelled"};
  try {
    // Each page its own object in the written tree, once the page is done.
    engine::separate_repeated_pages(ctx, d);
  } catch (const mu::Error& e) {
    return Error{std::string("archival: ") + e.what()};
  }
  auto out = save(ctx, d, pdf.size() + 4096, job);
  if (!out) return out;
  // Never a file that lost its pages reported as converted.
  engine::WrittenExpect expect;
  // No passwords are set in `expect`, so the result must also open without one.
  expect.pages = source_pages;
  if (Status s = engine::verify_written_pdf(ctx, *out, expect); !s) return Error{"archival: " + s.error()};
  if (job.cancelled()) return Error{"cancelled"};
  // Told only now, when the file has passed its check: a conversion that failed removed nothing
  // the user needs to hear about.
  if (dropped && notes_out) notes_out->push_back(*dropped);
  if (removed && notes_out) notes_out->push_back(*removed);
  job.report(5, 5, "Done");
  return out;
}

}  // namespace qv::exporter::archival
