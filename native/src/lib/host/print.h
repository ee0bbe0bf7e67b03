// Printing: the print window on the embedded print page, and the commands
// that open it and start the print job from it.
#pragma once

#include "lib/bridge/dispatcher.h"
#include "util/result.h"

#include <string>
#include <utility>
#include <vector>

namespace qv::lib {

inline constexpr const char* kPrintWindowLabel = "print";

// A page's size in points.
using PageSize = std::pair<double, double>;

// The print page's path with its query: "print.html?doc=1&pages=2&sizes=612x792,...",
// then "&range=" and the percent-encoded range when one is given.
std::string print_page_path(std::uint64_t doc_id, std::uint16_t page_count,
                            const std::vector<PageSize>& sizes, const std::string& range);

// A size number in its shortest round-trip form, without exponent: 612, 595.276.
std::string size_number(double value);

// Checks the sizes against the page count: "invalid print page dimensions".
Status check_page_sizes(std::uint16_t page_count, const std::vector<PageSize>& sizes);

// The start of print_current_window's error for a job whose document or
// pages cannot be drawn (the print page tells it from a dialog failure).
inline constexpr const char* kPrintPreparationFailed = "print preparation failed: ";

// open_print_window and print_current_window.
void register_print_commands(CommandTable& table);

}  // namespace qv::lib
