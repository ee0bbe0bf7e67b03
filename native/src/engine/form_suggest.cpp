/*
 * Proposes text fields for the fill-in blanks of one page, such as "Name: ____" or "Date:" beside
 * a drawn line. suggest_form_fields refuses pages whose coordinates a plain vertical flip cannot
 * convert, loads the page model and hands it to scan. There a cheap pass over the text decides
 * whether to go on; glyphs are then regrouped into lines by position, lines become blanks, and
 * each blank is measured against the page's rules, pictures and other blanks. Both passes rely on
 * entry_label to say what counts as a blank. Geometry is worked out with y upward and turned back
 * to y downward in the finished fields.
 */
#include "engine/form_suggest.h"

#include "engine/page_helper.h"
#include "engine/page_model.h"
#include "util/unicode.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv::engine {

namespace {

// Compared with the whole lower-cased label, so entries must be lower case and "Name of buyer"
// does not match "name".
constexpr std::array<std::string_view, 14> kFieldWords = {
    "by",      "per",     "name",      "date",      "title",      "dated",      "email",
    "phone",   "company", "address",   "full name", "signature",  "print name", "printed name"};

std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

// Changes single ASCII bytes and leaves the rest, so the multi-byte sequences of UTF-8 text stay
// intact.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool is_scalar(char32_t c) { return c <= 0x10ffff && !(c >= 0xd800 && c <= 0xdfff); }

// One accepted character, in page space (points, y upward).
struct Glyph {
  char32_t c;
  float left, right, baseline, size;
};

// A line that entry_label accepted, with the measurements needed to place its field. us_left and
// us_right mean something only when underscores is true.
struct Blank {
  std::string label;
  bool underscores = false;
  float us_left = 0, us_right = 0;
  float label_left = 0;
  float colon_right = 0;
  float baseline = 0, size = 0;
};

struct Rule {
  float left, right, y;
};

struct Box {
  float x0, y0, x1, y1;  // y upward
};

// Strict comparisons: boxes that merely share an edge do not overlap.
bool overlaps(const Box& a, const Box& b) {
  return std::min(a.x1, b.x1) > std::max(a.x0, b.x0) && std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
}

bool labelled(const Blank& b, std::string_view word) { return ascii_lower(b.label) == word; }

// Rotation 0 and a page box whose lower-left corner is the origin.
bool page_qualifies(fz_context* ctx, pdf_obj* page) {
  return mu::call(ctx, [&] {
    int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Rotate)));
    // The remainder of a negative number is negative in C++, hence the added turn: -90 becomes
    // 270, while 360 and -360 become 0.
    if (((rotate % 360) + 360) % 360 != 0) return false;
    fz_rect box;
    fz_matrix ctm;
    pdf_page_obj_transform(ctx, page, &box, &ctm);
    return std::fabs(std::min(box.x0, box.x1)) <= 0.01f && std::fabs(std::min(box.y0, box.y1)) <= 0.01f;
  });
}

// The page text split at line breaks, as a quick test for a field word. A
// character off the baseline of the one before starts a line too (the model
// adds no break next to a space).
bool any_entry_line(const PageModel& m) {
  std::u32string line;
  auto accepts = [&] {
    if (!line.empty() && line.back() == U'\r') line.pop_back();
    return entry_label(line).has_value();
  };
  const PageChar* prev = nullptr;
  for (const PageChar& c : m.chars()) {
    // At 12 pt a baseline shift of more than 6 points starts a new line; smaller shifts stay on
    // it.
    bool moved = prev && !c.generated &&
                 std::fabs(c.origin.y - prev->origin.y) > 0.5f * std::max({c.size, prev->size, 1.0f});
    if (c.unicode == U'\n' || moved) {
      if (accepts()) return true;
      line.clear();
    }
    if (c.unicode != U'\n') line.push_back(c.unicode);
    if (!c.generated) prev = &c;
  }
  // The last line may have no break after it, so it is tested here.
  return accepts();
}

std::vector<Glyph> page_glyphs(const PageModel& m) {
  const float h = m.height();
  std::vector<Glyph> out;
  for (const PageChar& c : m.chars()) {
    if (c.generated || !is_scalar(c.unicode) || c.unicode < 0x20 || (c.unicode >= 0x7f && c.unicode <= 0x9f))
      continue;
    // The model measures y downward from the page top; subtracting from the height turns it
    // upward.
    Glyph g{c.unicode, c.box.x0, c.box.x1, h - c.origin.y, c.size};
    // A NaN would break the ordering that the sorts in cut_lines depend on.
    if (!std::isfinite(g.left) || !std::isfinite(g.right) || !std::isfinite(g.baseline) || !std::isfinite(g.size))
      continue;
    out.push_back(g);
  }
  return out;
}

// Groups glyphs into lines from the top of the page down, each ordered left to right. Distance is
// measured from the line's first glyph, not the previous one, so a line cannot drift: with
// baselines 700, 699.5 and 698.9 the first two join and the third starts a new line.
std::vector<std::vector<Glyph>> cut_lines(std::vector<Glyph> glyphs) {
  std::stable_sort(glyphs.begin(), glyphs.end(),
                   [](const Glyph& a, const Glyph& b) { return a.baseline > b.baseline; });
  std::vector<std::vector<Glyph>> lines;
  for (std::size_t i = 0; i < glyphs.size();) {
    std::vector<Glyph> line{glyphs[i]};
    std::size_t j = i + 1;
    while (j < glyphs.size() && glyphs[i].baseline - glyphs[j].baseline < 1.0f) line.push_back(glyphs[j++]);
    std::stable_sort(line.begin(), line.end(), [](const Glyph& a, const Glyph& b) { return a.left < b.left; });
    lines.push_back(std::move(line));
    i = j;
  }
  return lines;
}

std::optional<Blank> blank_of(const std::vector<Glyph>& line) {
  std::u32string text;
  for (const Glyph& g : line) text.push_back(g.c);
  auto label = entry_label(text);
  if (!label) return std::nullopt;
  Blank b;
  b.label = *label;
  const Glyph* colon = nullptr;
  const Glyph* first_us = nullptr;
  const Glyph* last_us = nullptr;
  bool label_left_set = false;
  for (const Glyph& g : line) {
    if (!label_left_set && !is_white_space(g.c)) {
      b.label_left = g.left;
      label_left_set = true;
    }
    // The first colon, the same one entry_label splits at.
    if (g.c == U':' && !colon) colon = &g;
    if (g.c == U'_') {
      if (!first_us) first_us = &g;
      last_us = &g;
    }
  }
  if (!colon) return std::nullopt;
  b.colon_right = colon->right;
  b.baseline = colon->baseline;
  b.size = colon->size;
  if (first_us) {
    b.underscores = true;
    b.us_left = first_us->left;
    b.us_right = last_us->right;
  }
  return b;
}

std::vector<FormField> scan(const PageModel& m, std::uint16_t page) {
  std::vector<FormField> out;
  if (!any_entry_line(m)) return out;
  const float width = m.width(), height = m.height();

  std::vector<Blank> blanks;
  for (const auto& line : cut_lines(page_glyphs(m)))
    if (auto b = blank_of(line)) blanks.push_back(std::move(*b));
  if (blanks.empty()) return out;

  std::vector<Rule> rules;
  std::vector<Box> pictures;
  for (const PageObject& o : m.objects()) {
    const fz_rect& r = o.bounds;
    // A path at least 30 points wide and at most 2 high counts as a writing line; its upper edge
    // becomes the rule's y.
    if (o.kind == ObjectKind::Path && r.x1 - r.x0 >= 30 && r.y1 - r.y0 <= 2)
      rules.push_back(Rule{r.x0, r.x1, height - r.y0});
    else if (o.kind == ObjectKind::Image || o.kind == ObjectKind::Form)
      pictures.push_back(Box{r.x0, height - r.y1, r.x1, height - r.y0});
  }

  int running = 0;
  for (const Blank& b : blanks) {
    const Rule* beside = nullptr;
    for (const Rule& r : rules) {
      // The rule must start between 1 point before the colon's right edge and 36 points after it.
      // With 12 pt text it may lie up to 6.6 points above or below the baseline; the nearest one
      // wins.
      if (r.left < b.colon_right - 1 || r.left > b.colon_right + 36) continue;
      float dy = std::fabs(r.y - b.baseline);
      if (dy > 0.55f * b.size) continue;
      if (!beside || dy < std::fabs(beside->y - b.baseline)) beside = &r;
    }
    bool paired = false;
    const bool is_name = labelled(b, "name"), is_title = labelled(b, "title");
    // A bare "Name:" or "Title:" is accepted when its counterpart sits in the same column, within
    // two text sizes vertically, as in a signature block.
    if (is_name || is_title) {
      for (const Blank& o : blanks) {
        if (&o == &b || !labelled(o, is_name ? "title" : "name")) continue;
        if (std::fabs(o.label_left - b.label_left) < 3 && std::fabs(o.baseline - b.baseline) < 2 * b.size) {
          paired = true;
          break;
        }
      }
    }
    // Underscores take precedence over a rule beside the label, and that over a name and title
    // pair. A label with none of these gets no field.
    float left, right, bottom;
    if (b.underscores) {
      left = b.us_left, right = b.us_right, bottom = b.baseline - 1;
    } else if (beside) {
      left = beside->left, right = beside->right, bottom = beside->y;
    } else if (paired) {
      left = b.colon_right + 3;
      right = left + 144;
      // The pair's field is 144 points wide unless a rule above it starts at the label's left
      // edge, such as a signature line; then it ends where the first such rule does.
      for (const Rule& r : rules) {
        if (std::fabs(r.left - b.label_left) < 3 && r.right > left + 30 && r.y >= b.baseline &&
            r.y - b.baseline < 4 * b.size) {
          right = r.right;
          break;
        }
      }
      bottom = b.baseline - 2;
    } else {
      continue;
    }
    const float h = std::clamp(b.size, 8.0f, 18.0f);
    right = std::min(right, width);
    const float w = right - left;
    // Drops fields that leave the page at the bottom or top, or are narrower than 24 points once
    // cut at the right edge.
    if (bottom < 0 || w < 24 || height - bottom - h < 0) continue;
    const Box field{left, bottom, right, bottom + h};
    if (std::any_of(pictures.begin(), pictures.end(), [&](const Box& p) { return overlaps(field, p); }))
      continue;
    // Counted after the rejections, so the numbers in the names have no gaps and keep repeated
    // labels on a page distinct.
    ++running;
    FormField f;
    f.name = b.label + " (page " + std::to_string(int(page) + 1) + ", line " + std::to_string(running) + ")";
    f.kind = "text";
    f.page = page;
    // Back to y downward: on a page 792 high, a bottom of 699 and a height of 12 give a top of 81.
    f.rect = MatchRect{left, height - bottom - h, w, h};
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::optional<std::string> entry_label(std::u32string_view line) {
  line = trim(line);
  auto colon = line.find(U':');
  if (colon == std::u32string_view::npos) return std::nullopt;
  std::u32string_view after = trim(line.substr(colon + 1));
  // After the colon there may be nothing, or three or more underscores and nothing else; "Date:
  // __" and "Date: May" are refused.
  if (!after.empty() && (after.size() < 3 || after.find_first_not_of(U'_') != std::u32string_view::npos))
    return std::nullopt;
  std::u32string_view before = trim(line.substr(0, colon));
  if (before.empty()) return std::nullopt;
  std::string label = to_utf8(before);
  std::string lower = ascii_lower(label);
  if (std::find(kFieldWords.begin(), kFieldWords.end(), lower) == kFieldWords.end()) return std::nullopt;
  // The label keeps its original capitals, since it becomes part of the field's name.
  return label;
}

Result<std::vector<FormField>> suggest_form_fields(EngineThread& e, DocId id, std::uint16_t page) {
  OpenDoc* od = e.find(id);
  if (!od) return Error{unknown_doc(id)};
  fz_context* ctx = e.ctx();
  std::optional<PageModel> model;
  try {
    PageHelper helper = PageHelper::lookup(ctx, od->pdf(), page);
    // An unsuitable page is not an error; it yields an empty list.
    if (!page_qualifies(ctx, helper.obj())) return std::vector<FormField>{};
    model = PageModel::load(ctx, od->pdf(), page);
  } catch (const mu::Error& err) {
    return Error{"no page " + std::to_string(page) + ": " + err.what()};
  }
  return scan(*model, page);
}

}  // namespace qv::engine
