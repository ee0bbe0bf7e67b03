// PowerPoint export: every selected page as a picture on a slide of its own.
#pragma once

#include "engine/documents.h"
#include "export/opc.h"
#include "export/request.h"

namespace qv::exporter::pptx {

// The slide side limits of the format, in EMU.
inline constexpr std::int64_t kMinSlide = 914400;
inline constexpr std::int64_t kMaxSlide = 51206400;

struct SlideSize {
  std::int64_t cx = 0, cy = 0;
};

// The slide size from the first page (points), in proportion with the larger
// side at most kMaxSlide, each side then raised to at least kMinSlide.
SlideSize slide_size(float width_pt, float height_pt);

std::string pres_props_xml();
std::string slide_layout_xml();

// Adds the presentation's shared parts for pages of these sizes (points).
Result<SlideSize> write_shared_parts(opc::Package& pkg, const std::vector<std::pair<float, float>>& pages);

// Adds slide k with the page's picture, fitted and centred.
Status add_slide(opc::Package& pkg, std::size_t k, Bytes png, SlideSize slide, float width_pt, float height_pt);

Result<ExportResult> export_document(engine::EngineThread& e, const ExportRequest& req, const engine::JobControl& job);

}  // namespace qv::exporter::pptx
