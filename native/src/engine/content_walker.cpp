/*
 * Walks a page's content one operator at a time and either builds a model of its objects and
 * characters or passes the operators on with the removed objects and glyphs left out; rewriting()
 * tells which. Text goes from text_op to show, which measures each glyph through the tables that
 * font_id fills, then adds characters to raw_ or gathers the pieces that emit_tj sends. Both modes
 * must number objects alike, since a removal names an object by its index, so push_object is
 * called when rewriting too. finish comes last: it adds the missing separators and hands raw_ to
 * the model.
 */
#include "engine/content_walker_private.h"

#include "textlayout/text_layout.h"
#include "util/unicode.h"

#include <cstring>
#include <string_view>

namespace qv::engine::walk {

namespace {

// The descriptor flags of a standard font named without a descriptor of its
// own (subset tag and style suffixes allowed): fixed pitch, serif, symbolic,
// nonsymbolic and italic as the standard fonts' descriptors give them.
int standard_font_flags(std::string_view name) {
  // A subset tag is six characters and a plus, so "ABCDEF+Courier" becomes "Courier". The size
  // test makes sure something is left after the tag.
  if (name.size() > 7 && name[6] == '+') name.remove_prefix(7);
  auto starts = [&](std::string_view p) { return name.substr(0, p.size()) == p; };
  const bool slanted = name.find("Italic") != std::string_view::npos ||
                       name.find("Oblique") != std::string_view::npos;
  int flags = 0;
  if (starts("Courier"))
    flags = PDF_FD_FIXED_PITCH | PDF_FD_SERIF | PDF_FD_NONSYMBOLIC;
  else if (starts("Times"))
    flags = PDF_FD_SERIF | PDF_FD_NONSYMBOLIC;
  else if (starts("Helvetica") || starts("Arial"))
    flags = PDF_FD_NONSYMBOLIC;
  else if (starts("Symbol") || starts("ZapfDingbats"))
    return PDF_FD_SYMBOLIC;
  else
    return 0;
  // The symbolic fonts have returned by now, so the italic bit goes to the text families alone:
  // "Helvetica-Oblique" gives nonsymbolic and italic.
  return slanted ? flags | PDF_FD_ITALIC : flags;
}

// fz_pre_translate, in place.
inline void pre_translate(fz_matrix& m, float tx, float ty) {
  // Neither sum reads e or f, so writing e first does not disturb f.
  m.e += tx * m.a + ty * m.c;
  m.f += tx * m.b + ty * m.d;
}

// fz_concat, inline: the walk concatenates once a glyph.
inline fz_matrix concat(const fz_matrix& one, const fz_matrix& two) {
  // The order matters: a point goes through one first and then through two.
  return {one.a * two.a + one.b * two.c, one.a * two.b + one.b * two.d, one.c * two.a + one.d * two.c,
          one.c * two.b + one.d * two.d, one.e * two.a + one.f * two.c + two.e,
          one.e * two.b + one.f * two.d + two.f};
}

}  // namespace

// Gives each font descriptor one index that is valid in both m_.fonts_ and metrics_, so the two
// must grow together. The first call for a font reads its properties, except when rewriting, where
// the entry keeps its defaults; later calls find the id by pointer.
std::uint32_t ContentWalker::font_id(const char* name, pdf_font_desc* font) {
  auto it = font_ids_.find(font);
  if (it != font_ids_.end()) return it->second;
  PageFont f;
  FontMetrics fm;
  fz_font* ff = font->font;
  pdf_obj* dict = nullptr;
  if (!rewriting()) {
    // A font set through a graphics state dictionary arrives under this name rather than a
    // resource key. There is then no Font entry to find, dict stays null and the values come from
    // the loaded font.
    if (std::strcmp(name, "ExtGState") != 0 && !res_.empty()) {
      pdf_obj* res = res_.back();
      dict = mu::call(ctx_, [&] {
        return pdf_dict_gets(ctx_, pdf_dict_get(ctx_, res, PDF_NAME(Font)), name);
      });
    }
    f.type3 = ff && ff->t3procs != nullptr;
    f.embedded = font->is_embedded != 0 || f.type3;
    f.flags = font->flags;
    f.vertical = font->wmode == 1;
    struct Read {
      const char* base;
      float weight;
      float stemv;
      int has_weight;
      int has_desc;
      int flags;
    } r{};
    if (dict) {
      r = mu::call(ctx_, [&] {
        Read out{};
        out.base = pdf_dict_get_name(ctx_, dict, PDF_NAME(BaseFont));
        // A Type 3 font need not have a BaseFont, so its Name stands in.
        if ((!out.base || !*out.base) && pdf_name_eq(ctx_, pdf_dict_get(ctx_, dict, PDF_NAME(Subtype)),
                                                    PDF_NAME(Type3)))
          out.base = pdf_dict_get_name(ctx_, dict, PDF_NAME(Name));
        pdf_obj* desc = pdf_dict_get(ctx_, dict, PDF_NAME(FontDescriptor));
        // A composite font keeps its descriptor on its descendant, the first element of
        // DescendantFonts.
        if (!desc) {
          pdf_obj* kids = pdf_dict_get(ctx_, dict, PDF_NAME(DescendantFonts));
          desc = pdf_dict_get(ctx_, pdf_array_get(ctx_, kids, 0), PDF_NAME(FontDescriptor));
        }
        out.has_desc = pdf_is_dict(ctx_, desc);
        out.flags = pdf_dict_get_int(ctx_, desc, PDF_NAME(Flags));
        pdf_obj* weight = pdf_dict_gets(ctx_, desc, "FontWeight");
        out.has_weight = pdf_is_number(ctx_, weight);
        out.weight = pdf_to_real(ctx_, weight);
        out.stemv = pdf_dict_get_real(ctx_, desc, PDF_NAME(StemV));
        return out;
      });
      // The entry takes a reference of its own, so the dictionary lives as long as the entry needs
      // it.
      f.dict = mu::Object(ctx_, pdf_keep_obj(ctx_, dict));
    }
    f.name = sanitize_utf8(r.base && *r.base ? r.base : (ff ? ff->name : ""));
    // Style flags are the descriptor's own (a standard font's without one):
    // never the font program's guesses, which call any font lacking OS/2
    // data serif.
    if (dict) f.flags = r.has_desc ? r.flags : standard_font_flags(f.name);
    // An explicit FontWeight wins; otherwise the weight is estimated from the stem width. A StemV
    // of 80 gives 400 and one of 120 gives 600, the bold limit below. The two slopes meet at 140,
    // where both give 700.
    if (r.has_weight && r.weight > 0)
      f.weight = int(r.weight);
    else if (r.stemv > 0)
      f.weight = int(r.stemv < 140 ? r.stemv * 5 : r.stemv * 4 + 140);
    bool font_bold = ff && fz_font_is_bold(ctx_, ff);
    f.bold = f.weight >= 600 || (f.flags & PDF_FD_FORCE_BOLD) || font_bold;
    f.italic = (f.flags & PDF_FD_ITALIC) != 0;
    f.serif = (f.flags & PDF_FD_SERIF) != 0;
    f.fixed = (f.flags & PDF_FD_FIXED_PITCH) != 0;

    float asc = font->ascent / 1000, desc = font->descent / 1000;
    if (f.type3) {
      // The font's box is in text space already (its FontBBox through its
      // FontMatrix, or its glyphs' boxes where that is missing).
      asc = ff->bbox.y1;
      desc = ff->bbox.y0;
    }
    // Some descriptors give the descent as a positive depth. 250 is read as 0.25 and becomes
    // -0.25, below the baseline.
    if (desc > 0) desc = -desc;
    // A zero ascent or an empty or inverted range falls back to the font program's values, or to
    // 0.8 and -0.2 without one. The negated comparison also catches NaN.
    if (!(asc > desc) || asc == 0) {
      asc = ff ? fz_font_ascender(ctx_, ff) : 0.8f;
      desc = ff ? fz_font_descender(ctx_, ff) : -0.2f;
    }
    // Values that are not finite, or that span four ems or more, are not used, and fm keeps its
    // defaults.
    if (std::isfinite(asc) && std::isfinite(desc) && asc > desc && asc - desc < 4) {
      fm.ascent = asc;
      fm.descent = desc;
    }
  }
  // font_ids_ is keyed by address. Holding a reference keeps that address from being reused by
  // another font while its key is in the map.
  kept_fonts_.emplace_back(ctx_, pdf_keep_font(ctx_, font));
  std::uint32_t id = std::uint32_t(m_.fonts_.size());
  m_.fonts_.push_back(std::move(f));
  metrics_.push_back(fm);
  font_ids_.emplace(font, id);
  return id;
}

// Returns the per-byte glyph cache of the current font, or null when the font is vertical or has
// codes that are not one byte long; show then decodes each code by itself. The slot comes from
// gs_.font_id, so fd must be gs_.font.
ContentWalker::ByteGlyphs* ContentWalker::byte_glyphs(pdf_font_desc* fd) {
  const pdf_cmap* enc = fd->encoding;
  if (fd->wmode != 0 || !enc || enc->codespace_len < 1) return nullptr;
  for (int k = 0; k < enc->codespace_len; ++k)
    if (enc->codespace[k].n != 1) return nullptr;
  const std::size_t id = gs_.font_id;
  if (id >= metrics_.size()) return nullptr;
  if (byte_glyphs_.size() <= id) byte_glyphs_.resize(id + 1);
  // The table sits behind a pointer, so growing byte_glyphs_ for another font does not move it.
  if (!byte_glyphs_[id]) byte_glyphs_[id] = std::make_unique<ByteGlyphs>();
  return byte_glyphs_[id].get();
}

namespace {

// The characters a glyph shows (at least one: U+FFFD when the font has none).
int unicode_of(pdf_font_desc* fd, int cid, int (&ucs)[PDF_MRANGE_CAP]) {
  // ToUnicode comes first because it can give several characters for one glyph, as for an "fi"
  // ligature, where nu is 2. The font's own table gives one at most.
  int nu = fd->to_unicode ? pdf_lookup_cmap_full(fd->to_unicode, unsigned(cid), ucs) : 0;
  if (nu <= 0 && std::size_t(cid) < fd->cid_to_ucs_len) {
    ucs[0] = fd->cid_to_ucs[cid];
    nu = 1;
  }
  // A single zero counts as no mapping.
  if (nu <= 0 || (nu == 1 && ucs[0] == 0)) {
    ucs[0] = 0xfffd;
    nu = 1;
  }
  return nu;
}

}  // namespace

// The lookups show makes for one glyph of a horizontal font.
void ContentWalker::look_up(pdf_font_desc* fd, unsigned char byte, ByteGlyph& out) {
  unsigned char code[1] = {byte};
  (void)pdf_decode_cmap(fd->encoding, code, code + 1, &out.cpt);
  out.cid = pdf_lookup_cmap(fd->encoding, out.cpt);
  // Set before the test below, so that a byte without a glyph is not looked up again each time it
  // occurs.
  out.known = true;
  // The width and characters stay unset here; show tests cid before it reads them.
  if (out.cid < 0) return;
  out.w0 = pdf_lookup_hmtx(ctx_, fd, out.cid).w * 0.001f;
  out.nu = unicode_of(fd, out.cid, out.ucs);
}

// Moves tm_ over the items in both modes, so glyph numbers and positions agree between them.
// Reading appends characters to raw_ and, at the top level, records a text object. Rewriting at
// the top level fills out with the kept strings and adjustments, and sets changed once a glyph is
// dropped; text_op uses out in that case alone.
void ContentWalker::show(Item* items, std::size_t n, std::vector<Piece>& out, bool& changed) {
  pdf_font_desc* fd = gs_.font;
  changed = false;
  if (!fd) return;  // no font set: nothing is drawn
  const bool vertical = fd->wmode == 1;
  const bool at_top = top();
  // The index push_object will give this text below. It is needed earlier, to ask which glyphs are
  // removed, so no other object may be pushed in between.
  const std::uint32_t index = std::uint32_t(m_.objects_.size());
  const bool edit_here = rewriting() && at_top;
  const bool whole = edit_here && object_removed(index);
  const float unit = vertical ? gs_.size : gs_.size * gs_.scale;  // text-space length of 1000 TJ units
  // A dropped glyph is replaced by an adjustment divided by unit. With a size or scale near zero
  // that number would be huge, so the glyph is kept.
  const bool can_drop = std::fabs(unit) > 1e-6f;
  const FontMetrics fm = metrics_[gs_.font_id];
  ByteGlyphs* by_byte = byte_glyphs(fd);

  std::uint32_t glyphs = 0;
  const std::size_t raw_start = raw_.size();
  std::string text;
  if (!rewriting()) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) bytes += items[i].len;
    text.reserve(bytes);
  }
  Extent bounds;
  PageObject first;  // attributes of the first glyph

  std::string cur;  // kept codes of the current string piece
  float num = 0;    // pending TJ adjustment
  bool have_num = false;
  // A string and a number are not pending together: each side flushes the other before it adds to
  // its own. This keeps the pieces in order and lets neighbouring numbers merge into one.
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
  // Both matrices take the same step, so shown stays equal to tm_ times disp_ without a full
  // product for each glyph.
  auto advance_by = [&](float x, float y) {
    pre_translate(tm_, x, y);
    pre_translate(shown, x, y);
  };
  const float op_size = std::fabs(gs_.size) * std::sqrt(shown.c * shown.c + shown.d * shown.d);
  float op_angle = 0;
  if (!rewriting()) {
    // A negative size or scale flips both arguments below and so turns the angle by 180 degrees.
    // finish applies the same minus sign when it turns the angle back into a direction.
    float sa = gs_.size * gs_.scale;
    op_angle = normalise_degrees(std::atan2(-sa * shown.b, sa * shown.a) * kRadToDeg);
    if (!std::isfinite(op_angle)) op_angle = 0;
  }

  for (std::size_t i = 0; i < n; ++i) {
    Item& item = items[i];
    if (item.is_number) {
      // TJ numbers are subtracted, in thousandths of the size: -200 at size 12 moves the pen 2.4
      // forward. The horizontal scale applies to horizontal text alone.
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
      if (full()) break;
      unsigned int cpt = 0;
      int w = 1, cid;
      const ByteGlyph* known = nullptr;
      if (by_byte) {
        ByteGlyph& e = (*by_byte)[*p];
        if (!e.known) look_up(fd, *p, e);
        known = &e;
        cpt = e.cpt;
        cid = e.cid;
      } else {
        w = pdf_decode_cmap(fd->encoding, p, end, &cpt);
        // A code that does not decode still uses up one byte, so the loop moves on.
        if (w <= 0) w = 1;
        cid = pdf_lookup_cmap(fd->encoding, cpt);
      }
      float tx = 0, ty = 0;
      bool drop = false;
      // A code without a glyph gets no number and no width. Its bytes are still copied when
      // rewriting.
      if (cid >= 0) {
        // The count runs through all strings of the operator. A character records this number, and
        // glyph_removed is asked with it later.
        std::uint32_t g = glyphs++;
        float w0 = 0;
        fz_matrix tsm = {gs_.size * gs_.scale, 0, 0, gs_.size, 0, gs_.rise};
        if (!vertical) {
          w0 = known ? known->w0 : pdf_lookup_hmtx(ctx_, fd, cid).w * 0.001f;
          // Character spacing is scaled along with the width: width 0.5, size 12, spacing 1 and
          // scale 0.5 give (6 + 1) * 0.5 = 3.5.
          tx = (w0 * gs_.size + gs_.char_space) * gs_.scale;
        } else {
          // A vertical glyph is drawn off the pen by its position vector and then moves the pen in
          // y, without the horizontal scale. Its box is taken as one em wide.
          pdf_vmtx v = pdf_lookup_vmtx(ctx_, fd, cid);
          tsm.e -= v.x * std::fabs(gs_.size) * 0.001f;
          tsm.f -= v.y * gs_.size * 0.001f;
          ty = v.w * 0.001f * gs_.size + gs_.char_space;
          w0 = 1;
        }
        if (edit_here) {
          drop = can_drop && (whole || glyph_removed(index, g));
        } else if (!rewriting()) {
          const fz_matrix trm = concat(tsm, shown);
          fz_rect glyph_box;
          // Without rotation or skew the box follows from two corners. The min and max put them in
          // order when an axis is mirrored.
          if (trm.b == 0 && trm.c == 0) {
            float x0 = trm.e, x1 = trm.e + w0 * trm.a;
            float y0 = trm.f + fm.descent * trm.d, y1 = trm.f + fm.ascent * trm.d;
            glyph_box = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
          } else {
            glyph_box = fz_transform_rect(fz_rect{0, fm.descent, w0, fm.ascent}, trm);
          }
          // Glyphs inside a form are gathered in form_content_, from which form() later takes the
          // form's bounds.
          if (at_top)
            bounds.add(glyph_box);
          else
            form_content_.add(glyph_box);
          int looked[PDF_MRANGE_CAP];
          const int* ucs = known ? known->ucs : looked;
          const int nu = known ? known->nu : unicode_of(fd, cid, looked);
          float ax = tx * shown.a + ty * shown.c, ay = tx * shown.b + ty * shown.d;
          // A glyph that stands for several characters shares its advance equally: 10 units over
          // two characters is 5 each, which keeps finish from seeing a gap between them.
          float advance = std::sqrt(ax * ax + ay * ay) / float(nu);
          const float size = op_size;
          const float angle = op_angle;
          for (int k = 0; k < nu; ++k) {
            // Written in place: a copy of a record just written field by
            // field reads it back before the writes have landed.
            PageChar& c = raw_.emplace_back();
            int u = ucs[k];
            // Surrogates and values past U+10FFFF are not characters and have no valid UTF-8 form.
            c.unicode = (u < 0 || u > 0x10ffff || (u >= 0xd800 && u <= 0xdfff)) ? 0xfffd : char32_t(u);
            // Character k takes its slice of the glyph's width: with w0 0.6 and two characters, 0
            // to 0.3 and 0.3 to 0.6.
            float a = w0 * float(k) / float(nu), b = w0 * float(k + 1) / float(nu);
            c.box = nu == 1 ? glyph_box : fz_transform_rect(fz_rect{a, fm.descent, b, fm.ascent}, trm);
            c.origin = {a * trm.a + 0.0f * trm.c + trm.e, a * trm.b + 0.0f * trm.d + trm.f};
            c.size = size;
            c.angle = angle;
            c.fill = gs_.fill;
            c.font = gs_.font_id;
            // Text in a form, however deeply nested, belongs to the top-level form object. It has
            // no glyph number, since single glyphs are removed from top-level text alone.
            c.object = at_top ? index : form_object_;
            c.glyph = at_top ? g : kNoIndex;
            c.code = cpt;
            c.code_len = std::uint8_t(w);
            c.in_form = !at_top;
            // Runs parallel to raw_, and finish reads both by one index, so whatever grows or cuts
            // one must do the same to the other.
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
      // Word spacing belongs to the one-byte code 32, whatever character it shows. A two-byte code
      // of value 32 gets none.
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
          // The dropped advance becomes an adjustment, so the text after it stays in place: 6
          // units at unit 12 give -500, which a TJ reads as 6 forward.
          num += -(vertical ? ty + wy : tx + wx) * 1000 / unit;
          have_num = true;
        } else {
          flush_number();
          cur.append(reinterpret_cast<const char*>(p), std::size_t(w));
        }
      }
      // The pen also moves past dropped glyphs, so positions match those of the unedited text.
      advance_by(tx + wx, ty + wy);
      p += w;
    }
  }
  // One of the two at most has something pending, so their order does not matter. A trailing
  // number still counts, as the next string starts from where it leaves the pen.
  if (edit_here) {
    flush_string();
    flush_number();
  }
  // Text without glyphs makes no object in either mode, which keeps the numbering equal.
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
  // The hash just narrows the search; font and text are compared in full below, so a collision
  // costs time and nothing else.
  const std::size_t key = std::hash<std::string_view>{}(o.text) ^ (std::size_t(o.font) * 0x9e3779b97f4a7c15u);
  std::vector<std::uint32_t>& seen = fold_keys_[key];
  for (std::uint32_t j : seen) {
    const PageObject& e = m_.objects_[j];
    if (e.font != o.font || e.text != o.text) continue;
    float big = std::max(e.size, o.size);
    // At size 10 each edge may differ by 2 units and the size by 0.1.
    float tol = 0.2f * big;
    if (std::fabs(e.size - o.size) > 0.01f * std::max(big, 1.0f)) continue;
    if (std::fabs(e.bounds.x0 - o.bounds.x0) > tol || std::fabs(e.bounds.x1 - o.bounds.x1) > tol ||
        std::fabs(e.bounds.y0 - o.bounds.y0) > tol || std::fabs(e.bounds.y1 - o.bounds.y1) > tol)
      continue;
    // The search list holds unfolded objects, so a third copy also folds into the first and folds
    // do not chain.
    o.folded_into = j;
    m_.objects_[j].copies.push_back(id);
    // The repeat's characters go, but its object stays to keep the numbering. The empty range
    // makes finish pass it over.
    raw_.resize(raw_start);
    raw_advance_.resize(raw_start);
    object_raw_[id] = {0, 0};
    return;
  }
  seen.push_back(id);
}

void ContentWalker::emit_tj(const std::vector<Piece>& pieces) {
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
void ContentWalker::text_op(Item* items, std::size_t n, int kind, float aw, float ac,
                           pdf_obj* array, char* str, std::size_t len) {
  // These spacings outlast the operator, and show measures with them, so they are set first.
  if (kind == 3) {
    gs_.word_space = aw;
    gs_.char_space = ac;
  }
  if (kind >= 2) newline();
  std::vector<Piece> pieces;
  bool changed = false;
  show(items, n, pieces, changed);
  if (!rewriting()) return;
  // With no glyph dropped the operator goes on with its own operands, and the pieces are ignored.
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
  // The quote operators take a plain string and cannot carry adjustments. Their side effects are
  // sent as separate operators, spacing and then the line move, before the TJ that emit_tj builds.
  forward(false, [&](pdf_processor* c) {
    if (kind == 3) {
      if (c->op_Tw) c->op_Tw(ctx_, c, aw);
      if (c->op_Tc) c->op_Tc(ctx_, c, ac);
    }
    if (kind >= 2 && c->op_Tstar) c->op_Tstar(ctx_, c);
  });
  emit_tj(pieces);
}

// Records the current path as one object at the top level, or as drawn area inside a form. An
// empty path, or a call with neither flag, gives no object.
void ContentWalker::paint(bool stroke, bool fill,
                         void (*pdf_processor::*op)(fz_context*, pdf_processor*)) {
  bool removed = false;
  if ((stroke || fill) && path_.any) {
    fz_rect b = path_.r;
    if (stroke) {
      // A stroke reaches half its width to each side: width 2 under a uniform scale of 1.5 adds
      // 1.5. This comes before the clip, which also cuts the outline.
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
    // A removed path still needs an operator to end it, and a clip set on it must still take
    // effect. The n operator does both without painting.
    auto send = removed ? &pdf_processor::op_n : op;
    if (c->*send) (c->*send)(ctx_, c);
  });
}

// An image fills the unit square of its matrix. The result is true when the caller must leave the
// image out; an image inside a form belongs to the form and gives false.
bool ContentWalker::image_object(bool unreadable) {
  fz_rect b = clip_to(fz_transform_rect(fz_unit_rect, disp_), gs_.clip);
  if (!top()) {
    drawn(b);
    return false;
  }
  const std::uint32_t id = push_object(ObjectKind::Image, b, gs_.ctm);
  m_.objects_[id].unreadable = unreadable;
  return object_removed(id);
}

// Gives the position of the kept original bytes for an inline image that could not be read. Each
// call counts one top-level inline image, so it must be made once per image, in stream order.
std::optional<std::size_t> ContentWalker::unreadable_inline() {
  if (!top() || !top_inline_) return std::nullopt;
  return top_inline_->original_of(inline_seen_++);
}

void ContentWalker::inline_image(fz_image* img, const char* csname) {
  // Asked before the removal test, so that a removed image is counted too and later ones still
  // match their originals.
  const std::optional<std::size_t> original = unreadable_inline();
  if (image_object(original.has_value())) return;
  if (!original) {
    forward(false, [&](pdf_processor* c) {
      if (c->op_BI) c->op_BI(ctx_, c, img, csname);
    });
    return;
  }
  // Written back byte for byte: the output processor writes each operator
  // at once, so these land in their place among them.
  if (!raw_out_ || !rewriting() || !top()) return;
  // These bytes do not pass through forward, so output outside any q is noted here.
  if (q_depth_ == 0) loose_ = true;
  const std::string& bytes = top_inline_->originals[*original];
  fz_buffer* out = raw_out_;
  mu::call(ctx_, [&] {
    fz_append_data(ctx_, out, bytes.data(), bytes.size());
    fz_append_byte(ctx_, out, '\n');
  });
}

// Runs a buffer through this same operator table. buffer_run_ goes back to its earlier value on an
// exception as well, so a run inside another leaves the outer one marked.
void ContentWalker::run_buffer(pdf_obj* resources, fz_buffer* content) {
  pdf_processor* p = &proc_.base;
  const bool outer = buffer_run_;
  buffer_run_ = true;
  try {
    mu::call(ctx_, [&] { pdf_process_glyph(ctx_, p, doc_, resources, content); });
  } catch (...) {
    buffer_run_ = outer;
    throw;
  }
  buffer_run_ = outer;
}

bool ContentWalker::shading_object(fz_shade* shade) {
  fz_matrix disp = disp_;
  fz_rect r = mu::call(ctx_, [&] { return fz_bound_shade(ctx_, shade, disp); });
  fz_rect clip = gs_.clip;
  // A shading may have no bounds of its own. The clip then limits it, or the whole page when the
  // clip is infinite too.
  if (fz_is_infinite_rect(r))
    r = fz_is_infinite_rect(clip) ? fz_rect{0, 0, m_.width_, m_.height_} : clip;
  r = clip_to(r, clip);
  if (!top()) {
    drawn(r);
    return false;
  }
  return object_removed(push_object(ObjectKind::Shading, r, gs_.ctm));
}

// A top-level form is one object. Reading walks its content for characters and tighter bounds;
// rewriting passes the form on whole or leaves it out, without touching its content.
void ContentWalker::form(const char* name, pdf_obj* xobj, pdf_obj* page_res) {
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
    // Set before the walk because show labels the form's characters with it and adds their boxes
    // to form_content_.
    form_object_ = id;
    form_content_ = Extent{};
    run_form(xobj, page_res, g.matrix, box);
    // What was drawn replaces the declared box, which can be far larger. A form that drew nothing
    // keeps its declared box.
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

void ContentWalker::run_form(pdf_obj* xobj, pdf_obj* page_res, fz_matrix form_matrix, fz_rect box) {
  // The depth limit bounds the recursion through chains of different forms; the mark below catches
  // a form that contains itself.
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
  // A form without resources uses those of the content that draws it.
  if (!res) res = page_res;
  res_.push_back(res);
  ++form_depth_;
  pdf_processor* p = &proc_.base;
  // Where the form starts, to read it again when an inline image stopped it.
  const GState start = gs_;
  const std::size_t first_char = raw_.size();
  const Extent content_before = form_content_;
  // Reads the form as stored, or its repaired content when readable is set. It returns false when
  // the stored content failed and a second read is worth trying.
  auto read = [&](bool readable) {
    try {
      std::optional<ReadableContent> repaired;
      if (readable) {
        repaired = readable_content(ctx_, doc_, res, xobj);
        if (!repaired) return true;
        // The first read may have drawn part of the form. Everything it changed is put back, and
        // its characters cut off, or they would appear twice.
        gs_ = start;
        set_ctm(gs_.ctm);
        tm_ = saved_tm;
        tlm_ = saved_tlm;
        path_ = Extent{};
        clip_pending_ = false;
        stack_.resize(depth);
        raw_.resize(first_char);
        raw_advance_.resize(first_char);
        form_content_ = content_before;
        run_buffer(res, repaired->content.get());
      } else {
        fz_cookie* c = cookie_;
        mu::call(ctx_, [&] { pdf_process_contents(ctx_, p, doc_, res, xobj, c); });
      }
    } catch (const mu::Error& e) {
      // Running out of memory ends the whole walk. This skips the clean-up at the end of run_form,
      // so the depth, the resources and the mark are undone here.
      if (e.code() == FZ_ERROR_MEMORY) {
        --form_depth_;
        res_.pop_back();
        pdf_unmark_obj(ctx_, xobj);
        throw;
      }
      // An abort counts as finished, so that a cancelled walk does not start a second read.
      return e.code() == FZ_ERROR_ABORT;
    }
    return true;
  };
  // A broken form draws what it could, as when the page is shown.
  if (!read(false)) read(true);
  --form_depth_;
  res_.pop_back();
  // Drops the states that the form pushed without popping, so they cannot reach the page.
  stack_.resize(depth);
  gs_ = saved;
  set_ctm(gs_.ctm);
  tm_ = saved_tm;
  tlm_ = saved_tlm;
  path_ = saved_path;
  clip_pending_ = saved_clip;
  pdf_unmark_obj(ctx_, xobj);
}

// gs_ and its saved copies hold a plain pointer, so kept_spaces_ holds one reference for each
// space to keep it alive. Choosing a space resets the colour to black and keeps the alpha.
void ContentWalker::set_fill_space(fz_colorspace* cs) {
  if (cs && std::none_of(kept_spaces_.begin(), kept_spaces_.end(),
                         [cs](const mu::Colorspace& k) { return k.get() == cs; }))
    kept_spaces_.emplace_back(ctx_, fz_keep_colorspace(ctx_, cs));
  gs_.fill_space = cs;
  gs_.fill = Rgba{0, 0, 0, gs_.fill.a};
}

void ContentWalker::set_fill(int n, const float* v) {
  if (rewriting() || n <= 0) return;
  fz_colorspace* cs = gs_.fill_space;
  std::uint8_t a = gs_.fill.a;
  // Without a colour space a single component is read as grey; other counts leave the colour
  // alone.
  if (!cs) {
    if (n == 1) gs_.fill = rgb_of(v[0], v[0], v[0], a);
    return;
  }
  enum fz_colorspace_type type = fz_colorspace_type(ctx_, cs);
  int need = fz_colorspace_n(ctx_, cs);
  // Fewer values than the space has components would read past the end of v.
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

// Compares each drawn character with the next, works out where a space or line break is missing,
// and merges these into raw_. It runs once, after the walk, because it gives raw_ away and turns
// ranges of raw_ into ranges of the final list.
void ContentWalker::finish() {
  // The generated characters, each with the index of the drawn one it goes
  // before.
  std::vector<std::pair<std::uint32_t, PageChar>> added;
  const std::size_t n = raw_.size();
  float dir_angle = 0, ux = 1, uy = 0;  // the baseline direction of the last angle seen
  for (std::size_t i = 1; i < n; ++i) {
    const PageChar& a = raw_[i - 1];
    const PageChar& b = raw_[i];
    if (is_white_space(a.unicode) || is_white_space(b.unicode)) continue;
    float em = std::max(a.size, b.size);
    if (!(em > 0)) em = 1;
    // Neighbours mostly share an angle, so the sine and cosine are worked out when it changes. The
    // starting values are those of angle 0.
    if (a.angle != dir_angle) {
      dir_angle = a.angle;
      float th = a.angle / kRadToDeg;
      ux = std::cos(th);
      uy = -std::sin(th);
    }
    // A vertical font's pen moves down its glyphs, a quarter turn from
    // their baseline.
    const bool down = a.font < m_.fonts_.size() && m_.fonts_[a.font].vertical;
    // At angle 0 a vertical font's direction becomes (0, 1), down the display.
    const float vx = down ? -uy : ux, vy = down ? ux : uy;
    float dx = b.origin.x - a.origin.x, dy = b.origin.y - a.origin.y;
    float along = dx * vx + dy * vy;
    float across = -dx * vy + dy * vx;
    // What is left between the end of one advance and the next origin; negative when they overlap.
    float gap = along - raw_advance_[i - 1];
    char32_t sep = 0;
    const bool turned = a.angle != b.angle && std::fabs(normalise_degrees(a.angle - b.angle)) > 10;
    // With em 10, a line break needs more than 5 units off the baseline, a step back of more than
    // 10, or a turn of more than 10 degrees. A space needs a gap above 1.5.
    if (turned || std::fabs(across) > 0.5f * em || gap < -em)
      sep = U'\n';
    else if (gap > 0.15f * em)
      sep = U' ';
    if (!sep) continue;
    PageChar g;
    g.unicode = sep;
    g.generated = true;
    g.size = a.size;
    g.angle = a.angle;
    g.fill = a.fill;
    float ex = a.origin.x + vx * raw_advance_[i - 1];
    float ey = a.origin.y + vy * raw_advance_[i - 1];
    g.origin = {ex, ey};
    // The space fills the gap up to the next box: from 100 with a gap of 3 it ends at 102 if the
    // next box starts there, and at 103 if that starts at 104. Overlapping boxes give it no width.
    float x1 = sep == U' ' ? std::max(a.box.x1, std::min(b.box.x0, a.box.x1 + gap)) : a.box.x1;
    g.box = {a.box.x1, std::min(a.box.y0, b.box.y0), x1, std::max(a.box.y1, b.box.y1)};
    if (sep == U'\n') g.box.y0 = a.box.y0, g.box.y1 = a.box.y1;
    added.emplace_back(std::uint32_t(i), g);
  }

  // The drawn characters move up to make room, from the back, and the
  // buffer becomes the model's.
  std::vector<std::uint32_t> final_index(n);
  raw_.resize(n + added.size());
  std::size_t to = raw_.size();
  std::size_t k = added.size();
  // Working from the back, no character is overwritten before it is moved. With three drawn and a
  // separator before index 1, 2 goes to 3, 1 to 2, the separator to 1, and 0 stays.
  for (std::size_t i = n; i-- > 0;) {
    if (--to != i) raw_[to] = raw_[i];
    final_index[i] = std::uint32_t(to);
    if (k > 0 && added[k - 1].first == i) raw_[--to] = added[--k].second;
  }
  m_.chars_ = std::move(raw_);
  raw_.clear();
  for (std::size_t k = 0; k < m_.objects_.size(); ++k) {
    auto [s, e] = object_raw_[k];
    if (e > s) {
      m_.objects_[k].first_char = final_index[s];
      // Taken from the last character rather than from final_index[e], which may not exist and
      // would take in a separator between two objects. Such a separator belongs to neither.
      m_.objects_[k].end_char = final_index[e - 1] + 1;
    }
  }
}

}  // namespace qv::engine::walk
