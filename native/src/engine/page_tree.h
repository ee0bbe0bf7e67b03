// The pages a document really holds, found by our own bounded walk of its
// page tree before MuPDF walks it.
#pragma once

#include "engine/mupdf.h"

#include <cstddef>
#include <vector>

namespace qv::engine {

// Walks the page tree (depth limit, each node once) and answers the page
// objects in page order, borrowed from the document. A tree MuPDF cannot use
// as it stands (wrong or absurd /Count, cycles, missing or odd kids, deeper
// than MuPDF walks reliably) is replaced by a flat one holding those pages;
// a tree that yields no page at all is rebuilt from the /Type /Page objects
// in object order, after a repair of the cross-reference table when even
// that finds none. Throws mu::Error.
std::vector<pdf_obj*> settle_page_tree(fz_context* ctx, pdf_document* doc);

// Holds MuPDF's page maps while it lives, so that a page is found by its
// index at once rather than by a walk of the tree. Nothing may change the
// page tree meanwhile. Throws mu::Error.
class PageTreeCache {
 public:
  PageTreeCache(fz_context* ctx, pdf_document* doc);
  ~PageTreeCache();
  PageTreeCache(const PageTreeCache&) = delete;
  PageTreeCache& operator=(const PageTreeCache&) = delete;

 private:
  fz_context* ctx_;
  pdf_document* doc_;
};

// Parses the PDF held in memory, which must outlive the document, and
// settles its page tree (unless it needs a password), so that work done
// page by page on a copy of a document meets the pages the engine shows.
// Throws mu::Error.
mu::Document open_settled_pdf(fz_context* ctx, const qv::Bytes& pdf);

}  // namespace qv::engine
