// Byte buffers: documents, images and other binary payloads.
#pragma once

#include <cstdint>
#include <vector>

namespace qv {
using Bytes = std::vector<std::uint8_t>;
}  // namespace qv
