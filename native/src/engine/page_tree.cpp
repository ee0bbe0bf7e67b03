#include "engine/page_tree.h"
#include "engine/lenient_object.h"
#include "engine/password.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

namespace qv::engine {

namespace {

// Deeper nodes are not followed.
constexpr int kMaxDepth = 64;
// MuPDF's page lookup keeps the path in a mark list that misbehaves past its
// first 8 entries; deeper trees are flattened.
constexpr int kMaxKeptDepth = 8;
// Wider nodes are rebuilt: MuPDF finds a page by walking the kids before it
// (tens of microseconds a lookup at this width), while a rebuild copies every
// page's dictionary on opening (milliseconds a thousand pages, before the
// first page is drawn). Files written by qpdf hold every page in one node.
constexpr int kMaxKids = 4096;

// The attributes a page may take from the nodes above it.
constexpr int kInheritedKeys = 4;
pdf_obj* inherited_key(int i) {
  static pdf_obj* const keys[kInheritedKeys] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox),
                                                PDF_NAME(Rotate)};
  return keys[i];
}

// A page: its dictionary, the object number that refers to it (0 when it is
// held directly in its parent's /Kids) and what the nodes it was found under
// give it, borrowed from them.
struct PageRef {
  pdf_obj* dict;
  int num;
  std::array<pdf_obj*, kInheritedKeys> inherited{};
};

// More pages than a document may have: pages listed again are not counted
// past it.
constexpr std::size_t kMaxPages = 65536;
// Nodes, kids and pages looked at in one walk: a node listed under many
// parents is walked once for each, up to this.
constexpr std::size_t kMaxVisits = 4 * kMaxPages;

// What `ref` names; an object MuPDF's parser refuses is read again as other
// readers read it, so that one bad byte in an entry does not lose the page.
pdf_obj* resolve_leniently(fz_context* ctx, pdf_obj* ref) {
  pdf_obj* n = mu::call(ctx, [&] { return pdf_resolve_indirect_chain(ctx, ref); });
  if (n) return n;
  struct Named {
    pdf_document* doc;
    int num;
  };
  const Named at = mu::call(ctx, [&] {
    return pdf_is_indirect(ctx, ref) ? Named{pdf_get_indirect_document(ctx, ref), pdf_to_num(ctx, ref)} : Named{};
  });
  if (!at.doc) return nullptr;
  try {
    if (!reread_leniently(ctx, at.doc, at.num)) return nullptr;
  } catch (const mu::Error&) {
    return nullptr;
  }
  return mu::call(ctx, [&] { return pdf_resolve_indirect_chain(ctx, ref); });
}

struct Walk {
  fz_context* ctx;
  std::vector<PageRef> pages;
  std::unordered_set<pdf_obj*> seen;  // resolved pages and nodes met so far
  std::unordered_set<pdf_obj*> path;  // resolved nodes and kid arrays above the one walked
  std::size_t visits = 0;
  bool irregular = false;
  bool missing = false;  // a kid names an object the table does not hold
  bool wide = false;     // a node with more kids than lookups walk quickly
  int depth_reached = 0;

  using Inherited = std::array<pdf_obj*, kInheritedKeys>;

  bool is_tree_node(pdf_obj* node) {
    return mu::call(ctx, [&] {
      pdf_obj* type = pdf_dict_get(ctx, node, PDF_NAME(Type));
      pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
      // A node named /Pages that has no kids but content is a page, as other
      // readers take it.
      if (type && pdf_name_eq(ctx, type, PDF_NAME(Pages)))
        return kids != nullptr || pdf_dict_get(ctx, node, PDF_NAME(Contents)) == nullptr;
      if (type) return false;
      return pdf_is_array(ctx, kids) != 0;
    });
  }

  bool is_page(pdf_obj* node) {
    return mu::call(ctx, [&] {
      pdf_obj* type = pdf_dict_get(ctx, node, PDF_NAME(Type));
      if (type == nullptr || pdf_name_eq(ctx, type, PDF_NAME(Page)) || pdf_name_eq(ctx, type, PDF_NAME(Pages)))
        return true;
      // A kid typed otherwise (/page, (Page), /Template) that has what a
      // page has is one to other readers; a font or an image is not.
      return pdf_dict_get(ctx, node, PDF_NAME(Parent)) || pdf_dict_get(ctx, node, PDF_NAME(MediaBox)) ||
             pdf_dict_get(ctx, node, PDF_NAME(Contents));
    });
  }

  // The pages of one kid of `holder` (null for the catalog's /Pages); flags
  // what MuPDF would trip over.
  long long node(pdf_obj* ref, int depth, pdf_obj* holder, const Inherited& from) {
    if (++visits > kMaxVisits) {
      irregular = true;
      return 0;
    }
    pdf_obj* n = resolve_leniently(ctx, ref);
    if (depth > 0 && mu::call(ctx, [&] { return pdf_is_array(ctx, n) != 0; })) {
      // An array among the kids: its items are kids of the same node, as
      // other readers take them.
      irregular = true;
      return kids_of(n, depth, holder, from);
    }
    bool dict = mu::call(ctx, [&] { return pdf_is_dict(ctx, n) != 0; });
    if (!dict) {
      if (!n) missing = true;
      irregular = true;
      return 0;
    }
    const bool tree = is_tree_node(n);
    if (!tree) {
      // A page listed twice is shown twice, as every reader does.
      const bool again = !seen.insert(n).second;
      if (again && (depth == 0 || pages.size() >= kMaxPages)) {
        irregular = true;
        return 0;
      }
      depth_reached = std::max(depth_reached, depth);
      if (!is_page(n)) {
        irregular = true;
        return 0;
      }
      // A page MuPDF reaches through its parent and with its /Type /Page.
      const bool regular = depth > 0 && mu::call(ctx, [&] {
        return pdf_name_eq(ctx, pdf_dict_get(ctx, n, PDF_NAME(Type)), PDF_NAME(Page)) != 0 &&
               pdf_resolve_indirect_chain(ctx, pdf_dict_get(ctx, n, PDF_NAME(Parent))) == holder;
      });
      if (!regular) irregular = true;
      int num = mu::call(ctx, [&] { return pdf_is_indirect(ctx, ref) ? pdf_to_num(ctx, ref) : 0; });
      // A page held directly in /Kids is one poppler cannot read.
      if (num == 0) irregular = true;
      pages.push_back({n, num, from});
      return 1;
    }
    // A node above itself is a cycle; a node listed under two parents is
    // walked under each.
    if (path.count(n) || depth >= kMaxDepth) {
      irregular = true;
      return 0;
    }
    if (!seen.insert(n).second) irregular = true;
    depth_reached = std::max(depth_reached, depth);
    if (depth > 0 && mu::call(ctx, [&] { return pdf_resolve_indirect_chain(ctx, pdf_dict_get(ctx, n, PDF_NAME(Parent))) != holder; }))
      irregular = true;
    Inherited here = from;
    mu::call(ctx, [&] {
      for (int i = 0; i < kInheritedKeys; ++i)
        if (pdf_obj* v = pdf_dict_get(ctx, n, inherited_key(i))) here[std::size_t(i)] = v;
    });
    pdf_obj* kids = resolve_leniently(ctx, mu::call(ctx, [&] { return pdf_dict_get(ctx, n, PDF_NAME(Kids)); }));
    int len = mu::call(ctx, [&] { return pdf_is_array(ctx, kids) ? pdf_array_len(ctx, kids) : -1; });
    if (len <= 0) irregular = true;
    if (len > kMaxKids) wide = true;
    path.insert(n);
    const long long held = len > 0 ? kids_of(kids, depth, n, here) : 0;
    path.erase(n);
    struct Count {
      bool number;
      std::int64_t value;
    };
    Count c = mu::call(ctx, [&] {
      pdf_obj* v = pdf_dict_get(ctx, n, PDF_NAME(Count));
      return Count{pdf_is_int(ctx, v) != 0, pdf_to_int64(ctx, v)};
    });
    if (!c.number || c.value != held) irregular = true;
    return held;
  }

  // The pages of the kids in `kids`, an array under node `holder` at depth.
  long long kids_of(pdf_obj* kids, int depth, pdf_obj* holder, const Inherited& from) {
    if (path.count(kids) || depth >= kMaxDepth) {
      irregular = true;
      return 0;
    }
    path.insert(kids);
    const int len = mu::call(ctx, [&] { return pdf_array_len(ctx, kids); });
    long long held = 0;
    for (int i = 0; i < len && visits <= kMaxVisits; ++i)
      held += node(mu::call(ctx, [&] { return pdf_array_get(ctx, kids, i); }), depth + 1, holder, from);
    path.erase(kids);
    return held;
  }
};

// Every /Type /Page dictionary, in object order.
std::vector<PageRef> scan_pages(fz_context* ctx, pdf_document* doc) {
  std::vector<PageRef> out;
  int len = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  for (int num = 1; num < len; ++num) {
    pdf_obj* obj = nullptr;
    try {
      mu::Object ref(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
      obj = resolve_leniently(ctx, ref.get());
    } catch (const mu::Error&) {
      continue;  // a damaged object is no page
    }
    bool page = mu::call(ctx, [&] {
      return pdf_is_dict(ctx, obj) && pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Page));
    });
    if (page) out.push_back({obj, num});
  }
  return out;
}

// Kids of one node of a tree this walk builds; MuPDF finds a page by
// walking the kids before it, so wide nodes make every lookup slow.
constexpr int kFanOut = 64;

// Replaces the document's page tree by a balanced one holding pages. Each
// page first takes what it inherited, so moving it loses nothing.
void flatten(fz_context* ctx, pdf_document* doc, const std::vector<PageRef>& pages) {
  for (const PageRef& ref : pages) {
    pdf_obj* page = ref.dict;
    for (int i = 0; i < kInheritedKeys; ++i) {
      pdf_obj* key = inherited_key(i);
      try {
        mu::call(ctx, [&] {
          if (pdf_dict_get(ctx, page, key)) return;
          // What the nodes it was found under give it, else what its
          // /Parent chain does.
          pdf_obj* v = ref.inherited[std::size_t(i)];
          if (!v) v = pdf_dict_get_inheritable(ctx, page, key);
          if (v) pdf_dict_put(ctx, page, key, v);
        });
      } catch (const mu::Error&) {
        // A broken parent chain: the page keeps what it has.
      }
    }
  }
  // The lowest nodes hold the pages; each level above holds up to kFanOut
  // nodes of the one below, up to a single root.
  struct Node {
    mu::Object obj;
    int count;
  };
  auto new_node = [&](std::size_t kids) {
    mu::Object node(ctx, mu::call(ctx, [&] { return pdf_add_new_dict(ctx, doc, 3); }));
    pdf_obj* o = node.get();
    mu::call(ctx, [&] {
      pdf_dict_put(ctx, o, PDF_NAME(Type), PDF_NAME(Pages));
      pdf_dict_put_array(ctx, o, PDF_NAME(Kids), int(kids));
    });
    return node;
  };
  std::vector<Node> level;
  for (std::size_t first = 0; first < pages.size() || level.empty(); first += kFanOut) {
    const std::size_t last = std::min(pages.size(), first + kFanOut);
    Node node{new_node(last - first), int(last - first)};
    pdf_obj* o = node.obj.get();
    mu::call(ctx, [&] {
      pdf_obj* kids = pdf_dict_get(ctx, o, PDF_NAME(Kids));
      pdf_dict_put_int(ctx, o, PDF_NAME(Count), int(last - first));
      for (std::size_t i = first; i < last; ++i) {
        const PageRef& ref = pages[i];
        pdf_dict_put(ctx, ref.dict, PDF_NAME(Type), PDF_NAME(Page));
        pdf_dict_put(ctx, ref.dict, PDF_NAME(Parent), o);
        if (ref.num)
          pdf_array_push_drop(ctx, kids, pdf_new_indirect(ctx, doc, ref.num, 0));
        else
          pdf_array_push_drop(ctx, kids, pdf_add_object(ctx, doc, ref.dict));
      }
    });
    level.push_back(std::move(node));
    if (pages.empty()) break;
  }
  while (level.size() > 1) {
    std::vector<Node> above;
    for (std::size_t first = 0; first < level.size(); first += kFanOut) {
      const std::size_t last = std::min(level.size(), first + kFanOut);
      Node node{new_node(last - first), 0};
      for (std::size_t i = first; i < last; ++i) node.count += level[i].count;
      pdf_obj* o = node.obj.get();
      mu::call(ctx, [&] {
        pdf_obj* kids = pdf_dict_get(ctx, o, PDF_NAME(Kids));
        pdf_dict_put_int(ctx, o, PDF_NAME(Count), node.count);
        for (std::size_t i = first; i < last; ++i) {
          pdf_obj* child = level[i].obj.get();
          pdf_dict_put(ctx, child, PDF_NAME(Parent), o);
          pdf_array_push(ctx, kids, child);
        }
      });
      above.push_back(std::move(node));
    }
    level = std::move(above);
  }
  pdf_obj* r = level.front().obj.get();
  mu::call(ctx, [&] {
    pdf_dict_put(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Pages), r);
  });
}

std::vector<pdf_obj*> dicts(const std::vector<PageRef>& pages) {
  std::vector<pdf_obj*> out;
  out.reserve(pages.size());
  for (const PageRef& p : pages) out.push_back(p.dict);
  return out;
}

// Rebuilds the cross-reference table from the objects in the file,
// including those inside object streams. A table MuPDF has rebuilt already
// (on opening a damaged file) is as good as it gets: MuPDF refuses a second
// repair, so none is tried; answers whether one was made.
bool repair(fz_context* ctx, pdf_document* doc) {
  if (doc->repair_attempted) return false;
  mu::call(ctx, [&] {
    pdf_repair_xref(ctx, doc);
    pdf_repair_obj_stms(ctx, doc);
  });
  return true;
}

pdf_obj* pages_root(fz_context* ctx, pdf_document* doc) {
  return mu::call(ctx, [&] {
    return pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Pages));
  });
}

}  // namespace

namespace {

// The settled pages with the object numbers that list them.
std::vector<PageRef> settle(fz_context* ctx, pdf_document* doc, bool& kept) {
  kept = false;
  Walk walk{ctx};
  if (pdf_obj* top = pages_root(ctx, doc)) walk.node(top, 0, nullptr, {});
  bool repaired = false;
  if (walk.missing && repair(ctx, doc)) {
    // Kids the table does not reach: objects it leaves out (a hybrid file's
    // /XRefStm entries, a table cut short) come back with a repair.
    repaired = true;
    walk = Walk{ctx};
    if (pdf_obj* top = pages_root(ctx, doc)) walk.node(top, 0, nullptr, {});
  }
  if (!walk.pages.empty()) {
    if (walk.irregular || walk.wide || walk.depth_reached > kMaxKeptDepth)
      flatten(ctx, doc, walk.pages);
    else
      kept = !repaired;
    return std::move(walk.pages);
  }
  std::vector<PageRef> pages = scan_pages(ctx, doc);
  if (pages.empty() && !repaired && repair(ctx, doc)) pages = scan_pages(ctx, doc);
  bool has_root = mu::call(ctx, [&] {
    return pdf_is_dict(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root))) != 0;
  });
  if (pages.empty() || !has_root) return {};
  flatten(ctx, doc, pages);
  return pages;
}

}  // namespace

std::vector<pdf_obj*> settle_page_tree(fz_context* ctx, pdf_document* doc, bool* kept) {
  bool as_filed = false;
  std::vector<pdf_obj*> pages = dicts(settle(ctx, doc, as_filed));
  if (kept) *kept = as_filed;
  return pages;
}

std::vector<pdf_obj*> page_list(fz_context* ctx, pdf_document* doc) { return settle_page_tree(ctx, doc); }

int page_count(fz_context* ctx, pdf_document* doc) {
  const std::size_t n = settle_page_tree(ctx, doc).size();
  return n > std::size_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(n);
}

int settled_page_count(fz_context* ctx, pdf_document* doc) {
  return mu::call(ctx, [&] { return pdf_count_pages(ctx, doc); });
}

pdf_obj* settled_page(fz_context* ctx, pdf_document* doc, int index) {
  return mu::call(ctx, [&] { return pdf_resolve_indirect(ctx, pdf_lookup_page_obj(ctx, doc, index)); });
}

int separate_repeated_pages(fz_context* ctx, pdf_document* doc) {
  bool kept = false;
  std::vector<PageRef> refs = settle(ctx, doc, kept);
  if (auto refused = too_many_pages(refs.size())) throw mu::Error(FZ_ERROR_GENERIC, *refused);
  std::unordered_set<pdf_obj*> seen;
  int copies = 0;
  for (PageRef& p : refs) {
    if (seen.insert(p.dict).second) continue;
    pdf_obj* page = p.dict;
    // Direct values are copied too: a dictionary held by two pages would be
    // changed through both.
    mu::Object copy(ctx, mu::call(ctx, [&] { return pdf_deep_copy_obj(ctx, page); }));
    mu::Object ref(ctx, mu::call(ctx, [&] { return pdf_add_object(ctx, doc, copy.get()); }));
    pdf_obj* r = ref.get();
    p = {mu::call(ctx, [&] { return pdf_resolve_indirect(ctx, r); }), mu::call(ctx, [&] { return pdf_to_num(ctx, r); }),
         p.inherited};
    ++copies;
  }
  if (copies == 0) return 0;
  // A page held directly in its parent's /Kids gets an object of its own too.
  for (PageRef& p : refs)
    if (p.num == 0) {
      pdf_obj* d = p.dict;
      mu::Object ref(ctx, mu::call(ctx, [&] { return pdf_add_object(ctx, doc, d); }));
      pdf_obj* r = ref.get();
      p = {mu::call(ctx, [&] { return pdf_resolve_indirect(ctx, r); }), mu::call(ctx, [&] { return pdf_to_num(ctx, r); }),
           p.inherited};
    }
  flatten(ctx, doc, refs);
  return copies;
}

PageTreeReport inspect_page_tree(fz_context* ctx, pdf_document* doc) {
  PageTreeReport r;
  Walk walk{ctx};
  pdf_obj* top = pages_root(ctx, doc);
  r.has_root = mu::call(ctx, [&] { return pdf_is_dict(ctx, pdf_resolve_indirect_chain(ctx, top)) != 0; });
  if (r.has_root) walk.node(top, 0, nullptr, {});
  std::unordered_set<pdf_obj*> once;
  for (const PageRef& p : walk.pages)
    if (!once.insert(p.dict).second) r.repeated = true;
  r.pages = int(std::min(walk.pages.size(), kMaxPages));
  r.regular = r.has_root && !walk.irregular && !walk.missing;
  return r;
}

int tree_page_count(fz_context* ctx, pdf_document* doc) {
  return mu::call(ctx, [&] { return pdf_count_pages(ctx, doc); });
}

int tree_page_object(fz_context* ctx, pdf_document* doc, int index) {
  if (index < 0 || index >= tree_page_count(ctx, doc)) return 0;
  return mu::call(ctx, [&] {
    return pdf_obj_parent_num(ctx, pdf_resolve_indirect(ctx, pdf_lookup_page_obj(ctx, doc, index)));
  });
}

PageTreeCache::PageTreeCache(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {
  mu::call(ctx, [&] { pdf_load_page_tree(ctx, doc); });
}

PageTreeCache::~PageTreeCache() {
  fz_try(ctx_) { pdf_drop_page_tree(ctx_, doc_); }
  fz_catch(ctx_) {}
}

std::optional<std::string> too_many_pages(std::size_t count) {
  if (count <= kMaxDocumentPages) return std::nullopt;
  return "the document has " + std::to_string(count) + " pages, more than " + std::to_string(kMaxDocumentPages);
}

mu::Document open_settled_pdf(fz_context* ctx, const qv::Bytes& pdf) {
  mu::Document doc = mu::open_pdf_memory(ctx, pdf.data(), pdf.size());
  if (!security::password::needs_password(ctx, doc.get()))
    if (auto refused = too_many_pages(settle_page_tree(ctx, doc.get()).size())) throw mu::Error(FZ_ERROR_GENERIC, *refused);
  return doc;
}

}  // namespace qv::engine
