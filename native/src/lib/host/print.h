// Printing: the print window on the embedded print page, and the system's
// print dialog for a window's page.
#pragma once

#include "lib/bridge/dispatcher.h"
#include "util/result.h"

#include <string>
#include <utility>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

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

// Opens the system's print dialog for the view's page with the paper (points,
// no margins, scale 100). The dialog starts from the main loop after this
// returns. Main thread only.
Status start_print(WebKitWebView* view, GtkWindow* window, double paper_width, double paper_height);

// open_print_window and print_current_window.
void register_print_commands(CommandTable& table);

}  // namespace qv::lib
