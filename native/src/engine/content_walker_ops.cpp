// The content walker's operator table.
#include "engine/content_walker_private.h"

#include <vector>

namespace qv::engine::walk {

// The callbacks: each updates the walk's state and, when rewriting, passes
// the operator on (or its replacement).
void ContentWalker::install() {
  // The library calls through base, and the callbacks capture nothing, so self is their one way
  // back to the walker. The walker must therefore stay at this address once installed.
  pdf_processor& p = proc_.base;
  proc_.self = this;
  // The processor is a member rather than something the library allocated, so its reference count
  // is started by hand.
  p.refs = 1;

// A lambda without captures converts to the plain function pointer the table needs. The body runs
// inside mu::guard because the caller is C code, which a C++ exception must not cross. The cookie
// is checked before the body, so a stop there leaves the state as the previous operator left it.
#define QV_OP(op, params, ...)        \
  p.op = [] params {                  \
    mu::guard(ctx, [&] {              \
      ContentWalker& b = self(proc);  \
      b.check_cookie();               \
      __VA_ARGS__;                    \
    });                               \
  }
// Relies on the names ctx and b that QV_OP provides, which is why a matrix operand is called bb in
// the callbacks below. A processor may leave an operator null, and it is then skipped.
#define QV_FWD(harmless, op, ...) \
  b.forward(harmless, [&](pdf_processor* out) { if (out->op) out->op(ctx, out, __VA_ARGS__); })
// Operators without operands need their own form, as an empty argument list would leave a comma
// behind ctx.
#define QV_FWD0(harmless, op) \
  b.forward(harmless, [&](pdf_processor* out) { if (out->op) out->op(ctx, out); })
// An operator of one operand v that sets walk state and is passed on.
#define QV_SET(op, type, assign)                                \
  QV_OP(op, (fz_context * ctx, pdf_processor * proc, type v), { \
    assign;                                                     \
    QV_FWD(false, op, v);                                       \
  })

  // general graphics state
  QV_SET(op_w, float, b.gs_.line_width = v);
  // Joins, caps, mitres and dashes do not enter the bounds, which paint widens by the line width
  // alone, so these are just passed on.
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
  // The alpha lives in the fill colour. The colour operators below pass the old alpha along, so it
  // outlasts a change of colour.
  QV_SET(op_gs_ca, float, b.gs_.fill.a = unit_to_byte(v));
  // Stroke alpha is not recorded; the walk tracks the fill colour alone.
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
  // A Q without a matching q leaves the state as it is, and q_depth_ does not go below zero.
  QV_OP(op_Q, (fz_context * ctx, pdf_processor * proc), {
    if (!b.stack_.empty()) {
      // The saved copy brings back the font, colours, spacing and clip together. The text matrices
      // and the path are not part of it and carry on.
      b.gs_ = b.stack_.back();
      b.stack_.pop_back();
      // Called again after the restore so that what set_ctm derives from the matrix follows it.
      b.set_ctm(b.gs_.ctm);
    }
    if (b.top() && b.q_depth_ > 0) --b.q_depth_;
    QV_FWD0(true, op_Q);
  });
  // The new matrix goes in front of the current one: under a scale of 2, a shift of 10 moves
  // things by 20.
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
  // A curve stays inside the hull of its end and control points, so adding them all gives a box
  // that may be too large but not too small.
  QV_OP(op_c, (fz_context * ctx, pdf_processor * proc, float x1, float y1, float x2, float y2, float x3, float y3), {
    b.path_point(x1, y1);
    b.path_point(x2, y2);
    b.path_point(x3, y3);
    QV_FWD(false, op_c, x1, y1, x2, y2, x3, y3);
  });
  // The first control point is the current point, which is in the bounds already.
  QV_OP(op_v, (fz_context * ctx, pdf_processor * proc, float x2, float y2, float x3, float y3), {
    b.path_point(x2, y2);
    b.path_point(x3, y3);
    QV_FWD(false, op_v, x2, y2, x3, y3);
  });
  // The end point doubles as the second control point, so two points are enough.
  QV_OP(op_y, (fz_context * ctx, pdf_processor * proc, float x1, float y1, float x3, float y3), {
    b.path_point(x1, y1);
    b.path_point(x3, y3);
    QV_FWD(false, op_y, x1, y1, x3, y3);
  });
  // Closing draws a straight line between two points already counted, so the bounds do not change.
  QV_OP(op_h, (fz_context * ctx, pdf_processor * proc), QV_FWD0(false, op_h));
  // All four corners are added, because under a rotation two opposite ones would not cover the
  // rectangle. Negative widths and heights need no special case.
  QV_OP(op_re, (fz_context * ctx, pdf_processor * proc, float x, float y, float w, float h), {
    b.path_point(x, y);
    b.path_point(x + w, y);
    b.path_point(x + w, y + h);
    b.path_point(x, y + h);
    QV_FWD(false, op_re, x, y, w, h);
  });

  // path painting
  QV_OP(op_S, (fz_context * ctx, pdf_processor * proc), b.paint(true, false, &pdf_processor::op_S));
  // paint is told what to measure by its flags and what to send by the member pointer, so the
  // closing and the plain stroke share one path and still go out as themselves.
  QV_OP(op_s, (fz_context * ctx, pdf_processor * proc), b.paint(true, false, &pdf_processor::op_s));
  QV_OP(op_F, (fz_context * ctx, pdf_processor * proc), b.paint(false, true, &pdf_processor::op_F));
  QV_OP(op_f, (fz_context * ctx, pdf_processor * proc), b.paint(false, true, &pdf_processor::op_f));
  QV_OP(op_fstar, (fz_context * ctx, pdf_processor * proc),
        b.paint(false, true, &pdf_processor::op_fstar));
  // The stroke flag widens the bounds by half the line width, which a fill alone does not need.
  QV_OP(op_B, (fz_context * ctx, pdf_processor * proc), b.paint(true, true, &pdf_processor::op_B));
  QV_OP(op_Bstar, (fz_context * ctx, pdf_processor * proc),
        b.paint(true, true, &pdf_processor::op_Bstar));
  QV_OP(op_b, (fz_context * ctx, pdf_processor * proc), b.paint(true, true, &pdf_processor::op_b));
  QV_OP(op_bstar, (fz_context * ctx, pdf_processor * proc),
        b.paint(true, true, &pdf_processor::op_bstar));
  // Paints nothing and so makes no object, but it still goes through paint, which ends the path
  // there.
  QV_OP(op_n, (fz_context * ctx, pdf_processor * proc), b.paint(false, false, &pdf_processor::op_n));

  // clipping paths
  QV_OP(op_W, (fz_context * ctx, pdf_processor * proc), {
    b.clip_pending_ = true;
    QV_FWD0(false, op_W);
  });
  // The clip applies from the next painting operator on, so it is just noted here. The winding
  // rule is not kept, since the walk tracks the clip as a rectangle.
  QV_OP(op_Wstar, (fz_context * ctx, pdf_processor * proc), {
    b.clip_pending_ = true;
    QV_FWD0(false, op_Wstar);
  });

  // text objects
  QV_OP(op_BT, (fz_context * ctx, pdf_processor * proc), {
    b.tm_ = b.tlm_ = fz_identity;
    QV_FWD0(false, op_BT);
  });
  // The matrices stay as they are; the next BT resets them.
  QV_OP(op_ET, (fz_context * ctx, pdf_processor * proc), QV_FWD0(false, op_ET));

  // text state
  QV_SET(op_Tc, float, b.gs_.char_space = v);
  QV_SET(op_Tw, float, b.gs_.word_space = v);
  // The operand is a percentage: 100 becomes 1, and 50 halves the advances in show.
  QV_SET(op_Tz, float, b.gs_.scale = v / 100);
  QV_SET(op_TL, float, b.gs_.leading = v);
  // The name is passed to font_id because that is how the font's dictionary is found in the
  // current resources. font_id also keeps the font alive, so the plain pointer in gs_ stays valid.
  // A null font makes show return without drawing.
  QV_OP(op_Tf, (fz_context * ctx, pdf_processor * proc, const char* name, pdf_font_desc* font, float size), {
    b.gs_.size = size;
    b.gs_.font = font;
    b.gs_.font_id = font ? b.font_id(name, font) : kNoIndex;
    QV_FWD(false, op_Tf, name, font, size);
  });
  // show stores the mode without acting on it, so invisible text gives characters and objects as
  // well.
  QV_SET(op_Tr, int, b.gs_.render = v);
  QV_SET(op_Ts, float, b.gs_.rise = v);

  // text positioning
  QV_OP(op_Td, (fz_context * ctx, pdf_processor * proc, float tx, float ty), {
    b.tlm_ = fz_pre_translate(b.tlm_, tx, ty);
    b.tm_ = b.tlm_;
    QV_FWD(false, op_Td, tx, ty);
  });
  // Moves as Td does and also sets the leading to the opposite of ty: a move of -14 gives a
  // leading of 14 for later line moves.
  QV_OP(op_TD, (fz_context * ctx, pdf_processor * proc, float tx, float ty), {
    b.gs_.leading = -ty;
    b.tlm_ = fz_pre_translate(b.tlm_, tx, ty);
    b.tm_ = b.tlm_;
    QV_FWD(false, op_TD, tx, ty);
  });
  // Replaces both matrices rather than multiplying into them, unlike cm.
  QV_OP(op_Tm, (fz_context * ctx, pdf_processor * proc, float a, float bb, float c, float d, float e, float f), {
    b.tm_ = b.tlm_ = fz_matrix{a, bb, c, d, e, f};
    QV_FWD(false, op_Tm, a, bb, c, d, e, f);
  });
  // Uses the same step as the quote operators in text_op, so the three move lines alike.
  QV_OP(op_Tstar, (fz_context * ctx, pdf_processor * proc), {
    b.newline();
    QV_FWD0(false, op_Tstar);
  });

  // text showing
  QV_OP(op_TJ, (fz_context * ctx, pdf_processor * proc, pdf_obj * array), {
    int n = pdf_array_len(ctx, array);
    std::vector<Item>& items = b.items_;
    items.clear();
    items.reserve(std::size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
      // Elements that are neither string nor number are skipped. They still go out when nothing is
      // dropped, because text_op then sends the array itself.
      pdf_obj* o = pdf_array_get(ctx, array, i);
      Item it;
      if (pdf_is_string(ctx, o)) {
        // The item points into the array's own string without a copy, so it is good for as long as
        // the array is. items_ is refilled on each call and must not be read after it.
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
  // A plain string is shown as a list of one item, so show needs a single loop for all the text
  // operators.
  QV_OP(op_Tj, (fz_context * ctx, pdf_processor * proc, char* str, size_t len), {
    Item it{reinterpret_cast<unsigned char*>(str), len, 0, false};
    b.text_op(&it, 1, 0, 0, 0, nullptr, str, len);
  });
  // Kind 2 makes text_op move to the next line before it shows the string.
  QV_OP(op_squote, (fz_context * ctx, pdf_processor * proc, char* str, size_t len), {
    Item it{reinterpret_cast<unsigned char*>(str), len, 0, false};
    b.text_op(&it, 1, 2, 0, 0, nullptr, str, len);
  });
  // The word spacing comes first and the character spacing second, the order in which text_op
  // takes them.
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
  // Selecting a space also resets the fill to black, so text drawn before the next colour operator
  // is recorded as black.
  QV_OP(op_cs, (fz_context * ctx, pdf_processor * proc, const char* name, fz_colorspace* cs), {
    b.set_fill_space(cs);
    QV_FWD(false, op_cs, name, cs);
  });
  QV_OP(op_SC_pattern, (fz_context * ctx, pdf_processor * proc, const char* name, pdf_pattern* pat, int n, float* v),
        QV_FWD(false, op_SC_pattern, name, pat, n, v));
  // A pattern has no single colour to record, so gs_.fill keeps its last value.
  QV_OP(op_sc_pattern, (fz_context * ctx, pdf_processor * proc, const char* name, pdf_pattern* pat, int n, float* v),
        QV_FWD(false, op_sc_pattern, name, pat, n, v));
  QV_OP(op_SC_shade, (fz_context * ctx, pdf_processor * proc, const char* name, fz_shade* sh),
        QV_FWD(false, op_SC_shade, name, sh));
  QV_OP(op_sc_shade, (fz_context * ctx, pdf_processor * proc, const char* name, fz_shade* sh),
        QV_FWD(false, op_sc_shade, name, sh));
  QV_OP(op_SC_color, (fz_context * ctx, pdf_processor * proc, int n, float* v),
        QV_FWD(false, op_SC_color, n, v));
  // set_fill reads v by the current fill space, so a cs must have been handled before this. It
  // does nothing when rewriting, where colours are not recorded.
  QV_OP(op_sc_color, (fz_context * ctx, pdf_processor * proc, int n, float* v), {
    b.set_fill(n, v);
    QV_FWD(false, op_sc_color, n, v);
  });
  // The capital operators set the stroke colour, which the model does not hold, so they are passed
  // on untouched.
  QV_OP(op_G, (fz_context * ctx, pdf_processor * proc, float g), QV_FWD(false, op_G, g));
  // The space is cleared along with the colour. A later sc would otherwise be read in the space
  // chosen before this operator.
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
  // A plain conversion without colour profiles: each ink takes away its own light and black scales
  // the rest. With c 0.2 and k 0.5, red is 0.8 * 0.5 = 0.4.
  QV_OP(op_k, (fz_context * ctx, pdf_processor * proc, float c, float m, float y, float k), {
    b.gs_.fill_space = nullptr;
    b.gs_.fill = rgb_of((1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k), b.gs_.fill.a);
    QV_FWD(false, op_k, c, m, y, k);
  });

  // shadings, images, xobjects
  QV_OP(op_BI, (fz_context * ctx, pdf_processor * proc, fz_image * img, const char* csname),
        b.inline_image(img, csname));
  // The object is recorded in either case; the result just decides whether the operator is passed
  // on.
  QV_OP(op_sh, (fz_context * ctx, pdf_processor * proc, const char* name, fz_shade* shade), {
    if (!b.shading_object(shade)) QV_FWD(false, op_sh, name, shade);
  });
  // Removal drops this one use. The image stays in the resources, where other operators can still
  // draw it.
  QV_OP(op_Do_image, (fz_context * ctx, pdf_processor * proc, const char* name, fz_image* img), {
    if (!b.image_object()) QV_FWD(false, op_Do_image, name, img);
  });
  // form passes the operator on by itself when it has to, since it must first choose between
  // walking the content and keeping the form whole.
  QV_OP(op_Do_form, (fz_context * ctx, pdf_processor * proc, const char* name, pdf_obj* xobj, pdf_obj* res),
        b.form(name, xobj, res));

  // marked content
  QV_OP(op_MP, (fz_context * ctx, pdf_processor * proc, const char* tag), QV_FWD(true, op_MP, tag));
  // Marked content paints nothing and moves nothing, hence the harmless flag, which the painting
  // and state operators do not get.
  QV_OP(op_DP, (fz_context * ctx, pdf_processor * proc, const char* tag, pdf_obj* raw, pdf_obj* cooked),
        QV_FWD(true, op_DP, tag, raw, cooked));
  QV_OP(op_BMC, (fz_context * ctx, pdf_processor * proc, const char* tag), QV_FWD(true, op_BMC, tag));
  QV_OP(op_BDC, (fz_context * ctx, pdf_processor * proc, const char* tag, pdf_obj* raw, pdf_obj* cooked),
        QV_FWD(true, op_BDC, tag, raw, cooked));
  // Sent even when everything since the opening tag was removed, so that the pairs stay balanced.
  QV_OP(op_EMC, (fz_context * ctx, pdf_processor * proc), QV_FWD0(true, op_EMC));

  // compatibility
  QV_OP(op_BX, (fz_context * ctx, pdf_processor * proc), QV_FWD0(true, op_BX));
  QV_OP(op_EX, (fz_context * ctx, pdf_processor * proc), QV_FWD0(true, op_EX));

  QV_OP(op_END, (fz_context * ctx, pdf_processor * proc), QV_FWD0(true, op_END));

#undef QV_SET
#undef QV_FWD0
#undef QV_FWD
#undef QV_OP
}

}  // namespace qv::engine::walk
