/*
 * Walks the direct dictionaries and arrays below each loaded object and the trailer, with one set
 * of the container pointers met so far. The first parent to reach a container keeps it, and the
 * walk goes on inside it; a later parent gets a deep copy put in its place. The set is shared by
 * all the walks, so a container held by two different objects is found too.
 */
#include "export/unshare.h"

#include "engine/mupdf.h"

#include <unordered_set>
#include <vector>

namespace qv::exporter {

namespace {

// Bounds the recursion: containers nested deeper below their top object are not walked.
constexpr int kMaxDepth = 256;

using Seen = std::unordered_set<pdf_obj*>;

bool direct_container(fz_context* ctx, pdf_obj* v) {
  return v && !pdf_is_indirect(ctx, v) && (pdf_is_dict(ctx, v) || pdf_is_array(ctx, v));
}

// The insertion may allocate and throw, so it goes through mu::guard.
bool first_sight(fz_context* ctx, Seen& seen, pdf_obj* v) {
  bool fresh = false;
  mu::guard(ctx, [&] { fresh = seen.insert(v).second; });
  return fresh;
}

// MuPDF calls only (runs inside mu::call).
void walk(fz_context* ctx, pdf_obj* obj, Seen& seen, int depth) {
  if (depth > kMaxDepth) return;
  if (pdf_is_dict(ctx, obj)) {
    for (int i = 0, n = pdf_dict_len(ctx, obj); i < n; ++i) {
      pdf_obj* v = pdf_dict_get_val(ctx, obj, i);
      if (!direct_container(ctx, v)) continue;
      if (first_sight(ctx, seen, v)) walk(ctx, v, seen, depth + 1);
      else pdf_dict_put_drop(ctx, obj, pdf_dict_get_key(ctx, obj, i), pdf_deep_copy_obj(ctx, v));
    }
  } else if (pdf_is_array(ctx, obj)) {
    for (int i = 0, n = pdf_array_len(ctx, obj); i < n; ++i) {
      pdf_obj* v = pdf_array_get(ctx, obj, i);
      if (!direct_container(ctx, v)) continue;
      if (first_sight(ctx, seen, v)) walk(ctx, v, seen, depth + 1);
      else pdf_array_put_drop(ctx, obj, i, pdf_deep_copy_obj(ctx, v));
    }
  }
}

}  // namespace

void unshare_direct_objects(fz_context* ctx, pdf_document* doc) {
  Seen seen;
  std::vector<pdf_obj*> tops;
  const int n = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  // At most n - 1 objects and the trailer are added, so no push_back below has to allocate inside
  // mu::call.
  tops.reserve(std::size_t(n) + 1);
  mu::call(ctx, [&] {
    // Objects never loaded are as the parser made them: nothing shares them.
    for (int num = 1; num < n; ++num) {
      pdf_xref_entry* e = pdf_get_xref_entry_no_null(ctx, doc, num);
      if (e->obj && (pdf_is_dict(ctx, e->obj) || pdf_is_array(ctx, e->obj))) tops.push_back(e->obj);
    }
    tops.push_back(pdf_trailer(ctx, doc));
  });
  // A container that is an object of its own keeps its place there.
  seen.insert(tops.begin(), tops.end());
  for (pdf_obj* top : tops) mu::call(ctx, [&] { walk(ctx, top, seen, 0); });
}

}  // namespace qv::exporter
