#include "support/text_compare.h"

#include "support/pdf_builder.h"
#include "support/run.h"
#include "util/unicode.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <utility>

namespace qv::test {

std::vector<std::string> words_of(const std::string& text) {
  // Bidirectional marks and embeddings (which pdftotext writes around
  // right-to-left text) are not text; punctuation at either end of a word
  // is not part of it (a right-to-left line's full stop stands apart in
  // pdftotext's text).
  auto format = [](char32_t c) {
    return c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
  };
  // An embedding's edge parts words as a space does: pdftotext puts its
  // space on the wrong side of a left-to-right word in a right-to-left line.
  std::u32string all = from_utf8(text);
  for (char32_t& c : all)
    if (format(c)) c = U' ';
  std::istringstream in(to_utf8(all));
  std::vector<std::string> out;
  for (std::string w; in >> w;) {
    std::u32string u = from_utf8(w);
    std::size_t a = 0, b = u.size();
    while (a < b && u_ispunct(UChar32(u[a]))) ++a;
    while (b > a && u_ispunct(UChar32(u[b - 1]))) --b;
    if (b > a) out.push_back(to_utf8(u.substr(a, b - a)));
  }
  return out;
}

double word_match(const std::vector<std::string>& expected, const std::vector<std::string>& got) {
  if (expected.empty()) return 1;
  std::map<std::string, int> left;
  for (const auto& w : got) ++left[w];
  std::size_t found = 0;
  for (const auto& w : expected)
    if (left[w] > 0) --left[w], ++found;
  return double(found) / double(expected.size());
}

double order_match(const std::vector<std::string>& expected, const std::vector<std::string>& got) {
  if (expected.size() < 2) return 1;
  std::map<std::pair<std::string, std::string>, int> left;
  for (std::size_t i = 1; i < got.size(); ++i) ++left[{got[i - 1], got[i]}];
  std::size_t found = 0;
  for (std::size_t i = 1; i < expected.size(); ++i) {
    int& n = left[{expected[i - 1], expected[i]}];
    if (n > 0) --n, ++found;
  }
  return double(found) / double(expected.size() - 1);
}

double sequence_match(const std::vector<std::string>& expected, const std::vector<std::string>& got) {
  if (expected.empty()) return 1;
  // Where each of got's words stands in expected (its n-th occurrence for
  // the n-th), then the longest rising run of those places.
  std::map<std::string, std::vector<std::size_t>> at;
  for (std::size_t i = 0; i < expected.size(); ++i) at[expected[i]].push_back(i);
  std::map<std::string, std::size_t> seen;
  std::vector<std::size_t> tails;  // tails[k]: the smallest end of a rising run of k + 1
  for (const auto& w : got) {
    auto it = at.find(w);
    if (it == at.end()) continue;
    std::size_t& n = seen[w];
    if (n >= it->second.size()) continue;
    const std::size_t place = it->second[n++];
    auto t = std::lower_bound(tails.begin(), tails.end(), place);
    if (t == tails.end())
      tails.push_back(place);
    else
      *t = place;
  }
  return double(tails.size()) / double(expected.size());
}

std::string pdftotext(const Bytes& pdf, int page, bool layout) {
  TempDir dir;
  write_file(dir.file("in.pdf"), pdf);
  std::vector<std::string> argv = {"pdftotext", "-q", "-enc", "UTF-8"};
  if (layout) argv.push_back("-layout");
  if (page > 0) {
    argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  }
  argv.insert(argv.end(), {dir.file("in.pdf"), "-"});
  return run(argv).out;
}

std::vector<WordBox> pdftotext_words(const Bytes& pdf, int page) {
  TempDir dir;
  write_file(dir.file("in.pdf"), pdf);
  Run r = run({"pdftotext", "-q", "-bbox", "-f", std::to_string(page), "-l", std::to_string(page),
               dir.file("in.pdf"), "-"});
  std::vector<WordBox> out;
  static const std::regex word(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), word), end; it != end; ++it) {
    const std::smatch& m = *it;
    out.push_back({m[5].str(), std::stof(m[1].str()), std::stof(m[2].str()), std::stof(m[3].str()),
                   std::stof(m[4].str())});
  }
  return out;
}

}  // namespace qv::test
