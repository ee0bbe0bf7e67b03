#include "export/structtree.h"

#include "engine/mupdf.h"

#include <algorithm>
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
  if (!pdf_is_dict(ctx, o)) return false;
  std::string_view type = pdf_to_name(ctx, pdf_dict_get(ctx, o, PDF_NAME(Type)));
  if (type == "MCR" || type == "OBJR") return false;
  return pdf_dict_get(ctx, o, PDF_NAME(S)) != nullptr;
}

StructNode node(fz_context* ctx, pdf_obj* elem, int depth) {
  StructNode n;
  const char* s = mu::call(ctx, [&] { return pdf_to_name(ctx, pdf_dict_get(ctx, elem, PDF_NAME(S))); });
  n.kind = s && *s ? s : "Unknown";
  n.alt_text = text_of(ctx, elem, PDF_NAME(Alt));
  n.actual_text = text_of(ctx, elem, PDF_NAME(ActualText));
  pdf_obj* k = mu::call(ctx, [&] { return pdf_dict_get(ctx, elem, PDF_NAME(K)); });
  auto kid = [&](pdf_obj* c) {
    if (pdf_is_int(ctx, c)) {
      int id = pdf_to_int(ctx, c);
      if (id >= 0) n.mcids.push_back(id);
    } else if (pdf_is_dict(ctx, c) && std::string_view(pdf_to_name(ctx, pdf_dict_get(ctx, c, PDF_NAME(Type)))) == "MCR") {
      int id = pdf_dict_get_int(ctx, c, PDF_NAME(MCID));
      if (pdf_dict_get(ctx, c, PDF_NAME(MCID)) && id >= 0) n.mcids.push_back(id);
    } else if (is_element(ctx, c) && depth + 1 <= kMaxDepth) {
      n.children.push_back(node(ctx, c, depth + 1));
    }
  };
  if (pdf_is_int(ctx, k)) {
    int id = pdf_to_int(ctx, k);
    if (id >= 0) n.mcids.push_back(id);
  } else if (pdf_is_array(ctx, k)) {
    int count = pdf_array_len(ctx, k);
    for (int i = 0; i < count; ++i) kid(pdf_array_get(ctx, k, i));
  } else if (pdf_is_dict(ctx, k)) {
    kid(k);
  }
  return n;
}

// The root's direct child that `elem` lies under; nullptr when it climbs
// elsewhere (or loops).
pdf_obj* top_element(fz_context* ctx, pdf_obj* root, pdf_obj* elem) {
  std::set<int> seen;
  while (pdf_is_dict(ctx, elem)) {
    pdf_obj* parent = pdf_dict_get(ctx, elem, PDF_NAME(P));
    if (!parent || pdf_objcmp(ctx, parent, root) == 0) return elem;
    int num = pdf_to_num(ctx, parent);
    if (num > 0 && !seen.insert(num).second) return nullptr;
    elem = parent;
  }
  return nullptr;
}

}  // namespace

Result<std::optional<std::vector<PageTree>>> read(fz_context* ctx, const Bytes& pdf) {
  const Error load_error{"structtree: could not load document"};
  mu::Document doc;
  try {
    doc = mu::open_pdf_memory(ctx, pdf.data(), pdf.size());
  } catch (const mu::Error&) {
    return load_error;
  }
  pdf_document* d = doc.get();
  std::vector<PageTree> out;
  bool any = false;
  try {
    int pages = mu::call(ctx, [&] { return pdf_count_pages(ctx, d); });
    pdf_obj* root = mu::call(ctx, [&] {
      return pdf_dict_gets(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, d), PDF_NAME(Root)), "StructTreeRoot");
    });
    if (!pdf_is_dict(ctx, root)) return std::optional<std::vector<PageTree>>{};
    pdf_obj* parent_tree = pdf_dict_gets(ctx, root, "ParentTree");
    pdf_obj* root_kids = pdf_dict_get(ctx, root, PDF_NAME(K));
    for (int j = 0; j < pages && j <= 0xffff; ++j) {
      PageTree tree;
      tree.page = std::uint16_t(j);
      try {
        pdf_obj* page = mu::call(ctx, [&] { return pdf_lookup_page_obj(ctx, d, j); });
        pdf_obj* sp = pdf_dict_get(ctx, page, PDF_NAME(StructParents));
        if (pdf_is_int(ctx, sp)) {
          int key = pdf_to_int(ctx, sp);
          pdf_obj* elems = mu::call(ctx, [&] { return pdf_lookup_number(ctx, parent_tree, key); });
          std::set<int> tops;
          std::vector<pdf_obj*> direct;
          auto add = [&](pdf_obj* e) {
            pdf_obj* top = top_element(ctx, root, e);
            if (!top) return;
            if (pdf_is_indirect(ctx, top)) tops.insert(pdf_to_num(ctx, top));
            else direct.push_back(top);
          };
          if (pdf_is_array(ctx, elems)) {
            int n = pdf_array_len(ctx, elems);
            for (int i = 0; i < n; ++i) add(pdf_array_get(ctx, elems, i));
          } else if (pdf_is_dict(ctx, elems)) {
            add(elems);
          }
          auto visit_root_kid = [&](pdf_obj* kid) {
            bool on_page = pdf_is_indirect(ctx, kid) ? tops.count(pdf_to_num(ctx, kid)) > 0
                                                     : std::find(direct.begin(), direct.end(), kid) != direct.end();
            if (on_page && is_element(ctx, kid)) tree.nodes.push_back(node(ctx, kid, 0));
          };
          if (pdf_is_array(ctx, root_kids)) {
            int n = pdf_array_len(ctx, root_kids);
            for (int i = 0; i < n; ++i) visit_root_kid(pdf_array_get(ctx, root_kids, i));
          } else if (pdf_is_dict(ctx, root_kids)) {
            visit_root_kid(root_kids);
          }
        }
      } catch (const mu::Error&) {
        continue;  // a page that does not load has no tree
      }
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
