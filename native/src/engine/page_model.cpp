#include "engine/page_model.h"

#include "textlayout/text_layout.h"
#include "util/unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

namespace qv::engine {

namespace {

constexpr float kRadToDeg = 57.29578f;

// Runs f in a processor callback: a C++ exception becomes a MuPDF error,
// raised once f's frame is gone (MuPDF called us from C).
template <typename F>
void guarded(fz_context* ctx, F&& f) {
  int code = FZ_ERROR_NONE;
  char message[256];
  try {
    f();
  } catch (const mu::Error& e) {
    code = e.code() != FZ_ERROR_NONE ? e.code() : FZ_ERROR_GENERIC;
    fz_strlcpy(message, e.what(), sizeof message);
  } catch (const std::bad_alloc&) {
    code = FZ_ERROR_MEMORY;
    fz_strlcpy(message, "out of memory", sizeof message);
  } catch (const std::exception& e) {
    code = FZ_ERROR_GENERIC;
    fz_strlcpy(message, e.what(), sizeof message);
  } catch (...) {
    code = FZ_ERROR_GENERIC;
    fz_strlcpy(message, "unknown failure", sizeof message);
  }
  if (code != FZ_ERROR_NONE) fz_throw(ctx, code, "%s", message);
}

// A rectangle grown point by point from nothing.
struct Extent {
  fz_rect r{0, 0, 0, 0};
  bool any = false;

  void add(fz_point p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    if (!any) {
      r = {p.x, p.y, p.x, p.y};
      any = true;
      return;
    }
    r.x0 = std::min(r.x0, p.x);
    r.y0 = std::min(r.y0, p.y);
    r.x1 = std::max(r.x1, p.x);
    r.y1 = std::max(r.y1, p.y);
  }
  void add(fz_rect b) {
    if (b.x0 > b.x1 || b.y0 > b.y1) return;
    add(fz_point{b.x0, b.y0});
    add(fz_point{b.x1, b.y1});
  }
};

fz_rect clip_to(fz_rect r, fz_rect clip) {
  if (fz_is_infinite_rect(clip)) return r;
  fz_rect out{std::max(r.x0, clip.x0), std::max(r.y0, clip.y0), std::min(r.x1, clip.x1),
              std::min(r.y1, clip.y1)};
  if (out.x0 > out.x1 || out.y0 > out.y1) return fz_rect{r.x0, r.y0, r.x0, r.y0};
  return out;
}

std::uint8_t unit_to_byte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return std::uint8_t(std::lround(v * 255));
}

Rgba rgb_of(float r, float g, float b, std::uint8_t a) {
  return Rgba{unit_to_byte(r), unit_to_byte(g), unit_to_byte(b), a};
}

}  // namespace

// Walks a page's content with MuPDF's content-stream interpreter. Reading,
// it fills a PageModel; rewriting (edit_ and chain_ set), it sends the
// content to chain_ with the editor's removals applied. Both walks count
// objects the same way, which is what keeps indices stable.
class ModelBuilder {
 public:
  ModelBuilder(fz_context* ctx, pdf_document* doc, PageModel& model, const PageEditor* edit,
               pdf_processor* chain)
      : ctx_(ctx), doc_(doc), m_(model), edit_(edit), chain_(chain) {
    install();
    disp_ = m_.page_ctm_;
  }
  ModelBuilder(const ModelBuilder&) = delete;
  ModelBuilder& operator=(const ModelBuilder&) = delete;
  ~ModelBuilder() {
    for (pdf_font_desc* f : kept_fonts_) pdf_drop_font(ctx_, f);
    for (fz_colorspace* cs : kept_spaces_) fz_drop_colorspace(ctx_, cs);
  }

  void run(pdf_obj* resources, pdf_obj* contents) {
    res_.push_back(resources);
    pdf_processor* p = &proc_.base;
    mu::call(ctx_, [&] { pdf_process_contents(ctx_, p, doc_, resources, contents, nullptr); });
    res_.pop_back();
  }

  // Reading: inserts the generated characters and sets each object's range.
  void finish();

  // Rewriting: whether the content changed graphics state outside any q ... Q.
  bool loose() const { return loose_; }

 private:
  struct Proc {
    pdf_processor base;
    ModelBuilder* self;
  };

  struct GState {
    fz_matrix ctm = fz_identity;
    fz_colorspace* fill_space = nullptr;  // null: a device space set by g, rg or k
    Rgba fill;
    float line_width = 1;
    fz_rect clip = fz_infinite_rect;
    float char_space = 0, word_space = 0, scale = 1, leading = 0, size = 0, rise = 0;
    int render = 0;
    pdf_font_desc* font = nullptr;
    std::uint32_t font_id = kNoIndex;
  };

  // One item of a text-showing operator: a string of codes or a TJ number.
  struct Item {
    unsigned char* bytes = nullptr;
    std::size_t len = 0;
    float number = 0;
    bool is_number = false;
  };
  // One element of a rebuilt TJ array.
  struct Piece {
    bool is_number = false;
    float number = 0;
    std::string bytes;
  };

  struct FontMetrics {
    float ascent = 0.8f;
    float descent = -0.2f;
  };

  static ModelBuilder& self(pdf_processor* p) { return *reinterpret_cast<Proc*>(p)->self; }

  bool rewriting() const { return chain_ != nullptr; }
  bool top() const { return form_depth_ == 0; }

  bool object_removed(std::uint32_t index) const {
    return edit_ && std::binary_search(edit_->removed_objects_.begin(),
                                       edit_->removed_objects_.end(), index);
  }
  bool glyph_removed(std::uint32_t object, std::uint32_t glyph) const {
    return edit_ && std::binary_search(edit_->removed_glyphs_.begin(), edit_->removed_glyphs_.end(),
                                       std::make_pair(object, glyph));
  }

  // Sends an operator on to the output when rewriting the page's own content.
  // `harmless` operators leave no graphics state behind.
  template <typename F>
  void forward(bool harmless, F&& send) {
    if (!chain_ || form_depth_ > 0) return;
    if (!harmless && q_depth_ == 0) loose_ = true;
    pdf_processor* c = chain_;
    mu::call(ctx_, [&] { send(c); });
  }

  void set_ctm(const fz_matrix& m) {
    gs_.ctm = m;
    disp_ = fz_concat(gs_.ctm, m_.page_ctm_);
  }

  std::uint32_t push_object(ObjectKind kind, fz_rect bounds, fz_matrix matrix) {
    PageObject o;
    o.kind = kind;
    o.bounds = bounds;
    o.matrix = matrix;
    m_.objects_.push_back(std::move(o));
    object_raw_.emplace_back(0, 0);
    return std::uint32_t(m_.objects_.size() - 1);
  }

  std::uint32_t font_id(const char* name, pdf_font_desc* font);
  void show(Item* items, std::size_t n, std::vector<Piece>& out, bool& changed);
  void emit_tj(const std::vector<Piece>& pieces);
  void newline() {
    tlm_ = fz_pre_translate(tlm_, 0, -gs_.leading);
    tm_ = tlm_;
  }
  void text_op(Item* items, std::size_t n, int kind, float aw, float ac, pdf_obj* array,
               char* str, std::size_t len);

  void path_point(float x, float y) { path_.add(fz_transform_point_xy(x, y, disp_)); }
  void paint(bool stroke, bool fill, void (*pdf_processor::*op)(fz_context*, pdf_processor*));
  void end_path() {
    if (clip_pending_ && path_.any) gs_.clip = clip_to(path_.r, gs_.clip);
    clip_pending_ = false;
    path_ = Extent{};
  }
  void drawn(fz_rect bounds) {
    if (!top()) form_content_.add(bounds);
  }
  // Counts an image; answers whether the edit removes it.
  bool image_object();
  bool shading_object(fz_shade* shade);
  void form(const char* name, pdf_obj* xobj, pdf_obj* page_res);
  void run_form(pdf_obj* xobj, pdf_obj* page_res, fz_matrix form_matrix, fz_rect box);
  void set_fill_space(fz_colorspace* cs);
  void set_fill(int n, const float* v);

  void install();

  fz_context* ctx_;
  pdf_document* doc_;
  PageModel& m_;
  const PageEditor* edit_;
  pdf_processor* chain_;
  Proc proc_{};

  GState gs_;
  std::vector<GState> stack_;
  fz_matrix disp_ = fz_identity;  // user space of the current content to displayed space
  fz_matrix tm_ = fz_identity, tlm_ = fz_identity;
  Extent path_;
  bool clip_pending_ = false;

  std::vector<pdf_obj*> res_;
  int form_depth_ = 0;
  std::uint32_t form_object_ = kNoIndex;
  Extent form_content_;

  int q_depth_ = 0;
  bool loose_ = false;

  std::unordered_map<pdf_font_desc*, std::uint32_t> font_ids_;
  std::vector<pdf_font_desc*> kept_fonts_;
  std::vector<FontMetrics> metrics_;
  std::vector<fz_colorspace*> kept_spaces_;

  std::vector<PageChar> raw_;        // drawn characters, before generated ones go in
  std::vector<float> raw_advance_;   // distance to the next glyph's origin, displayed
  std::vector<std::pair<std::uint32_t, std::uint32_t>> object_raw_;  // raw range of each object
  std::unordered_map<std::string, std::vector<std::uint32_t>> fold_keys_;
};

std::uint32_t ModelBuilder::font_id(const char* name, pdf_font_desc* font) {
  auto it = font_ids_.find(font);
  if (it != font_ids_.end()) return it->second;
  PageFont f;
  FontMetrics fm;
  fz_font* ff = font->font;
  pdf_obj* dict = nullptr;
  if (!rewriting()) {
    if (std::strcmp(name, "ExtGState") != 0 && !res_.empty()) {
      pdf_obj* res = res_.back();
      dict = mu::call(ctx_, [&] {
        return pdf_dict_gets(ctx_, pdf_dict_get(ctx_, res, PDF_NAME(Font)), name);
      });
    }
    f.type3 = ff && ff->t3procs != nullptr;
    f.embedded = font->is_embedded != 0 || f.type3;
    f.flags = font->flags;
    struct Read {
      const char* base;
      float weight;
      float stemv;
      int has_weight;
    } r{};
    if (dict) {
      r = mu::call(ctx_, [&] {
        Read out{};
        out.base = pdf_dict_get_name(ctx_, dict, PDF_NAME(BaseFont));
        if ((!out.base || !*out.base) && pdf_name_eq(ctx_, pdf_dict_get(ctx_, dict, PDF_NAME(Subtype)),
                                                    PDF_NAME(Type3)))
          out.base = pdf_dict_get_name(ctx_, dict, PDF_NAME(Name));
        pdf_obj* desc = pdf_dict_get(ctx_, dict, PDF_NAME(FontDescriptor));
        if (!desc) {
          pdf_obj* kids = pdf_dict_get(ctx_, dict, PDF_NAME(DescendantFonts));
          desc = pdf_dict_get(ctx_, pdf_array_get(ctx_, kids, 0), PDF_NAME(FontDescriptor));
        }
        pdf_obj* weight = pdf_dict_gets(ctx_, desc, "FontWeight");
        out.has_weight = pdf_is_number(ctx_, weight);
        out.weight = pdf_to_real(ctx_, weight);
        out.stemv = pdf_dict_get_real(ctx_, desc, PDF_NAME(StemV));
        return out;
      });
      f.dict = mu::Object(ctx_, pdf_keep_obj(ctx_, dict));
    }
    f.name = sanitize_utf8(r.base && *r.base ? r.base : (ff ? ff->name : ""));
    if (r.has_weight && r.weight > 0)
      f.weight = int(r.weight);
    else if (r.stemv > 0)
      f.weight = int(r.stemv < 140 ? r.stemv * 5 : r.stemv * 4 + 140);
    bool font_bold = ff && fz_font_is_bold(ctx_, ff);
    f.bold = f.weight >= 600 || (f.flags & PDF_FD_FORCE_BOLD) || font_bold;
    f.italic = (f.flags & PDF_FD_ITALIC) || (ff && fz_font_is_italic(ctx_, ff));
    f.serif = (f.flags & PDF_FD_SERIF) || (ff && fz_font_is_serif(ctx_, ff));
    f.fixed = (f.flags & PDF_FD_FIXED_PITCH) || (ff && fz_font_is_monospaced(ctx_, ff));

    float asc = font->ascent / 1000, desc = font->descent / 1000;
    if (f.type3) {
      fz_rect bb = fz_transform_rect(ff->bbox, ff->t3matrix);
      asc = bb.y1;
      desc = bb.y0;
    }
    if (desc > 0) desc = -desc;
    if (!(asc > desc) || asc == 0) {
      asc = ff ? fz_font_ascender(ctx_, ff) : 0.8f;
      desc = ff ? fz_font_descender(ctx_, ff) : -0.2f;
    }
    if (std::isfinite(asc) && std::isfinite(desc) && asc > desc && asc - desc < 4) {
      fm.ascent = asc;
      fm.descent = desc;
    }
  }
  kept_fonts_.push_back(pdf_keep_font(ctx_, font));
  std::uint32_t id = std::uint32_t(m_.fonts_.size());
  m_.fonts_.push_back(std::move(f));
  metrics_.push_back(fm);
  font_ids_.emplace(font, id);
  return id;
}

void ModelBuilder::show(Item* items, std::size_t n, std::vector<Piece>& out, bool& changed) {
  pdf_font_desc* fd = gs_.font;
  changed = false;
  if (!fd) return;  // no font set: nothing is drawn
  const bool vertical = fd->wmode == 1;
  const bool at_top = top();
  const std::uint32_t index = std::uint32_t(m_.objects_.size());
  const bool edit_here = rewriting() && at_top;
  const bool whole = edit_here && object_removed(index);
  const float unit = vertical ? gs_.size : gs_.size * gs_.scale;  // text-space length of 1000 TJ units
  const bool can_drop = std::fabs(unit) > 1e-6f;
  const FontMetrics fm = metrics_[gs_.font_id];

  std::uint32_t glyphs = 0;
  const std::size_t raw_start = raw_.size();
  std::string text;
  Extent bounds;
  PageObject first;  // attributes of the first glyph

  std::string cur;  // kept codes of the current string piece
  float num = 0;    // pending TJ adjustment
  bool have_num = false;
  auto flush_string = [&] {
    if (!cur.empty()) out.push_back(Piece{false, 0, std::move(cur)});
    cur.clear();
  };
  auto flush_number = [&] {
    if (have_num) out.push_back(Piece{true, num, {}});
    num = 0;
    have_num = false;
  };

  // The text matrix in displayed space, moved along with tm_; within one
  // operator only its translation changes, so size and angle are constant.
  fz_matrix shown = fz_concat(tm_, disp_);
  auto advance_by = [&](float x, float y) {
    tm_ = fz_pre_translate(tm_, x, y);
    shown = fz_pre_translate(shown, x, y);
  };
  const float op_size = std::fabs(gs_.size) * std::sqrt(shown.c * shown.c + shown.d * shown.d);
  float op_angle = 0;
  if (!rewriting()) {
    float sa = gs_.size * gs_.scale;
    op_angle = normalise_degrees(std::atan2(-sa * shown.b, sa * shown.a) * kRadToDeg);
    if (!std::isfinite(op_angle)) op_angle = 0;
  }

  for (std::size_t i = 0; i < n; ++i) {
    Item& item = items[i];
    if (item.is_number) {
      float adj = -item.number * 0.001f * gs_.size;
      if (vertical)
        advance_by(0, adj);
      else
        advance_by(adj * gs_.scale, 0);
      if (edit_here) {
        flush_string();
        num += item.number;
        have_num = true;
      }
      continue;
    }
    unsigned char* p = item.bytes;
    unsigned char* end = p + item.len;
    while (p < end) {
      unsigned int cpt = 0;
      int w = pdf_decode_cmap(fd->encoding, p, end, &cpt);
      if (w <= 0) w = 1;
      int cid = pdf_lookup_cmap(fd->encoding, cpt);
      float tx = 0, ty = 0;
      bool drop = false;
      if (cid >= 0) {
        std::uint32_t g = glyphs++;
        float w0 = 0;
        fz_matrix tsm = {gs_.size * gs_.scale, 0, 0, gs_.size, 0, gs_.rise};
        if (!vertical) {
          pdf_hmtx h = pdf_lookup_hmtx(ctx_, fd, cid);
          w0 = h.w * 0.001f;
          tx = (w0 * gs_.size + gs_.char_space) * gs_.scale;
        } else {
          pdf_vmtx v = pdf_lookup_vmtx(ctx_, fd, cid);
          tsm.e -= v.x * std::fabs(gs_.size) * 0.001f;
          tsm.f -= v.y * gs_.size * 0.001f;
          ty = v.w * 0.001f * gs_.size + gs_.char_space;
          w0 = 1;
        }
        if (edit_here) {
          drop = can_drop && (whole || glyph_removed(index, g));
        } else if (!rewriting()) {
          fz_matrix trm = fz_concat(tsm, shown);
          fz_rect glyph_box;
          if (trm.b == 0 && trm.c == 0) {
            float x0 = trm.e, x1 = trm.e + w0 * trm.a;
            float y0 = trm.f + fm.descent * trm.d, y1 = trm.f + fm.ascent * trm.d;
            glyph_box = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
          } else {
            glyph_box = fz_transform_rect(fz_rect{0, fm.descent, w0, fm.ascent}, trm);
          }
          if (at_top)
            bounds.add(glyph_box);
          else
            form_content_.add(glyph_box);
          int ucs[PDF_MRANGE_CAP];
          int nu = fd->to_unicode ? pdf_lookup_cmap_full(fd->to_unicode, unsigned(cid), ucs) : 0;
          if (nu <= 0 && std::size_t(cid) < fd->cid_to_ucs_len) {
            ucs[0] = fd->cid_to_ucs[cid];
            nu = 1;
          }
          if (nu <= 0 || (nu == 1 && ucs[0] == 0)) {
            ucs[0] = 0xfffd;
            nu = 1;
          }
          float ax = tx * shown.a + ty * shown.c, ay = tx * shown.b + ty * shown.d;
          float advance = std::sqrt(ax * ax + ay * ay) / float(nu);
          const float size = op_size;
          const float angle = op_angle;
          for (int k = 0; k < nu; ++k) {
            PageChar c;
            int u = ucs[k];
            c.unicode = (u < 0 || u > 0x10ffff || (u >= 0xd800 && u <= 0xdfff)) ? 0xfffd : char32_t(u);
            float a = w0 * float(k) / float(nu), b = w0 * float(k + 1) / float(nu);
            c.box = nu == 1 ? glyph_box : fz_transform_rect(fz_rect{a, fm.descent, b, fm.ascent}, trm);
            c.origin = fz_transform_point_xy(a, 0, trm);
            c.size = size;
            c.angle = angle;
            c.fill = gs_.fill;
            c.font = gs_.font_id;
            c.object = at_top ? index : form_object_;
            c.glyph = at_top ? g : kNoIndex;
            c.code = cpt;
            c.in_form = !at_top;
            raw_.push_back(c);
            raw_advance_.push_back(advance);
            append_utf8(text, c.unicode);
          }
          if (g == 0) {
            first.matrix = fz_concat(tm_, gs_.ctm);
            first.size = size;
            first.fill = gs_.fill;
          }
        }
      }
      float wx = 0, wy = 0;
      if (cpt == 32 && w == 1) {
        if (vertical)
          wy = gs_.word_space;
        else
          wx = gs_.word_space * gs_.scale;
      }
      if (edit_here) {
        if (drop) {
          changed = true;
          flush_string();
          num += -(vertical ? ty + wy : tx + wx) * 1000 / unit;
          have_num = true;
        } else {
          flush_number();
          cur.append(reinterpret_cast<const char*>(p), std::size_t(w));
        }
      }
      advance_by(tx + wx, ty + wy);
      p += w;
    }
  }
  if (edit_here) {
    flush_string();
    flush_number();
  }
  if (glyphs == 0 || !at_top) return;

  std::uint32_t id = push_object(ObjectKind::Text, bounds.r, first.matrix);
  if (rewriting()) return;
  PageObject& o = m_.objects_[id];
  o.text = std::move(text);
  o.font = gs_.font_id;
  o.size = first.size;
  o.fill = first.fill;
  o.render_mode = gs_.render;
  o.glyph_count = glyphs;
  object_raw_[id] = {std::uint32_t(raw_start), std::uint32_t(raw_.size())};

  // A repeat of an earlier text object at (nearly) the same place: fake bold
  // or a shadow. Its characters fold into those of the first.
  if (!bounds.any) return;
  std::string key = o.text;
  key.push_back('\0');
  key += std::to_string(o.font);
  std::vector<std::uint32_t>& seen = fold_keys_[key];
  for (std::uint32_t j : seen) {
    const PageObject& e = m_.objects_[j];
    float big = std::max(e.size, o.size);
    float tol = 0.2f * big;
    if (std::fabs(e.size - o.size) > 0.01f * std::max(big, 1.0f)) continue;
    if (std::fabs(e.bounds.x0 - o.bounds.x0) > tol || std::fabs(e.bounds.x1 - o.bounds.x1) > tol ||
        std::fabs(e.bounds.y0 - o.bounds.y0) > tol || std::fabs(e.bounds.y1 - o.bounds.y1) > tol)
      continue;
    o.folded_into = j;
    m_.objects_[j].copies.push_back(id);
    raw_.resize(raw_start);
    raw_advance_.resize(raw_start);
    object_raw_[id] = {0, 0};
    return;
  }
  seen.push_back(id);
}

void ModelBuilder::emit_tj(const std::vector<Piece>& pieces) {
  int count = int(pieces.size());
  mu::Object array(ctx_, mu::call(ctx_, [&] { return pdf_new_array(ctx_, doc_, count); }));
  pdf_obj* a = array.get();
  for (const Piece& piece : pieces) {
    const char* bytes = piece.bytes.data();
    std::size_t len = piece.bytes.size();
    float number = piece.number;
    bool is_number = piece.is_number;
    mu::call(ctx_, [&] {
      if (is_number)
        pdf_array_push_real(ctx_, a, number);
      else
        pdf_array_push_string(ctx_, a, bytes, len);
    });
  }
  forward(false, [&](pdf_processor* c) {
    if (c->op_TJ) c->op_TJ(ctx_, c, a);
  });
}

// kind: 0 Tj, 1 TJ, 2 ', 3 ".
void ModelBuilder::text_op(Item* items, std::size_t n, int kind, float aw, float ac,
                           pdf_obj* array, char* str, std::size_t len) {
  if (kind == 3) {
    gs_.word_space = aw;
    gs_.char_space = ac;
  }
  if (kind >= 2) newline();
  std::vector<Piece> pieces;
  bool changed = false;
  show(items, n, pieces, changed);
  if (!rewriting()) return;
  if (!changed) {
    forward(false, [&](pdf_processor* c) {
      switch (kind) {
        case 0:
          if (c->op_Tj) c->op_Tj(ctx_, c, str, len);
          break;
        case 1:
          if (c->op_TJ) c->op_TJ(ctx_, c, array);
          break;
        case 2:
          if (c->op_squote) c->op_squote(ctx_, c, str, len);
          break;
        default:
          if (c->op_dquote) c->op_dquote(ctx_, c, aw, ac, str, len);
          break;
      }
    });
    return;
  }
  forward(false, [&](pdf_processor* c) {
    if (kind == 3) {
      if (c->op_Tw) c->op_Tw(ctx_, c, aw);
      if (c->op_Tc) c->op_Tc(ctx_, c, ac);
    }
    if (kind >= 2 && c->op_Tstar) c->op_Tstar(ctx_, c);
  });
  emit_tj(pieces);
}

void ModelBuilder::paint(bool stroke, bool fill,
                         void (*pdf_processor::*op)(fz_context*, pdf_processor*)) {
  bool removed = false;
  if ((stroke || fill) && path_.any) {
    fz_rect b = path_.r;
    if (stroke) {
      float half = std::max(gs_.line_width, 0.0f) * fz_matrix_expansion(disp_) / 2;
      b = fz_expand_rect(b, half);
    }
    b = clip_to(b, gs_.clip);
    if (top()) {
      std::uint32_t id = push_object(ObjectKind::Path, b, gs_.ctm);
      removed = object_removed(id);
    } else {
      drawn(b);
    }
  }
  end_path();
  forward(false, [&](pdf_processor* c) {
    auto send = removed ? &pdf_processor::op_n : op;
    if (c->*send) (c->*send)(ctx_, c);
  });
}

bool ModelBuilder::image_object() {
  fz_rect b = clip_to(fz_transform_rect(fz_unit_rect, disp_), gs_.clip);
  if (!top()) {
    drawn(b);
    return false;
  }
  return object_removed(push_object(ObjectKind::Image, b, gs_.ctm));
}

bool ModelBuilder::shading_object(fz_shade* shade) {
  fz_matrix disp = disp_;
  fz_rect r = mu::call(ctx_, [&] { return fz_bound_shade(ctx_, shade, disp); });
  fz_rect clip = gs_.clip;
  if (fz_is_infinite_rect(r))
    r = fz_is_infinite_rect(clip) ? fz_rect{0, 0, m_.width_, m_.height_} : clip;
  r = clip_to(r, clip);
  if (!top()) {
    drawn(r);
    return false;
  }
  return object_removed(push_object(ObjectKind::Shading, r, gs_.ctm));
}

void ModelBuilder::form(const char* name, pdf_obj* xobj, pdf_obj* page_res) {
  struct Geometry {
    fz_matrix matrix;
    fz_rect bbox;
  };
  Geometry g = mu::call(ctx_, [&] {
    return Geometry{pdf_xobject_matrix(ctx_, xobj), pdf_xobject_bbox(ctx_, xobj)};
  });
  fz_rect box = clip_to(fz_transform_rect(g.bbox, fz_concat(g.matrix, disp_)), gs_.clip);
  if (!top()) {
    run_form(xobj, page_res, g.matrix, box);
    return;
  }
  std::uint32_t id = push_object(ObjectKind::Form, box, fz_concat(g.matrix, gs_.ctm));
  if (!rewriting()) {
    std::uint32_t raw_start = std::uint32_t(raw_.size());
    form_object_ = id;
    form_content_ = Extent{};
    run_form(xobj, page_res, g.matrix, box);
    if (form_content_.any) m_.objects_[id].bounds = clip_to(form_content_.r, box);
    object_raw_[id] = {raw_start, std::uint32_t(raw_.size())};
    form_object_ = kNoIndex;
    return;
  }
  if (object_removed(id)) return;
  forward(false, [&](pdf_processor* c) {
    if (c->op_Do_form) c->op_Do_form(ctx_, c, name, xobj, page_res);
  });
}

void ModelBuilder::run_form(pdf_obj* xobj, pdf_obj* page_res, fz_matrix form_matrix, fz_rect box) {
  if (rewriting() || form_depth_ >= 16) return;
  if (mu::call(ctx_, [&] { return pdf_mark_obj(ctx_, xobj); })) return;  // drawn inside itself
  GState saved = gs_;
  fz_matrix saved_tm = tm_, saved_tlm = tlm_;
  Extent saved_path = path_;
  bool saved_clip = clip_pending_;
  std::size_t depth = stack_.size();
  set_ctm(fz_concat(form_matrix, gs_.ctm));
  gs_.clip = box;
  pdf_obj* res = mu::call(ctx_, [&] { return pdf_xobject_resources(ctx_, xobj); });
  if (!res) res = page_res;
  res_.push_back(res);
  ++form_depth_;
  pdf_processor* p = &proc_.base;
  try {
    mu::call(ctx_, [&] { pdf_process_contents(ctx_, p, doc_, res, xobj, nullptr); });
  } catch (const mu::Error& e) {
    // A broken form draws what it could, as when the page is shown.
    if (e.code() == FZ_ERROR_MEMORY) {
      --form_depth_;
      res_.pop_back();
      pdf_unmark_obj(ctx_, xobj);
      throw;
    }
  }
  --form_depth_;
  res_.pop_back();
  stack_.resize(depth);
  gs_ = saved;
  set_ctm(gs_.ctm);
  tm_ = saved_tm;
  tlm_ = saved_tlm;
  path_ = saved_path;
  clip_pending_ = saved_clip;
  pdf_unmark_obj(ctx_, xobj);
}

void ModelBuilder::set_fill_space(fz_colorspace* cs) {
  if (cs && std::find(kept_spaces_.begin(), kept_spaces_.end(), cs) == kept_spaces_.end())
    kept_spaces_.push_back(fz_keep_colorspace(ctx_, cs));
  gs_.fill_space = cs;
  gs_.fill = Rgba{0, 0, 0, gs_.fill.a};
}

void ModelBuilder::set_fill(int n, const float* v) {
  if (rewriting() || n <= 0) return;
  fz_colorspace* cs = gs_.fill_space;
  std::uint8_t a = gs_.fill.a;
  if (!cs) {
    if (n == 1) gs_.fill = rgb_of(v[0], v[0], v[0], a);
    return;
  }
  enum fz_colorspace_type type = fz_colorspace_type(ctx_, cs);
  int need = fz_colorspace_n(ctx_, cs);
  if (n < need) return;
  if (type == FZ_COLORSPACE_GRAY) {
    gs_.fill = rgb_of(v[0], v[0], v[0], a);
  } else if (type == FZ_COLORSPACE_RGB) {
    gs_.fill = rgb_of(v[0], v[1], v[2], a);
  } else {
    float rgb[3] = {0, 0, 0};
    try {
      mu::call(ctx_, [&] {
        fz_convert_color(ctx_, cs, v, fz_device_rgb(ctx_), rgb, nullptr, fz_default_color_params);
      });
    } catch (const mu::Error&) {
      return;  // a colour that cannot be converted keeps the last one
    }
    gs_.fill = rgb_of(rgb[0], rgb[1], rgb[2], a);
  }
}

void ModelBuilder::finish() {
  std::vector<PageChar>& out = m_.chars_;
  out.clear();
  out.reserve(raw_.size() + raw_.size() / 4);
  std::vector<std::uint32_t> final_index(raw_.size());
  float dir_angle = 0, ux = 1, uy = 0;  // the baseline direction of the last angle seen
  for (std::size_t i = 0; i < raw_.size(); ++i) {
    if (i > 0) {
      const PageChar& a = raw_[i - 1];
      const PageChar& b = raw_[i];
      if (!is_white_space(a.unicode) && !is_white_space(b.unicode)) {
        float em = std::max(a.size, b.size);
        if (!(em > 0)) em = 1;
        if (a.angle != dir_angle) {
          dir_angle = a.angle;
          float th = a.angle / kRadToDeg;
          ux = std::cos(th);
          uy = -std::sin(th);
        }
        float dx = b.origin.x - a.origin.x, dy = b.origin.y - a.origin.y;
        float along = dx * ux + dy * uy;
        float across = -dx * uy + dy * ux;
        float gap = along - raw_advance_[i - 1];
        char32_t sep = 0;
        if (std::fabs(normalise_degrees(a.angle - b.angle)) > 10 || std::fabs(across) > 0.5f * em ||
            gap < -em)
          sep = U'\n';
        else if (gap > 0.15f * em)
          sep = U' ';
        if (sep) {
          PageChar g;
          g.unicode = sep;
          g.generated = true;
          g.size = a.size;
          g.angle = a.angle;
          g.fill = a.fill;
          float ex = a.origin.x + ux * raw_advance_[i - 1];
          float ey = a.origin.y + uy * raw_advance_[i - 1];
          g.origin = {ex, ey};
          float x1 = sep == U' ' ? std::max(a.box.x1, std::min(b.box.x0, a.box.x1 + gap)) : a.box.x1;
          g.box = {a.box.x1, std::min(a.box.y0, b.box.y0), x1, std::max(a.box.y1, b.box.y1)};
          if (sep == U'\n') g.box.y0 = a.box.y0, g.box.y1 = a.box.y1;
          out.push_back(g);
        }
      }
    }
    final_index[i] = std::uint32_t(out.size());
    out.push_back(raw_[i]);
  }
  for (std::size_t k = 0; k < m_.objects_.size(); ++k) {
    auto [s, e] = object_raw_[k];
    if (e > s) {
      m_.objects_[k].first_char = final_index[s];
      m_.objects_[k].end_char = final_index[e - 1] + 1;
    }
  }
}

// The callbacks: each updates the walk's state and, when rewriting, passes
// the operator on (or its replacement).
void ModelBuilder::install() {
  pdf_processor& p = proc_.base;
  proc_.self = this;
  p.refs = 1;

#define QV_OP(op, params, ...)      \
  p.op = [] params {                \
    guarded(ctx, [&] {              \
      ModelBuilder& b = self(proc); \
      (void)b;                      \
      __VA_ARGS__;                  \
    });                             \
  }
#define QV_FWD(harmless, op, ...) \
  b.forward(harmless, [&](pdf_processor* out) { if (out->op) out->op(ctx, out, __VA_ARGS__); })
#define QV_FWD0(harmless, op) \
  b.forward(harmless, [&](pdf_processor* out) { if (out->op) out->op(ctx, out); })

  // general graphics state
  QV_OP(op_w, (fz_context * ctx, pdf_processor * proc, float w), {
    b.gs_.line_width = w;
    QV_FWD(false, op_w, w);
  });
  QV_OP(op_j, (fz_context * ctx, pdf_processor * proc, int v), QV_FWD(false, op_j, v));
  QV_OP(op_J, (fz_context * ctx, pdf_processor * proc, int v), QV_FWD(false, op_J, v));
  QV_OP(op_M, (fz_context * ctx, pdf_processor * proc, float v), QV_FWD(false, op_M, v));
  QV_OP(op_d, (fz_context * ctx, pdf_processor * proc, pdf_obj * a, float ph),
        QV_FWD(false, op_d, a, ph));
  QV_OP(op_ri, (fz_context * ctx, pdf_processor * proc, const char* v), QV_FWD(false, op_ri, v));
  QV_OP(op_i, (fz_context * ctx, pdf_processor * proc, float v), QV_FWD(false, op_i, v));
  QV_OP(op_gs_begin, (fz_context * ctx, pdf_processor * proc, const char* name, pdf_obj* gs),
        QV_FWD(false, op_gs_begin, name, gs));
  QV_OP(op_gs_BM, (fz_context * ctx, pdf_processor * proc, const char* v),
        QV_FWD(false, op_gs_BM, v));
  QV_OP(op_gs_ca, (fz_context * ctx, pdf_processor * proc, float v), {
    b.gs_.fill.a = unit_to_byte(v);
    QV_FWD(false, op_gs_ca, v);
  });
  QV_OP(op_gs_CA, (fz_context * ctx, pdf_processor * proc, float v), QV_FWD(false, op_gs_CA, v));
  QV_OP(op_gs_SMask,
        (fz_context * ctx, pdf_processor * proc, pdf_obj * smask, pdf_obj * res, float* bc, int lum),
        QV_FWD(false, op_gs_SMask, smask, res, bc, lum));
  QV_OP(op_gs_end, (fz_context * ctx, pdf_processor * proc), QV_FWD0(false, op_gs_end));
  QV_OP(op_gs_OP, (fz_context * ctx, pdf_processor * proc, int v), QV_FWD(false, op_gs_OP, v));
  QV_OP(op_gs_op, (fz_context * ctx, pdf_processor * proc, int v), QV_FWD(false, op_gs_op, v));
  QV_OP(op_gs_OPM, (fz_context * ctx, pdf_processor * proc, int v), QV_FWD(false, op_gs_OPM, v));
  QV_OP(op_gs_UseBlackPtComp, (fz_context * ctx, pdf_processor * proc, pdf_obj * v),
        QV_FWD(false, op_gs_UseBlackPtComp, v));

  // special graphics state
  QV_OP(op_q, (fz_context * ctx, pdf_processor * proc), {
    b.stack_.push_back(b.gs_);
    QV_FWD0(true, op_q);
    if (b.top()) ++b.q_depth_;
  });
  QV_OP(op_Q, (fz_context * ctx, pdf_processor * proc), {
    if (!b.stack_.empty()) {
      b.gs_ = b.stack_.back();
      b.stack_.pop_back();
      b.set_ctm(b.gs_.ctm);
    }
    if (b.top() && b.q_depth_ > 0) --b.q_depth_;
    QV_FWD0(true, op_Q);
  });
  QV_OP(op_cm, (fz_context * ctx, pdf_processor * proc, float a, float bb, float c, float d, float e, float f), {
    b.set_ctm(fz_concat(fz_matrix{a, bb, c, d, e, f}, b.gs_.ctm));
    QV_FWD(false, op_cm, a, bb, c, d, e, f);
  });

  // path construction
  QV_OP(op_m, (fz_context * ctx, pdf_processor * proc, float x, float y), {
    b.path_point(x, y);
    QV_FWD(false, op_m, x, y);
  });
  QV_OP(op_l, (fz_context * ctx, pdf_processor * proc, float x, float y), {
    b.path_point(x, y);
    QV_FWD(false, op_l, x, y);
  });
  QV_OP(op_c, (fz_context * ctx, pdf_processor * proc, float x1, float y1, float x2, float y2, float x3, float y3), {
    b.path_point(x1, y1);
    b.path_point(x2, y2);
    b.path_point(x3, y3);
    QV_FWD(false, op_c, x1, y1, x2, y2, x3, y3);
  });
  QV_OP(op_v, (fz_context * ctx, pdf_processor * proc, float x2, float y2, float x3, float y3), {
    b.path_point(x2, y2);
    b.path_point(x3, y3);
    QV_FWD(false, op_v, x2, y2, x3, y3);
  });
  QV_OP(op_y, (fz_context * ctx, pdf_processor * proc, float x1, float y1, float x3, float y3), {
    b.path_point(x1, y1);
    b.path_point(x3, y3);
    QV_FWD(false, op_y, x1, y1, x3, y3);
  });
  QV_OP(op_h, (fz_context * ctx, pdf_processor * proc), QV_FWD0(false, op_h));
  QV_OP(op_re, (fz_context * ctx, pdf_processor * proc, float x, float y, float w, float h), {
    b.path_point(x, y);
    b.path_point(x + w, y);
    b.path_point(x + w, y + h);
    b.path_point(x, y + h);
    QV_FWD(false, op_re, x, y, w, h);
  });

  // path painting
  QV_OP(op_S, (fz_context * ctx, pdf_processor * proc), b.paint(true, false, &pdf_processor::op_S));
  QV_OP(op_s, (fz_context * ctx, pdf_processor * proc), b.paint(true, false, &pdf_processor::op_s));
  QV_OP(op_F, (fz_context * ctx, pdf_processor * proc), b.paint(false, true, &pdf_processor::op_F));
  QV_OP(op_f, (fz_context * ctx, pdf_processor * proc), b.paint(false, true, &pdf_processor::op_f));
  QV_OP(op_fstar, (fz_context * ctx, pdf_processor * proc),
        b.paint(false, true, &pdf_processor::op_fstar));
  QV_OP(op_B, (fz_context * ctx, pdf_processor * proc), b.paint(true, true, &pdf_processor::op_B));
  QV_OP(op_Bstar, (fz_context * ctx, pdf_processor * proc),
        b.paint(true, true, &pdf_processor::op_Bstar));
  QV_OP(op_b, (fz_context * ctx, pdf_processor * proc), b.paint(true, true, &pdf_processor::op_b));
  QV_OP(op_bstar, (fz_context * ctx, pdf_processor * proc),
        b.paint(true, true, &pdf_processor::op_bstar));
  QV_OP(op_n, (fz_context * ctx, pdf_processor * proc), b.paint(false, false, &pdf_processor::op_n));

  // clipping paths
  QV_OP(op_W, (fz_context * ctx, pdf_processor * proc), {
    b.clip_pending_ = true;
    QV_FWD0(false, op_W);
  });
  QV_OP(op_Wstar, (fz_context * ctx, pdf_processor * proc), {
    b.clip_pending_ = true;
    QV_FWD0(false, op_Wstar);
  });

  // text objects
  QV_OP(op_BT, (fz_context * ctx, pdf_processor * proc), {
    b.tm_ = b.tlm_ = fz_identity;
    QV_FWD0(false, op_BT);
  });
  QV_OP(op_ET, (fz_context * ctx, pdf_processor * proc), QV_FWD0(false, op_ET));

  // text state
  QV_OP(op_Tc, (fz_context * ctx, pdf_processor * proc, float v), {
    b.gs_.char_space = v;
    QV_FWD(false, op_Tc, v);
  });
  QV_OP(op_Tw, (fz_context * ctx, pdf_processor * proc, float v), {
    b.gs_.word_space = v;
    QV_FWD(false, op_Tw, v);
  });
  QV_OP(op_Tz, (fz_context * ctx, pdf_processor * proc, float v), {
    b.gs_.scale = v / 100;
    QV_FWD(false, op_Tz, v);
  });
  QV_OP(op_TL, (fz_context * ctx, pdf_processor * proc, float v), {
    b.gs_.leading = v;
    QV_FWD(false, op_TL, v);
  });
  QV_OP(op_Tf, (fz_context * ctx, pdf_processor * proc, const char* name, pdf_font_desc* font, float size), {
    b.gs_.size = size;
    b.gs_.font = font;
    b.gs_.font_id = font ? b.font_id(name, font) : kNoIndex;
    QV_FWD(false, op_Tf, name, font, size);
  });
  QV_OP(op_Tr, (fz_context * ctx, pdf_processor * proc, int v), {
    b.gs_.render = v;
    QV_FWD(false, op_Tr, v);
  });
  QV_OP(op_Ts, (fz_context * ctx, pdf_processor * proc, float v), {
    b.gs_.rise = v;
    QV_FWD(false, op_Ts, v);
  });

  // text positioning
  QV_OP(op_Td, (fz_context * ctx, pdf_processor * proc, float tx, float ty), {
    b.tlm_ = fz_pre_translate(b.tlm_, tx, ty);
    b.tm_ = b.tlm_;
    QV_FWD(false, op_Td, tx, ty);
  });
  QV_OP(op_TD, (fz_context * ctx, pdf_processor * proc, float tx, float ty), {
    b.gs_.leading = -ty;
    b.tlm_ = fz_pre_translate(b.tlm_, tx, ty);
    b.tm_ = b.tlm_;
    QV_FWD(false, op_TD, tx, ty);
  });
  QV_OP(op_Tm, (fz_context * ctx, pdf_processor * proc, float a, float bb, float c, float d, float e, float f), {
    b.tm_ = b.tlm_ = fz_matrix{a, bb, c, d, e, f};
    QV_FWD(false, op_Tm, a, bb, c, d, e, f);
  });
  QV_OP(op_Tstar, (fz_context * ctx, pdf_processor * proc), {
    b.newline();
    QV_FWD0(false, op_Tstar);
  });

  // text showing
  QV_OP(op_TJ, (fz_context * ctx, pdf_processor * proc, pdf_obj * array), {
    int n = pdf_array_len(ctx, array);
    std::vector<Item> items;
    items.reserve(std::size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
      pdf_obj* o = pdf_array_get(ctx, array, i);
      Item it;
      if (pdf_is_string(ctx, o)) {
        it.bytes = reinterpret_cast<unsigned char*>(pdf_to_str_buf(ctx, o));
        it.len = pdf_to_str_len(ctx, o);
      } else if (pdf_is_number(ctx, o)) {
        it.is_number = true;
        it.number = pdf_to_real(ctx, o);
      } else {
        continue;
      }
      items.push_back(it);
    }
    b.text_op(items.data(), items.size(), 1, 0, 0, array, nullptr, 0);
  });
  QV_OP(op_Tj, (fz_context * ctx, pdf_processor * proc, char* str, size_t len), {
    Item it{reinterpret_cast<unsigned char*>(str), len, 0, false};
    b.text_op(&it, 1, 0, 0, 0, nullptr, str, len);
  });
  QV_OP(op_squote, (fz_context * ctx, pdf_processor * proc, char* str, size_t len), {
    Item it{reinterpret_cast<unsigned char*>(str), len, 0, false};
    b.text_op(&it, 1, 2, 0, 0, nullptr, str, len);
  });
  QV_OP(op_dquote, (fz_context * ctx, pdf_processor * proc, float aw, float ac, char* str, size_t len), {
    Item it{reinterpret_cast<unsigned char*>(str), len, 0, false};
    b.text_op(&it, 1, 3, aw, ac, nullptr, str, len);
  });

  // type 3 glyphs (only inside glyph procedures, which are not walked)
  QV_OP(op_d0, (fz_context * ctx, pdf_processor * proc, float wx, float wy),
        QV_FWD(false, op_d0, wx, wy));
  QV_OP(op_d1, (fz_context * ctx, pdf_processor * proc, float wx, float wy, float a, float bb, float c, float d),
        QV_FWD(false, op_d1, wx, wy, a, bb, c, d));

  // colour
  QV_OP(op_CS, (fz_context * ctx, pdf_processor * proc, const char* name, fz_colorspace* cs),
        QV_FWD(false, op_CS, name, cs));
  QV_OP(op_cs, (fz_context * ctx, pdf_processor * proc, const char* name, fz_colorspace* cs), {
    b.set_fill_space(cs);
    QV_FWD(false, op_cs, name, cs);
  });
  QV_OP(op_SC_pattern, (fz_context * ctx, pdf_processor * proc, const char* name, pdf_pattern* pat, int n, float* v),
        QV_FWD(false, op_SC_pattern, name, pat, n, v));
  QV_OP(op_sc_pattern, (fz_context * ctx, pdf_processor * proc, const char* name, pdf_pattern* pat, int n, float* v),
        QV_FWD(false, op_sc_pattern, name, pat, n, v));
  QV_OP(op_SC_shade, (fz_context * ctx, pdf_processor * proc, const char* name, fz_shade* sh),
        QV_FWD(false, op_SC_shade, name, sh));
  QV_OP(op_sc_shade, (fz_context * ctx, pdf_processor * proc, const char* name, fz_shade* sh),
        QV_FWD(false, op_sc_shade, name, sh));
  QV_OP(op_SC_color, (fz_context * ctx, pdf_processor * proc, int n, float* v),
        QV_FWD(false, op_SC_color, n, v));
  QV_OP(op_sc_color, (fz_context * ctx, pdf_processor * proc, int n, float* v), {
    b.set_fill(n, v);
    QV_FWD(false, op_sc_color, n, v);
  });
  QV_OP(op_G, (fz_context * ctx, pdf_processor * proc, float g), QV_FWD(false, op_G, g));
  QV_OP(op_g, (fz_context * ctx, pdf_processor * proc, float g), {
    b.gs_.fill_space = nullptr;
    b.gs_.fill = rgb_of(g, g, g, b.gs_.fill.a);
    QV_FWD(false, op_g, g);
  });
  QV_OP(op_RG, (fz_context * ctx, pdf_processor * proc, float r, float g, float bl),
        QV_FWD(false, op_RG, r, g, bl));
  QV_OP(op_rg, (fz_context * ctx, pdf_processor * proc, float r, float g, float bl), {
    b.gs_.fill_space = nullptr;
    b.gs_.fill = rgb_of(r, g, bl, b.gs_.fill.a);
    QV_FWD(false, op_rg, r, g, bl);
  });
  QV_OP(op_K, (fz_context * ctx, pdf_processor * proc, float c, float m, float y, float k),
        QV_FWD(false, op_K, c, m, y, k));
  QV_OP(op_k, (fz_context * ctx, pdf_processor * proc, float c, float m, float y, float k), {
    b.gs_.fill_space = nullptr;
    b.gs_.fill = rgb_of((1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k), b.gs_.fill.a);
    QV_FWD(false, op_k, c, m, y, k);
  });

  // shadings, images, xobjects
  QV_OP(op_BI, (fz_context * ctx, pdf_processor * proc, fz_image * img, const char* csname), {
    if (!b.image_object()) QV_FWD(false, op_BI, img, csname);
  });
  QV_OP(op_sh, (fz_context * ctx, pdf_processor * proc, const char* name, fz_shade* shade), {
    if (!b.shading_object(shade)) QV_FWD(false, op_sh, name, shade);
  });
  QV_OP(op_Do_image, (fz_context * ctx, pdf_processor * proc, const char* name, fz_image* img), {
    if (!b.image_object()) QV_FWD(false, op_Do_image, name, img);
  });
  QV_OP(op_Do_form, (fz_context * ctx, pdf_processor * proc, const char* name, pdf_obj* xobj, pdf_obj* res),
        b.form(name, xobj, res));

  // marked content
  QV_OP(op_MP, (fz_context * ctx, pdf_processor * proc, const char* tag), QV_FWD(true, op_MP, tag));
  QV_OP(op_DP, (fz_context * ctx, pdf_processor * proc, const char* tag, pdf_obj* raw, pdf_obj* cooked),
        QV_FWD(true, op_DP, tag, raw, cooked));
  QV_OP(op_BMC, (fz_context * ctx, pdf_processor * proc, const char* tag), QV_FWD(true, op_BMC, tag));
  QV_OP(op_BDC, (fz_context * ctx, pdf_processor * proc, const char* tag, pdf_obj* raw, pdf_obj* cooked),
        QV_FWD(true, op_BDC, tag, raw, cooked));
  QV_OP(op_EMC, (fz_context * ctx, pdf_processor * proc), QV_FWD0(true, op_EMC));

  // compatibility
  QV_OP(op_BX, (fz_context * ctx, pdf_processor * proc), QV_FWD0(true, op_BX));
  QV_OP(op_EX, (fz_context * ctx, pdf_processor * proc), QV_FWD0(true, op_EX));

  QV_OP(op_END, (fz_context * ctx, pdf_processor * proc), QV_FWD0(true, op_END));

#undef QV_FWD0
#undef QV_FWD
#undef QV_OP
}

std::vector<std::uint32_t> PageModel::char_objects(const PageChar& c) const {
  std::vector<std::uint32_t> out;
  if (c.generated || c.in_form || c.object >= objects_.size()) return out;
  out.push_back(c.object);
  const std::vector<std::uint32_t>& copies = objects_[c.object].copies;
  out.insert(out.end(), copies.begin(), copies.end());
  return out;
}

namespace {

struct PageGeometry {
  pdf_obj* page;
  pdf_obj* resources;
  pdf_obj* contents;
  fz_matrix ctm;
  float width, height;
};

PageGeometry page_geometry(fz_context* ctx, pdf_document* doc, int index) {
  PageGeometry g = mu::call(ctx, [&] {
    PageGeometry out{};
    out.page = pdf_lookup_page_obj(ctx, doc, index);
    fz_rect media;
    pdf_page_obj_transform(ctx, out.page, &media, &out.ctm);
    fz_rect box = fz_transform_rect(media, out.ctm);
    out.ctm = fz_concat(out.ctm, fz_translate(-box.x0, -box.y0));
    out.width = box.x1 - box.x0;
    out.height = box.y1 - box.y0;
    out.resources = pdf_dict_get_inheritable(ctx, out.page, PDF_NAME(Resources));
    out.contents = pdf_dict_get(ctx, out.page, PDF_NAME(Contents));
    return out;
  });
  return g;
}

}  // namespace

PageModel PageModel::load(fz_context* ctx, pdf_document* doc, int index) {
  PageGeometry g = page_geometry(ctx, doc, index);
  PageModel m;
  m.page_ = index;
  m.page_ctm_ = g.ctm;
  m.width_ = g.width;
  m.height_ = g.height;
  ModelBuilder b(ctx, doc, m, nullptr, nullptr);
  b.run(g.resources, g.contents);
  b.finish();
  return m;
}

// ---------------------------------------------------------------------------
// Editing

namespace {

template <typename T>
void insert_sorted(std::vector<T>& v, const T& x) {
  auto it = std::lower_bound(v.begin(), v.end(), x);
  if (it == v.end() || *it != x) v.insert(it, x);
}

// Appends a number in the shortest plain form that reads back the same.
void put_number(std::string& out, float v) {
  if (!std::isfinite(v)) v = 0;
  if (v == 0) v = 0;  // no "-0"
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void put_name(std::string& out, const char* name) {
  out.push_back('/');
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    unsigned char c = *p;
    bool plain = c > 32 && c < 127 && !std::strchr("()<>[]{}/%#", c);
    if (plain) {
      out.push_back(char(c));
    } else {
      static const char hex[] = "0123456789ABCDEF";
      out.push_back('#');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

void put_matrix(std::string& out, const fz_matrix& m) {
  for (float v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
    put_number(out, v);
    out.push_back(' ');
  }
}

// The page's own resource dictionary, made a direct dictionary of the page
// when it was inherited or indirect, so that adding to it touches no other page.
pdf_obj* own_resources(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
  return mu::call(ctx, [&] {
    pdf_obj* res = pdf_dict_get(ctx, page, PDF_NAME(Resources));
    if (res && !pdf_is_indirect(ctx, res)) return res;
    pdf_obj* src = res ? res : pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
    pdf_obj* copy = pdf_is_dict(ctx, src) ? pdf_copy_dict(ctx, src) : pdf_new_dict(ctx, doc, 4);
    pdf_dict_put_drop(ctx, page, PDF_NAME(Resources), copy);
    return copy;
  });
}

// Adds `obj` to the resource category (reusing its name when it is already
// there) and answers its name. The category dictionary is copied first, as
// it may be shared with other pages.
std::string add_resource(fz_context* ctx, pdf_document* doc, pdf_obj* res, pdf_obj* category,
                         pdf_obj* obj, const char* prefix) {
  char found[128] = "";
  pdf_obj* sub = mu::call(ctx, [&] {
    pdf_obj* old = pdf_dict_get(ctx, res, category);
    int n = pdf_dict_len(ctx, old);
    for (int i = 0; i < n; ++i) {
      pdf_obj* v = pdf_dict_get_val(ctx, old, i);
      if (pdf_is_indirect(ctx, v) && pdf_is_indirect(ctx, obj) && pdf_to_num(ctx, v) == pdf_to_num(ctx, obj)) {
        fz_strlcpy(found, pdf_to_name(ctx, pdf_dict_get_key(ctx, old, i)), sizeof found);
        return old;
      }
    }
    pdf_obj* copy = pdf_is_dict(ctx, old) ? pdf_copy_dict(ctx, old) : pdf_new_dict(ctx, doc, 4);
    pdf_dict_put_drop(ctx, res, category, copy);
    return copy;
  });
  if (found[0]) return found;
  for (int n = 1;; ++n) {
    std::string name = prefix + std::to_string(n);
    const char* s = name.c_str();
    bool taken = mu::call(ctx, [&] { return pdf_dict_gets(ctx, sub, s) != nullptr; });
    if (taken) continue;
    mu::call(ctx, [&] { pdf_dict_puts(ctx, sub, s, obj); });
    return name;
  }
}

// True when another page draws the content stream `contents` too.
bool shared_contents(fz_context* ctx, pdf_document* doc, int page_index, pdf_obj* contents) {
  return mu::call(ctx, [&] {
    int num = pdf_to_num(ctx, contents);
    int count = pdf_count_pages(ctx, doc);
    for (int i = 0; i < count; ++i) {
      if (i == page_index) continue;
      pdf_obj* c = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, i), PDF_NAME(Contents));
      if (pdf_is_indirect(ctx, c) && pdf_to_num(ctx, c) == num) return 1;
      int n = pdf_is_array(ctx, c) ? pdf_array_len(ctx, c) : 0;
      for (int k = 0; k < n; ++k)
        if (pdf_to_num(ctx, pdf_array_get(ctx, c, k)) == num) return 1;
    }
    return 0;
  }) != 0;
}

struct ProcessorOwner {
  fz_context* ctx;
  pdf_processor* p;
  ~ProcessorOwner() {
    if (p) pdf_drop_processor(ctx, p);
  }
};

}  // namespace

void PageEditor::remove_object(std::uint32_t index) { insert_sorted(removed_objects_, index); }

void PageEditor::remove_glyph(std::uint32_t object, std::uint32_t glyph) {
  insert_sorted(removed_glyphs_, std::make_pair(object, glyph));
}

void PageEditor::remove_char(const PageModel& model, const PageChar& c) {
  if (c.generated || c.in_form || c.glyph == kNoIndex) return;
  for (std::uint32_t o : model.char_objects(c)) remove_glyph(o, c.glyph);
}

void PageEditor::append(const NewText& text) {
  order_.emplace_back(true, texts_.size());
  texts_.push_back(text);
}

void PageEditor::append(const NewImage& image) {
  order_.emplace_back(false, images_.size());
  images_.push_back(image);
}

bool PageEditor::empty() const {
  return removed_objects_.empty() && removed_glyphs_.empty() && order_.empty();
}

void PageEditor::commit() {
  if (empty()) return;
  fz_context* ctx = ctx_;
  pdf_document* doc = doc_;
  PageGeometry g = page_geometry(ctx, doc, page_);

  // The original content with the removals applied.
  mu::Buffer body(ctx, mu::call(ctx, [&] { return fz_new_buffer(ctx, 4096); }));
  bool loose = false;
  {
    fz_buffer* bb = body.get();
    ProcessorOwner chain{ctx, mu::call(ctx, [&] { return pdf_new_buffer_processor(ctx, bb, 0); })};
    PageModel scratch;
    scratch.page_ctm_ = g.ctm;
    scratch.width_ = g.width;
    scratch.height_ = g.height;
    ModelBuilder b(ctx, doc, scratch, this, chain.p);
    b.run(g.resources, g.contents);
    pdf_processor* p = chain.p;
    mu::call(ctx, [&] { pdf_close_processor(ctx, p); });
    loose = b.loose();
  }

  std::string text;
  if (loose) text += "q\n";
  {
    unsigned char* data = nullptr;
    std::size_t len = fz_buffer_storage(ctx, body.get(), &data);
    text.append(reinterpret_cast<const char*>(data), len);
  }
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  if (loose) text += "Q\n";

  if (!order_.empty()) {
    pdf_obj* res = own_resources(ctx, doc, g.page);
    for (auto [is_text, k] : order_) {
      text += "q\n";
      if (is_text) {
        const NewText& t = texts_[k];
        std::string font = add_resource(ctx, doc, res, PDF_NAME(Font), t.font, "QvF");
        if (t.fill.a < 255) {
          float a = t.fill.a / 255.0f;
          pdf_obj* gs = mu::call(ctx, [&] {
            pdf_obj* d = pdf_new_dict(ctx, doc, 3);
            pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(ExtGState));
            pdf_dict_put_real(ctx, d, PDF_NAME(ca), a);
            pdf_dict_put_real(ctx, d, PDF_NAME(CA), a);
            return pdf_add_object_drop(ctx, doc, d);
          });
          mu::Object owned(ctx, gs);
          put_name(text, add_resource(ctx, doc, res, PDF_NAME(ExtGState), gs, "QvGS").c_str());
          text += " gs\n";
        }
        std::string colour;
        put_number(colour, t.fill.r / 255.0f);
        colour.push_back(' ');
        put_number(colour, t.fill.g / 255.0f);
        colour.push_back(' ');
        put_number(colour, t.fill.b / 255.0f);
        text += colour + " rg\n";
        if (t.render_mode == 1 || t.render_mode == 2 || t.render_mode == 5 || t.render_mode == 6)
          text += colour + " RG\n";
        text += "BT\n";
        put_name(text, font.c_str());
        text.push_back(' ');
        put_number(text, t.size);
        text += " Tf\n0 Tc 0 Tw 100 Tz 0 Ts " + std::to_string(t.render_mode) + " Tr\n";
        put_matrix(text, t.matrix);
        text += "Tm\n<";
        static const char hex[] = "0123456789ABCDEF";
        for (unsigned char c : t.codes) {
          text.push_back(hex[c >> 4]);
          text.push_back(hex[c & 15]);
        }
        text += "> Tj\nET\n";
      } else {
        const NewImage& im = images_[k];
        std::string name = add_resource(ctx, doc, res, PDF_NAME(XObject), im.image, "QvIm");
        put_matrix(text, im.matrix);
        text += "cm\n";
        put_name(text, name.c_str());
        text += " Do\n";
      }
      text += "Q\n";
    }
  }

  // Deflated, into a stream of the page's own.
  const unsigned char* src = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t src_len = text.size();
  mu::Buffer packed(ctx, mu::call(ctx, [&] {
    std::size_t out_len = 0;
    unsigned char* data = fz_new_deflated_data(ctx, &out_len, src, src_len, FZ_DEFLATE_DEFAULT);
    return fz_new_buffer_from_data(ctx, data, out_len);
  }));
  fz_buffer* pk = packed.get();
  pdf_obj* contents = g.contents;
  bool own = mu::call(ctx, [&] {
    return pdf_is_indirect(ctx, contents) && pdf_is_stream(ctx, contents);
  }) && !shared_contents(ctx, doc, page_, contents);
  pdf_obj* page = g.page;
  mu::call(ctx, [&] {
    if (own) {
      pdf_dict_put(ctx, contents, PDF_NAME(Filter), PDF_NAME(FlateDecode));
      pdf_dict_del(ctx, contents, PDF_NAME(DecodeParms));
      pdf_update_stream(ctx, doc, contents, pk, 1);
    }
  });
  if (own) return;
  mu::Object dict(ctx, mu::call(ctx, [&] { return pdf_new_dict(ctx, doc, 2); }));
  pdf_obj* d = dict.get();
  mu::call(ctx, [&] {
    pdf_dict_put(ctx, d, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    pdf_obj* ref = pdf_add_stream(ctx, doc, pk, d, 1);
    pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), ref);
  });
}

}  // namespace qv::engine
