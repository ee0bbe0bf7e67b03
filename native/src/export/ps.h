// PostScript Level 2 and EPS export: each page as a JPEG image in ASCII85 text.
#pragma once

#include "engine/documents.h"
#include "export/request.h"

#include <optional>
#include <string>

namespace qv::exporter::ps {

struct PageImage {
  Bytes jpeg;
  float width_pt = 0, height_pt = 0;
  std::uint32_t px_width = 0, px_height = 0;
  bool gray = false;
};

struct Size {
  float width = 0, height = 0;
};

// Base-85 digits "!".."u", "z" for a whole group of zeros, no delimiters.
std::string ascii85(const Bytes& bytes);

std::string header(std::optional<Size> size, std::size_t pages, bool eps);

// Appends page n (from 1) to out.
void write_page(std::string& out, std::size_t n, const PageImage& page, bool eps);

// "ps": every selected page; "eps": the first one.
Result<ExportResult> export_document(engine::EngineThread& e, const ExportRequest& req, const engine::JobControl& job);

}  // namespace qv::exporter::ps
