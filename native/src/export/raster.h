// Page-image export: one PNG, JPEG or TIFF file per selected page.
#pragma once

#include "engine/documents.h"
#include "export/request.h"

namespace qv::exporter::raster {

inline constexpr const char* kJp2Unavailable = "JPEG 2000 export is not available in this build";

// Pixels across for a page `width_pt` wide at dpi: at least 1, rounded half
// away from zero, and never more than one past an exported picture's widest (so
// an absurd dpi fails in the render with its size, not by wrapping).
std::uint32_t target_width(float width_pt, std::uint32_t dpi);

struct PagePoints {
  float width = 0, height = 0;
};
// The page's displayed size in points: "unknown doc_id {}", "no page {}: {}".
Result<PagePoints> page_points(engine::EngineThread& e, std::uint64_t doc_id, std::uint16_t page);

// The format's name as error texts show it ("Docx", "TxtAccessible").
std::string display_name(ExportFormat f);

// The page image in the format: PNG (RGBA, fast), JPEG or TIFF (RGB); dpi,
// when not 0, is recorded as the image's density.
Result<Bytes> encode(const engine::PageImage& image, ExportFormat format, std::uint8_t quality,
                     std::uint32_t dpi = 0);

// Renders each selected page on the engine thread and encodes and writes it
// on the encoder threads. Numbered siblings that already exist are refused
// before anything is written; a failure or cancel removes the files this
// export wrote and no others.
Result<ExportResult> export_images(engine::EngineThread& e, const ExportRequest& req, const engine::JobControl& job);

}  // namespace qv::exporter::raster
