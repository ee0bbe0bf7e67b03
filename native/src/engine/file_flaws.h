// Flaws of a file's own making that MuPDF reads past and other readers warn
// of: passed on byte for byte they stay, written anew they are mended.
#pragma once

#include "util/bytes.h"

extern "C" {
#include <mupdf/pdf.h>
}

#include <string>
#include <vector>

namespace qv::engine {

struct FileFlaws {
  // Each flaw in words ("object 12 does not read"), the first few only.
  std::vector<std::string> found;
  // Among them a repair or objects that do not read: damage other readers
  // meet when the file is passed on.
  bool damaged = false;
  bool any() const { return !found.empty(); }
};

// Looks at `doc`, opened from `pdf` and unchanged since: a repair (before or
// while every object is read), objects that do not read, what MuPDF warns of
// while parsing them, a dictionary that gives a key twice, references to
// objects the file does not hold, a trailer /ID that is not two strings, a
// trailer /Size that is not one past the
// highest object the cross-reference sections list, an object listed at
// offset 0, white space where a table's offset points, streams whose data
// does not end where /Length says or starts after a lone carriage return,
// and stream data that does not decode (read within a budget). Throws
// mu::Error.
FileFlaws find_file_flaws(fz_context* ctx, pdf_document* doc, const Bytes& pdf);

// Mends in `doc` the streams the viewer reads past and other readers take
// for damage: a /DecodeParms array shorter than its /Filter array is filled
// out with nulls, and data that does not decode to its end through
// general-purpose filters is stored anew as the viewer reads it, deflated.
// Written with write_as_shown, which drops what reads as null besides.
// Answers how many were mended. Throws mu::Error.
int mend_as_shown(fz_context* ctx, pdf_document* doc);

// Drops from `doc` every reference to an object the file does not hold
// (beyond its table, or free), which reads as null and which other readers
// take for damage; answers how many. Throws mu::Error.
int drop_missing_references(fz_context* ctx, pdf_document* doc);

// Drops a trailer /ID that is not a pair of strings, which MuPDF's writer
// would copy as it is, unless the document is encrypted (its key is made
// from the /ID). Answers whether it did. Throws mu::Error.
bool drop_malformed_id(fz_context* ctx, pdf_document* doc);

// Drops a catalog /Version below the header's version, which MuPDF's writer
// would put in the header of what it writes (readers take the later of the
// two). Answers whether it did. Throws mu::Error.
bool drop_version_below_header(fz_context* ctx, pdf_document* doc);

// Whether the file holds a signature value (its /ByteRange): a rewrite
// would break the signature.
bool holds_signature(const Bytes& pdf);

}  // namespace qv::engine
