// HEIC and HEIF pictures (libheif) decoded to PNG.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

namespace qv::heic {

// The answers of every image conversion that fails.
inline constexpr const char* kImageUnreadable =
    "This image could not be read — it may be corrupted or in an unsupported format.";
inline constexpr const char* kImageNotConverted = "This image could not be converted to PNG.";

// The primary image of the HEIF file as a PNG; any thread.
// kImageUnreadable when libheif cannot decode it, kImageNotConverted when the
// PNG cannot be written.
Result<Bytes> decode_to_png(const Bytes& bytes);

}  // namespace qv::heic
