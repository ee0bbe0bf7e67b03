/*
 * Works out which pages an export covers and which file names it writes, and turns its result into
 * JSON. The page selection comes first, since its length decides whether the target is used as
 * given or becomes a numbered series.
 */
#include "export/request.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace qv::exporter {

Json to_json(const ExportResult& r) {
  Json j = Json::object();
  j["path"] = r.path;
  j["extra_files"] = r.extra_files;
  j["bytes_written"] = r.bytes_written;
  j["before_bytes"] = r.before_bytes ? Json(*r.before_bytes) : Json(nullptr);
  // Notes are left out when there are none, while an unknown earlier size is still written, as
  // null.
  if (!r.notes.empty()) j["notes"] = r.notes;
  return j;
}

std::vector<std::uint16_t> selected_pages(const ExportOptions& options, std::size_t page_count) {
  std::vector<std::uint16_t> out;
  if (!options.pages) {
    // Page indexes have 16 bits, so at most the first 65536 pages are taken.
    for (std::size_t i = 0; i < page_count && i <= 0xffff; ++i) out.push_back(std::uint16_t(i));
    return out;
  }
  for (std::uint16_t p : *options.pages)
    if (p < page_count) out.push_back(p);
  // Sorting brings equal pages together, as unique requires. With five pages, a request for 4, 1,
  // 1, 9 yields 1, 4; the result can be empty.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> output_paths(std::string_view target, std::size_t count) {
  if (count < 2) return {std::string(target)};
  std::filesystem::path p{std::string(target)};
  // A target ending in a slash names a folder, so "/out/" with three pages gives "/out/page-1" and
  // so on.
  std::string parent = p.has_filename() ? p.parent_path().string() : p.string();
  if (!p.has_filename() && !parent.empty() && parent.back() == '/') parent.pop_back();
  std::string stem = p.has_filename() ? p.stem().string() : "page";
  std::string ext = p.has_filename() ? p.extension().string() : "";
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  // Numbers are padded to the width of the count, so names sort in page order: twelve files run
  // from "scan-01.png" to "scan-12.png".
  const std::size_t width = std::to_string(count).size();
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 1; i <= count; ++i) {
    std::string n = std::to_string(i);
    std::string name = stem + "-" + std::string(width - n.size(), '0') + n;
    if (!ext.empty()) name += "." + ext;
    out.push_back(parent.empty() ? name : parent + "/" + name);
  }
  return out;
}

namespace {

// The extensions of an image format's files, its usual one first.
std::vector<std::string_view> image_extensions(ExportFormat f) {
  switch (f) {
    case ExportFormat::Png:
      return {"png"};
    case ExportFormat::Jpeg:
      return {"jpg", "jpeg", "jpe"};
    case ExportFormat::Tiff:
      return {"tif", "tiff"};
    case ExportFormat::Jp2:
      return {"jp2", "j2k", "jpx"};
    default:
      return {};
  }
}

}  // namespace

// Only a series has its extension corrected: "scan.pdf" as three PNG pages becomes "scan-1.png"
// onwards. A single file keeps the target unchanged.
std::vector<std::string> output_paths(std::string_view target, std::size_t count, ExportFormat format) {
  const std::vector<std::string_view> own = image_extensions(format);
  if (count < 2 || own.empty()) return output_paths(target, count);
  std::filesystem::path p{std::string(target)};
  if (!p.has_filename()) return output_paths(target, count);
  std::string ext = p.extension().string();
  if (ext.empty()) return output_paths(target, count);
  ext.erase(0, 1);
  // The lower-case copy is for comparison, so "scan.JPEG" keeps its spelling.
  std::string lower = ext;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (std::find(own.begin(), own.end(), lower) != own.end()) return output_paths(target, count);
  p.replace_extension(std::string(own.front()));
  return output_paths(p.string(), count);
}

}  // namespace qv::exporter
