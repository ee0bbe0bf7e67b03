/*
 * Walks a document's pages and turns the widget annotations that belong to its interactive form
 * into FormField records. get_form_fields first has field_tree gather the object numbers under
 * /AcroForm /Fields, then uses in_form to test annotations against that set. A widget that passes
 * gets a rectangle in displayed space, a dotted name from field_name, and a value from the helper
 * for its type. The helpers read entries from the widget and, where inheritance applies, climb
 * /Parent, so a value may come from a field several levels up. The document is only read.
 */
#include "engine/forms.h"
#include "engine/page_tree.h"

#include "engine/page_helper.h"
#include "util/unicode.h"

#include <optional>
#include <unordered_set>

namespace qv::engine {

namespace {

// Bounds the climbs up /Parent and the descent through /Kids, so a chain that loops still ends.
// The climbing loops count from 0 to 64 inclusive, which is 65 nodes with the widget itself.
constexpr int kMaxDepth = 64;

// A dictionary entry read as text when it is a string, a name or a stream;
// nothing otherwise. `inherit` follows the field's /Parent chain.
std::optional<std::string> entry_text(fz_context* ctx, pdf_obj* dict, const char* key, bool inherit) {
  // With `inherit` the nearest node that has the key wins, so a widget's own entry hides its
  // parent's. The pointer is borrowed from the document and must not be dropped here.
  pdf_obj* v = mu::call(ctx, [&] {
    if (!inherit) return pdf_dict_gets(ctx, dict, key);
    pdf_obj* node = dict;
    for (int depth = 0; node && depth <= kMaxDepth; ++depth) {
      pdf_obj* found = pdf_dict_gets(ctx, node, key);
      if (found) return found;
      node = pdf_dict_get(ctx, node, PDF_NAME(Parent));
    }
    return (pdf_obj*)nullptr;
  });
  if (!v) return std::nullopt;
  enum Kind { Other, String, Name, Stream };
  Kind kind = mu::call(ctx, [&] {
    return pdf_is_string(ctx, v) ? String
           : pdf_is_name(ctx, v) ? Name
           : pdf_is_stream(ctx, v) ? Stream
                                   : Other;
  });
  switch (kind) {
    case String:
      return sanitize_utf8(mu::call(ctx, [&] { return pdf_to_text_string(ctx, v); }));
    case Name:
      return sanitize_utf8(mu::call(ctx, [&] { return pdf_to_name(ctx, v); }));
    case Stream:
      try {
        mu::Buffer buf(ctx, mu::call(ctx, [&] { return pdf_load_stream(ctx, v); }));
        Bytes b = mu::buffer_bytes(ctx, buf.get());
        return sanitize_utf8(std::string(b.begin(), b.end()));
      } catch (const mu::Error&) {
        // A stream that fails to load counts as an absent entry, so the widget is still listed,
        // with whatever its caller makes of no value.
        return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

// The object numbers of every node of the form's field tree.
std::unordered_set<int> field_tree(fz_context* ctx, pdf_obj* fields) {
  std::unordered_set<int> nodes;
  struct Walk {
    fz_context* ctx;
    std::unordered_set<int>& nodes;
    void kids(pdf_obj* array, int depth) {
      if (depth > kMaxDepth) return;
      int n = mu::call(ctx, [&] { return pdf_array_len(ctx, array); });
      for (int i = 0; i < n; ++i) {
        pdf_obj* node = mu::call(ctx, [&] { return pdf_array_get(ctx, array, i); });
        int num = mu::call(ctx, [&] { return pdf_is_indirect(ctx, node) ? pdf_to_num(ctx, node) : 0; });
        // A node written directly in the array has no object number to remember, so it is passed
        // over together with its kids.
        if (num <= 0 || !nodes.insert(num).second) continue;
        kids(mu::call(ctx, [&] { return pdf_dict_get(ctx, node, PDF_NAME(Kids)); }), depth + 1);
      }
    }
  } walk{ctx, nodes};
  walk.kids(fields, 0);
  return nodes;
}

// True when the widget, or a field above it, is part of the field tree.
bool in_form(fz_context* ctx, pdf_obj* widget, const std::unordered_set<int>& nodes) {
  pdf_obj* node = widget;
  for (int depth = 0; node && depth <= kMaxDepth; ++depth) {
    int num = mu::call(ctx, [&] { return pdf_is_indirect(ctx, node) ? pdf_to_num(ctx, node) : 0; });
    if (num > 0 && nodes.count(num)) return true;
    node = mu::call(ctx, [&] { return pdf_dict_get(ctx, node, PDF_NAME(Parent)); });
  }
  return false;
}

// The widget's on-state: the appearance state other than Off.
std::optional<std::string> on_state(fz_context* ctx, pdf_obj* widget) {
  char name[256] = "";
  mu::call(ctx, [&] {
    for (const char* path : {"AP/N", "AP/D"}) {
      pdf_obj* states = pdf_dict_getp(ctx, widget, path);
      int n = pdf_dict_len(ctx, states);
      for (int i = 0; i < n; ++i) {
        const char* key = pdf_to_name(ctx, pdf_dict_get_key(ctx, states, i));
        if (*key && strcmp(key, "Off") != 0) {
          fz_strlcpy(name, key, sizeof name);
          return;
        }
      }
    }
  });
  if (!name[0]) return std::nullopt;
  return std::string(name);
}

// The field's full name: the partial names (/T) from the top of the field
// tree down to the widget, joined with dots. Written here with a depth limit,
// as a /Parent chain in a damaged file may loop.
std::string field_name(fz_context* ctx, pdf_obj* widget) {
  std::vector<std::string> parts;
  pdf_obj* node = widget;
  for (int depth = 0; node && depth <= kMaxDepth; ++depth) {
    const char* t = mu::call(ctx, [&] { return pdf_dict_get_text_string(ctx, node, PDF_NAME(T)); });
    // A node without /T, such as one of several widgets of the same field, adds neither a part nor
    // a dot.
    if (t && *t) parts.push_back(sanitize_utf8(t));
    node = mu::call(ctx, [&] { return pdf_dict_get(ctx, node, PDF_NAME(Parent)); });
  }
  std::string name;
  // The parts were gathered from the widget upward, so they are joined in reverse: "city" then
  // "address" becomes "address.city".
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!name.empty()) name.push_back('.');
    name += *it;
  }
  return name;
}

// An empty state counts as off, and so does a state spelled with its slash as text.
bool is_off(const std::string& s) { return s.empty() || s == "Off" || s == "/Off"; }

// The widget shows its on-state: its appearance state is on (and, when the
// widget names its on-state, is that state); without an appearance state,
// the field's value names the widget's on-state.
bool widget_checked(fz_context* ctx, pdf_obj* widget) {
  std::optional<std::string> on = on_state(ctx, widget);
  // An appearance state settles the answer alone; the value is not consulted. With on-state "1", a
  // state of "1" is checked, while "2" is not.
  if (auto as = entry_text(ctx, widget, "AS", false)) return !is_off(*as) && (!on || *as == *on);
  std::optional<std::string> v = entry_text(ctx, widget, "V", true);
  return on && v && *v == *on;
}

// Looser than widget_checked: an appearance state other than off makes the box "true", even if the
// widget's appearances do not name it.
std::string checkbox_value(fz_context* ctx, pdf_obj* widget) {
  if (auto as = entry_text(ctx, widget, "AS", false)) return is_off(*as) ? "false" : "true";
  std::optional<std::string> v = entry_text(ctx, widget, "V", true);
  // There is no appearance state at this point, so widget_checked compares the value with the
  // on-state. A value of "Yes" also counts, which covers a widget that has no appearances to name
  // an on-state.
  return widget_checked(ctx, widget) || (v && *v == "Yes") ? "true" : "false";
}

// The second test helps when on_state picked a different key from the one in use. With appearances
// "1" and "2", a state of "2" and a value of "2", widget_checked says no because the on-state is
// "1", but state and value agree, so the button is "true".
std::string radio_value(fz_context* ctx, pdf_obj* widget) {
  std::optional<std::string> as = entry_text(ctx, widget, "AS", false);
  if (widget_checked(ctx, widget)) return "true";
  std::optional<std::string> v = entry_text(ctx, widget, "V", true);
  return as && v && *as == *v && !is_off(*as) ? "true" : "false";
}

// Fills the record's options with the printed labels and its value with the label of the first
// selected option. Labels and export values are kept in parallel, one slot per option, so that
// index i means the same option in both.
void choice(fz_context* ctx, pdf_obj* widget, FormField& f) {
  int n = mu::call(ctx, [&] { return pdf_choice_field_option_count(ctx, widget); });
  std::vector<std::optional<std::string>> labels, exports;
  for (int i = 0; i < n; ++i) {
    for (int exp = 0; exp < 2; ++exp) {
      const char* s = mu::call(ctx, [&] { return pdf_choice_field_option(ctx, widget, exp, i); });
      (exp ? exports : labels).push_back(s ? std::optional<std::string>(sanitize_utf8(s)) : std::nullopt);
    }
  }
  // Selected: the indices of /I, else the options the value names.
  std::vector<bool> selected(std::size_t(n), false);
  // Set only by an index within range, so an /I that is empty or wholly out of range falls back to
  // the value.
  bool by_index = false;
  mu::call(ctx, [&] {
    pdf_obj* idx = pdf_dict_get_inheritable(ctx, widget, PDF_NAME(I));
    int k = pdf_array_len(ctx, idx);
    for (int j = 0; j < k; ++j) {
      int i = pdf_array_get_int(ctx, idx, j);
      if (i >= 0 && i < n) {
        selected[std::size_t(i)] = true;
        by_index = true;
      }
    }
  });
  if (!by_index) {
    std::vector<std::string> values;
    pdf_obj* v = mu::call(ctx, [&] { return pdf_dict_get_inheritable(ctx, widget, PDF_NAME(V)); });
    // -1 marks a value that is not an array, which is then read as a single name or string. An
    // empty array gives 0 and selects nothing.
    int k = mu::call(ctx, [&] { return pdf_is_array(ctx, v) ? pdf_array_len(ctx, v) : -1; });
    auto text_of = [&](pdf_obj* o) {
      return sanitize_utf8(mu::call(ctx, [&] {
        return pdf_is_name(ctx, o) ? pdf_to_name(ctx, o) : pdf_to_text_string(ctx, o);
      }));
    };
    if (k < 0 && v) values.push_back(text_of(v));
    // A list that allows several choices keeps its value as an array. Its texts are compared with
    // both export values and labels, since the value may hold either.
    for (int j = 0; j < k; ++j) values.push_back(text_of(mu::call(ctx, [&] { return pdf_array_get(ctx, v, j); })));
    for (int i = 0; i < n; ++i)
      for (const std::string& s : values)
        if ((exports[std::size_t(i)] && *exports[std::size_t(i)] == s) ||
            (labels[std::size_t(i)] && *labels[std::size_t(i)] == s))
          selected[std::size_t(i)] = true;
  }
  // Missing and empty labels are left out here, so a position in f.options can differ from the
  // option's index i.
  for (int i = 0; i < n; ++i) {
    const std::optional<std::string>& label = labels[std::size_t(i)];
    if (label && !label->empty()) f.options.push_back(*label);
  }
  // Option order decides, not the order in /I: indices [2 0] give the label of option 0. The value
  // is the label even when the match was made on the export value.
  for (int i = 0; i < n; ++i) {
    if (!selected[std::size_t(i)]) continue;
    f.value = labels[std::size_t(i)].value_or("");
    break;
  }
}

}  // namespace

Result<std::vector<FormField>> get_form_fields(EngineThread& e, DocId id) {
  OpenDoc* od = e.find(id);
  if (!od) return Error{unknown_doc(id)};
  fz_context* ctx = e.ctx();
  pdf_document* doc = od->pdf();
  std::vector<FormField> out;
  pdf_obj* fields = nullptr;
  int count = 0;
  try {
    fields = mu::call(ctx, [&] { return pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/Fields"); });
    count = settled_page_count(ctx, doc);
  } catch (const mu::Error&) {
    // A document whose trailer or page count cannot be read answers an empty list, not an error.
    return out;
  }
  std::unordered_set<int> nodes = field_tree(ctx, fields);
  // With no numbered field no widget could pass in_form, so the page walk is spared.
  if (nodes.empty()) return out;

  // The record keeps the page number in 16 bits, so the walk stops after index 65535.
  for (int p = 0; p < count && p <= 0xffff; ++p) {
    pdf_obj* page;
    fz_matrix ctm;
    try {
      PageHelper helper = PageHelper::lookup(ctx, doc, p);
      page = helper.obj();
      ctm = helper.to_displayed();
    } catch (const mu::Error&) {
      break;  // the walk ends at the first page that cannot be read
    }
    pdf_obj* annots = mu::call(ctx, [&] { return pdf_dict_get(ctx, page, PDF_NAME(Annots)); });
    int n = mu::call(ctx, [&] { return pdf_array_len(ctx, annots); });
    for (int i = 0; i < n; ++i) {
      try {
        pdf_obj* w = mu::call(ctx, [&] { return pdf_array_get(ctx, annots, i); });
        bool widget = mu::call(ctx, [&] {
          return pdf_name_eq(ctx, pdf_dict_get(ctx, w, PDF_NAME(Subtype)), PDF_NAME(Widget));
        });
        if (!widget || !in_form(ctx, w, nodes)) continue;
        // The rectangle travels with a flag because pdf_to_rect gives a rectangle even for an
        // entry that is not an array of four.
        struct RectRead {
          fz_rect r;
          int ok;
        };
        RectRead rr = mu::call(ctx, [&] {
          pdf_obj* a = pdf_dict_get(ctx, w, PDF_NAME(Rect));
          return RectRead{pdf_to_rect(ctx, a), pdf_is_array(ctx, a) && pdf_array_len(ctx, a) == 4};
        });
        if (!rr.ok) continue;
        fz_rect r = rr.r;  // pdf_to_rect orders the corners
        // Written as a negated test so that a size that is not a number is refused along with zero
        // and negative ones.
        if (!(r.x1 - r.x0 > 0) || !(r.y1 - r.y0 > 0)) continue;
        fz_rect d = fz_transform_rect(r, ctm);

        FormField f;
        f.page = std::uint16_t(p);
        // Width and height are taken after the transform, so a quarter turn of the page swaps
        // them.
        f.rect = MatchRect{d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0};
        f.name = field_name(ctx, w);
        int type = mu::call(ctx, [&] { return pdf_field_type(ctx, w); });
        switch (type) {
          case PDF_WIDGET_TYPE_CHECKBOX:
            f.kind = "checkbox";
            f.value = checkbox_value(ctx, w);
            break;
          case PDF_WIDGET_TYPE_RADIOBUTTON:
            f.kind = "radio";
            f.value = radio_value(ctx, w);
            break;
          // Combo boxes and list boxes share one kind; the record does not tell them apart.
          case PDF_WIDGET_TYPE_COMBOBOX:
          case PDF_WIDGET_TYPE_LISTBOX:
            f.kind = "dropdown";
            choice(ctx, w, f);
            break;
          case PDF_WIDGET_TYPE_TEXT: {
            f.kind = "text";
            int flags = mu::call(ctx, [&] { return pdf_field_flags(ctx, w); });
            // The rich text flag moves the content to /RV, which is looked up on the widget alone,
            // whereas the plain /V may come from a parent.
            bool rich = flags & PDF_TX_FIELD_IS_RICH_TEXT;
            std::optional<std::string> v = rich ? entry_text(ctx, w, "RV", false)
                                                : entry_text(ctx, w, "V", true);
            f.value = v.value_or("");
            // The most characters the field holds; a comb field shows one per cell.
            int max_len = mu::call(ctx, [&] { return pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, w, PDF_NAME(MaxLen))); });
            // 0 stands for no limit, whether /MaxLen is absent, zero or negative.
            f.max_len = max_len > 0 ? std::uint32_t(max_len) : 0;
            // Cells need a known count, and the comb flag is ignored beside multiline, password or
            // file select. A limit of 8 with the comb flag gives a comb; adding the multiline flag
            // makes it an ordinary field.
            f.comb = f.max_len > 0 && (flags & PDF_TX_FIELD_IS_COMB) &&
                     !(flags & (PDF_TX_FIELD_IS_MULTILINE | PDF_TX_FIELD_IS_PASSWORD | PDF_TX_FIELD_IS_FILE_SELECT));
            break;
          }
          default:
            // Other widget types are still listed, with their place and name but no value read.
            f.kind = "other";
            break;
        }
        out.push_back(std::move(f));
      } catch (const mu::Error&) {
        continue;  // a widget that cannot be read is left out
      }
    }
  }
  return out;
}

}  // namespace qv::engine
