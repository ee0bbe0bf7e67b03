/*
 * Turns a page's text lines into rows of spreadsheet cells. Lines are pooled from the page's text
 * blocks and grouped by baseline; each row is then broken into words with left and right edges,
 * and gaps between words become cell borders where neighbouring rows support them. Splitting takes
 * a page's rows together, because a row is judged against those above and below it. Cell texts in
 * plain decimal form end up as doubles, the rest stay strings. Rows hold pointers into the page
 * content, which must outlive them.
 */
#include "export/table.h"

#include "util/unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qv::exporter::table {

std::vector<Row> rows_from_page(const PageContent& page) {
  std::vector<const engine::Line*> lines;
  for (const Block& b : page.blocks)
    if (const auto* t = std::get_if<TextBlock>(&b))
      for (const auto& l : t->lines) lines.push_back(&l);
  // Stable, so lines on the same baseline keep their block order until the row is sorted by x.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const engine::Line* a, const engine::Line* b) { return a->baseline_y < b->baseline_y; });
  std::vector<Row> rows;
  // Runs only once a row is complete: until then its front must stay the line with the smallest
  // baseline, which later lines are measured against.
  auto close_row = [&] {
    std::stable_sort(rows.back().begin(), rows.back().end(),
                     [](const engine::Line* a, const engine::Line* b) { return a->rect.x_pts < b->rect.x_pts; });
  };
  for (const engine::Line* l : lines) {
    if (rows.empty()) {
      rows.push_back({l});
      continue;
    }
    // A quarter of the first run's size, but at least 3: a 20-point line allows 5, a 10-point one
    // 3.
    float tol = l->runs.empty() ? 3.0f : std::max(0.25f * l->runs.front().size, 3.0f);
    // Measuring from the row's first line stops a row from drifting: with a tolerance of 3,
    // baselines 100, 102 and 104 give two rows, since 104 is 4 away from 100.
    if (std::fabs(l->baseline_y - rows.back().front()->baseline_y) > tol) {
      close_row();
      rows.push_back({l});
    } else {
      rows.back().push_back(l);
    }
  }
  if (!rows.empty()) close_row();
  return rows;
}

std::vector<Word> words(const engine::Line& line) {
  std::vector<Word> out;
  for (const auto& run : line.runs) {
    std::u32string t = from_utf8(run.text);
    if (t.empty()) continue;
    // Edges are estimated by giving each character an equal share of the run's width: in a run of
    // 10 characters 50 wide, a word over characters 3 to 5 starts 15 in and ends 30 in.
    float a = t.size() > 1 ? run.w_pts / float(t.size()) : run.w_pts;
    std::vector<Word> ws;
    std::size_t i = 0;
    while (i < t.size()) {
      while (i < t.size() && is_white_space(t[i])) ++i;
      std::size_t s = i;
      while (i < t.size() && !is_white_space(t[i])) ++i;
      if (i > s) ws.push_back({to_utf8(t.substr(s, i - s)), run.x_pts + a * float(s), run.x_pts + a * float(i)});
    }
    // The words' own edges where the layout measured them.
    if (ws.size() == run.word_x.size())
      for (std::size_t k = 0; k < ws.size(); ++k) {
        // Edges pair with words by index, so they replace the estimates only when the counts
        // agree.
        ws[k].left = run.word_x[k][0];
        ws[k].right = run.word_x[k][1];
      }
    // Words end with their run: text that continues in the next run starts a new Word even without
    // a space.
    out.insert(out.end(), std::make_move_iterator(ws.begin()), std::make_move_iterator(ws.end()));
  }
  return out;
}

std::vector<Word> words_for_row(const Row& row) {
  std::vector<Word> out;
  for (const engine::Line* l : row) {
    auto w = words(*l);
    out.insert(out.end(), std::make_move_iterator(w.begin()), std::make_move_iterator(w.end()));
  }
  return out;
}

namespace {

float row_size(const Row& row) {
  if (row.empty() || row.front()->runs.empty()) return 10;
  return row.front()->runs.front().size;
}

std::vector<std::pair<std::size_t, float>> splits_of(const std::vector<Word>& w, float size) {
  std::vector<std::pair<std::size_t, float>> out;
  for (std::size_t i = 1; i < w.size(); ++i)
    if (w[i].left - w[i - 1].right > 1.5f * size) out.emplace_back(i, w[i].left);
  return out;
}

// Cells this close or closer are one cell unless their edges line up.
constexpr float kAlignedGap = 1.0f;

// Whether the row's word edge at x (a left edge, or a right one) lines up
// with word edges of the same side in rows around it, three rows or more
// in a run.
bool aligned(const std::vector<std::vector<Word>>& ws, std::size_t r, float x, bool left) {
  constexpr float kTolerance = 0.3f;
  auto has = [&](std::size_t other) {
    return std::any_of(ws[other].begin(), ws[other].end(), [&](const Word& w) {
      return std::fabs((left ? w.left : w.right) - x) <= kTolerance;
    });
  };
  // Counts this row, then goes up and down until a row lacks the edge, so a table's first row
  // passes with two matching rows below it.
  std::size_t run = 1;
  for (std::size_t k = r; k > 0 && has(k - 1); --k) ++run;
  for (std::size_t k = r + 1; k < ws.size() && has(k); ++k) ++run;
  return run >= 3;
}

}  // namespace

std::vector<std::pair<std::size_t, float>> candidate_splits(const Row& row) {
  return splits_of(words_for_row(row), row_size(row));
}

std::vector<std::vector<std::string>> split_columns(const std::vector<Row>& rows) {
  std::vector<std::vector<Word>> ws;
  std::vector<std::vector<std::pair<std::size_t, float>>> cands;
  for (const Row& r : rows) {
    ws.push_back(words_for_row(r));
    cands.push_back(splits_of(ws.back(), row_size(r)));
  }
  std::vector<std::vector<std::string>> out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const float size = row_size(rows[r]);
    auto matches = [&](std::size_t other, float x) {
      return std::any_of(cands[other].begin(), cands[other].end(),
                         [&](const auto& c) { return std::fabs(c.second - x) <= size; });
    };
    std::vector<std::size_t> kept;
    // A wide gap alone does not cut: an adjacent row needs one whose following word starts within
    // one text size. At size 10, a split at 200 is kept beside one at 208 but not beside one at
    // 212.
    for (const auto& [i, x] : cands[r])
      if ((r > 0 && matches(r - 1, x)) || (r + 1 < rows.size() && matches(r + 1, x))) kept.push_back(i);
    // Cells set close together (a right-aligned number before a
    // left-aligned word) part where word edges line up over the rows.
    for (std::size_t i = 1; i < ws[r].size(); ++i) {
      if (!(ws[r][i].left - ws[r][i - 1].right >= kAlignedGap)) continue;
      if (aligned(ws, r, ws[r][i].left, true) || aligned(ws, r, ws[r][i - 1].right, false)) kept.push_back(i);
    }
    // Both passes can pick the same index, and the second appends after the first. Cuts must
    // ascend without repeats, or the loop below would make empty cells.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    std::vector<std::string> cells;
    if (ws[r].empty()) {
      // A row without words still gives one empty cell, so no row of the output is without cells.
      cells.emplace_back();
    } else {
      std::size_t start = 0;
      // The word count serves as the last cut and closes the last cell: 5 words with a cut at 2
      // give words 0 to 1 and 2 to 4.
      kept.push_back(ws[r].size());
      for (std::size_t cut : kept) {
        std::string text;
        for (std::size_t k = start; k < cut; ++k) {
          if (k > start) text += ' ';
          text += ws[r][k].text;
        }
        cells.push_back(std::move(text));
        start = cut;
      }
    }
    out.push_back(std::move(cells));
  }
  return out;
}

namespace {

std::string trim(const std::string& s) {
  std::u32string u = from_utf8(s);
  std::size_t a = 0, b = u.size();
  while (a < b && is_white_space(u[a])) ++a;
  while (b > a && is_white_space(u[b - 1])) --b;
  return to_utf8(u.substr(a, b - a));
}

// An optional leading minus, then digits with at most one point.
bool decimal_form(const std::string& s) {
  // "-.5" and "5." pass; "-", ".", "+5" and "1e3" do not, and so stay text.
  std::size_t i = s.empty() || s[0] != '-' ? 0 : 1;
  bool digit = false, point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9')
      digit = true;
    else if (s[i] == '.' && !point)
      point = true;
    else
      return false;
  }
  return digit;
}

}  // namespace

Cell parse_cell(const std::string& text) {
  std::string t = trim(text);
  std::string s = t;
  // "$1,234.50" becomes 1234.5 and "12%" becomes 12, while "-$5" stays text because its dollar
  // sign does not lead.
  s.erase(0, s.find_first_not_of('$') == std::string::npos ? s.size() : s.find_first_not_of('$'));
  while (!s.empty() && s.back() == '%') s.pop_back();
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  if (decimal_form(s)) {
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) {
      // Too large is infinite, too small is zero.
      const bool neg = s[0] == '-';
      // from_chars leaves v untouched when out of range, so the digits before the point decide: a
      // nonzero one there means too large, otherwise too small.
      std::string whole = s.substr(neg ? 1 : 0, s.find('.') == std::string::npos ? std::string::npos : s.find('.') - (neg ? 1 : 0));
      bool big = whole.find_first_not_of('0') != std::string::npos;
      v = big ? HUGE_VAL : 0.0;
      if (neg) v = -v;
    }
    return v;
  }
  return t;
}

std::vector<Sheet> sheets(const DocumentContent& content, bool one_sheet_per_page) {
  std::vector<Sheet> out;
  for (const PageContent& page : content.pages) {
    std::vector<std::vector<Cell>> rows;
    for (const auto& texts : split_columns(rows_from_page(page))) {
      std::vector<Cell> row;
      for (const auto& t : texts) row.push_back(parse_cell(t));
      rows.push_back(std::move(row));
    }
    // In the single-sheet mode the first page creates the sheet and later pages append to it, in
    // page order.
    if (one_sheet_per_page || out.empty()) {
      out.push_back({"Page " + std::to_string(page.index + 1), std::move(rows)});
    } else {
      auto& first = out.front().rows;
      first.insert(first.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
  }
  if (!one_sheet_per_page && !out.empty()) out.front().name = "Document";
  return out;
}

}  // namespace qv::exporter::table
