#include "engine/text_edit.h"

#include "engine/crypt_scope.h"
#include "engine/documents.h"
#include "engine/fonts/shaped_text.h"
#include "engine/fonts/substitution_font.h"
#include "engine/page_model.h"
#include "engine/page_text.h"
#include "engine/page_tree.h"
#include "engine/write_as_shown.h"
#include "engine/written_pdf.h"
#include "textlayout/bidi.h"
#include "util/unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace qv::engine {

namespace {

// A float as the error texts write it: shortest, no exponent, "NaN", "inf".
std::string num(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[128];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string one_decimal(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", double(v));
  return buf;
}

bool same_font(fz_context* ctx, const PageFont& a, const PageFont& b) {
  if (!a.dict || !b.dict) return false;
  pdf_obj* x = a.dict.get();
  pdf_obj* y = b.dict.get();
  return mu::call(ctx, [&] {
    if (pdf_is_indirect(ctx, x) && pdf_is_indirect(ctx, y)) return pdf_to_num(ctx, x) == pdf_to_num(ctx, y);
    return pdf_resolve_indirect(ctx, x) == pdf_resolve_indirect(ctx, y);
  });
}

// Whether character k is one of several that a single glyph stands for (a
// ligature such as TeX's "fi"): its code draws them all.
bool shares_glyph(const PageModel& m, std::size_t k) {
  const auto& cs = m.chars();
  const PageChar& c = cs[k];
  auto same = [&](const PageChar& o) {
    return !o.generated && o.object == c.object && o.glyph == c.glyph && o.code == c.code &&
           o.code_len == c.code_len && o.font == c.font && o.in_form == c.in_form;
  };
  return (k > 0 && same(cs[k - 1])) || (k + 1 < cs.size() && same(cs[k + 1]));
}

// The codes the page shows each character with in one font: the first code
// seen for a character drawn by a glyph of its own.
using CodeTable = std::map<char32_t, std::string>;

CodeTable codes_of_font(fz_context* ctx, const PageModel& m, std::uint32_t font) {
  CodeTable out;
  if (font >= m.fonts().size()) return out;
  std::vector<bool> same(m.fonts().size());
  for (std::size_t i = 0; i < same.size(); ++i)
    same[i] = i == font || same_font(ctx, m.fonts()[i], m.fonts()[font]);
  for (std::size_t k = 0; k < m.chars().size(); ++k) {
    const PageChar& c = m.chars()[k];
    if (c.generated || c.code_len == 0 || c.code_len > 4 || c.font >= same.size() || !same[c.font] ||
        c.unicode == 0xfffd || out.count(c.unicode) || shares_glyph(m, k))
      continue;
    std::string bytes;
    for (int k = c.code_len - 1; k >= 0; --k) bytes.push_back(char((c.code >> (8 * k)) & 0xff));
    out.emplace(c.unicode, std::move(bytes));
  }
  return out;
}

// Lines are broken in reading order and drawn left to right: right-to-left
// runs are drawn from their end, so that readers find the text as typed.
void draw_in_visual_order(textedit::EditPlan& plan) {
  for (auto& line : plan.lines) line.text = to_visual_order(line.text);
}

// The codes of every planned line in the table; none when one is missing.
std::optional<std::vector<std::string>> encode_lines(const textedit::EditPlan& plan,
                                                     const CodeTable& table) {
  std::vector<std::string> out;
  for (const auto& line : plan.lines) {
    std::string codes;
    for (char32_t c : line.text) {
      auto it = table.find(c);
      if (it == table.end()) return std::nullopt;
      codes += it->second;
    }
    out.push_back(std::move(codes));
  }
  return out;
}

// A font with no space code (TeX's): each planned line's words as TJ
// pieces, the pen moved on by `gap` points between them; none when a
// character is missing.
std::optional<std::vector<std::vector<NewText::Piece>>> encode_words(const textedit::EditPlan& plan,
                                                                     const CodeTable& table, float gap) {
  std::vector<std::vector<NewText::Piece>> out;
  for (const auto& line : plan.lines) {
    std::vector<NewText::Piece> pieces(1);
    for (char32_t c : line.text) {
      if (c == U' ') {
        if (!pieces.back().codes.empty()) pieces.push_back({gap, {}});
        continue;
      }
      auto it = table.find(c);
      if (it == table.end()) return std::nullopt;
      pieces.back().codes += it->second;
    }
    out.push_back(std::move(pieces));
  }
  return out;
}

}  // namespace

Result<TextEditResult> apply_text_edit_to_doc(EngineThread& e, DocId id, std::uint16_t page,
                                              const EditRegion& region, const std::string& new_text,
                                              const EditStyle& style, float line_height) {
  if (region.object_indices.empty())
    return Error{"region has no deletable text objects (Form-XObject text) — cannot edit in place"};
  if (!std::isfinite(style.size) || !(style.size > 0)) return Error{"invalid font size " + num(style.size)};
  if (!std::isfinite(line_height) || !(line_height > 0))
    return Error{"invalid line height " + num(line_height)};
  {
    const MatchRect& r = region.rect;
    if (!std::isfinite(r.x_pts) || !std::isfinite(r.y_pts) || !std::isfinite(r.w_pts) ||
        !std::isfinite(r.h_pts) || !(r.w_pts > 0) || !(r.h_pts > 0))
      return Error{"invalid region rect (" + num(r.x_pts) + " " + num(r.y_pts) + " " + num(r.w_pts) +
                   " " + num(r.h_pts) + ")"};
  }

  const std::u32string text = from_utf8(new_text);
  const bool empty = std::all_of(text.begin(), text.end(), is_white_space);
  std::vector<std::uint32_t> indices = region.object_indices;
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());

  auto model = read_page_model(e, id, page);
  if (!model) return Error{model.error()};
  const PageModel& m = *model;
  fz_context* ctx = e.ctx();
  pdf_document* doc = e.find(id)->pdf();
  // The edit works in the frame where the page's text reads upright (the
  // layout's), so that text a /Rotate turns is replaced along its own lines.
  const TextFrame frame = text_frame(m);
  const MatchRect r = frame.frame_rect(region.rect);
  const float H = frame.height;
  auto in_frame = [&](fz_rect b) { return frame.quarter ? fz_transform_rect(b, frame.to_frame) : b; };

  // The region grown by a margin, in the frame's y-down space.
  const float mx = 1.5f * style.size + 4, my = style.size + 4;
  const float ax0 = r.x_pts - mx, ax1 = r.x_pts + r.w_pts + mx;
  const float ay0 = r.y_pts - my, ay1 = r.y_pts + r.h_pts + my;
  for (std::uint32_t i : indices) {
    if (i >= m.objects().size())
      return Error{"region object index " + std::to_string(i) + " is out of range: the page has " +
                   std::to_string(m.objects().size()) + " objects"};
    const PageObject& o = m.objects()[i];
    if (o.kind != ObjectKind::Text)
      return Error{"region object index " + std::to_string(i) +
                   " is not a text object — stale layout snapshot"};
    const fz_rect b = in_frame(o.bounds);
    bool finite = std::isfinite(b.x0) && std::isfinite(b.x1) && std::isfinite(b.y0) && std::isfinite(b.y1);
    if (!finite || b.x0 < ax0 || b.x1 > ax1 || b.y0 < ay0 || b.y1 > ay1)
      return Error{"region object " + std::to_string(i) +
                   " is shared with text outside the edit region (object spans x " + one_decimal(b.x0) +
                   ".." + one_decimal(b.x1) + ", y " + one_decimal(H - b.y1) + ".." +
                   one_decimal(H - b.y0) + " pts; region allows x " + one_decimal(ax0) + ".." +
                   one_decimal(ax1) + ", y " + one_decimal(H - ay1) + ".." + one_decimal(H - ay0) +
                   " pts) — editing this region would destroy text it shares an object with"};
  }

  textedit::EditPlan plan;
  std::vector<std::string> line_codes;
  std::vector<std::vector<NewText::Piece>> line_pieces;  // in place of line_codes, when any
  pdf_obj* write_font = nullptr;
  mu::Object substitute;
  if (!empty) {
    // The document's font to write with: that of the first region object in
    // the style's font, else of the first region object.
    std::uint32_t font = m.objects()[indices.front()].font;
    for (std::uint32_t i : indices) {
      std::uint32_t f = m.objects()[i].font;
      if (f < m.fonts().size() && m.fonts()[f].name == style.font_name) {
        font = f;
        break;
      }
    }
    auto in_style = [&](const PageChar& c) {
      return !c.generated && c.font < m.fonts().size() && m.fonts()[c.font].name == style.font_name;
    };
    std::vector<textedit::GlyphObservation> seen;
    // The word gaps (em) the page sets by position alone: of the whole page,
    // and of each line of the region.
    std::vector<float> page_gaps;
    std::map<std::size_t, std::vector<float>> region_gaps;
    std::size_t line = 0;
    auto in_region = [&](const PageChar& c) {
      return std::binary_search(indices.begin(), indices.end(), c.object);
    };
    for (std::size_t k = 0; k < m.chars().size(); ++k) {
      const PageChar& c = m.chars()[k];
      if (c.unicode == U'\n') ++line;
      if (c.generated && c.unicode == U' ' && k > 0 && k + 1 < m.chars().size() &&
          in_style(m.chars()[k - 1]) && in_style(m.chars()[k + 1]) && c.size > 0) {
        const fz_rect box = in_frame(c.box);
        const float gap = std::fabs(box.x1 - box.x0) / c.size;
        if (std::isfinite(gap) && gap > 0) {
          page_gaps.push_back(gap);
          if (in_region(m.chars()[k - 1]) && in_region(m.chars()[k + 1])) region_gaps[line].push_back(gap);
        }
      }
      // A ligature's share of its glyph is not a letter's advance.
      if (!in_style(c) || shares_glyph(m, k)) continue;
      if (c.unicode > 0x10ffff || (c.unicode >= 0xd800 && c.unicode <= 0xdfff)) continue;
      const fz_rect box = in_frame(c.box);
      const fz_point origin = frame.quarter ? fz_transform_point(c.origin, frame.to_frame) : c.origin;
      textedit::GlyphObservation g{c.unicode, std::uint32_t(k), origin.x, H - origin.y,
                                   std::min(box.x0, box.x1), std::max(box.x0, box.x1),
                                   H - std::min(box.y0, box.y1), H - std::max(box.y0, box.y1),
                                   c.size};
      if (!(std::isfinite(g.origin_x) && std::isfinite(g.origin_y) && std::isfinite(g.left) &&
            std::isfinite(g.right) && std::isfinite(g.top) && std::isfinite(g.bottom) &&
            std::isfinite(g.size) && g.size > 0))
        continue;
      seen.push_back(g);
    }
    auto observed = textedit::ObservedMetrics::from_observations(std::move(seen));
    // The font writes only what the page shows it drawing.
    const CodeTable table = codes_of_font(ctx, m, font);
    const bool gap_words = !table.count(U' ');
    // Without a space code, words are set apart by the gap of the region's
    // tightest line (so that justified lines still fit their width), else
    // by the page's usual gap.
    if (gap_words) {
      std::optional<float> gap;
      for (auto& [_, gaps] : region_gaps)
        if (auto g = textedit::median(std::move(gaps)); g && (!gap || *g < *gap)) gap = g;
      if (!gap) gap = textedit::median(std::move(page_gaps));
      if (gap) observed = observed.with_word_gap(*gap);
    }
    // New lines run left to right, which a vertical font cannot draw; the
    // codes the page shows a letter with do not draw its other joining forms.
    const bool shaping = fonts::needs_shaping(text);
    if (!shaping && observed.covers(text) && font < m.fonts().size() && m.fonts()[font].dict &&
        !m.fonts()[font].vertical) {
      plan = textedit::plan_edit(text, observed, style.size, line_height, r.w_pts, r.h_pts,
                                 style.line_spacing, style.align);
      draw_in_visual_order(plan);
      if (gap_words) {
        const float gap = observed.advance_em(U' ').value_or(0) * plan.font_size;
        if (auto words = encode_words(plan, table, gap)) {
          line_pieces = std::move(*words);
          line_codes.assign(plan.lines.size(), {});
          write_font = m.fonts()[font].dict.get();
        }
      } else if (auto codes = encode_lines(plan, table)) {
        line_codes = std::move(*codes);
        write_font = m.fonts()[font].dict.get();
      }
    }
    if (!write_font && shaping && font < m.fonts().size() && m.fonts()[font].dict && !m.fonts()[font].vertical) {
      // Letters that join: the document's font when its program shapes them,
      // holds every glyph and its ToUnicode reads them as typed.
      pdf_obj* own = m.fonts()[font].dict.get();
      std::optional<fonts::GlyphIdFont> program;
      try {
        program = fonts::glyph_id_font(ctx, doc, own);
      } catch (const mu::Error&) {
      }
      auto metrics = program ? fonts::FaceMetrics::parse(program->program) : Error{"no program"};
      if (metrics) {
        const fonts::ShapedMetrics widths(program->program, *metrics, text);
        textedit::EditPlan own_plan = textedit::plan_edit(text, widths, style.size, line_height, r.w_pts,
                                                          r.h_pts, style.line_spacing, style.align);
        fonts::ShapedPlan shaped =
            fonts::shape_plan(own_plan, program->program, widths, style.align, &program->widths);
        if (shaped.missing.empty() && !shaped.blank_letters) {
          bool reads_as_typed = false;
          try {
            reads_as_typed = fonts::add_glyph_texts(ctx, doc, own, shaped.texts);
          } catch (const mu::Error&) {
          }
          if (reads_as_typed) {
            plan = std::move(own_plan);
            write_font = own;
            line_pieces = std::move(shaped.pieces);
            line_codes.assign(plan.lines.size(), std::string());
          }
        }
      }
    }
    if (!write_font && shaping) {
      // Else DejaVu Sans, each line shaped.
      const fonts::Face face = fonts::shaping_face_for_style(style.font_name, style.bold);
      auto metrics = fonts::FaceMetrics::parse(fonts::face_bytes(face));
      if (!metrics) return Error{metrics.error()};
      const fonts::ShapedMetrics widths(fonts::face_bytes(face), *metrics, text);
      plan = textedit::plan_edit(text, widths, style.size, line_height, r.w_pts, r.h_pts, style.line_spacing,
                                 style.align);
      fonts::ShapedPlan shaped = fonts::shape_plan(plan, fonts::face_bytes(face), widths, style.align);
      if (!shaped.missing.empty())
        return Error{"the substitution font cannot write " + fonts::describe_characters(shaped.missing)};
      auto num_font = fonts::substitution_cid_font(e, id, face, shaped.chars, shaped.texts);
      if (!num_font) return Error{num_font.error()};
      const int n = *num_font;
      substitute = mu::Object(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, doc, n, 0); }));
      write_font = substitute.get();
      line_pieces = std::move(shaped.pieces);
      line_codes.assign(plan.lines.size(), std::string());
    }
    if (!write_font) {
      fonts::Face face =
          fonts::face_for_style(style.font_name, style.serif, style.fixed, style.bold, style.italic);
      auto metrics = fonts::FaceMetrics::parse(fonts::face_bytes(face));
      if (!metrics) return Error{metrics.error()};
      plan = textedit::plan_edit(text, *metrics, style.size, line_height, r.w_pts, r.h_pts,
                                 style.line_spacing, style.align);
      draw_in_visual_order(plan);
      line_codes.clear();
      line_pieces.clear();
      for (const auto& line : plan.lines) {
        auto codes = fonts::substitution_codes(line.text);
        if (!codes) break;
        line_codes.push_back(std::move(*codes));
      }
      Result<int> num_font = 0;
      if (line_codes.size() == plan.lines.size()) {
        num_font = fonts::substitution_font(e, id, face);
      } else {
        // Beyond WinAnsi: the face's Type 0 font writes whatever the face has.
        line_codes.clear();
        std::u32string missing, chars;
        for (const auto& line : plan.lines) {
          line_codes.push_back(fonts::cid_codes(*metrics, line.text, &missing));
          chars += line.text;
        }
        if (!missing.empty())
          return Error{"the substitution font cannot write " + fonts::describe_characters(missing)};
        num_font = fonts::substitution_cid_font(e, id, face, chars);
      }
      if (!num_font) return Error{num_font.error()};
      int n = *num_font;
      substitute = mu::Object(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, doc, n, 0); }));
      write_font = substitute.get();
    }
  }

  // What a failed edit puts back: the bytes or file the document was read
  // from, or a plain copy made now of one still encrypted. Each page listed
  // once, so that the edit changes the page edited and the file lists each
  // page once.
  std::optional<Bytes> before;
  int pages = 0;
  try {
    if (doc->crypt) before = restorable_bytes(ctx, *e.find(id));
    separate_repeated_pages(ctx, doc);
    pages = page_count(ctx, doc);
  } catch (const mu::Error& err) {
    return Error{std::string("could not save edited document: ") + err.what()};
  }
  auto put_back = [&](std::string error) -> Error {
    Result<DocInfo> restored = Error{""};
    try {
      restored = reload_doc(e, id, before ? std::move(*before) : restorable_bytes(ctx, *e.find(id)));
    } catch (const mu::Error& err) {
      restored = Error{err.what()};
    }
    if (!restored) return Error{error + "; the document could not be put back (" + restored.error() + ")"};
    return Error{std::move(error)};
  };

  try {
    PageEditor editor(ctx, doc, page);
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) editor.remove_object(*it);
    const fz_matrix to_user = fz_concat(frame.to_displayed, fz_invert_matrix(m.page_ctm()));
    for (std::size_t k = 0; k < plan.lines.size(); ++k) {
      const auto& line = plan.lines[k];
      NewText t;
      t.font = write_font;
      t.size = plan.font_size;
      fz_matrix shown = fz_make_matrix(1, 0, 0, -1, r.x_pts + line.left, r.y_pts + line.baseline);
      t.matrix = fz_concat(shown, to_user);
      t.codes = line_codes[k];
      if (k < line_pieces.size()) t.pieces = line_pieces[k];
      t.fill = Rgba{style.color[0], style.color[1], style.color[2], style.color[3]};
      editor.append(t);
    }
    editor.commit();
  } catch (const mu::Error& err) {
    return put_back(std::string("could not regenerate page content: ") + err.what());
  }

  Bytes bytes;
  try {
    // Decrypted: the reload takes no password, and the front end keeps the
    // plain bytes (Save encrypts them again).
    bytes = write_as_shown(ctx, doc, plain_copy_options(ctx, doc), e.find(id)->byte_size() + 4096);
  } catch (const mu::Error& err) {
    return put_back(std::string("could not save edited document: ") + err.what());
  }
  WrittenExpect expect;
  expect.pages = pages;
  if (Status s = verify_written_pdf(ctx, bytes, expect); !s)
    return put_back("could not save edited document: " + s.error());
  auto info = reload_doc(e, id, bytes);
  if (!info) return Error{info.error()};
  e.purge_doc_caches(id);
  TextEditResult out;
  if (!empty) {
    out.overflow = plan.overflow;
    out.written_height_pts = plan.written_height;
    out.written_width_pts = plan.written_width;
  }
  out.doc_info = std::move(*info);
  out.bytes = std::move(bytes);
  return out;
}

Result<TextEditResult> apply_text_edit(const EngineHandle& engine, DocId id, std::uint16_t page,
                                       EditRegion region, std::string new_text, EditStyle style,
                                       float line_height) {
  auto args = std::make_shared<std::tuple<EditRegion, std::string, EditStyle>>(
      std::move(region), std::move(new_text), std::move(style));
  return engine.run<TextEditResult>(Queue::Interactive, [=](EngineThread& e) {
    return apply_text_edit_to_doc(e, id, page, std::get<0>(*args), std::get<1>(*args),
                                  std::get<2>(*args), line_height);
  });
}

}  // namespace qv::engine
