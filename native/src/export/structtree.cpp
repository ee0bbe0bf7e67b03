#include "export/structtree.h"

#include "engine/mupdf.h"
#include "engine/page_tree.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

namespace qv::exporter::structtree {

namespace {

constexpr int kMaxDepth = 255;

std::optional<std::string> text_of(fz_context* ctx, pdf_obj* dict, pdf_obj* key) {
  const char* s = mu::call(ctx, [&] { return pdf_dict_get_text_string(ctx, dict, key); });
  if (!s || !*s) return std::nullopt;
  return std::string(s);
}

bool is_element(fz_context* ctx, pdf_obj* o) {
  return mu::call(ctx, [&] {
    if (!pdf_is_dict(ctx, o)) return 0;
    const char* type = pdf_to_name(ctx, pdf_dict_get(ctx, o, PDF_NAME(Type)));
    if (!std::strcmp(type, "MCR") || !std::strcmp(type, "OBJR")) return 0;
    return pdf_dict_get(ctx, o, PDF_NAME(S)) != nullptr ? 1 : 0;
  }) != 0;
}

bool is_mcr(fz_context* ctx, pdf_obj* o) {
  return mu::call(ctx, [&] {
    return pdf_is_dict(ctx, o) && !std::strcmp(pdf_to_name(ctx, pdf_dict_get(ctx, o, PDF_NAME(Type))), "MCR");
  }) != 0;
}

// Small reads of the object model, each through the MuPDF gateway.
pdf_obj* get(fz_context* ctx, pdf_obj* dict, pdf_obj* key) {
  return mu::call(ctx, [&] { return pdf_dict_get(ctx, dict, key); });
}
// An element's or marked-content reference's /Pg.
pdf_obj* page_entry(fz_context* ctx, pdf_obj* dict) {
  return mu::call(ctx, [&] { return pdf_dict_gets(ctx, dict, "Pg"); });
}
int length(fz_context* ctx, pdf_obj* array) {
  return mu::call(ctx, [&] { return pdf_is_array(ctx, array) ? pdf_array_len(ctx, array) : -1; });
}
pdf_obj* item(fz_context* ctx, pdf_obj* array, int i) {
  return mu::call(ctx, [&] { return pdf_array_get(ctx, array, i); });
}
// The integer, or nothing for another kind of object.
std::optional<int> integer(fz_context* ctx, pdf_obj* o) {
  int is = 0;
  int v = mu::call(ctx, [&] {
    is = pdf_is_int(ctx, o);
    return is ? pdf_to_int(ctx, o) : 0;
  });
  if (!is) return std::nullopt;
  return v;
}
// The object number of a reference, 0 for a direct object.
int number(fz_context* ctx, pdf_obj* o) {
  return mu::call(ctx, [&] { return pdf_is_indirect(ctx, o) ? pdf_to_num(ctx, o) : 0; });
}

// One element of the whole tree, before it is cut into pages.
struct Elem {
  std::string kind;
  std::optional<std::string> alt_text, actual_text;
  int page = -1;  // its /Pg (or an ancestor's), as a page index
  struct Kid {
    int mcid = -1;    // marked content, or
    int element = -1;  // an element, by index
    int page = -1;
  };
  std::vector<Kid> kids;
  std::vector<int> pages;  // the pages it has content on, ascending
};

class TreeReader {
 public:
  TreeReader(fz_context* ctx, pdf_document* doc, pdf_obj* root) : ctx_(ctx), doc_(doc), root_(root) {}

  // Reads the tree and the pages' parent-tree entries; answers the root's
  // element kids.
  std::vector<int> read(int page_count) {
    for (int j = 0; j < page_count; ++j) {
      pdf_obj* page = engine::settled_page(ctx_, doc_, j);
      // The page as its object number, whether a reference or the object itself.
      page_of_.emplace(mu::call(ctx_, [&] {
                         return pdf_is_indirect(ctx_, page) ? pdf_to_num(ctx_, page) : pdf_obj_parent_num(ctx_, page);
                       }),
                       j);
      auto sp = integer(ctx_, get(ctx_, page, PDF_NAME(StructParents)));
      if (!sp) continue;
      int key = *sp;
      pdf_obj* owners = mu::call(ctx_, [&] {
        return pdf_lookup_number(ctx_, pdf_dict_gets(ctx_, root_, "ParentTree"), key);
      });
      for (int m = 0, n = length(ctx_, owners); m < n; ++m)
        if (int owner = number(ctx_, item(ctx_, owners, m))) owned_[{owner, m}].push_back(j);
    }
    std::vector<int> tops;
    for_kids(get(ctx_, root_, PDF_NAME(K)), [&](pdf_obj* kid) {
      if (is_element(ctx_, kid)) {
        int e = visit(kid, root_, -1, 0);
        if (e >= 0) tops.push_back(e);
      }
    });
    return tops;
  }

  // The element as page `page` holds it: only its content there and the
  // children that have some; nothing when it has none there.
  std::optional<StructNode> on_page(int e, int page) const {
    const Elem& el = elems_[std::size_t(e)];
    if (!std::binary_search(el.pages.begin(), el.pages.end(), page)) return std::nullopt;
    StructNode n;
    n.kind = el.kind;
    n.alt_text = el.alt_text;
    n.actual_text = el.actual_text;
    for (const Elem::Kid& k : el.kids) {
      if (k.element >= 0) {
        if (auto child = on_page(k.element, page)) n.children.push_back(std::move(*child));
      } else if (k.page == page) {
        n.mcids.push_back(k.mcid);
      }
    }
    return n;
  }

 private:
  template <typename F>
  void for_kids(pdf_obj* k, F&& f) {
    if (int n = length(ctx_, k); n >= 0) {
      for (int i = 0; i < n; ++i) f(item(ctx_, k, i));
    } else if (k) {
      f(k);
    }
  }

  int page_index(pdf_obj* pg) const {
    int num = number(ctx_, pg);
    if (num <= 0) return -1;
    auto it = page_of_.find(num);
    return it == page_of_.end() ? -1 : it->second;
  }

  // Marked content `mcid` of element `num` on `page` (-1 when its page is
  // not named): the parent tree's word when the page is not named.
  void add_mcid(Elem& el, int num, int mcid, int page) {
    if (mcid < 0) return;
    if (page >= 0 || num <= 0) {
      el.kids.push_back({mcid, -1, page});
      return;
    }
    auto it = owned_.find({num, mcid});
    if (it == owned_.end()) return;
    for (int p : it->second) el.kids.push_back({mcid, -1, p});
  }

  // Reads an element whose parent is `parent`; -1 when it is not one of the
  // tree's (its /P names another parent, or it is its own ancestor).
  int visit(pdf_obj* dict, pdf_obj* parent, int inherited_page, int depth) {
    pdf_obj* up = get(ctx_, dict, PDF_NAME(P));
    if (up && mu::call(ctx_, [&] { return pdf_objcmp(ctx_, up, parent); }) != 0) return -1;
    const int num = number(ctx_, dict);
    if (num > 0 && !open_.insert(num).second) return -1;
    Elem el;
    const char* s = mu::call(ctx_, [&] { return pdf_to_name(ctx_, pdf_dict_get(ctx_, dict, PDF_NAME(S))); });
    el.kind = s && *s ? s : "Unknown";
    el.alt_text = text_of(ctx_, dict, PDF_NAME(Alt));
    el.actual_text = text_of(ctx_, dict, PDF_NAME(ActualText));
    pdf_obj* pg = page_entry(ctx_, dict);
    el.page = pg ? page_index(pg) : inherited_page;
    const int index = int(elems_.size());
    elems_.push_back(std::move(el));
    for_kids(get(ctx_, dict, PDF_NAME(K)), [&](pdf_obj* kid) {
      const int page = elems_[std::size_t(index)].page;
      if (auto id = integer(ctx_, kid)) {
        add_mcid(elems_[std::size_t(index)], num, *id, page);
      } else if (is_mcr(ctx_, kid)) {
        pdf_obj* mpg = page_entry(ctx_, kid);
        if (auto mcid = integer(ctx_, get(ctx_, kid, PDF_NAME(MCID))))
          add_mcid(elems_[std::size_t(index)], num, *mcid, mpg ? page_index(mpg) : page);
      } else if (is_element(ctx_, kid) && depth + 1 <= kMaxDepth) {
        int child = visit(kid, dict, page, depth + 1);
        if (child >= 0) elems_[std::size_t(index)].kids.push_back({-1, child, -1});
      }
    });
    if (num > 0) open_.erase(num);
    // The pages it has content on: its marked content's and its children's;
    // an element without any content belongs to the page it names.
    Elem& done = elems_[std::size_t(index)];
    for (const Elem::Kid& k : done.kids) {
      if (k.element >= 0) {
        const auto& more = elems_[std::size_t(k.element)].pages;
        done.pages.insert(done.pages.end(), more.begin(), more.end());
      } else if (k.page >= 0) {
        done.pages.push_back(k.page);
      }
    }
    if (done.kids.empty() && done.page >= 0) done.pages.push_back(done.page);
    std::sort(done.pages.begin(), done.pages.end());
    done.pages.erase(std::unique(done.pages.begin(), done.pages.end()), done.pages.end());
    return index;
  }

  fz_context* ctx_;
  pdf_document* doc_;
  pdf_obj* root_;
  std::map<int, int> page_of_;                         // page object number -> index
  std::map<std::pair<int, int>, std::vector<int>> owned_;  // (element, mcid) -> pages
  std::set<int> open_;                                 // elements being read
  std::vector<Elem> elems_;
};

}  // namespace

Result<std::optional<std::vector<PageTree>>> read(fz_context* ctx, const Bytes& pdf) {
  const Error load_error{"structtree: could not load document"};
  mu::Document doc;
  try {
    doc = engine::open_settled_pdf(ctx, pdf);
  } catch (const mu::Error&) {
    return load_error;
  }
  pdf_document* d = doc.get();
  std::vector<PageTree> out;
  bool any = false;
  try {
    int pages = engine::page_count(ctx, d);
    pdf_obj* root = mu::call(ctx, [&] {
      return pdf_dict_gets(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, d), PDF_NAME(Root)), "StructTreeRoot");
    });
    if (!mu::call(ctx, [&] { return pdf_is_dict(ctx, root); })) return std::optional<std::vector<PageTree>>{};
    pages = std::min(pages, 0x10000);
    // Each page holds the elements with content on it, not the whole tree.
    TreeReader reader(ctx, d, root);
    std::vector<int> tops;
    mu::call(ctx, [&] { pdf_load_page_tree(ctx, d); });
    try {
      tops = reader.read(pages);
    } catch (...) {
      pdf_drop_page_tree(ctx, d);
      throw;
    }
    pdf_drop_page_tree(ctx, d);
    for (int j = 0; j < pages; ++j) {
      PageTree tree;
      tree.page = std::uint16_t(j);
      for (int e : tops)
        if (auto n = reader.on_page(e, j)) tree.nodes.push_back(std::move(*n));
      any = any || !tree.nodes.empty();
      out.push_back(std::move(tree));
    }
  } catch (const mu::Error&) {
    return load_error;
  }
  if (!any) return std::optional<std::vector<PageTree>>{};
  return std::optional<std::vector<PageTree>>{std::move(out)};
}

void walk_node(const StructNode& node, const std::vector<const TextBlock*>& segments, std::size_t& cursor,
               const std::function<void(const StructEvent&)>& sink, int depth) {
  if (node.kind == "Figure" || node.kind == "Formula") {
    StructEvent ev;
    ev.kind = StructEvent::Kind::Figure;
    ev.alt_text = node.alt_text;
    ev.node = &node;
    sink(ev);
    return;
  }
  if (!node.mcids.empty() && cursor < segments.size()) {
    StructEvent ev;
    ev.segment = segments[cursor++];
    ev.node = &node;
    sink(ev);
  } else if (node.actual_text) {
    StructEvent ev;
    ev.node = &node;
    sink(ev);
  }
  if (depth + 1 <= kMaxDepth)
    for (const auto& child : node.children) walk_node(child, segments, cursor, sink, depth + 1);
}

}  // namespace qv::exporter::structtree
