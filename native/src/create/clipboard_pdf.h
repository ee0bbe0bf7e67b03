// The clipboard as the document the web view prints: its image on a Letter
// page, else its text.
#pragma once

#include "create/main_thread.h"
#include "util/bytes.h"
#include "util/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv::create {

// The RGBA rows as a PNG. Refuses pixel data shorter than width x height x 4
// ("The clipboard image's data didn't match its reported size.").
Result<Bytes> png_from_rgba(std::uint32_t width, std::uint32_t height, const Bytes& pixels);

// Reads the clipboard (from a worker, through the main thread): its image
// first, then its text. Nothing when it holds neither an image nor text.
struct ClipboardContent {
  std::optional<Bytes> png;
  std::optional<std::string> text;
};
Result<ClipboardContent> read_clipboard(const PostToMain& post);

// The PDF of the clipboard; nothing when it holds neither an image nor
// non-empty text.
Result<std::optional<Bytes>> clipboard_to_pdf(const PostToMain& post);

}  // namespace qv::create
