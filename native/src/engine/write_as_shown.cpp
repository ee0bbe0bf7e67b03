#include "engine/write_as_shown.h"

#include "engine/file_flaws.h"
#include "engine/mupdf.h"

#include <algorithm>
#include <vector>

namespace qv::engine {

namespace {

// Whether object `num` reads; one the file does not hold reads as null. A
// failure other than the object's own throws.
bool reads(fz_context* ctx, pdf_document* doc, int num) {
  const char type = mu::call(ctx, [&] { return pdf_get_xref_entry_no_null(ctx, doc, num)->type; });
  if (type == 0 || type == 'f') return true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      mu::call(ctx, [&] { pdf_drop_obj(ctx, pdf_load_object(ctx, doc, num)); });
      return true;
    } catch (const mu::Error& e) {
      // A load that repaired the file is tried once more on the repaired one.
      if (e.code() == FZ_ERROR_REPAIRED) continue;
      if (e.code() == FZ_ERROR_MEMORY || e.code() == FZ_ERROR_ABORT || e.code() == FZ_ERROR_TRYLATER) throw;
      return false;
    }
  }
  return false;
}

// The trailer names an encryption dictionary MuPDF did not take up: the
// document's strings and streams would be written as if plain.
bool encryption_unread(fz_context* ctx, pdf_document* doc) {
  return doc->crypt == nullptr &&
         mu::call(ctx, [&] { return pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt)) != nullptr; });
}

}  // namespace

std::vector<int> unreadable_objects(fz_context* ctx, pdf_document* doc) {
  const int len = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  std::vector<int> unreadable;
  for (int num = 1; num < len; ++num)
    if (!reads(ctx, doc, num)) unreadable.push_back(num);
  return unreadable;
}

int null_unreadable_objects(fz_context* ctx, pdf_document* doc) {
  std::vector<int> unreadable = unreadable_objects(ctx, doc);
  // An encryption dictionary stays: without it the encrypted strings and
  // streams would be written as if plain.
  const int encrypt = mu::call(ctx, [&] {
    pdf_obj* e = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt));
    return pdf_is_indirect(ctx, e) ? pdf_to_num(ctx, e) : 0;
  });
  unreadable.erase(std::remove(unreadable.begin(), unreadable.end(), encrypt), unreadable.end());
  for (int num : unreadable) mu::call(ctx, [&] { pdf_update_object(ctx, doc, num, PDF_NULL); });
  return int(unreadable.size());
}

Bytes write_as_shown(fz_context* ctx, pdf_document* doc, const pdf_write_options& opts, std::size_t reserve,
                     const std::atomic<bool>* stop) {
  // Asked first: a failed write may have taken the entry out of the trailer.
  const bool unread = encryption_unread(ctx, doc);
  drop_missing_references(ctx, doc);
  drop_malformed_id(ctx, doc);
  drop_version_below_header(ctx, doc);
  try {
    return mu::write_pdf(ctx, doc, opts, reserve, stop);
  } catch (const mu::Error& e) {
    if (e.code() == FZ_ERROR_MEMORY || e.code() == FZ_ERROR_ABORT || unread) throw;
    // A write that repaired the file is tried again on the repaired one.
    if (null_unreadable_objects(ctx, doc) == 0 && e.code() != FZ_ERROR_REPAIRED) throw;
  }
  return mu::write_pdf(ctx, doc, opts, reserve, stop);
}

}  // namespace qv::engine
