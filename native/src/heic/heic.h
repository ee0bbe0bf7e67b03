// HEIC and HEIF pictures read with libheif.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qv::heic {

// The answers of every image conversion that fails.
inline constexpr const char* kImageUnreadable =
    "This image could not be read — it may be corrupted or in an unsupported format.";
inline constexpr const char* kImageNotConverted = "This image could not be converted to PNG.";


struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Whether libheif reads files of this kind (by the leading bytes).
bool is_heif(const Bytes& bytes);

// The primary image's size as the file declares it, without decoding it;
// kImageUnreadable when libheif cannot read the file.
Result<Size> declared_size(const Bytes& bytes);

// The primary image's ICC profile ("prof" or "rICC"), or nothing when it
// has none, declares its colours otherwise, or holds more than `at_most`.
Bytes colour_profile(const Bytes& bytes, std::size_t at_most);

// 8-bit RGBA rows from the top, `stride` bytes apart.
using RgbaUse = std::function<Status(const std::uint8_t* rows, std::size_t stride, Size size)>;

// Decodes the primary image (its rotation and mirroring applied) and hands
// its rows to `use`, whose answer is the answer. kImageUnreadable when libheif
// cannot decode it; `refuse_above` is the largest number of pixels decoded:
// a larger declared size is answered with `too_large` before decoding.
Status decode_rgba(const Bytes& bytes, std::uint64_t refuse_above,
                   const std::function<std::string(Size)>& too_large, const RgbaUse& use);

}  // namespace qv::heic
