/*
 * Builds a page's content stream as text in memory, then deflates it and stores it in the
 * document. Operators gather in `text_` in call order, which is also painting order, so later
 * additions draw over earlier ones. Resource dictionaries do not wait for `commit()`: they change
 * as soon as an appended object needs a name. `commit()` replaces the page's content as a whole,
 * so old content survives only if it was passed to `keep()` first.
 */
#include "engine/content_writer.h"
#include "engine/page_tree.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qv::engine {

namespace {

// The page's own resource dictionary, made a direct dictionary of the page
// when it was inherited or indirect, so that adding to it touches no other page.
pdf_obj* own_resources(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
  return mu::call(ctx, [&] {
    pdf_obj* res = pdf_dict_get(ctx, page, PDF_NAME(Resources));
    // The result is borrowed: the page dictionary holds the reference, here and for the copy put
    // in below.
    if (res && !pdf_is_indirect(ctx, res)) return res;
    pdf_obj* src = res ? res : pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
    // The copy is shallow, so category dictionaries inside it may still be shared with other
    // pages; `add_resource` copies the category for that reason. With no resources at all, `src`
    // is null and the page gets an empty dictionary.
    pdf_obj* copy = pdf_is_dict(ctx, src) ? pdf_copy_dict(ctx, src) : pdf_new_dict(ctx, doc, 4);
    pdf_dict_put_drop(ctx, page, PDF_NAME(Resources), copy);
    return copy;
  });
}

// True when another page draws the content stream `contents` too.
bool shared_contents(fz_context* ctx, pdf_document* doc, int page_index, pdf_obj* contents) {
  const std::vector<pdf_obj*> pages = page_list(ctx, doc);
  return mu::call(ctx, [&] {
    int num = pdf_to_num(ctx, contents);
    for (int i = 0; i < int(pages.size()); ++i) {
      if (i == page_index) continue;
      // /Contents may be one stream or an array of them, so a page that uses this stream as just
      // one part of its array counts as sharing it too.
      pdf_obj* c = pdf_dict_get(ctx, pages[std::size_t(i)], PDF_NAME(Contents));
      if (pdf_is_indirect(ctx, c) && pdf_to_num(ctx, c) == num) return 1;
      int n = pdf_is_array(ctx, c) ? pdf_array_len(ctx, c) : 0;
      for (int k = 0; k < n; ++k)
        if (pdf_to_num(ctx, pdf_array_get(ctx, c, k)) == num) return 1;
    }
    return 0;
  }) != 0;
}

}  // namespace

void put_number(std::string& out, float v) {
  // PDF has no notation for infinity or NaN, so both become 0.
  if (!std::isfinite(v)) v = 0;
  if (v == 0) v = 0;  // no "-0"
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void put_name(std::string& out, const char* name) {
  out.push_back('/');
  // Bytes are read unsigned so that those above 127 give table indices from 0 to 15 below. A name
  // such as "A B" comes out as /A#20B, and a '#' in the name is itself escaped as #23.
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

ContentWriter::ContentWriter(fz_context* ctx, pdf_document* doc, int index)
    : ctx_(ctx), doc_(doc), index_(index), page_(PageHelper::lookup(ctx, doc, index)) {}

void ContentWriter::keep(std::string_view content, bool isolate) {
  if (isolate) text_ += "q\n";
  text_.append(content);
  // Without the line break, the content's last token could run into the operator written next.
  if (!text_.empty() && text_.back() != '\n') text_.push_back('\n');
  if (isolate) text_ += "Q\n";
}

std::string ContentWriter::add_resource(pdf_obj* category, pdf_obj* obj, const char* prefix) {
  fz_context* ctx = ctx_;
  pdf_document* doc = doc_;
  if (!resources_) resources_ = own_resources(ctx, doc, page_.obj());
  pdf_obj* res = resources_;
  char found[128] = "";
  pdf_obj* sub = mu::call(ctx, [&] {
    pdf_obj* old = pdf_dict_get(ctx, res, category);
    int n = pdf_dict_len(ctx, old);
    for (int i = 0; i < n; ++i) {
      pdf_obj* v = pdf_dict_get_val(ctx, old, i);
      // Two references are the same resource when their object numbers match; direct objects never
      // match and get a new entry.
      if (pdf_is_indirect(ctx, v) && pdf_is_indirect(ctx, obj) && pdf_to_num(ctx, v) == pdf_to_num(ctx, obj)) {
        fz_strlcpy(found, pdf_to_name(ctx, pdf_dict_get_key(ctx, old, i)), sizeof found);
        return old;
      }
    }
    pdf_obj* copy = pdf_is_dict(ctx, old) ? pdf_copy_dict(ctx, old) : pdf_new_dict(ctx, doc, 4);
    pdf_dict_put_drop(ctx, res, category, copy);
    return copy;
  });
  // A reused name returns here, before the category has been copied or changed.
  if (found[0]) return found;
  // Counts up to the first free name: with QvF1 and QvF2 taken, the font becomes QvF3.
  for (int n = 1;; ++n) {
    std::string name = prefix + std::to_string(n);
    const char* s = name.c_str();
    bool taken = mu::call(ctx, [&] { return pdf_dict_gets(ctx, sub, s) != nullptr; });
    if (taken) continue;
    mu::call(ctx, [&] { pdf_dict_puts(ctx, sub, s, obj); });
    return name;
  }
}

void ContentWriter::append(const NewText& t) {
  fz_context* ctx = ctx_;
  pdf_document* doc = doc_;
  std::string& text = text_;
  text += "q\n";
  std::string font = add_resource(PDF_NAME(Font), t.font, "QvF");
  // Opacity is not part of a colour operator, so it needs a graphics state resource; ca covers
  // filling and CA stroking. Opaque text skips this.
  if (t.fill.a < 255) {
    float a = t.fill.a / 255.0f;
    mu::Object dict(ctx, mu::call(ctx, [&] { return pdf_new_dict(ctx, doc, 3); }));
    pdf_obj* d = dict.get();
    mu::Object gs(ctx, mu::call(ctx, [&] {
                    pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(ExtGState));
                    pdf_dict_put_real(ctx, d, PDF_NAME(ca), a);
                    pdf_dict_put_real(ctx, d, PDF_NAME(CA), a);
                    return pdf_add_object(ctx, doc, d);
                  }));
    put_name(text, add_resource(PDF_NAME(ExtGState), gs.get(), "QvGS").c_str());
    text += " gs\n";
  }
  std::string colour;
  put_number(colour, t.fill.r / 255.0f);
  colour.push_back(' ');
  put_number(colour, t.fill.g / 255.0f);
  colour.push_back(' ');
  put_number(colour, t.fill.b / 255.0f);
  text += colour + " rg\n";
  // Render modes 1, 2, 5 and 6 stroke the glyph outlines, which take the stroking colour rather
  // than the one set by rg.
  if (t.render_mode == 1 || t.render_mode == 2 || t.render_mode == 5 || t.render_mode == 6)
    text += colour + " RG\n";
  text += "BT\n";
  put_name(text, font.c_str());
  text.push_back(' ');
  put_number(text, t.size);
  // Spacing, scaling and rise are reset because content kept without isolation may have left other
  // values, and q alone would inherit them.
  text += " Tf\n0 Tc 0 Tw 100 Tz 0 Ts " + std::to_string(t.render_mode) + " Tr\n";
  put_matrix(text, t.matrix);
  text += "Tm\n";
  static const char hex[] = "0123456789ABCDEF";
  auto put_codes = [&](const std::string& codes) {
    text.push_back('<');
    for (unsigned char c : codes) {
      text.push_back(hex[c >> 4]);
      text.push_back(hex[c & 15]);
    }
    text.push_back('>');
  };
  if (t.pieces.empty()) {
    put_codes(t.codes);
    text += " Tj\n";
  } else {
    // Tracks the Tz value in force, starting from the 100 written above.
    float scale = 100;
    text.push_back('[');
    for (const NewText::Piece& p : t.pieces) {
      if (p.scale != scale && p.scale > 0) {
        scale = p.scale;
        // An array still empty is reopened after Tz rather than shown, so a first piece at another
        // scale adds no empty TJ. Pieces scaled 100, 80 give two TJs; a single piece at 80 gives
        // one.
        if (text.back() == '[')
          text.pop_back();
        else
          text += "] TJ\n";
        put_number(text, scale);
        text += " Tz\n[";
      }
      // A TJ number moves the pen back by thousandths of the font size, at
      // the horizontal scaling.
      if (p.shift != 0 && t.size != 0) {
        // For a shift of 6 at size 12 and scale 50, this gives -6 * 1000 / 12 * 100 / 50 = -1000,
        // which moves the pen 1000 / 1000 * 12 * 0.5 = 6 forward.
        put_number(text, -p.shift * 1000 / t.size * 100 / scale);
        text.push_back(' ');
      }
      put_codes(p.codes);
    }
    text += "] TJ\n";
  }
  text += "ET\nQ\n";
}

// Repeats the scale test of `append` without writing anything, so the two must change together.
// Scales 100, 80, 80, 100 count as 3; scales of zero or less keep the current one.
std::size_t shows_of(const NewText& t) {
  std::size_t shows = 1;
  float scale = 100;
  for (std::size_t k = 0; k < t.pieces.size(); ++k) {
    const float s = t.pieces[k].scale;
    if (s == scale || !(s > 0)) continue;
    if (k > 0) ++shows;
    scale = s;
  }
  return shows;
}

void ContentWriter::append(const NewImage& im) {
  text_ += "q\n";
  std::string name = add_resource(PDF_NAME(XObject), im.image, "QvIm");
  // An image XObject fills the unit square, so this matrix alone sets its size and place.
  put_matrix(text_, im.matrix);
  text_ += "cm\n";
  put_name(text_, name.c_str());
  text_ += " Do\nQ\n";
}

void ContentWriter::commit() {
  fz_context* ctx = ctx_;
  pdf_document* doc = doc_;
  const unsigned char* src = reinterpret_cast<const unsigned char*>(text_.data());
  std::size_t src_len = text_.size();
  mu::Buffer packed(ctx, mu::call(ctx, [&] {
    std::size_t out_len = 0;
    unsigned char* data = fz_new_deflated_data(ctx, &out_len, src, src_len, FZ_DEFLATE_DEFAULT);
    // The buffer takes over `data` and frees it.
    return fz_new_buffer_from_data(ctx, data, out_len);
  }));
  fz_buffer* pk = packed.get();
  pdf_obj* contents = page_.contents();
  // A /Contents array is not a stream, so it takes the path below and is replaced by a single new
  // stream.
  bool own = mu::call(ctx, [&] {
    return pdf_is_indirect(ctx, contents) && pdf_is_stream(ctx, contents);
  }) && !shared_contents(ctx, doc, index_, contents);
  if (own) {
    mu::call(ctx, [&] {
      pdf_dict_put(ctx, contents, PDF_NAME(Filter), PDF_NAME(FlateDecode));
      // Decode parameters of the old data, such as a predictor, would garble the new bytes if left
      // in place.
      pdf_dict_del(ctx, contents, PDF_NAME(DecodeParms));
      // The final 1 says that the bytes are already compressed, matching the Filter entry.
      pdf_update_stream(ctx, doc, contents, pk, 1);
    });
    return;
  }
  pdf_obj* page = page_.obj();
  mu::Object dict(ctx, mu::call(ctx, [&] { return pdf_new_dict(ctx, doc, 2); }));
  pdf_obj* d = dict.get();
  mu::call(ctx, [&] {
    pdf_dict_put(ctx, d, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    pdf_obj* ref = pdf_add_stream(ctx, doc, pk, d, 1);
    pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), ref);
  });
}

}  // namespace qv::engine
