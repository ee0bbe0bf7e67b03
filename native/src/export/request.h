// One export job: what to write (ExportRequest with its options), what came
// of it (ExportResult), the page selection and the names of per-page files.
#pragma once

#include "security/encrypt.h"
#include "util/bytes.h"
#include "util/json.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::exporter {

enum class ExportFormat {
  Pdf, PdfOptimized, PdfA, PdfX, PdfE, Png, Jpeg, Tiff, Jp2, Docx, Doc, Rtf, Html, Txt,
  TxtAccessible, Xlsx, Xml2003, Pptx, Ps, Eps, Xml10,
};

// The names on the bridge, in enumeration order.
inline constexpr std::array<const char*, 21> kFormatNames = {
    "pdf", "pdf_optimized", "pdf_a", "pdf_x", "pdf_e", "png", "jpeg", "tiff", "jp2", "docx", "doc",
    "rtf", "html", "txt", "txt_accessible", "xlsx", "xml2003", "pptx", "ps", "eps", "xml10"};

inline const char* format_name(ExportFormat f) { return kFormatNames[std::size_t(f)]; }

struct OptimizeOptions {
  std::uint32_t threshold_dpi = 150;
  std::uint32_t target_dpi = 150;
  std::uint8_t jpeg_quality = 75;
  bool discard_metadata = false;
  bool remove_thumbnails = true;
  bool flatten_forms = false;
  bool remove_bookmarks = false;
  bool remove_embedded_files = false;
};

struct ExportOptions {
  std::uint32_t dpi = 150;
  std::uint8_t jpeg_quality = 85;
  bool grayscale = false;
  std::optional<std::vector<std::uint16_t>> pages;  // absent: every page
  bool include_images = true;
  bool one_sheet_per_page = true;
  OptimizeOptions optimize;
  bool rasterize_unembeddable = true;
};

struct ExportRequest {
  std::uint64_t doc_id = 0;
  std::optional<Bytes> session_bytes;
  ExportFormat format = ExportFormat::Pdf;
  ExportOptions options;
  std::string out_path;
  std::optional<security::encrypt::EncryptionParams> encryption;
};

struct ExportResult {
  std::string path;
  std::vector<std::string> extra_files;
  std::uint64_t bytes_written = 0;
  std::optional<std::uint64_t> before_bytes;
  std::vector<std::string> notes;  // what the export removed that the user should hear of
};

// Keys in the order path, extra_files, bytes_written, before_bytes (null when
// absent), then notes when there are any.
Json to_json(const ExportResult& r);

// The 0-based pages to export: all of them, or the given indices below the
// page count, ascending, without repeats.
std::vector<std::uint16_t> selected_pages(const ExportOptions& options, std::size_t page_count);

// File names for one file per page: the target itself below two, else
// "<stem>-<i>.<ext>" beside it, i zero-padded to the digits of the count.
std::vector<std::string> output_paths(std::string_view target, std::size_t count);
// The same for an image format: numbered names end in the format's
// extension when the target has another ("exp.txt" as "png" gives
// "exp-1.png"; "scan.JPG" as "jpeg" keeps ".JPG", "scan" stays without).
std::vector<std::string> output_paths(std::string_view target, std::size_t count, ExportFormat format);

}  // namespace qv::exporter
