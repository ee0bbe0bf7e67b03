// Printing a document's pages through GTK's print operation: each sheet's
// page image is drawn by the engine while the job runs, painted onto the
// sheet and freed, so only the few sheets about to print are held.
#pragma once

#include "engine/documents.h"
#include "engine/engine.h"
#include "engine/page_workers.h"
#include "util/result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace qv::lib {

struct PrintedPage {
  std::uint16_t index = 0;
  double width = 0, height = 0;  // points
};

struct PrintJob {
  engine::EngineHandle engine;
  engine::DocId doc = 0;
  std::vector<PrintedPage> pages;  // in print order, one sheet each
  double paper_width = 0, paper_height = 0;  // points
  // Called on the main thread when a page cannot be drawn; the job is then
  // cancelled.
  std::function<void(const std::string&)> failed;
};

// The pixel width a page is drawn at on a sheet of the paper: the page
// scaled to fit the paper (never enlarged) at 150 dpi, within the print cap.
std::uint32_t print_width_px(double width_pt, double height_pt, double paper_w_pt, double paper_h_pt);

// One sheet's picture of the page on paper of the given size, drawn from a
// copy of the document on the calling thread (a print run's drawing thread).
Result<engine::PageImage> print_picture(const engine::DocCopy& copy, const PrintedPage& page, double paper_w_pt,
                                        double paper_h_pt);
// The same from a copy this call opens of the engine's document.
Result<engine::PageImage> draw_print_picture(const engine::EngineHandle& engine, engine::DocId doc,
                                             const PrintedPage& page, double paper_w_pt, double paper_h_pt);

// Opens the system's print dialog over the window for the job (the paper in
// points, no margins, scale 100) and answers once the dialog is shown; the
// pages are drawn after the user prints. Main thread only.
Status start_page_print(GtkWindow* window, PrintJob job);

}  // namespace qv::lib
