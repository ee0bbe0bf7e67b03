// What can be told of a PDF whose password is not known: its structure
// (cross-reference, object headers, stream lengths, page tree) is not
// encrypted, only its strings and stream data are.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <optional>

namespace qv::engine {

struct LockedStructure {
  // The pages the tree holds; none when the tree lies in object streams,
  // which only the password opens.
  std::optional<int> pages;
};

// Ok when `pdf` opens without repair, every object its cross-reference
// lists reads from where it is said to be, every stream holds its whole
// /Length followed by "endstream", and the page tree (when readable) is one
// readers take as it stands. Else a short reason such as "it needs repair
// to be read" (without a prefix).
Result<LockedStructure> read_locked_structure(fz_context* ctx, const Bytes& pdf);

}  // namespace qv::engine
