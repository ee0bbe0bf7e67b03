// Fixed looks for forms and annotations, and the embedded files PDF/A-2
// takes.
#include "export/archival.h"
#include "engine/page_tree.h"

#include "export/flatten.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string_view>

namespace qv::exporter::archival {

namespace {

// Bounds the recursion in tree_pairs, so a name tree whose Kids lead back to an ancestor still
// ends. The root is depth 0, so nodes are read down to depth 32.
constexpr int kMaxTreeDepth = 32;

// Writes the numbers as they are given: the caller passes page indices counted from zero, so the
// first and third pages come out as "[0, 2]".
std::string page_list(const std::vector<std::uint16_t>& pages) {
  std::string s = "[";
  for (std::size_t i = 0; i < pages.size(); ++i) s += (i ? ", " : "") + std::to_string(pages[i]);
  return s + "]";
}

// Null when the trailer's Root is not a dictionary, so callers must test it before use. The
// pointer is borrowed from the document, and nothing here has to drop it.
pdf_obj* catalog_of(fz_context* ctx, pdf_document* doc) {
  return mu::call(ctx, [&] {
    pdf_obj* root = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)));
    return pdf_is_dict(ctx, root) ? root : static_cast<pdf_obj*>(nullptr);
  });
}

// A PDF/A-1 or PDF/A-2 file, by the identification in its metadata.
bool is_pdfa_1_or_2(const Bytes& data) {
  // Views the raw bytes without copying them. Metadata is searched as plain text, so an
  // identification inside a compressed stream is not seen.
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // This also turns down the empty Bytes that embedded_file returns for a file it could not read
  // in full.
  if (!text.starts_with("%PDF-")) return false;
  // Goes through each mention of the property, not just the first, since one may stand where no
  // part number follows.
  for (std::size_t at = text.find("pdfaid:part"); at != std::string_view::npos; at = text.find("pdfaid:part", at + 1)) {
    // 11 is the length of "pdfaid:part". The scan then looks at up to 13 characters for a digit,
    // which covers both the attribute and the element form: in pdfaid:part="2" it passes = and "
    // and stops at the 2.
    std::size_t d = at + 11;
    while (d < text.size() && d < at + 24 && !std::isdigit(static_cast<unsigned char>(text[d]))) ++d;
    // The digit must stand alone: "2" passes, while "12" and "20" do not. After a mismatch such as
    // "3" the search moves on to the next mention.
    if (d < text.size() && (text[d] == '1' || text[d] == '2') &&
        (d + 1 >= text.size() || !std::isdigit(static_cast<unsigned char>(text[d + 1]))))
      return true;
  }
  return false;
}

// The most of an embedded file read to tell whether it is archival: larger
// files (or decompression bombs) count as files that are not.
constexpr std::size_t kMaxCheckedFile = std::size_t(256) << 20;

// The embedded file a file specification carries; nothing when it carries
// none, and no bytes when it cannot be read within kMaxCheckedFile.
std::optional<Bytes> embedded_file(fz_context* ctx, pdf_obj* spec) {
  // Looks for the stream under EF, first as F and then as UF. The two kinds of empty result mean
  // different things to remove_foreign_files: nullopt is no file to judge, so the entry stays,
  // while empty Bytes is a file that fails the PDF/A test, so the entry goes.
  pdf_obj* file = mu::call(ctx, [&] {
    pdf_obj* ef = pdf_dict_get(ctx, pdf_resolve_indirect(ctx, spec), PDF_NAME(EF));
    pdf_obj* f = pdf_dict_get(ctx, ef, PDF_NAME(F));
    if (!pdf_is_stream(ctx, f)) f = pdf_dict_get(ctx, ef, PDF_NAME(UF));
    return pdf_is_stream(ctx, f) ? f : static_cast<pdf_obj*>(nullptr);
  });
  if (!file) return std::nullopt;
  try {
    // The stream gives decoded data, so the limit below applies to the unpacked size and not to
    // what the document stores.
    mu::Stream in(ctx, mu::call(ctx, [&] { return pdf_open_stream(ctx, file); }));
    fz_stream* stm = in.get();
    Bytes data;
    for (;;) {
      std::uint8_t chunk[1 << 16];
      const std::size_t n = mu::call(ctx, [&] { return fz_read(ctx, stm, chunk, sizeof chunk); });
      if (n == 0) return data;
      // Tested before the chunk is added, so data does not grow past the limit. A file of exactly
      // 256 MiB is still accepted.
      if (data.size() + n > kMaxCheckedFile) return Bytes{};
      data.insert(data.end(), chunk, chunk + n);
    }
  } catch (const mu::Error&) {
    return Bytes{};  // unreadable: not a PDF/A file either
  }
}

// Prefers UF, the Unicode name, over F. A specification that is a plain string instead of a
// dictionary has neither entry and gets the fallback.
std::string spec_name(fz_context* ctx, pdf_obj* spec, const std::string& fallback) {
  const char* name = mu::call(ctx, [&] {
    pdf_obj* s = pdf_resolve_indirect(ctx, spec);
    pdf_obj* n = pdf_dict_get(ctx, s, PDF_NAME(UF));
    if (!pdf_is_string(ctx, n)) n = pdf_dict_get(ctx, s, PDF_NAME(F));
    return pdf_is_string(ctx, n) ? pdf_to_text_string(ctx, n) : static_cast<const char*>(nullptr);
  });
  // An empty name counts as a missing one. The text is copied into the returned string here, so
  // callers do not depend on MuPDF's buffer.
  return name && *name ? name : fallback;
}

// The (name, file specification) pairs of a name tree, in order.
void tree_pairs(fz_context* ctx, pdf_obj* node, int depth, std::vector<std::pair<mu::Object, mu::Object>>& out) {
  // Cuts off this branch only; pairs already collected stay in out.
  if (depth > kMaxTreeDepth) return;
  std::vector<pdf_obj*> kids;
  std::vector<std::pair<pdf_obj*, pdf_obj*>> pairs;
  // Gathers borrowed pointers first; the owning mu::Object wrappers are built after this call has
  // returned, each through its own mu::call.
  mu::call(ctx, [&] {
    pdf_obj* names = pdf_dict_get(ctx, node, PDF_NAME(Names));
    // Names alternates key and value. Asking for i + 1 to be in range skips a last key without a
    // value: an array of 5 yields the pairs at 0 and 2.
    for (int i = 0; i + 1 < pdf_array_len(ctx, names); i += 2)
      pairs.emplace_back(pdf_array_get(ctx, names, i), pdf_array_get(ctx, names, i + 1));
    pdf_obj* k = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    for (int i = 0; i < pdf_array_len(ctx, k); ++i) kids.push_back(pdf_resolve_indirect(ctx, pdf_array_get(ctx, k, i)));
  });
  // References are kept because remove_foreign_files replaces the tree these objects hang from and
  // then puts some of them into the new one.
  for (auto [key, value] : pairs)
    out.emplace_back(mu::Object(ctx, mu::call(ctx, [&] { return pdf_keep_obj(ctx, key); })),
                     mu::Object(ctx, mu::call(ctx, [&] { return pdf_keep_obj(ctx, value); })));
  // Kids are visited in array order, which keeps the pairs sorted by key if the tree was sorted.
  for (pdf_obj* kid : kids) tree_pairs(ctx, kid, depth + 1, out);
}

}  // namespace

// Makes what appearances it can page by page. A page that throws is passed over, so one bad page
// does not stop the others.
void settle_appearances(fz_context* ctx, pdf_document* doc) {
  const int pages = engine::page_count(ctx, doc);
  std::set<pdf_obj*> done;  // a page listed many times is settled once
  for (int i = 0; i < pages; ++i) {
    try {
      pdf_obj* page = engine::settled_page(ctx, doc, i);
      // Compares page objects, not indices, since several indices can lead to the same page
      // dictionary.
      if (!done.insert(page).second) continue;
      make_appearances(ctx, doc, i);
    } catch (const mu::Error&) {
      // what is still missing is found by missing_appearances
    }
  }
  if (pdf_obj* catalog = catalog_of(ctx, doc))
    mu::call(ctx, [&] {
      pdf_obj* form = pdf_dict_get(ctx, catalog, PDF_NAME(AcroForm));
      // NeedAppearances asks viewers to rebuild field appearances on opening, which would override
      // the fixed looks made above. It is removed even when some pages failed.
      if (pdf_is_dict(ctx, form)) pdf_dict_dels(ctx, form, "NeedAppearances");
    });
}

// Records each annotation as a page index and a position in page_annots. blank_appearances looks
// them up the same way, so the annotation lists must keep their order between the two calls.
AnnotPlaces unprinted_annotations(fz_context* ctx, pdf_document* doc) {
  AnnotPlaces places;
  const int pages = engine::page_count(ctx, doc);
  for (int i = 0; i < pages; ++i) {
    pdf_obj* page = engine::settled_page(ctx, doc, i);
    const std::vector<mu::Object> annots = page_annots(ctx, doc, page);
    for (int k = 0; k < int(annots.size()); ++k) {
      const bool unprinted = mu::call(ctx, [&] {
        pdf_obj* annot = pdf_resolve_indirect(ctx, annots[k].get());
        if (!pdf_is_dict(ctx, annot)) return false;
        // Popups count as unprinted whatever their flags say.
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Popup))) return true;
        // A widget's flags may sit on its field.
        pdf_obj* f = pdf_dict_get(ctx, annot, PDF_NAME(F));
        if (!f && pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget)))
          f = pdf_dict_get_inheritable(ctx, annot, PDF_NAME(F));
        // A missing F reads as 0, which has no Print bit, so an annotation without flags is
        // unprinted.
        const int flags = pdf_to_int(ctx, f);
        // Hidden is 2 and Print is 4: flags of 4 print, while 0 and 6 (both bits set) do not.
        return (flags & PDF_ANNOT_IS_HIDDEN) || !(flags & PDF_ANNOT_IS_PRINT);
      });
      if (unprinted) places.emplace(i, k);
    }
  }
  return places;
}

// Gives the annotation, when it lacks a normal appearance and has an area,
// one that draws nothing. Inside fz_try.
void give_empty_appearance(fz_context* ctx, pdf_document* doc, pdf_obj* annot) {
  // An N entry of any kind is left as it is, so calling this again on the same annotation changes
  // nothing.
  if (!pdf_is_dict(ctx, annot) || pdf_dict_getl(ctx, annot, PDF_NAME(AP), PDF_NAME(N), nullptr)) return;
  const fz_rect r = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
  // An annotation flat in either direction is left without an appearance.
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
  fz_buffer* none = fz_new_buffer(ctx, 1);
  pdf_obj* look = nullptr;
  // The box has the size of Rect but starts at the origin: a Rect of [100 700 150 720] gives [0 0
  // 50 20]. The empty buffer is the content, so nothing is painted.
  fz_try(ctx) look = pdf_new_xobject(ctx, doc, fz_make_rect(0, 0, r.x1 - r.x0, r.y1 - r.y0), fz_identity, nullptr, none);
  fz_always(ctx) fz_drop_buffer(ctx, none);
  fz_catch(ctx) fz_rethrow(ctx);
  // An existing AP dictionary is reused, which keeps its other entries, such as D or R.
  pdf_obj* ap = pdf_dict_get(ctx, annot, PDF_NAME(AP));
  if (!pdf_is_dict(ctx, ap)) ap = pdf_dict_put_dict(ctx, annot, PDF_NAME(AP), 1);
  // Hands the reference in look over to the dictionary, so it is not dropped here.
  pdf_dict_put_drop(ctx, ap, PDF_NAME(N), look);
  // A widget's state picks from a dictionary of appearances, not a stream.
  pdf_dict_del(ctx, annot, PDF_NAME(AS));
}

void blank_appearances(fz_context* ctx, pdf_document* doc, const AnnotPlaces& places) {
  const int pages = engine::page_count(ctx, doc);
  // Each page's annotations are listed once: the places come in page order.
  int listed = -1;
  std::vector<mu::Object> annots;
  for (auto [index, place] : places) {
    // Places past the last page, or below past the last annotation, are skipped and not treated as
    // errors.
    if (index >= pages) continue;
    if (index != listed) {
      // The list owns its references, so it stays usable while annotations on the page are being
      // changed.
      annots = page_annots(ctx, doc, engine::settled_page(ctx, doc, index));
      listed = index;
    }
    if (place >= int(annots.size())) continue;
    mu::call(ctx, [&] { give_empty_appearance(ctx, doc, pdf_resolve_indirect(ctx, annots[place].get())); });
  }
}

namespace {

// The annotation types of ISO 32000-1, which PDF/A-2 takes but for the
// multimedia ones.
constexpr std::string_view kStandardTypes[] = {
    "Text",      "Link",      "FreeText", "Line",   "Square", "Circle",         "Polygon", "PolyLine", "Highlight",
    "Underline", "Squiggly",  "StrikeOut", "Stamp", "Caret",  "Ink",            "Popup",   "FileAttachment",
    "Sound",     "Movie",     "Widget",   "Screen", "PrinterMark", "TrapNet",   "Watermark", "3D", "Redact"};
// These names also stand in kStandardTypes, so settle_undrawn_annotations has to test this list
// separately.
constexpr std::string_view kMultimediaTypes[] = {"3D", "Sound", "Screen", "Movie"};
// The types whose look can be made from their entries; a link and a popup
// need none.
constexpr std::string_view kDrawnTypes[] = {
    "Text",      "FreeText",  "Line",   "Square", "Circle", "Polygon", "PolyLine", "Highlight", "Underline",
    "Squiggly",  "StrikeOut", "Stamp",  "Caret",  "Ink",    "FileAttachment", "Redact", "Widget", "Link", "Popup"};

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  // The match is exact and case-sensitive, as PDF names are.
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

// With pdfa set, annotations of multimedia or unknown types are deleted and reported. The
// remaining types that kDrawnTypes does not name, such as Watermark, get an empty appearance if
// they lack one. Without pdfa nothing is deleted and the result is nullopt.
std::optional<std::string> settle_undrawn_annotations(fz_context* ctx, pdf_document* doc, bool pdfa) {
  std::vector<std::string> dropped;
  const int pages = engine::page_count(ctx, doc);
  std::set<pdf_obj*> done;
  for (int i = 0; i < pages; ++i) {
    pdf_obj* page = engine::settled_page(ctx, doc, i);
    if (!done.insert(page).second) continue;
    pdf_obj* annots = mu::call(ctx, [&] { return pdf_resolve_indirect(ctx, pdf_dict_get(ctx, page, PDF_NAME(Annots))); });
    // Runs from the end, so deleting entry k does not shift the entries still to be visited.
    for (int k = mu::call(ctx, [&] { return pdf_array_len(ctx, annots); }) - 1; k >= 0; --k) {
      pdf_obj* annot = mu::call(ctx, [&] { return pdf_resolve_indirect(ctx, pdf_array_get(ctx, annots, k)); });
      // Null marks an entry that is not a dictionary, which is skipped. An empty string marks one
      // without a Subtype name: it is kept and may get an empty appearance.
      const char* name = mu::call(ctx, [&] {
        pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
        return pdf_is_dict(ctx, annot) ? (pdf_is_name(ctx, subtype) ? pdf_to_name(ctx, subtype) : "") : nullptr;
      });
      if (!name) continue;
      // Copied because deleting the annotation may free the object that holds its name.
      const std::string type = name;
      if (pdfa && !type.empty() && (listed(kMultimediaTypes, type) || !listed(kStandardTypes, type))) {
        dropped.push_back(type);
        mu::call(ctx, [&] { pdf_array_delete(ctx, annots, k); });
      } else if (!listed(kDrawnTypes, type)) {
        mu::call(ctx, [&] { give_empty_appearance(ctx, doc, annot); });
      }
    }
  }
  if (dropped.empty()) return std::nullopt;
  std::sort(dropped.begin(), dropped.end());
  // Counted before duplicates go, so two Movie and one Sound annotation read "Removed 3
  // annotations ... (Movie, Sound)". The sort above brings equal names together for unique.
  const std::size_t count = dropped.size();
  dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
  std::string names;
  for (std::size_t i = 0; i < dropped.size(); ++i) names += (i ? ", " : "") + dropped[i];
  return "Removed " + std::to_string(count) + " annotation" + (count == 1 ? "" : "s") +
         " PDF/A-2b does not allow (" + names + ")";
}

// Only reports, so it belongs after the steps that add appearances. Popups and links are exempt.
std::optional<std::string> missing_appearances(fz_context* ctx, pdf_document* doc) {
  std::vector<std::uint16_t> bare;
  const int pages = engine::page_count(ctx, doc);
  for (int i = 0; i < pages; ++i) {
    pdf_obj* page = engine::settled_page(ctx, doc, i);
    for (const mu::Object& a : page_annots(ctx, doc, page)) {
      const bool lacking = mu::call(ctx, [&] {
        pdf_obj* annot = pdf_resolve_indirect(ctx, a.get());
        if (!pdf_is_dict(ctx, annot)) return false;
        pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Popup)) || pdf_name_eq(ctx, subtype, PDF_NAME(Link))) return false;
        const fz_rect r = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
        // Only a Rect without extent in both directions is exempt. [10 10 10 50] has no width but
        // does have height, so it still needs an appearance.
        if (r.x1 <= r.x0 && r.y1 <= r.y0) return false;
        return !pdf_dict_getl(ctx, annot, PDF_NAME(AP), PDF_NAME(N), nullptr);
      });
      if (lacking) {
        bare.push_back(std::uint16_t(i));
        // One such annotation is enough, so each page index is listed once.
        break;
      }
    }
  }
  if (bare.empty()) return std::nullopt;
  return "archival: annotations without an appearance on pages " + page_list(bare);
}

// Works in two passes: first the catalog's EmbeddedFiles tree, then the FileAttachment annotations
// on the pages. Both judge files with embedded_file and is_pdfa_1_or_2 and add to the same list of
// removed names.
std::optional<std::string> remove_foreign_files(fz_context* ctx, pdf_document* doc) {
  std::vector<std::string> removed;
  pdf_obj* catalog = catalog_of(ctx, doc);
  pdf_obj* tree = catalog ? mu::call(ctx, [&] {
    pdf_obj* t = pdf_resolve_indirect(ctx, pdf_dict_getp(ctx, catalog, "Names/EmbeddedFiles"));
    return pdf_is_dict(ctx, t) ? t : static_cast<pdf_obj*>(nullptr);
  }) : nullptr;
  if (tree) {
    std::vector<std::pair<mu::Object, mu::Object>> pairs;
    tree_pairs(ctx, tree, 0, pairs);
    // Points into pairs, which must not grow or be destroyed while kept is in use.
    std::vector<const std::pair<mu::Object, mu::Object>*> kept;
    for (const auto& pair : pairs) {
      auto data = embedded_file(ctx, pair.second.get());
      // An entry without an embedded file is kept; one whose file is unreadable or too large is
      // removed.
      if (data && !is_pdfa_1_or_2(*data)) {
        // The tree key serves as the reported name when the specification has none.
        const char* key = mu::call(ctx, [&] { return pdf_is_string(ctx, pair.first.get()) ? pdf_to_text_string(ctx, pair.first.get()) : ""; });
        removed.push_back(spec_name(ctx, pair.second.get(), key));
      } else {
        kept.push_back(&pair);
      }
    }
    // The tree is rebuilt only if something was removed; otherwise its original nodes stay
    // untouched.
    if (kept.size() != pairs.size()) {
      // One leaf with what is left, in the tree's order.
      mu::call(ctx, [&] {
        pdf_obj* names = pdf_dict_get(ctx, catalog, PDF_NAME(Names));
        names = pdf_resolve_indirect(ctx, names);
        if (kept.empty()) {
          pdf_dict_del(ctx, names, PDF_NAME(EmbeddedFiles));
          return;
        }
        // Takes the place of the old tree. The kept objects survive this because pairs holds
        // references to them.
        pdf_obj* leaf = pdf_dict_put_dict(ctx, names, PDF_NAME(EmbeddedFiles), 1);
        pdf_obj* list = pdf_dict_put_array(ctx, leaf, PDF_NAME(Names), int(kept.size() * 2));
        for (const auto* pair : kept) {
          // The array takes its own reference, so pairs can release its references afterwards.
          pdf_array_push(ctx, list, pair->first.get());
          pdf_array_push(ctx, list, pair->second.get());
        }
      });
    }
  }
  // File attachment annotations carry their files themselves.
  const int pages = engine::page_count(ctx, doc);
  for (int i = 0; i < pages; ++i) {
    pdf_obj* page = engine::settled_page(ctx, doc, i);
    // These references keep the raw pointers in dropped valid until the deletions below are done.
    std::vector<mu::Object> annots = page_annots(ctx, doc, page);
    std::vector<pdf_obj*> dropped;
    for (const mu::Object& a : annots) {
      pdf_obj* annot = mu::call(ctx, [&] { return pdf_resolve_indirect(ctx, a.get()); });
      pdf_obj* spec = mu::call(ctx, [&] {
        return pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(FileAttachment))
                   ? pdf_dict_get(ctx, annot, PDF_NAME(FS))
                   : static_cast<pdf_obj*>(nullptr);
      });
      if (!spec) continue;
      auto data = embedded_file(ctx, spec);
      // An attachment annotation without an embedded file stays, just like such an entry in the
      // tree.
      if (!data || is_pdfa_1_or_2(*data)) continue;
      removed.push_back(spec_name(ctx, spec, "attachment"));
      dropped.push_back(annot);
    }
    if (dropped.empty()) continue;
    mu::call(ctx, [&] {
      pdf_obj* list = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, page, PDF_NAME(Annots)));
      // Goes backwards so that deletions do not shift entries still to be checked.
      for (int k = pdf_array_len(ctx, list) - 1; k >= 0; --k) {
        pdf_obj* annot = pdf_resolve_indirect(ctx, pdf_array_get(ctx, list, k));
        // A popup names the annotation it belongs to as its Parent, so it is removed along with a
        // dropped attachment. Both sides are resolved, which lets plain pointer comparison
        // identify the same object.
        pdf_obj* parent = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Parent)));
        for (pdf_obj* d : dropped)
          if (annot == d || (parent == d && pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Popup)))) {
            pdf_array_delete(ctx, list, k);
            break;
          }
      }
    });
  }
  if (removed.empty()) return std::nullopt;
  std::string names;
  for (std::size_t i = 0; i < removed.size(); ++i) names += (i ? ", " : "") + removed[i];
  // Counts entries, not distinct files: names are not merged here, so a file removed from both the
  // tree and an annotation is listed twice.
  return "Removed " + std::to_string(removed.size()) + " embedded file" + (removed.size() == 1 ? "" : "s") +
         " PDF/A-2b does not allow (" + names + ")";
}

}  // namespace qv::exporter::archival
