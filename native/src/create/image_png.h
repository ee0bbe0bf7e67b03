// Image files of other formats turned into PNG before they are placed in PDFs.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

namespace qv::create {

// Decodes the picture (format recognised from the leading bytes: PNG, JPEG,
// TIFF's first page, GIF's first frame, BMP, HEIC) and encodes it as PNG,
// keeping 16-bit samples and alpha; a PNG is decoded and written again.
// The declared size is checked before decoding (the too-large text); other
// failures answer heic::kImageUnreadable or heic::kImageNotConverted. Any
// thread.
Result<Bytes> png_from_image_bytes(const Bytes& bytes);

// The command's body: png_from_image_bytes.
Result<Bytes> image_to_png(const Bytes& bytes);

}  // namespace qv::create
