// Document creation on the bridge: PDFs from web pages, text, Markdown, HTML
// and RTF files and the clipboard (Async lane; each answers PDF bytes, the
// clipboard null when it holds nothing usable); screenshots and
// images as PNG; portfolios.
#pragma once

#include "create/capture.h"
#include "create/page_setup.h"
#include "create/portfolio.h"
#include "create/share.h"
#include "lib/app.h"

namespace qv::lib {

template <>
struct Decode<create::PaperSize> {
  static create::PaperSize read(Json& v) {
    return create::PaperSize(decode_enum(v, "PaperSize", {"letter", "a4"}));
  }
};

template <>
struct Decode<create::PageSetup> {
  static create::PageSetup read(Json& v) {
    RecordReader r(v, "PageSetup", {"paper", "marginPts"});
    create::PageSetup s;
    s.paper = r.required<create::PaperSize>("paper");
    s.margin_pts = r.required<double>("marginPts");
    return s;
  }
};

template <>
struct Decode<create::CaptureKind> {
  static create::CaptureKind read(Json& v) {
    return create::CaptureKind(decode_enum(v, "CaptureKind", {"screen", "window", "selection"}));
  }
};

template <>
struct Decode<create::PortfolioItem> {
  static create::PortfolioItem read(Json& v) {
    RecordReader r(v, "PortfolioItem", {"name", "bytes"});
    create::PortfolioItem item;
    item.name = r.required<std::string>("name");
    item.bytes = r.required<Bytes>("bytes");
    return item;
  }
};

template <>
struct Decode<create::share::ShareRect> {
  static create::share::ShareRect read(Json& v) {
    RecordReader r(v, "ShareRect", {"x", "y", "width", "height"});
    create::share::ShareRect rect;
    rect.x = r.required<double>("x");
    rect.y = r.required<double>("y");
    rect.width = r.required<double>("width");
    rect.height = r.required<double>("height");
    return rect;
  }
};

void register_create_commands(CommandTable& table);

}  // namespace qv::lib

namespace qv::create {

// Adds the creation commands and the start-up sweep of scratch files.
void attach(lib::StartupHooks& hooks);

}  // namespace qv::create
