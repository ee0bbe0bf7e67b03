#include "textlayout/columns.h"

#include "util/unicode.h"

#include <algorithm>
#include <cmath>

namespace qv::engine {

namespace {

// A gap is at least this many ems wide to be part of a gutter, and the text
// on both sides of it on one row at least kSideEm wide.
constexpr float kGapEm = 0.75f;
constexpr float kSideEm = 3.0f;
// A band stays a gutter while it is this many ems wide.
constexpr float kBandEm = 0.3f;
// Rows with text on both sides of a band before it counts as a gutter.
constexpr std::size_t kRows = 4;

struct Piece {
  float l = 0, r = 0;
};

struct RowInfo {
  float em = 1;
  std::vector<Piece> pieces;
  std::vector<bool> qualifies;  // per gap between pieces k and k + 1
  float top = 0, bottom = 0;
};

RowInfo row_info(const RowChars& row) {
  RowInfo info;
  thread_local std::vector<float> sizes;  // kept for the next row
  sizes.clear();
  bool any = false;
  for (std::size_t i = 0; i < row.count; ++i) {
    const CharRecord& c = *row.chars[i];
    if (!any) {
      info.top = c.top;
      info.bottom = c.bottom;
      any = true;
    }
    info.top = std::max(info.top, c.top);
    info.bottom = std::min(info.bottom, c.bottom);
    if (!is_white_space(c.ch)) sizes.push_back(c.size);
  }
  if (sizes.empty()) return info;
  std::nth_element(sizes.begin(), sizes.begin() + std::ptrdiff_t(sizes.size() / 2), sizes.end());
  info.em = std::max(sizes[sizes.size() / 2], 1.0f);
  for (std::size_t i = 0; i < row.count; ++i) {
    const CharRecord& c = *row.chars[i];
    if (is_white_space(c.ch)) continue;
    if (info.pieces.empty() || c.left - info.pieces.back().r > kGapEm * info.em)
      info.pieces.push_back({c.left, c.right});
    else
      info.pieces.back().r = std::max(info.pieces.back().r, c.right);
  }
  const float side = kSideEm * info.em;
  for (std::size_t k = 0; k + 1 < info.pieces.size(); ++k) {
    const Piece& a = info.pieces[k];
    const Piece& b = info.pieces[k + 1];
    info.qualifies.push_back(a.r - a.l >= side && b.r - b.l >= side);
  }
  return info;
}

// A band followed down the rows.
struct Candidate {
  float a = 0, b = 0;
  std::size_t first = 0, last = 0;  // rows with text on both sides
  std::size_t count = 0;
  // The rows right after `last` with text on both sides, if narrower than
  // a qualifying row's (a column's short last line): cut too.
  std::size_t through = 0;
};

}  // namespace

GutterCuts find_gutters(const std::vector<RowChars>& rows) {
  GutterCuts out;
  out.cuts.resize(rows.size());
  std::vector<RowInfo> info;
  info.reserve(rows.size());
  bool any_gap = false;
  for (const RowChars& r : rows) {
    info.push_back(row_info(r));
    for (bool q : info.back().qualifies) any_gap = any_gap || q;
  }
  if (!any_gap) return out;

  std::vector<Candidate> active, next;
  auto close = [&](const Candidate& c) {
    if (c.count < kRows) return;
    const std::size_t last = std::max(c.last, c.through);
    out.gutters.push_back(Gutter{c.a, c.b, c.first, last, info[c.first].top, info[last].bottom});
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const RowInfo& row = info[r];
    next.clear();
    if (row.pieces.empty()) {
      next = active;
      active.swap(next);
      continue;
    }
    const float min_band = kBandEm * row.em;
    // Each band goes on through the row's white space between its pieces
    // (and beyond its ends); inside a qualifying gap the row counts.
    for (const Candidate& c : active) {
      bool kept = false;
      const std::size_t n = row.pieces.size();
      for (std::size_t k = 0; k <= n; ++k) {
        const float lo = k == 0 ? -INFINITY : row.pieces[k - 1].r;
        const float hi = k == n ? INFINITY : row.pieces[k].l;
        const float a = std::max(c.a, lo), b = std::min(c.b, hi);
        if (!(b - a >= min_band)) continue;
        Candidate d = c;
        d.a = a;
        d.b = b;
        if (k > 0 && k < n && row.qualifies[k - 1]) {
          d.last = r;
          d.through = r;
          ++d.count;
        } else if (k > 0 && k < n && d.through + 1 == r) {
          d.through = r;
        }
        next.push_back(d);
        kept = true;
      }
      if (!kept) close(c);
    }
    // New bands start in qualifying gaps no band runs through yet.
    for (std::size_t k = 0; k + 1 < row.pieces.size(); ++k) {
      if (!row.qualifies[k]) continue;
      const float lo = row.pieces[k].r, hi = row.pieces[k + 1].l;
      const bool taken = std::any_of(next.begin(), next.end(), [&](const Candidate& c) {
        return c.a >= lo && c.b <= hi && c.last == r;
      });
      if (!taken) next.push_back(Candidate{lo, hi, r, r, 1, r});
    }
    active.swap(next);
  }
  for (const Candidate& c : active) close(c);

  // Each row the gutter spans is cut in the gap the band runs through.
  for (const Gutter& g : out.gutters)
    for (std::size_t r = g.first; r <= g.last; ++r) {
      const RowInfo& row = info[r];
      for (std::size_t k = 0; k + 1 < row.pieces.size(); ++k) {
        const float lo = row.pieces[k].r, hi = row.pieces[k + 1].l;
        if (lo < g.x1 && hi > g.x0) out.cuts[r].push_back(0.5f * (lo + hi));
      }
    }
  for (auto& c : out.cuts) {
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
  }
  return out;
}

namespace {

void order_boxes(const std::vector<OrderBox>& boxes, const std::vector<OrderBox>& gutters, bool rtl,
                 std::vector<std::size_t> idx, std::vector<std::size_t>& out) {
  if (idx.size() <= 1) {
    out.insert(out.end(), idx.begin(), idx.end());
    return;
  }
  auto by_top = [&](std::size_t a, std::size_t b) {
    if (boxes[a].y0 < boxes[b].y0) return true;
    if (boxes[a].y0 > boxes[b].y0) return false;
    return boxes[a].x0 < boxes[b].x0;
  };
  std::stable_sort(idx.begin(), idx.end(), by_top);
  float left = boxes[idx[0]].x0, right = boxes[idx[0]].x1;
  for (std::size_t i : idx) {
    left = std::min(left, boxes[i].x0);
    right = std::max(right, boxes[i].x1);
  }
  // Bands across the whole group, cut where no box and no gutter inside
  // the group crosses.
  auto crossed = [&](float y) {
    for (const OrderBox& g : gutters) {
      const float mid = 0.5f * (g.x0 + g.x1);
      if (mid > left && mid < right && g.y0 < y && y < g.y1) return true;
    }
    return false;
  };
  std::vector<std::vector<std::size_t>> groups(1);
  float bottom = boxes[idx[0]].y1;
  groups[0].push_back(idx[0]);
  for (std::size_t k = 1; k < idx.size(); ++k) {
    const OrderBox& b = boxes[idx[k]];
    if (b.y0 >= bottom - 1.0f && !crossed(0.5f * (b.y0 + bottom))) groups.emplace_back();
    groups.back().push_back(idx[k]);
    bottom = std::max(bottom, b.y1);
  }
  if (groups.size() > 1) {
    for (auto& g : groups) order_boxes(boxes, gutters, rtl, std::move(g), out);
    return;
  }
  // Columns side by side.
  std::vector<std::size_t> by_x = idx;
  std::stable_sort(by_x.begin(), by_x.end(), [&](std::size_t a, std::size_t b) { return boxes[a].x0 < boxes[b].x0; });
  groups.assign(1, {by_x[0]});
  float edge = boxes[by_x[0]].x1;
  for (std::size_t k = 1; k < by_x.size(); ++k) {
    const OrderBox& b = boxes[by_x[k]];
    if (b.x0 >= edge - 0.5f) groups.emplace_back();
    groups.back().push_back(by_x[k]);
    edge = std::max(edge, b.x1);
  }
  if (groups.size() > 1) {
    if (rtl) std::reverse(groups.begin(), groups.end());
    for (auto& g : groups) order_boxes(boxes, gutters, rtl, std::move(g), out);
    return;
  }
  // Neither: top to bottom, then left to right.
  out.insert(out.end(), idx.begin(), idx.end());
}

}  // namespace

std::vector<std::size_t> reading_order(const std::vector<OrderBox>& boxes, const std::vector<OrderBox>& gutters,
                                       bool right_to_left) {
  std::vector<std::size_t> idx(boxes.size()), out;
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  out.reserve(idx.size());
  order_boxes(boxes, gutters, right_to_left, std::move(idx), out);
  return out;
}

}  // namespace qv::engine
