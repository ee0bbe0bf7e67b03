// Removes what archival PDF forbids from a document held in memory.
#include "export/archival.h"
#include "engine/page_tree.h"

#include <zlib.h>

#include <cstring>
#include <optional>
#include <string_view>

namespace qv::exporter::archival {

namespace {

// Actions no archival flavour may carry. Named actions are allowed only for
// page navigation.
constexpr const char* kForbiddenActions[] = {"Launch", "Sound",         "Movie",     "ResetForm",  "JavaScript",
                                             "ImportData", "Hide",      "SetOCGState", "Rendition", "Trans",
                                             "GoTo3DView"};
constexpr const char* kAllowedNamed[] = {"NextPage", "PrevPage", "FirstPage", "LastPage"};

// Annotation flags: Invisible, Hidden, Print, NoView, ToggleNoView.
constexpr int kInvisible = 1, kHidden = 2, kPrint = 4, kNoView = 32, kToggleNoView = 256;

bool in_list(const char* name, const char* const* first, const char* const* last) {
  for (auto it = first; it != last; ++it)
    if (!std::strcmp(name, *it)) return true;
  return false;
}

// MuPDF calls only (run inside mu::call).
bool forbidden_direct(fz_context* ctx, pdf_obj* obj) {
  // pdf_is_dict looks through references, hence the explicit test: an indirect action is judged by
  // its id in forbidden_value. The decision rests on the S name alone, without asking for a Type.
  if (pdf_is_indirect(ctx, obj) || !pdf_is_dict(ctx, obj)) return false;
  pdf_obj* s = pdf_dict_get(ctx, obj, PDF_NAME(S));
  if (!pdf_is_name(ctx, s)) return false;
  const char* n = pdf_to_name(ctx, s);
  if (in_list(n, std::begin(kForbiddenActions), std::end(kForbiddenActions))) return true;
  if (!std::strcmp(n, "Named")) {
    pdf_obj* which = pdf_dict_get(ctx, obj, PDF_NAME(N));
    // A Named action without a proper name is forbidden too. NextPage passes, for example, and
    // Print does not.
    return !pdf_is_name(ctx, which) ||
           !in_list(pdf_to_name(ctx, which), std::begin(kAllowedNamed), std::end(kAllowedNamed));
  }
  return false;
}

// A reference is looked up by number and generation, so `forbidden` must already cover the whole
// document; sanitize fills it before anything calls this. A direct value is examined on the spot.
bool forbidden_value(fz_context* ctx, pdf_obj* v, const IdSet& forbidden) {
  if (pdf_is_indirect(ctx, v)) return forbidden.count({pdf_to_num(ctx, v), pdf_to_gen(ctx, v)}) > 0;
  return forbidden_direct(ctx, v);
}

void drop_forbidden_action(fz_context* ctx, pdf_obj* dict, const IdSet& forbidden) {
  pdf_obj* a = pdf_dict_get(ctx, dict, PDF_NAME(A));
  if (a && forbidden_value(ctx, a, forbidden)) pdf_dict_del(ctx, dict, PDF_NAME(A));
}

// An action's Next chain loses the forbidden actions it names.
void drop_forbidden_next(fz_context* ctx, pdf_obj* dict, const IdSet& forbidden) {
  pdf_obj* next = pdf_dict_get(ctx, dict, PDF_NAME(Next));
  if (!next) return;
  if (pdf_is_array(ctx, next)) {
    // Running from the end means a deletion shifts only entries that were already checked. An
    // action that is removed takes the rest of its own Next chain with it.
    for (int i = pdf_array_len(ctx, next) - 1; i >= 0; --i)
      if (forbidden_value(ctx, pdf_array_get(ctx, next, i), forbidden)) pdf_array_delete(ctx, next, i);
    if (pdf_array_len(ctx, next) == 0) pdf_dict_del(ctx, dict, PDF_NAME(Next));
  } else if (forbidden_value(ctx, next, forbidden)) {
    pdf_dict_del(ctx, dict, PDF_NAME(Next));
  }
}

// Holds a reference, so the set it is built from must outlive the walk.
struct Sets {
  const IdSet& forbidden;
};

// Transfer functions and halftone origins change how colour prints.
void strip_transfer(fz_context* ctx, pdf_obj* gs) {
  pdf_dict_del(ctx, gs, PDF_NAME(TR));
  pdf_obj* tr2 = pdf_dict_get(ctx, gs, PDF_NAME(TR2));
  // The name Default asks for the device's own transfer function, which changes nothing, so it
  // alone may stay.
  if (tr2 && !pdf_name_eq(ctx, tr2, PDF_NAME(Default))) pdf_dict_del(ctx, gs, PDF_NAME(TR2));
  pdf_dict_dels(ctx, gs, "HTP");
}

// Runs on each dictionary the walk reaches, whatever its role, and decides by the keys it finds.
// Every step only deletes entries or sets a fixed value, so cleaning the same dictionary twice
// gives the same result.
void clean_dict(fz_context* ctx, pdf_obj* dict, const Sets& sets) {
  pdf_dict_del(ctx, dict, PDF_NAME(AA));
  drop_forbidden_action(ctx, dict, sets.forbidden);
  // Outline items also use Next, for their following sibling, but have no S; the test keeps this
  // step to action-like dictionaries.
  if (pdf_dict_get(ctx, dict, PDF_NAME(S))) drop_forbidden_next(ctx, dict, sets.forbidden);
  if (pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Image))) {
    // Written even where the key was absent, so each image states plainly that it is not
    // interpolated.
    pdf_dict_put_bool(ctx, dict, PDF_NAME(Interpolate), 0);
    pdf_dict_dels(ctx, dict, "Alternates");
    pdf_dict_dels(ctx, dict, "OPI");
  }
  if (pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Type)), PDF_NAME(ExtGState))) strip_transfer(ctx, dict);
  // Graphics states named by resources need not say their type.
  pdf_obj* states = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, dict, PDF_NAME(ExtGState)));
  if (pdf_is_dict(ctx, states))
    for (int i = 0; i < pdf_dict_len(ctx, states); ++i) {
      // References are followed here, because a graphics state stored as its own object without a
      // Type would not be recognised when the walk reaches it.
      pdf_obj* gs = pdf_resolve_indirect(ctx, pdf_dict_get_val(ctx, states, i));
      if (pdf_is_dict(ctx, gs)) strip_transfer(ctx, gs);
    }
  if (pdf_dict_gets(ctx, dict, "HalftoneType")) pdf_dict_dels(ctx, dict, "TransferFunction");
}

void walk(fz_context* ctx, pdf_obj* obj, const Sets& sets, int depth) {
  // References are not followed: their targets are visited by each_object in their own right. That
  // keeps cycles in the document from turning into endless recursion, and the depth limit bounds
  // direct nesting.
  if (depth > 256 || pdf_is_indirect(ctx, obj)) return;
  if (pdf_is_array(ctx, obj)) {
    for (int i = 0; i < pdf_array_len(ctx, obj); ++i) walk(ctx, pdf_array_get(ctx, obj, i), sets, depth + 1);
  } else if (pdf_is_dict(ctx, obj)) {
    // The dictionary is cleaned before its values are visited, so removed entries are not walked
    // and the length is read after the deletions.
    clean_dict(ctx, obj, sets);
    for (int i = 0; i < pdf_dict_len(ctx, obj); ++i) walk(ctx, pdf_dict_get_val(ctx, obj, i), sets, depth + 1);
  }
}

int object_count(fz_context* ctx, pdf_document* doc) {
  return mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
}

// `obj` carries a reference that the receiver has to drop; each_object wraps it in a mu::Object at
// once.
struct Loaded {
  pdf_obj* obj;
  int gen;
};

// The object numbered `num`, or null for a free or missing one. MuPDF calls only.
Loaded load(fz_context* ctx, pdf_document* doc, int num) {
  pdf_xref_entry* e = pdf_get_xref_entry_no_null(ctx, doc, num);
  if (e->type != 'n' && e->type != 'o') return {nullptr, 0};
  // For an object kept in an object stream ('o') the entry's gen field is not a generation; such
  // objects have generation 0 by definition. Using the field would produce ids that match no
  // reference.
  const int gen = e->type == 'n' ? e->gen : 0;
  return {pdf_load_object(ctx, doc, num), gen};
}

// Each object in ascending number; `f` gets the object (which it must not
// keep), its id and whether it is a stream. An object that cannot be read is
// passed over.
template <typename F>
void each_object(fz_context* ctx, pdf_document* doc, F&& f) {
  // The count is read once, so objects that `f` adds are not visited. Number 0 is skipped because
  // it heads the list of free entries.
  const int n = object_count(ctx, doc);
  for (int num = 1; num < n; ++num) {
    Loaded l{};
    try {
      l = mu::call(ctx, [&] { return load(ctx, doc, num); });
    } catch (const mu::Error&) {
      continue;
    }
    if (!l.obj) continue;
    // Releases the object after `f` returns. Only loading errors are swallowed above; an error
    // from `f` itself ends the walk.
    mu::Object owned(ctx, l.obj);
    const bool stream = mu::call(ctx, [&] { return pdf_obj_num_is_stream(ctx, doc, num); });
    f(l.obj, ObjectId{num, l.gen}, stream);
  }
}

bool filter_is(fz_context* ctx, pdf_obj* f, const char* name) {
  return pdf_is_name(ctx, f) && !std::strcmp(pdf_to_name(ctx, f), name);
}

bool is_lzw(fz_context* ctx, pdf_obj* f) { return filter_is(ctx, f, "LZWDecode") || filter_is(ctx, f, "LZW"); }

bool chain_has_lzw(fz_context* ctx, pdf_obj* filter) {
  if (is_lzw(ctx, filter)) return true;
  // A single filter name has array length 0, so the loop simply does not run for it.
  for (int i = 0; i < pdf_array_len(ctx, filter); ++i)
    if (is_lzw(ctx, pdf_array_get(ctx, filter, i))) return true;
  return false;
}

// Filters whose decoding gives back exactly the bytes that were encoded.
bool is_general(fz_context* ctx, pdf_obj* f) {
  // Includes the abbreviated names. Image codecs such as DCTDecode are missing on purpose:
  // decoding one and storing the result would replace the coded image with raw samples.
  for (const char* name : {"LZWDecode", "LZW", "FlateDecode", "Fl", "ASCIIHexDecode", "AHx", "ASCII85Decode", "A85",
                           "RunLengthDecode", "RL"})
    if (filter_is(ctx, f, name)) return true;
  return false;
}

std::string id_text(ObjectId id) { return "object " + std::to_string(id.first) + " " + std::to_string(id.second); }

// Compressed when that is smaller, with the flag saying so.
Bytes deflate_if_smaller(const Bytes& plain, bool& flate) {
  uLongf bound = compressBound(uLong(plain.size()));
  Bytes packed(bound);
  const bool packed_ok = compress2(packed.data(), &bound, plain.data(), uLong(plain.size()), Z_DEFAULT_COMPRESSION) == Z_OK;
  packed.resize(packed_ok ? bound : 0);
  // The same threshold as in add_compressed_stream: packing has to save more than 19 bytes.
  // `flate` is set on every path, and a failed compression returns the plain data.
  flate = packed_ok && packed.size() + 19 < plain.size();
  return flate ? packed : plain;
}

// An LZW stream's filters: the ones up to the last LZW (decoded here) and
// those after it (kept, with their parameters). MuPDF objects, kept.
struct LzwChain {
  // Each filter list runs parallel to its parameter list, with null where a filter has no
  // parameters. The pointers are counted references without a destructor, so each chain must go
  // through drop_chain exactly once.
  ObjectId id;
  std::vector<pdf_obj*> head_filters, head_parms, tail_filters, tail_parms;
  bool convertible = true;
};

// Splits the chain after its last LZW filter. [ASCII85Decode LZWDecode DCTDecode] gives a head of
// two and a tail of DCTDecode. In [DCTDecode LZWDecode] the image codec falls into the head, which
// makes the chain not convertible.
LzwChain split_chain(fz_context* ctx, pdf_obj* dict, ObjectId id) {
  LzwChain c{id, {}, {}, {}, {}, true};
  pdf_obj* filter = mu::call(ctx, [&] { return pdf_dict_get(ctx, dict, PDF_NAME(Filter)); });
  pdf_obj* parms = mu::call(ctx, [&] { return pdf_dict_get(ctx, dict, PDF_NAME(DecodeParms)); });
  const bool one = mu::call(ctx, [&] { return pdf_is_name(ctx, filter); });
  const int n = one ? 1 : mu::call(ctx, [&] { return pdf_array_len(ctx, filter); });
  auto filter_at = [&](int i) { return one ? filter : mu::call(ctx, [&] { return pdf_array_get(ctx, filter, i); }); };
  int last = -1;
  for (int i = 0; i < n; ++i)
    if (mu::call(ctx, [&] { return is_lzw(ctx, filter_at(i)); })) last = i;
  for (int i = 0; i < n; ++i) {
    pdf_obj* f = filter_at(i);
    pdf_obj* p = mu::call(ctx, [&] {
      // Parameters may be an array matched by position or, for a single filter, one dictionary.
      // Anything that is not a dictionary counts as no parameters.
      pdf_obj* v = pdf_is_array(ctx, parms) ? pdf_array_get(ctx, parms, i) : (n == 1 ? parms : nullptr);
      return pdf_is_null(ctx, v) || !pdf_is_dict(ctx, v) ? static_cast<pdf_obj*>(nullptr) : v;
    });
    const bool head = i <= last;
    if (head && !mu::call(ctx, [&] { return is_general(ctx, f); })) c.convertible = false;
    auto& filters = head ? c.head_filters : c.tail_filters;
    auto& ps = head ? c.head_parms : c.tail_parms;
    // Space is reserved before the reference is taken, so push_back cannot fail for lack of memory
    // and leak it.
    filters.reserve(filters.size() + 1);
    ps.reserve(ps.size() + 1);
    filters.push_back(mu::call(ctx, [&] { return pdf_keep_obj(ctx, f); }));
    ps.push_back(mu::call(ctx, [&] { return pdf_keep_obj(ctx, p); }));
  }
  return c;
}

void drop_chain(fz_context* ctx, LzwChain& c) {
  // Null parameters are in these lists as well; pdf_drop_obj ignores them.
  for (auto* list : {&c.head_filters, &c.head_parms, &c.tail_filters, &c.tail_parms})
    for (pdf_obj* o : *list) pdf_drop_obj(ctx, o);
}

// MuPDF calls only: sets the stream's Filter and DecodeParms to the given
// lists (a null parameter is written as null; none at all leaves the key out).
void set_filters(fz_context* ctx, pdf_document* doc, pdf_obj* dict, const std::vector<pdf_obj*>& filters,
                 const std::vector<pdf_obj*>& parms) {
  // Deleting the old entries may free their contents, so the lists passed in must hold references
  // of their own. With no filters the function stops here and the stream reads as plain data.
  pdf_dict_del(ctx, dict, PDF_NAME(Filter));
  pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
  if (filters.empty()) return;
  pdf_obj* f = pdf_dict_put_array(ctx, dict, PDF_NAME(Filter), int(filters.size()));
  for (pdf_obj* o : filters) pdf_array_push(ctx, f, o);
  bool any = false;
  for (pdf_obj* o : parms) any |= o != nullptr;
  if (!any) return;
  pdf_obj* p = pdf_dict_put_array(ctx, dict, PDF_NAME(DecodeParms), int(parms.size()));
  // The explicit null keeps later parameters at the same position as their filters.
  for (pdf_obj* o : parms) pdf_array_push(ctx, p, o ? o : PDF_NULL);
  (void)doc;
}

// Decodes the filters up to the last LZW (with their predictors) and stores
// the data Flate-compressed (or plain) ahead of the filters after it, which
// keep their data untouched. A note when that cannot be done.
std::optional<std::string> convert_stream(fz_context* ctx, pdf_document* doc, LzwChain& c) {
  const std::string id = id_text(c.id);
  // The stream has not been touched at this point, so the note is all there is to do.
  if (!c.convertible) return id + ": LZW stream left as-is (filter chain — re-encoding it could change the content)";
  const int num = c.id.first;
  mu::Object ref(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, c.id.second); }));
  pdf_obj* dict = mu::call(ctx, [&] { return pdf_resolve_indirect(ctx, ref.get()); });
  // Kept before the dictionary is altered, because set_filters drops the originals and restore
  // must be able to put them back.
  mu::Object old_filter(ctx, mu::call(ctx, [&] { return pdf_keep_obj(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Filter))); }));
  mu::Object old_parms(ctx, mu::call(ctx, [&] { return pdf_keep_obj(ctx, pdf_dict_get(ctx, dict, PDF_NAME(DecodeParms))); }));
  auto restore = [&] {
    mu::call(ctx, [&] {
      pdf_dict_put(ctx, dict, PDF_NAME(Filter), old_filter.get());
      if (old_parms.get()) pdf_dict_put(ctx, dict, PDF_NAME(DecodeParms), old_parms.get());
      else pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
    });
  };
  Bytes plain;
  try {
    // MuPDF decodes what the dictionary names: the head alone, for now.
    mu::call(ctx, [&] { set_filters(ctx, doc, dict, c.head_filters, c.head_parms); });
    mu::Buffer buf(ctx, mu::call(ctx, [&] { return pdf_load_stream_number(ctx, doc, num); }));
    plain = mu::buffer_bytes(ctx, buf.get());
  } catch (const mu::Error& e) {
    // A stream that does not decode gets its old filter entries back, so its untouched data still
    // matches its dictionary.
    restore();
    return id + ": LZW stream left as-is (" + e.what() + ")";
  }
  bool flate = false;
  const Bytes data = deflate_if_smaller(plain, flate);
  mu::Buffer buf(ctx, mu::call(ctx, [&] { return fz_new_buffer_from_copied_data(ctx, data.data(), data.size()); }));
  if (flate) {
    // Readers apply filters in the order listed, so Flate must come first to give back the data
    // the tail expects. The example [ASCII85Decode LZWDecode DCTDecode] ends as [FlateDecode
    // DCTDecode], or as DCTDecode alone when packing does not pay. The null beside it keeps the
    // two lists aligned.
    c.tail_filters.insert(c.tail_filters.begin(), PDF_NAME(FlateDecode));  // a constant: no reference to drop
    c.tail_parms.insert(c.tail_parms.begin(), nullptr);
  }
  mu::call(ctx, [&] {
    // The new data goes in first and the dictionary, which still names the head filters, is
    // corrected right after. Both steps belong together: either one alone would leave data and
    // filters that disagree.
    pdf_update_stream(ctx, doc, ref.get(), buf.get(), 1);
    set_filters(ctx, doc, dict, c.tail_filters, c.tail_parms);
    // One filter is written as a name, as readers most expect.
    pdf_obj* f = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
    if (pdf_array_len(ctx, f) == 1 && !pdf_dict_get(ctx, dict, PDF_NAME(DecodeParms)))
      pdf_dict_put(ctx, dict, PDF_NAME(Filter), pdf_array_get(ctx, f, 0));
  });
  return std::nullopt;
}

// Works in two passes: all chains are collected first, and streams are rewritten only when the
// walk over the objects is over. The result has one note for each stream left as it was.
std::vector<std::string> convert_lzw(fz_context* ctx, pdf_document* doc) {
  std::vector<LzwChain> chains;
  try {
    each_object(ctx, doc, [&](pdf_obj* obj, ObjectId id, bool stream) {
      if (!stream || !mu::call(ctx, [&] { return chain_has_lzw(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Filter))); }))
        return;
      chains.push_back(split_chain(ctx, obj, id));
    });
  } catch (...) {
    // The chains hold bare references, so every way out of this function has to drop them.
    for (LzwChain& c : chains) drop_chain(ctx, c);
    throw;
  }
  std::vector<std::string> notes;
  try {
    for (LzwChain& c : chains)
      if (auto note = convert_stream(ctx, doc, c)) notes.push_back(std::move(*note));
  } catch (...) {
    for (LzwChain& c : chains) drop_chain(ctx, c);
    throw;
  }
  for (LzwChain& c : chains) drop_chain(ctx, c);
  return notes;
}

}  // namespace

bool is_forbidden_action(fz_context* ctx, pdf_obj* obj) {
  // A reference gives false even when its target is forbidden, so callers should pass the resolved
  // object.
  return mu::call(ctx, [&] { return forbidden_direct(ctx, obj); });
}

std::vector<mu::Object> page_annots(fz_context* ctx, pdf_document*, pdf_obj* page) {
  std::vector<mu::Object> out;
  mu::call(ctx, [&] {
    pdf_obj* annots = pdf_is_dict(ctx, page) ? pdf_dict_get(ctx, page, PDF_NAME(Annots)) : nullptr;
    pdf_obj* arr = pdf_resolve_indirect(ctx, annots);
    if (!pdf_is_array(ctx, arr)) return;
    const int n = pdf_array_len(ctx, arr);
    out.reserve(std::size_t(n));
    // Entries are kept unresolved, in array order, so a caller can tell an annotation written
    // inside the array from one stored as its own object.
    for (int i = 0; i < n; ++i) out.emplace_back(ctx, pdf_keep_obj(ctx, pdf_array_get(ctx, arr, i)));
  });
  return out;
}

void sanitize_annotation(fz_context* ctx, pdf_obj* annot, const IdSet& forbidden) {
  mu::call(ctx, [&] {
    pdf_obj* f = pdf_dict_get(ctx, annot, PDF_NAME(F));
    const int flags = pdf_is_int(ctx, f) ? pdf_to_int(ctx, f) : 0;
    // Clears the flags that hide an annotation, sets Print and leaves other bits alone: 162 (128 +
    // 32 + 2) becomes 132 (128 + 4). A missing or non-integer F counts as 0 and becomes 4.
    pdf_dict_put_int(ctx, annot, PDF_NAME(F), (flags & ~(kInvisible | kHidden | kNoView | kToggleNoView)) | kPrint);
    pdf_obj* ap = pdf_dict_get(ctx, annot, PDF_NAME(AP));
    if (!pdf_is_indirect(ctx, ap) && pdf_is_dict(ctx, ap)) {
      // Only the normal appearance N stays; rollover and pressed looks depend on a pointer. Going
      // down from the last entry, a deletion moves only entries already checked.
      for (int i = pdf_dict_len(ctx, ap) - 1; i >= 0; --i)
        if (!pdf_name_eq(ctx, pdf_dict_get_key(ctx, ap, i), PDF_NAME(N))) pdf_dict_del(ctx, ap, pdf_dict_get_key(ctx, ap, i));
    }
    drop_forbidden_action(ctx, annot, forbidden);
    pdf_dict_del(ctx, annot, PDF_NAME(AA));
  });
}

// The order matters: catalog entries first, then the set of forbidden ids, then the annotations
// and the walk that consult it, then PostScript objects, and LZW streams last. The returned notes
// name the LZW streams that could not be converted.
std::vector<std::string> sanitize(fz_context* ctx, pdf_document* doc) {
  pdf_obj* root = mu::call(ctx, [&] { return pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)); });
  mu::call(ctx, [&] {
    pdf_obj* catalog = pdf_resolve_indirect(ctx, root);
    // Without a catalog only this block is skipped; the passes over the objects still run.
    if (!pdf_is_dict(ctx, catalog)) return;
    pdf_obj* names = pdf_dict_get(ctx, catalog, PDF_NAME(Names));
    pdf_obj* names_dict = pdf_resolve_indirect(ctx, names);
    if (pdf_is_dict(ctx, names_dict)) pdf_dict_del(ctx, names_dict, PDF_NAME(JavaScript));
    pdf_obj* open = pdf_dict_gets(ctx, catalog, "OpenAction");
    // The set of forbidden ids does not exist yet, so the reference is resolved and the action
    // itself tested. A plain destination array is no dictionary and stays.
    if (forbidden_direct(ctx, pdf_resolve_indirect(ctx, open))) pdf_dict_dels(ctx, catalog, "OpenAction");
    pdf_dict_del(ctx, catalog, PDF_NAME(AA));
    // Forms that need an XFA renderer have no fixed look.
    pdf_obj* acro = pdf_dict_get(ctx, catalog, PDF_NAME(AcroForm));
    if (pdf_is_dict(ctx, acro)) {
      pdf_dict_del(ctx, acro, PDF_NAME(XFA));
      pdf_dict_dels(ctx, acro, "NeedsRendering");
    }
  });

  IdSet forbidden;
  // Records actions stored as objects of their own. Actions nested directly in other dictionaries
  // have no id and are recognised where they stand.
  each_object(ctx, doc, [&](pdf_obj* obj, ObjectId id, bool) {
    if (mu::call(ctx, [&] { return forbidden_direct(ctx, obj); })) forbidden.insert(id);
  });

  const int pages = engine::page_count(ctx, doc);
  std::vector<mu::Object> referenced;
  for (int i = 0; i < pages; ++i) {
    pdf_obj* page = engine::settled_page(ctx, doc, i);
    std::vector<mu::Object> annots = page_annots(ctx, doc, page);
    for (mu::Object& a : annots) {
      pdf_obj* o = a.get();
      if (mu::call(ctx, [&] { return pdf_is_indirect(ctx, o); })) {
        // Takes a second reference, because `annots` releases its own at the end of each page. An
        // annotation listed on two pages appears twice, which does no harm since a second cleaning
        // changes nothing.
        referenced.emplace_back(ctx, mu::call(ctx, [&] { return pdf_keep_obj(ctx, o); }));
      } else if (mu::call(ctx, [&] { return pdf_is_dict(ctx, o); })) {
        sanitize_annotation(ctx, o, forbidden);  // changed where it lives, in the page's array
      }
    }
  }
  for (const mu::Object& ref : referenced) {
    pdf_obj* annot = mu::call(ctx, [&] {
      pdf_obj* d = pdf_resolve_indirect(ctx, ref.get());
      return pdf_is_dict(ctx, d) ? d : nullptr;
    });
    if (annot) sanitize_annotation(ctx, annot, forbidden);
  }

  IdSet postscript;
  // Only ids are gathered here; the objects are replaced after the walk, so none changes while
  // each_object is going through them.
  each_object(ctx, doc, [&](pdf_obj* obj, ObjectId id, bool stream) {
    if (stream && mu::call(ctx, [&] { return pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype)), PDF_NAME(PS)); }))
      postscript.insert(id);
  });

  // A PostScript XObject becomes an empty form in its place: every resource
  // that names it, and every content stream that draws it, stays sound, and
  // it draws nothing, as readers draw it.
  const Sets sets{forbidden};
  // Reaches each readable object, including stream dictionaries, and cleans whatever is nested
  // directly inside it.
  each_object(ctx, doc, [&](pdf_obj* obj, ObjectId, bool) { mu::call(ctx, [&] { walk(ctx, obj, sets, 0); }); });
  for (const ObjectId& id : postscript) {
    mu::Object ref(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, doc, id.first, id.second); }));
    mu::Object blank(ctx, mu::call(ctx, [&] { return pdf_new_dict(ctx, doc, 4); }));
    mu::Buffer nothing(ctx, mu::call(ctx, [&] { return fz_new_buffer(ctx, 1); }));
    mu::call(ctx, [&] {
      pdf_obj* d = blank.get();
      pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(XObject));
      pdf_dict_put(ctx, d, PDF_NAME(Subtype), PDF_NAME(Form));
      // The empty box clips away everything, in keeping with the empty content.
      pdf_dict_put_rect(ctx, d, PDF_NAME(BBox), fz_make_rect(0, 0, 0, 0));
      // The dictionary is replaced before the data, so the old PostScript entries are gone when
      // the empty stream is attached. The 0 tells MuPDF the data is not encoded, so no filter is
      // recorded.
      pdf_update_object(ctx, doc, id.first, d);
      pdf_update_stream(ctx, doc, ref.get(), nothing.get(), 0);
    });
  }

  // Comes last so that PostScript streams already emptied are not decoded for nothing.
  return convert_lzw(ctx, doc);
}

}  // namespace qv::exporter::archival
