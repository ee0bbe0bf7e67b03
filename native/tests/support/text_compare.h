// Comparing the text the program reads or writes with what an independent
// reader (pdftotext, mutool) finds: word recall and reading order.
#pragma once

#include "util/bytes.h"

#include <string>
#include <vector>

namespace qv::test {

// The words of a text, split at white space, without the punctuation at
// their ends and without bidirectional marks.
std::vector<std::string> words_of(const std::string& text);
// The share of `expected`'s words (counted with repeats) found in `got`.
double word_match(const std::vector<std::string>& expected, const std::vector<std::string>& got);
// The share of `expected`'s pairs of neighbouring words (counted with
// repeats) that are neighbours, in that order, in `got`: 1 when `got` reads
// the words in the same order, lower for every place where it jumps.
double order_match(const std::vector<std::string>& expected, const std::vector<std::string>& got);
// The share of `expected`'s words that `got` reads in the same order (the
// longest run of them, not necessarily side by side, that keeps its order;
// the n-th of a repeated word stands for the n-th): a page whose columns
// or paragraphs come in another order scores far below 1 even where each
// paragraph reads right.
double sequence_match(const std::vector<std::string>& expected, const std::vector<std::string>& got);

// pdftotext's text of a PDF (all pages, or page `page` from 1), in its
// reading order; with `layout`, laid out as the page shows it.
std::string pdftotext(const Bytes& pdf, int page = 0, bool layout = false);

// A word as pdftotext -bbox finds it: points from the top-left corner of
// the page as shown.
struct WordBox {
  std::string text;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
std::vector<WordBox> pdftotext_words(const Bytes& pdf, int page);

}  // namespace qv::test
