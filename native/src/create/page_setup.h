// The paper and margin a created PDF is printed with.
#pragma once

namespace qv::create {

enum class PaperSize { Letter, A4 };

struct PageSetup {
  PaperSize paper = PaperSize::Letter;
  double margin_pts = 36;
};

// Width and height in points.
double paper_width(PaperSize paper);
double paper_height(PaperSize paper);

}  // namespace qv::create
