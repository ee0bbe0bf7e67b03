// Portfolios: one new PDF with a Letter cover page per file and the files
// themselves attached. Runs on any thread, in the MuPDF context it is given.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
typedef struct fz_context fz_context;
}

namespace qv::create {

struct PortfolioItem {
  std::string name;
  Bytes bytes;
};

// Called after each file with (files done, files in the build).
using PortfolioProgress = std::function<void(std::uint32_t done, std::uint32_t total)>;

Result<Bytes> build_portfolio(fz_context* ctx, const std::vector<PortfolioItem>& items,
                              const PortfolioProgress& progress);

// The text itself when it has at most max characters, else its first max - 1
// and "…". Counts Unicode characters of UTF-8 text.
std::string truncate_display(std::string_view text, std::size_t max);

// "1023 B", "1.0 KB", "5.0 MB", "2.5 GB" (one decimal, ties to even).
std::string size_text(std::uint64_t bytes);

// "TXT FILE" for notes.txt; "FILE" without a usable extension.
std::string card_label(std::string_view name);

// The last component of the name (after any "/" or "\\"), with control
// characters left out and invalid UTF-8 replaced; "" for "." and "..".
std::string attachment_base_name(std::string_view name);

// Attachment names unique within one build: "report.pdf", then
// "report (2).pdf", "report (3).pdf"; an empty name is "Untitled".
class AttachmentNames {
 public:
  std::string take(const std::string& name);

 private:
  std::set<std::string> used_;
};

}  // namespace qv::create
