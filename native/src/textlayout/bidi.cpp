#include "textlayout/bidi.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <string>

namespace qv::engine {

int strong_direction(char32_t c) {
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

void to_logical_order(std::vector<LineChar>& line, bool rtl_page) {
  int rtl = 0, ltr = 0;
  for (const LineChar& lc : line) {
    const int d = strong_direction(lc.c->ch);
    rtl += d > 0;
    ltr += d < 0;
  }
  if (rtl == 0) return;
  // The visual text: a space before each word but the first; each code
  // unit remembers its character.
  std::u16string text;
  std::vector<int> owner;
  text.reserve(line.size() + line.size() / 4);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i].word_start && i > 0) {
      text.push_back(u' ');
      owner.push_back(-1);
    }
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
  if (!bidi) return;
  ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
  ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()),
                rtl > ltr || (rtl == ltr && rtl_page) ? 1 : 0, nullptr, &err);
  if (U_FAILURE(err)) return;
  const int32_t n = ubidi_getResultLength(bidi.get());
  std::vector<int32_t> map(std::size_t(std::max(n, 0)));
  ubidi_getVisualMap(bidi.get(), map.data(), &err);
  if (U_FAILURE(err)) return;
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
    taken[std::size_t(i)] = true;
    out.push_back(LineChar{line[std::size_t(i)].c, space && !out.empty()});
    space = false;
  }
  if (out.size() == line.size()) line.swap(out);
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
