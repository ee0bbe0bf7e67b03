// The page model's content walker, shared by reading a page and rewriting
// its content. Internal to the page model.
#pragma once

#include "engine/inline_images.h"
#include "engine/page_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv::engine::walk {

inline constexpr float kRadToDeg = 57.29578f;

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

inline fz_rect clip_to(fz_rect r, fz_rect clip) {
  if (fz_is_infinite_rect(clip)) return r;
  fz_rect out{std::max(r.x0, clip.x0), std::max(r.y0, clip.y0), std::min(r.x1, clip.x1),
              std::min(r.y1, clip.y1)};
  if (out.x0 > out.x1 || out.y0 > out.y1) return fz_rect{r.x0, r.y0, r.x0, r.y0};
  return out;
}

inline std::uint8_t unit_to_byte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return std::uint8_t(std::lround(v * 255));
}

inline Rgba rgb_of(float r, float g, float b, std::uint8_t a) {
  return Rgba{unit_to_byte(r), unit_to_byte(g), unit_to_byte(b), a};
}

// The buffers of a thread's last page read, kept so that the next one reads
// into memory the thread holds already rather than growing new buffers page
// after page: a walk takes them, and the model its characters and objects
// went into gives those back when it goes. A walk started inside another one
// starts empty; buffers grown past kKeptBytes by a huge page are not kept.
struct Scratch {
  std::vector<PageChar> chars;
  std::vector<float> advances;
  std::vector<PageObject> objects;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
};
inline constexpr std::size_t kKeptBytes = 4 << 20;
inline Scratch& scratch() {
  thread_local Scratch s;
  return s;
}
template <typename T>
void give_back(std::vector<T>& v, std::vector<T>& kept) {
  if (v.capacity() * sizeof(T) <= kKeptBytes && v.capacity() > kept.capacity()) {
    v.clear();
    v.swap(kept);
  }
}

// Walks a page's content with MuPDF's content-stream interpreter. Reading,
// it fills a PageModel; rewriting (edit_ and chain_ set), it sends the
// content to chain_ with the editor's removals applied. Both walks count
// objects the same way, which is what keeps indices stable. The walk itself
// is in content_walker.cpp, its operator table in content_walker_ops.cpp.
class ContentWalker {
 public:
  ContentWalker(fz_context* ctx, pdf_document* doc, PageModel& model, const PageEditor* edit,
                pdf_processor* chain)
      : ctx_(ctx), doc_(doc), m_(model), edit_(edit), chain_(chain) {
    install();
    disp_ = m_.page_ctm_;
    Scratch& s = scratch();
    raw_.swap(s.chars);
    raw_advance_.swap(s.advances);
    object_raw_.swap(s.ranges);
    if (m_.objects_.empty()) m_.objects_.swap(s.objects);
  }
  ~ContentWalker() {
    Scratch& s = scratch();
    give_back(raw_, s.chars);
    give_back(raw_advance_, s.advances);
    give_back(object_raw_, s.ranges);
  }
  ContentWalker(const ContentWalker&) = delete;
  ContentWalker& operator=(const ContentWalker&) = delete;

  // Reading stops early when the cookie is aborted, or (aborting it) when
  // the page holds more objects or characters than a page can use. With
  // `readable`, inline images that cannot be read are read as drawing
  // nothing (and written back as they were), so that what follows them is
  // read too.
  void run(pdf_obj* resources, pdf_obj* contents, fz_cookie* cookie = nullptr, bool readable = false) {
    res_.push_back(resources);
    cookie_ = cookie;
    std::optional<ReadableContent> repaired;
    if (readable) repaired = readable_content(ctx_, doc_, resources, contents);
    if (repaired) {
      top_inline_ = &*repaired;
      inline_seen_ = 0;
      try {
        run_buffer(resources, repaired->content.get());
      } catch (...) {
        top_inline_ = nullptr;
        res_.pop_back();
        throw;
      }
      top_inline_ = nullptr;
    } else {
      pdf_processor* p = &proc_.base;
      fz_cookie* c = cookie;
      mu::call(ctx_, [&] { pdf_process_contents(ctx_, p, doc_, resources, contents, c); });
    }
    res_.pop_back();
  }

  // Rewriting: where an unreadable inline image's own bytes go in its place.
  void keep_unreadable_in(fz_buffer* out) { raw_out_ = out; }

  // The most objects and characters a page read keeps.
  static constexpr std::size_t kMaxObjects = 1000000;
  static constexpr std::size_t kMaxChars = 1000000;
  // Why reading stopped at the limits, or empty.
  std::string overflow() const {
    if (m_.objects_.size() >= kMaxObjects) return "the page draws more than " + std::to_string(kMaxObjects) + " objects";
    if (raw_.size() >= kMaxChars) return "the page shows more than " + std::to_string(kMaxChars) + " characters";
    return {};
  }

  // Reading: inserts the generated characters, sets each object's range and
  // hands the characters to the model.
  void finish();

  // Rewriting: whether the content changed graphics state outside any q ... Q.
  bool loose() const { return loose_; }

 private:
  struct Proc {
    pdf_processor base;
    ContentWalker* self;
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

  // What one byte of a font whose codes are all single bytes (simple fonts)
  // reads as: the code, the character id, the advance and the characters,
  // looked up once for every glyph of the page that shows it.
  struct ByteGlyph {
    bool known = false;
    unsigned int cpt = 0;
    int cid = -1;
    float w0 = 0;  // horizontal advance in text space units of 1 (a thousandth of the font's)
    int nu = 0;
    int ucs[PDF_MRANGE_CAP];
  };
  using ByteGlyphs = std::array<ByteGlyph, 256>;
  // The table of gs_.font (laid out left to right with single-byte codes),
  // else null.
  ByteGlyphs* byte_glyphs(pdf_font_desc* fd);
  void look_up(pdf_font_desc* fd, unsigned char byte, ByteGlyph& out);

  static ContentWalker& self(pdf_processor* p) { return *reinterpret_cast<Proc*>(p)->self; }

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

  // Reading only: past the limits, the rest of the content is not read.
  bool full() {
    if (rewriting() || !cookie_ || (m_.objects_.size() < kMaxObjects && raw_.size() < kMaxChars)) return false;
    cookie_->abort = 1;
    return true;
  }

  std::uint32_t push_object(ObjectKind kind, fz_rect bounds, fz_matrix matrix) {
    full();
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
  // Counts an image (`unreadable`: an inline image read as drawing
  // nothing); answers whether the edit removes it.
  bool image_object(bool unreadable = false);
  // An inline image at the top level: whether it stands in for one that
  // cannot be read, whose bytes then go to the output when rewriting.
  std::optional<std::size_t> unreadable_inline();
  void inline_image(fz_image* img, const char* csname);
  // Content read from a buffer (MuPDF checks no cookie there: each operator
  // does, as the interpreter would).
  void run_buffer(pdf_obj* resources, fz_buffer* content);
  void check_cookie() {
    if (!buffer_run_ || !cookie_) return;
    if (cookie_->abort) throw mu::Error(FZ_ERROR_ABORT, "the content's reading was stopped");
    ++cookie_->progress;
  }
  bool shading_object(fz_shade* shade);
  void form(const char* name, pdf_obj* xobj, pdf_obj* page_res);
  void run_form(pdf_obj* xobj, pdf_obj* page_res, fz_matrix form_matrix, fz_rect box);
  void set_fill_space(fz_colorspace* cs);
  void set_fill(int n, const float* v);

  // Fills the processor's operator table.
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

  fz_cookie* cookie_ = nullptr;
  bool buffer_run_ = false;
  const ReadableContent* top_inline_ = nullptr;  // the page content read, when repaired
  std::size_t inline_seen_ = 0;                  // its inline images so far
  fz_buffer* raw_out_ = nullptr;
  std::vector<pdf_obj*> res_;
  int form_depth_ = 0;
  std::uint32_t form_object_ = kNoIndex;
  Extent form_content_;

  int q_depth_ = 0;
  bool loose_ = false;

  std::unordered_map<pdf_font_desc*, std::uint32_t> font_ids_;
  std::vector<mu::FontDesc> kept_fonts_;
  std::vector<FontMetrics> metrics_;
  std::vector<std::unique_ptr<ByteGlyphs>> byte_glyphs_;  // by font id, made on first use
  std::vector<mu::Colorspace> kept_spaces_;

  std::vector<PageChar> raw_;        // drawn characters, before generated ones go in
  std::vector<float> raw_advance_;   // distance to the next glyph's origin, displayed
  std::vector<std::pair<std::uint32_t, std::uint32_t>> object_raw_;  // raw range of each object
  std::unordered_map<std::size_t, std::vector<std::uint32_t>> fold_keys_;  // text objects by text and font
  std::vector<Item> items_;  // the operands of the TJ being shown
};

}  // namespace qv::engine::walk
