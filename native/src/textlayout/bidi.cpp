#include "textlayout/bidi.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <string>

namespace qv::engine {

int strong_direction(char32_t c) {
  // ASCII: its letters are its only strong characters (left to right).
  if (c < 0x80) return (c | 0x20) >= U'a' && (c | 0x20) <= U'z' ? -1 : 0;
  switch (u_charDirection(UChar32(c))) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
      return 1;
    case U_LEFT_TO_RIGHT:
      return -1;
    default:
      return 0;
  }
}

namespace {

// Whether an Arabic letter joins the one after it (a dual-joining letter,
// or a mark, which goes with its letter).
bool joins_the_next(char32_t c) {
  const auto type = UJoiningType(u_getIntPropertyValue(UChar32(c), UCHAR_JOINING_TYPE));
  return type == U_JT_DUAL_JOINING || type == U_JT_JOIN_CAUSING || type == U_JT_TRANSPARENT;
}

// Whether the letters of one right-to-left glyph, line[begin, end), are
// listed from the end, as writers that lay them out left to right for
// readers list them: a ligature's letters join each the next, so a letter
// that joins none after it (alef, as in "lam alef") is its last.
bool letters_listed_from_the_end(const std::vector<LineChar>& line, std::size_t begin, std::size_t end) {
  if (end - begin < 2 || strong_direction(line[begin].c->ch) <= 0) return false;
  auto joined = [&](bool backwards) {
    for (std::size_t k = 0; k + 1 < end - begin; ++k)
      if (!joins_the_next(line[backwards ? end - 1 - k : begin + k].c->ch)) return false;
    return true;
  };
  return !joined(false) && joined(true);
}

}  // namespace

bool to_logical_order(std::vector<LineChar>& line, bool rtl_page) {
  int rtl = 0, ltr = 0;
  for (const LineChar& lc : line) {
    const int d = strong_direction(lc.c->ch);
    rtl += d > 0;
    ltr += d < 0;
  }
  if (rtl == 0) return false;
  const bool from_right = rtl > ltr || (rtl == ltr && rtl_page);
  // The visual text: a space before each word but the first; each code
  // unit remembers the glyph it belongs to (the first of its characters).
  std::u16string text;
  std::vector<int> owner;
  text.reserve(line.size() + line.size() / 4);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i].word_start && i > 0) {
      text.push_back(u' ');
      owner.push_back(-1);
    }
    if (i > 0 && line[i].c->same_glyph && !line[i].word_start) continue;
    const char32_t c = line[i].c->ch;
    if (c >= 0x10000) {
      text.push_back(char16_t(0xd800 + ((c - 0x10000) >> 10)));
      text.push_back(char16_t(0xdc00 + ((c - 0x10000) & 0x3ff)));
      owner.push_back(int(i));
      owner.push_back(int(i));
    } else {
      text.push_back(char16_t(c));
      owner.push_back(int(i));
    }
  }
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, void (*)(UBiDi*)> bidi(ubidi_open(), ubidi_close);
  if (!bidi) return from_right;
  ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
  ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), from_right ? 1 : 0,
                nullptr, &err);
  if (U_FAILURE(err)) return from_right;
  const int32_t n = ubidi_getResultLength(bidi.get());
  std::vector<int32_t> map(std::size_t(std::max(n, 0)));
  ubidi_getVisualMap(bidi.get(), map.data(), &err);
  if (U_FAILURE(err)) return from_right;
  std::vector<LineChar> out;
  out.reserve(line.size());
  std::vector<bool> taken(line.size(), false);
  bool space = false;
  for (int32_t m : map) {
    if (m < 0 || std::size_t(m) >= owner.size()) continue;
    const int i = owner[std::size_t(m)];
    if (i < 0) {
      space = true;
      continue;
    }
    if (taken[std::size_t(i)]) continue;
    // The glyph's characters, in the order they are read.
    std::size_t end = std::size_t(i) + 1;
    while (end < line.size() && line[end].c->same_glyph && !line[end].word_start) ++end;
    const bool reversed = letters_listed_from_the_end(line, std::size_t(i), end);
    for (std::size_t k = std::size_t(i); k < end; ++k) {
      const std::size_t from = reversed ? end - 1 - (k - std::size_t(i)) : k;
      taken[k] = true;
      out.push_back(LineChar{line[from].c, k == std::size_t(i) && space && !out.empty()});
    }
    space = false;
  }
  if (out.size() == line.size()) line.swap(out);
  return from_right;
}

std::u32string to_visual_order(std::u32string_view logical) {
  if (std::none_of(logical.begin(), logical.end(), [](char32_t c) { return strong_direction(c) > 0; }))
    return std::u32string(logical);
  std::u16string text;
  for (char32_t c : logical) {
    if (c >= 0x10000) {
      text.push_back(char16_t(0xd800 + ((c - 0x10000) >> 10)));
      text.push_back(char16_t(0xdc00 + ((c - 0x10000) & 0x3ff)));
    } else {
      text.push_back(char16_t(c));
    }
  }
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, void (*)(UBiDi*)> bidi(ubidi_open(), ubidi_close);
  if (!bidi) return std::u32string(logical);
  ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), UBIDI_DEFAULT_LTR,
                nullptr, &err);
  if (U_FAILURE(err)) return std::u32string(logical);
  std::u16string out(text.size() + 8, u'\0');
  const int32_t n = ubidi_writeReordered(bidi.get(), reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                         UBIDI_DO_MIRRORING, &err);
  if (U_FAILURE(err) || n < 0) return std::u32string(logical);
  std::u32string visual;
  for (int32_t i = 0; i < n; ++i) {
    const char32_t u = out[std::size_t(i)];
    if (u >= 0xd800 && u < 0xdc00 && i + 1 < n) {
      visual.push_back(0x10000 + ((u - 0xd800) << 10) + (char32_t(out[std::size_t(i + 1)]) - 0xdc00));
      ++i;
    } else {
      visual.push_back(u);
    }
  }
  return visual;
}

}  // namespace qv::engine
