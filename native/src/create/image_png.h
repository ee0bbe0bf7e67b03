// Image files of other formats turned into PNG before they are placed in PDFs.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

namespace qv::create {

// Decodes with GdkPixbuf's loaders (format recognised from the leading bytes;
// the first frame of an animation) and encodes the picture as PNG; a PNG is
// decoded and written again. Any thread.
Result<Bytes> png_from_image_bytes(const Bytes& bytes);

// png_from_image_bytes, and for what it cannot read (HEIC) libheif's answer.
Result<Bytes> image_to_png(const Bytes& bytes);

}  // namespace qv::create
