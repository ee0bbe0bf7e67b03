#include "support/text_compare.h"

#include "support/pdf_builder.h"
#include "support/run.h"

#include <map>
#include <regex>
#include <sstream>
#include <utility>

namespace qv::test {

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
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
