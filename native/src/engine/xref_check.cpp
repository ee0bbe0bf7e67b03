/*
 * Walks the file's cross-reference sections as plain text, from the last startxref in its tail,
 * and looks for a cross-reference stream whose /W holds a number above 8. Offsets still to visit
 * wait on a stack that /XRefStm and /Prev feed, and a set of visited offsets ends a chain that
 * loops. The helpers work on short text windows fetched through the caller's reader, so the file
 * need not be in memory as a whole. The other entry point spoils the startxref words in a byte
 * buffer and shares just the tail length with the walk.
 */
#include "engine/xref_check.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace qv::engine {

namespace {

constexpr std::size_t kTail = 1024;
constexpr int kMaxSections = 64;
constexpr std::size_t kChunk = 4096;
// How far a classic table may run before its trailer.
constexpr std::uint64_t kMaxTableScan = std::uint64_t(64) << 20;
constexpr long long kMaxFieldWidth = 8;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool is_delim(char c) { return is_space(c) || std::strchr("()<>[]{}/%", c) != nullptr; }

// The integer at pos, after white space; -1 when there is none.
long long read_int(const std::string& s, std::size_t pos) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
  long long v = 0;
  std::size_t start = pos;
  // Digits are taken while v is below 2^50, so one more step (ten times v plus at most 9) still
  // fits a long long, however long the run of digits is.
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && v < (1ll << 50))
    v = v * 10 + (s[pos++] - '0');
  return pos == start ? -1 : v;
}

// The value of a key in the dictionary text (the first one), or npos.
std::size_t find_key(const std::string& dict, const char* key) {
  std::size_t len = std::strlen(key);
  // The name must end where the key ends: "/W" passes over "/Width", and "/XRef" does not match
  // inside "/XRefStm".
  for (std::size_t at = dict.find(key); at != std::string::npos; at = dict.find(key, at + 1))
    if (at + len >= dict.size() || is_delim(dict[at + len])) return at + len;
  return std::string::npos;
}

// The dictionary that starts at or after pos, up to its closing ">>".
std::string dict_at(const std::string& s, std::size_t pos) {
  std::size_t open = s.find("<<", pos);
  if (open == std::string::npos) return {};
  int depth = 0;
  for (std::size_t i = open; i + 1 < s.size(); ++i) {
    if (s[i] == '<' && s[i + 1] == '<') {
      ++depth;
      ++i;
    } else if (s[i] == '>' && s[i + 1] == '>') {
      // Nested dictionaries raise the depth, so "<< /A << /B 1 >> /C 2 >>" comes back whole rather
      // than cut at the first ">>".
      if (--depth == 0) return s.substr(open, i + 2 - open);
      ++i;
    }
  }
  return s.substr(open);
}

bool oversized_widths(const std::string& dict) {
  std::size_t at = find_key(dict, "/W");
  if (at == std::string::npos) return false;
  while (at < dict.size() && is_space(dict[at])) ++at;
  if (at >= dict.size() || dict[at] != '[') return false;
  std::size_t end = dict.find(']', at);
  for (std::size_t i = at + 1; i < end && i < dict.size();) {
    if (std::isdigit(static_cast<unsigned char>(dict[i]))) {
      // "[1 9 2]" answers true at the 9, while "[1 8 2]" does not. Without a closing bracket the
      // scan runs to the end of the text.
      if (read_int(dict, i) > kMaxFieldWidth) return true;
      while (i < dict.size() && std::isdigit(static_cast<unsigned char>(dict[i]))) ++i;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace

bool has_oversized_xref_fields(const ReadAt& read, std::uint64_t size) {
  std::uint64_t tail_at = size > kTail ? size - kTail : 0;
  std::string tail = read(tail_at, kTail);
  std::size_t sx = tail.rfind("startxref");
  if (sx == std::string::npos) return false;
  std::vector<long long> todo = {read_int(tail, sx + 9)};
  std::set<long long> seen;
  for (int n = 0; !todo.empty() && n < kMaxSections; ++n) {
    long long off = todo.back();
    todo.pop_back();
    // Drops the -1 read_int gives for a missing number, offsets past the end, and sections already
    // visited.
    if (off < 0 || std::uint64_t(off) >= size || !seen.insert(off).second) continue;
    std::string head = read(std::uint64_t(off), kChunk);
    std::size_t p = 0;
    while (p < head.size() && is_space(head[p])) ++p;
    std::string dict;
    if (head.compare(p, 4, "xref") == 0) {
      // A classic table: its trailer follows the entries.
      std::uint64_t at = std::uint64_t(off);
      std::string window = head;
      std::size_t t;
      while ((t = window.find("trailer")) == std::string::npos && window.size() >= kChunk &&
             at - std::uint64_t(off) < kMaxTableScan) {
        // Windows overlap by 16 bytes, so a "trailer" split at the end of one stands whole in the
        // next. A window shorter than kChunk means the file has ended.
        at += window.size() - 16;
        window = read(at, kChunk * 16);
      }
      if (t == std::string::npos) continue;
      dict = dict_at(window, t);
      // A dictionary cut off by the window's end is read again from the trailer's own offset.
      if (dict.size() < 4 || dict.back() != '>') dict = dict_at(read(at + t, kChunk), 0);
      std::size_t stm = find_key(dict, "/XRefStm");
      if (stm != std::string::npos) todo.push_back(read_int(dict, stm));
    } else {
      // "n g obj << ... >> stream": a cross-reference stream.
      dict = dict_at(head, p);
      if (find_key(dict, "/XRef") == std::string::npos) continue;
      if (oversized_widths(dict)) return true;
    }
    std::size_t prev = find_key(dict, "/Prev");
    if (prev != std::string::npos) todo.push_back(read_int(dict, prev));
  }
  return false;
}

void hide_startxref(Bytes& file) {
  static constexpr char kWord[] = "startxref";
  std::size_t from = file.size() > kTail ? file.size() - kTail : 0;
  auto at = file.begin() + std::ptrdiff_t(from);
  while ((at = std::search(at, file.end(), kWord, kWord + 9)) != file.end()) {
    // One letter changes and the length stays, so byte offsets in the file still hold. The search
    // covers each startxref within the last kTail bytes.
    at[8] = 'F';
    at += 9;
  }
}

}  // namespace qv::engine
