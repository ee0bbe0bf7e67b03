/*
 * Opens finished PDF bytes from memory with MuPDF to learn whether a reader can use them. Both
 * functions turn a MuPDF exception into an error result, so callers need no try block. The
 * document handle is local to each call.
 */
#include "export/readback.h"

#include "engine/mupdf.h"

#include <string>

namespace qv::exporter {

Result<int> page_count(fz_context* ctx, const Bytes& pdf) {
  try {
    mu::Document doc = mu::open_pdf_memory(ctx, pdf.data(), pdf.size());
    return mu::call(ctx, [&] { return pdf_count_pages(ctx, doc.get()); });
  } catch (const mu::Error& e) {
    return Error{e.what()};
  }
}

Status read_back(fz_context* ctx, const Bytes& out, int pages) {
  try {
    mu::Document doc = mu::open_pdf_memory(ctx, out.data(), out.size());
    pdf_document* d = doc.get();
    const int found = mu::call(ctx, [&] { return pdf_count_pages(ctx, d); });
    // Every page must be a page dictionary a reader can reach.
    const bool pages_ok = mu::call(ctx, [&] {
      bool all = true;
      // The loaded page tree serves the lookups below. It is dropped even when one throws, and the
      // error is then passed on.
      pdf_load_page_tree(ctx, d);
      fz_try(ctx) {
        for (int i = 0; i < found && all; ++i) all = pdf_is_dict(ctx, pdf_lookup_page_obj(ctx, d, i));
      }
      fz_always(ctx) pdf_drop_page_tree(ctx, d);
      fz_catch(ctx) fz_rethrow(ctx);
      return all;
    });
    // Asked after the page walk, because MuPDF can also repair a file while loading its objects.
    if (mu::call(ctx, [&] { return pdf_was_repaired(ctx, d); }))
      return Error{"the written file does not read back without repair"};
    if (found != pages)
      return Error{"the written file has " + std::to_string(found) + " pages instead of " + std::to_string(pages)};
    if (!pages_ok) return Error{"the written file has a page that is not a page dictionary"};
  } catch (const mu::Error& e) {
    return Error{std::string("the written file does not read back: ") + e.what()};
  }
  return ok_status();
}

}  // namespace qv::exporter
