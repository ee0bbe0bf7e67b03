// Pages made by other programs, for tests that read real files: LibreOffice
// documents (a spreadsheet table, a two-column article, a sans-serif letter
// with subset fonts), and the same pages turned by qpdf's --rotate.
#pragma once

#include "textlayout/text_layout.h"
#include "util/bytes.h"

#include <string>
#include <vector>

namespace qv::test {

// The cells of the spreadsheet table, row by row (the header first).
const std::vector<std::vector<std::string>>& office_table_cells();

// LibreOffice's PDF of each document, made once and kept in the tests'
// scratch folder (QV_TEST_TMP) for later runs:
//   "table"   Calc: the cells above in 10 pt Liberation Sans, columns far apart;
//   "columns" Writer: a heading, then six paragraphs of 11 pt Liberation
//             Serif in two columns 1 cm apart;
//   "sans"    Writer: three paragraphs of 12 pt DejaVu Sans;
//   "justified" Writer: four justified paragraphs of three sentences in
//             11.04 pt Liberation Sans, then three single lines;
//   "gutter10", "gutter20" Writer: a heading, then nine paragraphs of 10 pt
//             justified Liberation Serif in two columns 10 or 20 pt apart;
//   "conference" Writer: two-column sections 20 pt apart above and below a
//             picture and its caption that span both columns;
//   "spaced", "spaced_figure" Writer: as "gutter20" (0.7 cm apart) and
//             "conference", with 0.5 cm after each paragraph;
//   "hebrew", "arabic" Writer: three right-to-left paragraphs of 12 pt
//             DejaVu Sans, each with the English word "Espresso";
//   "sheet"   Calc: the cells above in narrow columns, the figures typed as
//             numbers, currency and percentages (right-aligned);
//   "hebrew_ragged", "arabic_ragged" Writer: four right-to-left
//             paragraphs of 12 pt DejaVu Sans of three lines or more, set
//             from the right and ragged on the left; the Arabic one's words
//             "ثلاثة أقلام الأول" (twice) and "الأزهار" (three times) drawn with
//             "lam alef" ligatures;
//   "vertical" Writer: three paragraphs of Japanese in vertical lines
//             (tb-rl) of 14 pt IPA Gothic; "vertical_proportional" the
//             same in IPA P Gothic, whose kana and stops are narrower;
//   "tagged"  Writer, as tagged PDF: a picture with the alternate text
//             "Sales chart" between two paragraphs on page 1, two
//             paragraphs on page 2, one on page 3.
Bytes office_pdf(const std::string& name);

// pdflatex's PDF of each document, made and kept as office_pdf's:
//   "twocolumn" an article in two columns: title, three sections of three
//               paragraphs of 10 pt Computer Modern;
//   "figure"    the same with five paragraphs a section and a figure with
//               its caption across both columns at the top of page 2;
//   "multicol"  a heading over five paragraphs in multicol's two balanced
//               columns.
//   "bitmap"    a paragraph set in Type 3 bitmap fonts (no font map).
Bytes tex_pdf(const std::string& name);

// The PDF with every page turned by `degrees` (a multiple of 90) as qpdf's
// --rotate does it: /Rotate changes, the content does not.
Bytes rotated_pdf(const Bytes& pdf, int degrees);

// Where a rectangle of an upright page `w` x `h` points is shown once the
// page is turned clockwise by `degrees` (0, 90, 180 or 270).
engine::MatchRect turned_rect(const engine::MatchRect& r, int degrees, float w, float h);

}  // namespace qv::test
