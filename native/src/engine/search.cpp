// Page search, written over the page's text as its layout reads it: the
// lines in reading order, right-to-left lines in logical order, white space
// normalised, matched code point by code point; a hit is highlighted on the
// glyphs it found.
#include "engine/page_text.h"

#include "util/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <unordered_map>

namespace qv::engine {

namespace {

// Code points of text kept on each side of a hit in its snippet.
constexpr std::size_t kContext = 40;

// A code point's full lowercase mapping, up to three code points packed
// into one number.
using LowerKey = std::uint64_t;

// Gives one key per code point even when the lowercase form is longer, so key arrays stay aligned
// with the text. A code point fits in 21 bits, so three fill 63 of the 64: a mapping to a then b
// gives a | b << 21. When ICU fails or answers nothing, the code point is its own key.
LowerKey lower_key(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, c);
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
  if (U_FAILURE(status) || n <= 0) return c;
  LowerKey key = 0;
  int count = 0;
  for (int32_t i = 0; i < n && count < 3;) {
    UChar32 cp;
    U16_NEXT(dst, i, n, cp);
    key |= LowerKey(std::uint32_t(cp)) << (21 * count);
    ++count;
  }
  return key;
}

// Remembers the keys of non-ASCII code points for one search, sparing a repeated ICU call; ASCII
// is cheaper to compute than to look up.
class Folder {
 public:
  LowerKey operator()(char32_t c) {
    if (c < 0x80) return lower_key(c);
    auto it = cache_.find(c);
    if (it != cache_.end()) return it->second;
    LowerKey k = lower_key(c);
    cache_.emplace(c, k);
    return k;
  }

 private:
  std::unordered_map<char32_t, LowerKey> cache_;
};

bool is_word_char(char32_t c) {
  if (c == U'_') return true;
  // Setting bit 32 folds ASCII capitals onto small letters: 'Q' (0x51) becomes 'q' (0x71).
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z');
  if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(UChar32(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// Runs collapse to one space but the ends are not trimmed: two spaces, "a", a tab and "b" give " a
// b".
std::u32string normalize_whitespace(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  bool in_space = false;
  for (char32_t c : text) {
    if (is_white_space(c)) {
      if (!in_space) out.push_back(U' ');
      in_space = true;
    } else {
      out.push_back(c);
      in_space = false;
    }
  }
  return out;
}

Result<std::vector<PageMatch>> search_page(EngineThread& e, DocId id, std::uint16_t page,
                                           const std::string& query, SearchOptions opts) {
  std::vector<PageMatch> hits;
  // Answered before the page is read, so an empty query never reports a page error.
  if (query.empty()) return hits;
  auto model = read_page_model(e, id, page);
  if (!model) return Error{model.error()};
  const std::vector<PageChar>& chars = model->chars();
  const TextLayout layout = frame_layout(*model, text_frame(*model));

  // The normalised page text, each position naming the character it came
  // from (kNoChar for a space) and the line it is on.
  std::u32string text;
  std::vector<std::uint32_t> source, line_of;
  std::uint32_t line_number = 0;
  bool in_space = false;
  // Collapses white space as normalize_whitespace does for the query, and appends to all three
  // arrays together so one index serves them all. in_space carries over line ends, so a trailing
  // space and a joint make one space.
  auto put = [&](char32_t c, std::uint32_t from) {
    if (is_white_space(c)) {
      if (in_space) return;
      c = U' ';
      in_space = true;
    } else {
      in_space = false;
    }
    text.push_back(c);
    source.push_back(from);
    line_of.push_back(line_number);
  };
  for (const Paragraph& para : layout.paragraphs)
    for (std::size_t l = 0; l < para.lines.size(); ++l) {
      const Line& line = para.lines[l];
      // When line_joint answers nothing, the two lines run together and a hit can span the break
      // without a space.
      if (!text.empty() && (l == 0 || !line_joint(para.lines[l - 1].text, line.text).empty())) put(U' ', kNoChar);
      const std::u32string t = from_utf8(line.text);
      for (std::size_t k = 0; k < t.size(); ++k)
        put(t[k], k < line.char_indices.size() ? line.char_indices[k] : kNoChar);
      ++line_number;
    }
  const std::u32string q = normalize_whitespace(from_utf8(query));
  const std::size_t n = text.size(), m = q.size();
  // A zero m would match everywhere and p += m below would never advance.
  if (m == 0 || m > n) return hits;

  Folder fold;
  std::vector<LowerKey> text_keys, query_keys;
  if (!opts.match_case) {
    text_keys.reserve(n);
    for (char32_t c : text) text_keys.push_back(fold(c));
    for (char32_t c : q) query_keys.push_back(fold(c));
  }
  auto matches = [&](std::size_t p) {
    for (std::size_t i = 0; i < m; ++i) {
      if (text[p + i] == q[i]) continue;
      // With match_case the key arrays are empty; the test order keeps them from being read.
      if (opts.match_case || text_keys[p + i] != query_keys[i]) return false;
    }
    if (opts.whole_word) {
      // The start and end of the page text count as word boundaries.
      if (p > 0 && is_word_char(text[p - 1])) return false;
      if (p + m < n && is_word_char(text[p + m])) return false;
    }
    return true;
  };

  for (std::size_t p = 0; p + m <= n;) {
    if (!matches(p)) {
      ++p;
      continue;
    }
    // One rectangle per line the hit covers, around the glyphs it found.
    PageMatch hit;
    fz_rect cur{0, 0, 0, 0};
    bool open = false;
    auto close = [&] {
      if (open && cur.x1 > cur.x0 && cur.y1 > cur.y0)
        hit.rects.push_back(MatchRect{cur.x0, cur.y0, cur.x1 - cur.x0, cur.y1 - cur.y0});
      open = false;
    };
    for (std::size_t k = p; k < p + m; ++k) {
      if (k > p && line_of[k] != line_of[k - 1]) close();
      const std::uint32_t c = source[k];
      // Spaces and generated characters take part in matching but add nothing to the highlight.
      if (c >= chars.size() || chars[c].generated || is_white_space(chars[c].unicode)) continue;
      const fz_rect b = chars[c].box;
      if (!open) {
        cur = b;
        open = true;
      } else {
        cur = {std::min(cur.x0, b.x0), std::min(cur.y0, b.y0), std::max(cur.x1, b.x1), std::max(cur.y1, b.y1)};
      }
    }
    close();
    // A hit with no visible glyph, such as a lone space, is dropped, which keeps rects non-empty.
    if (!hit.rects.empty()) {
      // With p = 50 and m = 5 the snippet starts at 10 and the match at 40 within it; with p = 12
      // they are 0 and 12.
      std::size_t start = p > kContext ? p - kContext : 0;
      std::size_t end = std::min(n, p + m + kContext);
      hit.snippet = to_utf8(std::u32string_view(text).substr(start, end - start));
      hit.snippet_match_start = std::uint32_t(p - start);
      hit.snippet_match_len = std::uint32_t(m);
      hits.push_back(std::move(hit));
    }
    // Hits do not overlap: "aa" in "aaa" is found once.
    p += m;
  }
  return hits;
}

}  // namespace qv::engine
