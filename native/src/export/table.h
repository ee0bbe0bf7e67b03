// Table detection for the spreadsheet writers: lines grouped into rows by
// baseline, rows cut into cells at gaps that line up with a neighbouring
// row, and cell texts read as numbers where they are numbers.
#pragma once

#include "export/content.h"

#include <string>
#include <variant>
#include <vector>

namespace qv::exporter::table {

struct Word {
  std::string text;
  float left = 0, right = 0;
};

using Cell = std::variant<double, std::string>;  // Number or Text

struct Sheet {
  std::string name;
  std::vector<std::vector<Cell>> rows;
};

using Row = std::vector<const engine::Line*>;

std::vector<Row> rows_from_page(const PageContent& page);
std::vector<Word> words(const engine::Line& line);
std::vector<Word> words_for_row(const Row& row);
// (index of the first word after a wide gap, its left x)
std::vector<std::pair<std::size_t, float>> candidate_splits(const Row& row);
std::vector<std::vector<std::string>> split_columns(const std::vector<Row>& rows);
Cell parse_cell(const std::string& text);
// One sheet per page ("Page {}"), or every row in one sheet "Document".
std::vector<Sheet> sheets(const DocumentContent& content, bool one_sheet_per_page);

}  // namespace qv::exporter::table
