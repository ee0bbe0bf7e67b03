// The pages a document really holds, found by our own bounded walk of its
// page tree before MuPDF walks it.
#pragma once

#include "engine/mupdf.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv::engine {

// The most pages a document may have: open and every writer refuse more.
constexpr std::size_t kMaxDocumentPages = 65535;
// "the document has N pages, more than 65535" when `count` passes it.
std::optional<std::string> too_many_pages(std::size_t count);

// Walks the page tree (depth limit, each node once) and answers the page
// objects in page order, borrowed from the document. A tree MuPDF cannot use
// as it stands (wrong or absurd /Count, cycles, missing or odd kids, deeper
// than MuPDF walks reliably) is replaced by a flat one holding those pages;
// a tree that yields no page at all is rebuilt from the /Type /Page objects
// in object order, after a repair of the cross-reference table when even
// that finds none. With kept, says whether the tree stands as the file has
// it (nothing replaced, nothing repaired), so that a copy opened from the
// same file finds the same pages through MuPDF's own lookups. Throws mu::Error.
std::vector<pdf_obj*> settle_page_tree(fz_context* ctx, pdf_document* doc, bool* kept = nullptr);

// The pages the viewer shows, settled as above: what every command counts
// and walks, in place of MuPDF's own lookups. Throws mu::Error.
std::vector<pdf_obj*> page_list(fz_context* ctx, pdf_document* doc);
int page_count(fz_context* ctx, pdf_document* doc);

// For a document whose tree is settled already (every open engine document
// and every copy opened with open_settled_pdf), where MuPDF's own lookups
// meet the walk's pages: the count and page `index`. Throws mu::Error.
int settled_page_count(fz_context* ctx, pdf_document* doc);
pdf_obj* settled_page(fz_context* ctx, pdf_document* doc, int index);

// Settles the page tree and gives every page listed more than once an object
// of its own (a copy sharing the original's indirect objects), so that a file written from the document
// lists each page object once, as other readers need. Answers how many
// copies were made. Throws mu::Error, also for a document with more pages
// than it may have (every writer goes through here).
int separate_repeated_pages(fz_context* ctx, pdf_document* doc);

// How a document's page tree reads without any repair.
struct PageTreeReport {
  int pages = 0;            // the pages the walk finds
  bool regular = true;      // readers can take the tree as it stands
  bool repeated = false;    // a page object is listed more than once
  bool has_root = true;     // the catalog names a /Pages dictionary
};
// Walks the tree without changing it. Throws mu::Error.
PageTreeReport inspect_page_tree(fz_context* ctx, pdf_document* doc);

// MuPDF's own count of the tree as it stands, as readers that trust the
// tree count it: for checking a written file against the walk. Throws mu::Error.
int tree_page_count(fz_context* ctx, pdf_document* doc);
// The object number of page `index` as MuPDF's own lookup finds it in the
// tree as it stands, 0 when it finds none: for a copy opened without the
// walk, to be checked against the engine's pages. Throws mu::Error.
int tree_page_object(fz_context* ctx, pdf_document* doc, int index);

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
// Throws mu::Error, also for a document with more pages than it may have.
mu::Document open_settled_pdf(fz_context* ctx, const qv::Bytes& pdf);

}  // namespace qv::engine
