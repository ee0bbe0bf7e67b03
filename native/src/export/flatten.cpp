#include "export/flatten.h"
#include "engine/page_tree.h"

#include "engine/mupdf.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::exporter {

namespace {

// The normal appearance stream an annotation shows now: /AP /N itself, or
// the state /AS picks from it.
pdf_obj* normal_appearance(fz_context* ctx, pdf_obj* annot) {
  pdf_obj* n = pdf_dict_getl(ctx, annot, PDF_NAME(AP), PDF_NAME(N), nullptr);
  if (!n) return nullptr;
  if (pdf_is_stream(ctx, n)) return n;
  if (!pdf_is_dict(ctx, n)) return nullptr;
  pdf_obj* state = pdf_dict_get(ctx, annot, PDF_NAME(AS));
  if (!pdf_is_name(ctx, state)) return nullptr;
  pdf_obj* chosen = pdf_dict_get(ctx, n, state);
  return pdf_is_stream(ctx, chosen) ? chosen : nullptr;
}

bool printable(fz_context* ctx, pdf_obj* annot) {
  if (pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Popup))) return false;
  const int flags = pdf_dict_get_int(ctx, annot, PDF_NAME(F));
  return !(flags & PDF_ANNOT_IS_HIDDEN) && (flags & PDF_ANNOT_IS_PRINT);
}

// The matrix that puts the appearance's transformed bounding box on the
// annotation's rectangle; false when either is empty.
bool placement(fz_context* ctx, pdf_obj* annot, pdf_obj* ap, fz_matrix* out) {
  fz_rect rect = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
  fz_rect box = fz_transform_rect(pdf_dict_get_rect(ctx, ap, PDF_NAME(BBox)),
                                  pdf_dict_get_matrix(ctx, ap, PDF_NAME(Matrix)));
  const float bw = box.x1 - box.x0, bh = box.y1 - box.y0;
  if (bw <= 0 || bh <= 0 || rect.x1 <= rect.x0 || rect.y1 <= rect.y0) return false;
  const float a = (rect.x1 - rect.x0) / bw, d = (rect.y1 - rect.y0) / bh;
  *out = fz_make_matrix(a, 0, 0, d, rect.x0 - box.x0 * a, rect.y0 - box.y0 * d);
  return true;
}

// The page's own resources, copied from an inherited dictionary if needed,
// with an /XObject dictionary.
pdf_obj* own_xobjects(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
  pdf_obj* res = pdf_dict_get(ctx, page, PDF_NAME(Resources));
  if (!pdf_is_dict(ctx, res)) {
    pdf_obj* inherited = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
    res = pdf_is_dict(ctx, inherited) ? pdf_deep_copy_obj(ctx, pdf_resolve_indirect(ctx, inherited)) : pdf_new_dict(ctx, doc, 2);
    pdf_dict_put_drop(ctx, page, PDF_NAME(Resources), res);
  }
  pdf_obj* xobjects = pdf_dict_get(ctx, res, PDF_NAME(XObject));
  if (!pdf_is_dict(ctx, xobjects)) xobjects = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 4);
  return xobjects;
}

std::string free_name(fz_context* ctx, pdf_obj* xobjects, int& next) {
  for (;;) {
    std::string name = "QvFlat" + std::to_string(next++);
    if (!mu::call(ctx, [&] { return pdf_dict_gets(ctx, xobjects, name.c_str()); })) return name;
  }
}

pdf_obj* add_content(fz_context* ctx, pdf_document* doc, const std::string& text) {
  mu::Buffer buf(ctx, mu::call(ctx, [&] {
    return fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }));
  return mu::call(ctx, [&] { return pdf_add_stream(ctx, doc, buf.get(), nullptr, 0); });
}

std::string number(float v) {
  char s[32];
  fz_snprintf(s, sizeof s, "%g", v);
  return s;
}

}  // namespace

namespace {

bool is_widget(fz_context* ctx, pdf_obj* annot) {
  return pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget));
}

// MuPDF calls only. What a widget inherits from its field, or lacks, written
// on the widget itself: the flags (forms put them on the field) and the
// state shown, which is the field's value (or off) when the widget has none.
void settle_widget(fz_context* ctx, pdf_obj* w) {
  if (!pdf_dict_get(ctx, w, PDF_NAME(F)))
    pdf_dict_put_int(ctx, w, PDF_NAME(F), pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, w, PDF_NAME(F))));
  pdf_obj* n = pdf_dict_getl(ctx, w, PDF_NAME(AP), PDF_NAME(N), nullptr);
  if (!n || pdf_is_stream(ctx, n) || !pdf_is_dict(ctx, n) || pdf_is_name(ctx, pdf_dict_get(ctx, w, PDF_NAME(AS))))
    return;
  pdf_obj* value = pdf_dict_get_inheritable(ctx, w, PDF_NAME(V));
  pdf_dict_put(ctx, w, PDF_NAME(AS), pdf_is_name(ctx, value) && pdf_dict_get(ctx, n, value) ? value : PDF_NAME(Off));
}

}  // namespace

void make_appearances(fz_context* ctx, pdf_document* doc, int index) {
  pdf_obj* page = engine::settled_page(ctx, doc, index);
  mu::call(ctx, [&] {
    pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
      // MuPDF keeps the appearances it makes only for annotations that are
      // objects of their own: one written inside the array becomes one.
      pdf_obj* a = pdf_array_get(ctx, annots, i);
      if (pdf_is_dict(ctx, a) && !pdf_is_indirect(ctx, a)) {
        pdf_array_put_drop(ctx, annots, i, pdf_add_object(ctx, doc, a));
        a = pdf_array_get(ctx, annots, i);
      }
      if (pdf_is_dict(ctx, a) && is_widget(ctx, a)) settle_widget(ctx, a);
    }
  });
  // Appearances that are missing or stale (a field's new value) are made
  // one by one: a failure leaves that annotation as it is.
  {
    mu::Page page(ctx, mu::call(ctx, [&] { return pdf_load_page(ctx, doc, index); }));
    const bool need_appearances = mu::call(ctx, [&] {
      pdf_obj* form = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm), nullptr);
      return pdf_to_bool(ctx, pdf_dict_gets(ctx, form, "NeedAppearances"));
    });
    auto update = [&](pdf_annot* a, bool widget) {
      try {
        mu::call(ctx, [&] {
          // Without a request MuPDF makes a missing appearance for display
          // only, which would not be written; and it grants the request only
          // to a document with changes, hence the rewritten flags.
          pdf_obj* obj = pdf_annot_obj(ctx, a);
          if (!pdf_dict_getl(ctx, obj, PDF_NAME(AP), PDF_NAME(N), nullptr) || (widget && need_appearances)) {
            pdf_dict_put_int(ctx, obj, PDF_NAME(F), pdf_dict_get_int(ctx, obj, PDF_NAME(F)));
            pdf_annot_request_resynthesis(ctx, a);
          }
          pdf_update_annot(ctx, a);
        });
      } catch (const mu::Error&) {
      }
    };
    for (pdf_annot* a = mu::call(ctx, [&] { return pdf_first_annot(ctx, page.get()); }); a;
         a = mu::call(ctx, [&] { return pdf_next_annot(ctx, a); }))
      update(a, false);
    for (pdf_annot* w = mu::call(ctx, [&] { return pdf_first_widget(ctx, page.get()); }); w;
         w = mu::call(ctx, [&] { return pdf_next_widget(ctx, w); }))
      update(w, true);
  }
}

int flatten_page_for_print(fz_context* ctx, pdf_document* doc, int index, std::set<int>* drawn) {
  make_appearances(ctx, doc, index);
  return flatten_page(
      ctx, doc, index,
      [&](pdf_obj* annot) { return mu::call(ctx, [&] { return pdf_is_dict(ctx, annot) && printable(ctx, annot); }); },
      drawn);
}

int flatten_page(fz_context* ctx, pdf_document* doc, int index, const std::function<bool(pdf_obj*)>& which,
                 std::set<int>* drawn_nums) {
  pdf_obj* page = engine::settled_page(ctx, doc, index);
  pdf_obj* annots = mu::call(ctx, [&] { return pdf_dict_get(ctx, page, PDF_NAME(Annots)); });
  const int count = mu::call(ctx, [&] { return pdf_array_len(ctx, annots); });
  if (count == 0) return 0;

  std::string draws;
  std::vector<pdf_obj*> kept, drawn;
  pdf_obj* xobjects = nullptr;
  int next_name = 0;
  for (int i = 0; i < count; ++i) {
    pdf_obj* annot = mu::call(ctx, [&] { return pdf_array_get(ctx, annots, i); });
    pdf_obj* ap = nullptr;
    fz_matrix m{};
    const bool chosen = which(annot);
    const bool draw = chosen && mu::call(ctx, [&] {
      if (!pdf_is_dict(ctx, annot)) return false;
      ap = normal_appearance(ctx, annot);
      return ap && placement(ctx, annot, ap, &m);
    });
    if (!draw) {
      // A widget with nothing to show in its state (an unchecked box without
      // an off appearance) prints as nothing: it goes with the others.
      if (chosen && mu::call(ctx, [&] { return pdf_is_dict(ctx, annot) && is_widget(ctx, annot); }))
        drawn.push_back(annot);
      else
        kept.push_back(annot);
      continue;
    }
    if (!xobjects) xobjects = mu::call(ctx, [&] { return own_xobjects(ctx, doc, page); });
    const std::string name = free_name(ctx, xobjects, next_name);
    mu::call(ctx, [&] {
      pdf_dict_put(ctx, ap, PDF_NAME(Type), PDF_NAME(XObject));
      pdf_dict_put(ctx, ap, PDF_NAME(Subtype), PDF_NAME(Form));
      pdf_dict_puts(ctx, xobjects, name.c_str(), ap);
    });
    draws += "q " + number(m.a) + " 0 0 " + number(m.d) + " " + number(m.e) + " " + number(m.f) + " cm /" + name +
             " Do Q\n";
    drawn.push_back(annot);
  }
  if (drawn.empty()) return 0;
  if (drawn_nums)
    for (pdf_obj* a : drawn)
      if (const int num = mu::call(ctx, [&] { return pdf_is_indirect(ctx, a) ? pdf_to_num(ctx, a) : 0; })) drawn_nums->insert(num);

  // The old content is wrapped in q/Q so its graphics state cannot leak into
  // the appearances drawn after it.
  mu::Object head(ctx, add_content(ctx, doc, "q\n"));
  mu::Object tail(ctx, add_content(ctx, doc, "\nQ\n" + draws));
  // The new array is filled before it replaces the old one, which goes
  // with the replacement when the page held it directly.
  mu::Object contents(ctx, mu::call(ctx, [&] { return pdf_new_array(ctx, doc, 3); }));
  mu::call(ctx, [&] {
    pdf_obj* old = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    pdf_obj* c = contents.get();
    pdf_array_push(ctx, c, head.get());
    if (pdf_is_array(ctx, old)) {
      for (int k = 0, n = pdf_array_len(ctx, old); k < n; ++k) pdf_array_push(ctx, c, pdf_array_get(ctx, old, k));
    } else if (old) {
      pdf_array_push(ctx, c, old);
    }
    pdf_array_push(ctx, c, tail.get());
    pdf_dict_put(ctx, page, PDF_NAME(Contents), c);
  });

  // Popups go with the annotation they belonged to; links, hidden and
  // screen-only annotations stay.
  mu::call(ctx, [&] {
    pdf_obj* left = pdf_new_array(ctx, doc, int(kept.size()));
    fz_try(ctx) {
      for (pdf_obj* a : kept) {
        pdf_obj* parent = pdf_dict_get(ctx, a, PDF_NAME(Parent));
        bool orphan = false;
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, a, PDF_NAME(Subtype)), PDF_NAME(Popup)))
          for (pdf_obj* d : drawn) orphan = orphan || pdf_objcmp(ctx, parent, d) == 0;
        if (!orphan) pdf_array_push(ctx, left, a);
      }
      if (pdf_array_len(ctx, left) > 0)
        pdf_dict_put(ctx, page, PDF_NAME(Annots), left);
      else
        pdf_dict_del(ctx, page, PDF_NAME(Annots));
    }
    fz_always(ctx) pdf_drop_obj(ctx, left);
    fz_catch(ctx) fz_rethrow(ctx);
  });
  return int(drawn.size());
}

namespace {

constexpr int kMaxFieldDepth = 64;

// MuPDF calls only. Takes the flattened widgets out of a field array, and
// the fields left without kids by that.
void prune_fields(fz_context* ctx, pdf_obj* kids, const std::set<int>& flattened, int depth) {
  if (depth > kMaxFieldDepth) return;
  for (int i = pdf_array_len(ctx, kids) - 1; i >= 0; --i) {
    pdf_obj* kid = pdf_array_get(ctx, kids, i);
    if (pdf_is_indirect(ctx, kid) && flattened.count(pdf_to_num(ctx, kid))) {
      pdf_array_delete(ctx, kids, i);
      continue;
    }
    pdf_obj* sub = pdf_dict_get(ctx, kid, PDF_NAME(Kids));
    if (pdf_array_len(ctx, sub) == 0 || pdf_mark_obj(ctx, kid)) continue;  // a leaf, or a loop
    fz_try(ctx) prune_fields(ctx, sub, flattened, depth + 1);
    fz_always(ctx) pdf_unmark_obj(ctx, kid);
    fz_catch(ctx) fz_rethrow(ctx);
    if (pdf_array_len(ctx, sub) == 0) pdf_array_delete(ctx, kids, i);
  }
}

// MuPDF calls only. Takes the references to flattened widgets out of the
// structure tree below `node`: they would keep the widgets in the file.
void prune_struct_refs(fz_context* ctx, pdf_obj* node, const std::set<int>& flattened, int depth) {
  if (depth > kMaxFieldDepth || pdf_mark_obj(ctx, node)) return;
  fz_try(ctx) {
    pdf_obj* k = pdf_dict_get(ctx, node, PDF_NAME(K));
    auto refers = [&](pdf_obj* kid) {
      pdf_obj* target = pdf_dict_gets(ctx, kid, "Obj");
      return pdf_is_indirect(ctx, target) && flattened.count(pdf_to_num(ctx, target)) > 0 &&
             std::string_view(pdf_to_name(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Type)))) == "OBJR";
    };
    if (pdf_is_array(ctx, k)) {
      for (int i = pdf_array_len(ctx, k) - 1; i >= 0; --i) {
        pdf_obj* kid = pdf_array_get(ctx, k, i);
        if (!pdf_is_dict(ctx, kid)) continue;
        if (refers(kid))
          pdf_array_delete(ctx, k, i);
        else
          prune_struct_refs(ctx, kid, flattened, depth + 1);
      }
    } else if (pdf_is_dict(ctx, k)) {
      if (refers(k))
        pdf_dict_del(ctx, node, PDF_NAME(K));
      else
        prune_struct_refs(ctx, k, flattened, depth + 1);
    }
  }
  fz_always(ctx) pdf_unmark_obj(ctx, node);
  fz_catch(ctx) fz_rethrow(ctx);
}

}  // namespace

int settle_form(fz_context* ctx, pdf_document* doc, const std::set<int>& flattened) {
  pdf_obj* form = mu::call(ctx, [&] {
    pdf_obj* f = pdf_dict_getl(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), PDF_NAME(AcroForm), nullptr);
    return pdf_is_dict(ctx, f) ? f : static_cast<pdf_obj*>(nullptr);
  });
  if (form && !flattened.empty())
    mu::call(ctx, [&] {
      pdf_obj* fields = pdf_dict_get(ctx, form, PDF_NAME(Fields));
      if (pdf_is_array(ctx, fields)) prune_fields(ctx, fields, flattened, 0);
      pdf_dict_del(ctx, form, PDF_NAME(XFA));
    });
  if (!flattened.empty())
    mu::call(ctx, [&] {
      pdf_obj* tree = pdf_dict_gets(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), "StructTreeRoot");
      if (pdf_is_dict(ctx, tree)) prune_struct_refs(ctx, tree, flattened, 0);
    });
  const int pages = engine::page_count(ctx, doc);
  std::set<pdf_obj*> seen;  // a page listed twice counts once
  int widgets = 0;
  for (int i = 0; i < pages; ++i) {
    pdf_obj* page = engine::settled_page(ctx, doc, i);
    if (!seen.insert(page).second) continue;
    widgets += mu::call(ctx, [&] {
      int n = 0;
      pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
      for (int k = 0, len = pdf_array_len(ctx, annots); k < len; ++k)
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, pdf_array_get(ctx, annots, k), PDF_NAME(Subtype)), PDF_NAME(Widget))) ++n;
      return n;
    });
  }
  if (form && widgets == 0)
    mu::call(ctx, [&] { pdf_dict_del(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(AcroForm)); });
  return widgets;
}

}  // namespace qv::exporter
