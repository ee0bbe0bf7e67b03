// PDFs the export tests read: a short report (heading, serif and bold text,
// an image, a small table, a title and an outline), a scanned document and a
// long text document.
#pragma once

#include "util/bytes.h"

#include <string>

namespace qv::test {

// Page 1: heading "Quarterly Report", a serif paragraph, a bold line and a
// 200 x 100 pt image; page 2: a three-row table (Item/Price, Apples/1,234.50,
// Pears/12%); page 3: "Closing words". Title "Report <2026>", outline Intro
// (page 1) > Details (page 2), then Loose (no destination), whose /Next
// loops back to Intro.
Bytes report_pdf();

// Pages that only draw an image (no text layer).
Bytes scanned_pdf(int pages);

// `pages` pages of several paragraphs of body text each.
Bytes long_text_pdf(int pages);

}  // namespace qv::test
