// The one check of a PDF the program has written, made before any writer
// answers success: it reads back as other readers read it.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <optional>
#include <string>
#include <vector>

namespace qv::engine {

struct WrittenExpect {
  // The page count the user expects; none when any count above 0 will do.
  std::optional<int> pages;
  // Passwords the file must open with when it is encrypted (the empty
  // password among them when it opens without asking); none means the file
  // must open without a password.
  std::vector<std::string> passwords;
  // What the user asked to be removed.
  bool no_info = false;              // no /Info dictionary
  bool no_xmp = false;               // no catalog /Metadata
  bool no_printable_widgets = false; // no widget a print would draw
  bool no_attachments = false;       // no /EmbeddedFiles in the catalog's names
};

// Ok when `pdf` opens without repair with each expected password, holds the
// expected pages each its own object listed once in a tree readers take as
// it stands, every page's /Contents entries are streams whose data decode to
// the end, and what was asked removed is gone. Else a text such as "the
// written file has 0 pages instead of 3" (without a prefix).
Status verify_written_pdf(fz_context* ctx, const Bytes& pdf, const WrittenExpect& expect);

// `pdf` as it is when it passes the check with the pages the viewer counts
// in it and holds no flaw a rewrite mends (or holds a signature a rewrite
// would break); else written whole from a copy whose page tree was settled
// (each page its own object) and whose undecodable streams are stored as
// the viewer decodes them, and checked again. A rewrite that fails leaves a
// file that passed the check as it is. An error text says why neither passes.
Result<Bytes> sound_pdf(fz_context* ctx, const Bytes& pdf);

// `pdf` written whole as sound_pdf writes it when it must, whatever the
// file is like, and checked with the pages the viewer counts in it: for a
// reader that cannot read the file as it stands. An error text says why not.
Result<Bytes> rewrite_as_shown(fz_context* ctx, const Bytes& pdf);

// The page count of `pdf` as the viewer counts it, with `password` when it
// is encrypted; a MuPDF failure's text.
Result<int> pdf_page_count(fz_context* ctx, const Bytes& pdf, const std::optional<std::string>& password = {});

}  // namespace qv::engine
