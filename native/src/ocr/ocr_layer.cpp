#include "ocr/ocr_layer.h"

#include "engine/crypt_scope.h"
#include "engine/documents.h"
#include "engine/engine_thread.h"
#include "engine/page_model.h"
#include "engine/page_tree.h"
#include "engine/write_as_shown.h"
#include "engine/written_pdf.h"
#include "ocr/layer_font.h"
#include "ocr/recognize.h"
#include "util/unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <string>

namespace qv::ocr {

namespace {

using engine::DocId;

using engine::EngineThread;

constexpr const char* kLayerFace = "LiberationSans-Regular";
constexpr float kTolerance = 0.001f;

std::string number(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string box_text(const std::array<float, 4>& b) {
  return "[" + number(b[0]) + ", " + number(b[1]) + ", " + number(b[2]) + ", " + number(b[3]) + "]";
}

Status check_box(const std::string& what, const std::array<float, 4>& b) {
  if (!std::all_of(b.begin(), b.end(), [](float v) { return std::isfinite(v); }))
    return Error{what + " has a non-finite bbox " + box_text(b)};
  if (b[2] <= 0 || b[3] <= 0) return Error{what + " has a degenerate bbox " + box_text(b)};
  auto inside = [](float v) { return v >= -kTolerance && v <= 1 + kTolerance; };
  if (!inside(b[0]) || !inside(b[1]) || !inside(b[0] + b[2]) || !inside(b[1] + b[3]))
    return Error{what + " bbox " + box_text(b) + " is outside the normalized [0, 1] image space"};
  return ok_status();
}

Status check_lines(const std::vector<OcrLine>& lines, const std::vector<std::uint32_t>& replace) {
  if (lines.empty() && replace.empty())
    return Error{"nothing to apply: no OCR lines and no objects to replace"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = "OCR line " + std::to_string(i);
    if (!has_words(lines[i].text))
      return Error{line + " has no words \u2014 pdfium cannot create empty text objects"};
    if (Status box = check_box(line, lines[i].bbox); !box) return box;
    for (std::size_t k = 0; k < lines[i].words.size(); ++k) {
      const std::string word = line + " word " + std::to_string(k);
      if (!has_words(lines[i].words[k].text)) return Error{word + " has no text"};
      if (Status box = check_box(word, lines[i].words[k].bbox); !box) return box;
    }
  }
  return ok_status();
}

// A line placed on the page as shown: its baseline origin in points from
// the displayed page's lower-left corner, y upwards, and its font size; with
// its pieces (the letters of its words, a space after each word but the
// last), the text of each and how far it starts from where the one before
// it ends, in points.
struct PlannedPiece {
  std::string text;
  float shift = 0;
  float scale = 100;  // horizontal scaling, percent
};

struct PlannedOcrLine {
  std::string text;
  float x = 0, y = 0, size = 0;
  std::vector<PlannedPiece> words;
};

float ems_of(const LayerFace& face, std::string_view text) {
  float ems = 0;
  for (char32_t c : from_utf8(text)) ems += face.advance_em(c);
  return ems;
}

// The line's words, when recognition gave them and they are the line's text.
bool words_match(const OcrLine& line) {
  if (line.words.empty()) return false;
  std::vector<std::u32string> want;
  std::u32string cur;
  for (char32_t c : from_utf8(line.text) + U" ") {
    if (!is_white_space(c)) {
      cur.push_back(c);
    } else if (!cur.empty()) {
      want.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (want.size() != line.words.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (from_utf8(line.words[i].text) != want[i]) return false;
  return true;
}

std::vector<PlannedOcrLine> plan_lines(const std::vector<OcrLine>& lines, float width, float height,
                                       const LayerFace& face) {
  std::vector<PlannedOcrLine> out;
  out.reserve(lines.size());
  for (const OcrLine& line : lines) {
    const auto& [x, y, w, h] = line.bbox;
    const float box_height = h * height;
    float size = 0.92f * box_height;
    PlannedOcrLine planned{line.text, x * width, y * height + 0.2f * box_height, 0, {}};
    if (words_match(line)) {
      // Each word starts where recognition found it. The size is the one at
      // which the words fill their boxes (the middle of them, so that one
      // odd box does not decide), no word running into the next one.
      std::vector<float> fits;
      for (std::size_t i = 0; i < line.words.size(); ++i) {
        const OcrWord& word = line.words[i];
        const float left = word.bbox[0] * width;
        const float ems = ems_of(face, word.text);
        planned.words.push_back({word.text, left});  // its left edge, until the pieces are planned
        if (ems <= 0) continue;
        fits.push_back(word.bbox[2] * width / ems);
        if (i + 1 < line.words.size()) size = std::min(size, (line.words[i + 1].bbox[0] * width - left) / ems);
      }
      if (!fits.empty()) {
        std::nth_element(fits.begin(), fits.begin() + std::ptrdiff_t(fits.size() / 2), fits.end());
        size = std::min(size, fits[fits.size() / 2]);
      }
      planned.x = planned.words.front().shift;
      if (!(size >= 4)) size = 4;
      // Each word fills its box: the room it lacks (or has too much of) is
      // spread between its letters, so that its right edge is the box's; a
      // letter alone is scaled to it.
      std::vector<PlannedPiece> pieces;
      float pen = planned.x;
      for (std::size_t i = 0; i < planned.words.size(); ++i) {
        const std::string& word = planned.words[i].text;
        const float left = planned.words[i].shift;
        const std::u32string letters = from_utf8(word);
        const float box = line.words[i].bbox[2] * width;
        const float ems = ems_of(face, word);
        const bool spaced = i + 1 < planned.words.size();
        const float space = spaced ? size * face.advance_em(U' ') : 0;
        if (letters.size() == 1) {
          float scale = ems > 0 ? 100 * box / (size * ems) : 100;
          scale = std::isfinite(scale) ? std::clamp(scale, 50.0f, 200.0f) : 100;
          pieces.push_back({spaced ? word + ' ' : word, left - pen, scale});
          pen = left + (size * ems + space) * scale / 100;
          continue;
        }
        // Kept below the gap at which readers see a word break (0.15 em).
        float spare = (box - size * ems) / float(letters.size() - 1);
        spare = std::clamp(spare, -0.3f * size, 0.12f * size);
        for (std::size_t k = 0; k < letters.size(); ++k) {
          std::string shown = to_utf8(letters.substr(k, 1));
          if (k + 1 == letters.size() && spaced) shown += ' ';
          pieces.push_back({shown, k == 0 ? left - pen : spare});
        }
        pen = left + size * ems + spare * float(letters.size() - 1) + space;
      }
      planned.words = std::move(pieces);
    } else {
      const float text_width = size * ems_of(face, line.text);
      const float box_width = w * width;
      if (text_width > box_width) size *= box_width / text_width;
    }
    if (!(size >= 4)) size = 4;
    planned.size = size;
    out.push_back(std::move(planned));
  }
  return out;
}

// Changes the page in place: removes the objects at `replace` (sorted) and
// appends the planned lines as invisible text, then saves the document.
// `written` is the number of text objects appended.
Result<Bytes> mutate_ocr_page(EngineThread& e, engine::OpenDoc& od, int page,
                              const std::vector<std::uint32_t>& replace,
                              const std::vector<PlannedOcrLine>& planned, pdf_obj* font, std::uint32_t& written) {
  fz_context* ctx = e.ctx();
  pdf_document* doc = od.pdf();
  fz_matrix to_user;
  float height = 0;
  try {
    engine::PageHelper helper = engine::PageHelper::lookup(ctx, doc, page);
    to_user = fz_invert_matrix(helper.to_displayed());
    height = helper.height();
  } catch (const std::exception& err) {
    return Error{"no page " + std::to_string(page) + ": " + err.what()};
  }
  engine::PageEditor editor(ctx, doc, page);
  for (auto it = replace.rbegin(); it != replace.rend(); ++it) editor.remove_object(*it);
  for (const PlannedOcrLine& line : planned) {
    engine::NewText text;
    text.font = font;
    text.size = line.size;
    // Upright on the page as shown, whatever its rotation and crop box.
    text.matrix = fz_concat(fz_make_matrix(1, 0, 0, -1, line.x, height - line.y), to_user);
    text.codes = layer_font_codes(line.text);
    for (const PlannedPiece& p : line.words) text.pieces.push_back({p.shift, layer_font_codes(p.text), p.scale});
    text.render_mode = 3;
    written += std::uint32_t(engine::shows_of(text));
    editor.append(text);
  }
  try {
    editor.commit();
  } catch (const std::exception& err) {
    return Error{std::string("could not regenerate page content: ") + err.what()};
  }
  try {
    return engine::write_as_shown(ctx, doc, engine::plain_copy_options(ctx, doc), od.byte_size() + (1u << 20));
  } catch (const std::exception& err) {
    return Error{std::string("could not save the OCR'd document: ") + err.what()};
  }
}

Result<OcrApplyResult> serve(EngineThread& e, DocId id, std::uint16_t page, const std::vector<OcrLine>& lines,
                             std::vector<std::uint32_t> replace) {
  if (Status checked = check_lines(lines, replace); !checked) return Error{checked.error()};
  std::sort(replace.begin(), replace.end());
  replace.erase(std::unique(replace.begin(), replace.end()), replace.end());

  engine::OpenDoc* od = e.find(id);
  if (!od) return Error{engine::unknown_doc(id)};
  fz_context* ctx = e.ctx();
  float width = 0, height = 0;
  try {
    engine::PageModel model = engine::PageModel::load(ctx, od->pdf(), page);
    width = model.width();
    height = model.height();
    const auto& objects = model.objects();
    for (std::uint32_t index : replace) {
      if (index >= objects.size())
        return Error{"replace object index " + std::to_string(index) + " is out of range: the page has " +
                     std::to_string(objects.size()) + " objects"};
      if (objects[index].kind != engine::ObjectKind::Text)
        return Error{"replace object index " + std::to_string(index) +
                     " is not a text object \u2014 stale OCR object indices (the previous OCR layer's "
                     "objects are not where the caller recorded them)"};
    }
  } catch (const std::exception& err) {
    return Error{"no page " + std::to_string(page) + ": " + err.what()};
  }

  auto face_bytes = liberation_face_bytes(kLayerFace);
  if (!face_bytes) return Error{face_bytes.error()};
  std::vector<PlannedOcrLine> planned;
  mu::Object font;
  try {
    LayerFace face(ctx, std::move(face_bytes).value());
    planned = plan_lines(lines, width, height, face);
    try {
      font = layer_font(e, id, face);
    } catch (const std::exception& err) {
      return Error{std::string("could not load the OCR layer font: ") + err.what()};
    }
  } catch (const std::exception& err) {
    return Error{err.what()};
  }

  Bytes snapshot;
  try {
    snapshot = engine::write_as_shown(ctx, od->pdf(), engine::plain_copy_options(ctx, od->pdf()), od->byte_size() + (1u << 20));
  } catch (const std::exception& err) {
    return Error{std::string("could not snapshot the document before applying OCR: ") + err.what()};
  }

  // A failure after the page changed puts the snapshot back, so that the
  // engine never holds a change the answer reports as failed.
  auto restore = [&](const std::string& error) -> Error {
    auto restored = engine::reload_doc(e, id, std::move(snapshot));
    if (!restored)
      return Error{error + "; RECOVERY ALSO FAILED (" + restored.error() +
                   ") \u2014 the in-memory document may be inconsistent; close and reopen it"};
    return Error{error + " (the document was restored to its pre-OCR state)"};
  };
  // Each page listed once, so that the layer goes on the page recognised and
  // the file lists each page once.
  int pages = 0;
  try {
    engine::separate_repeated_pages(ctx, od->pdf());
    pages = engine::page_count(ctx, od->pdf());
  } catch (const std::exception& err) {
    return restore(std::string("could not save the OCR'd document: ") + err.what());
  }
  std::uint32_t written = 0;
  auto changed = mutate_ocr_page(e, *od, page, replace, planned, font.get(), written);
  font.reset();
  if (!changed) return restore(changed.error());
  Bytes bytes = std::move(changed).value();
  engine::WrittenExpect expect;
  expect.pages = pages;
  if (Status s = engine::verify_written_pdf(ctx, bytes, expect); !s)
    return restore("could not save the OCR'd document: " + s.error());
  auto reloaded = engine::reload_doc(e, id, bytes);
  if (!reloaded) return restore(reloaded.error());
  return OcrApplyResult{written, std::move(reloaded).value(), std::move(bytes)};
}

}  // namespace

Result<OcrApplyResult> apply_ocr_lines(const engine::EngineHandle& engine, DocId id, std::uint16_t page,
                                       std::vector<OcrLine> lines, std::vector<std::uint32_t> replace_indices) {
  return engine.run<OcrApplyResult>(
      engine::Queue::Interactive,
      [id, page, lines = std::move(lines), replace = std::move(replace_indices)](EngineThread& e) {
        auto result = serve(e, id, page, lines, replace);
        // The document behind the id may have been replaced.
        e.purge_doc_caches(id);
        return result;
      });
}

}  // namespace qv::ocr
