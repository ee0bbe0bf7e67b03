// The system clipboard's contents as plain values: its image as tight RGBA
// rows, its text. GTK's clipboard: main thread only.
#pragma once

#include "util/bytes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

typedef struct _GdkPixbuf GdkPixbuf;

namespace qv::lib {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;  // width * 4 bytes a row, rows from the top
};

// The pixbuf's pixels as tight RGBA rows (RGB gets opaque alpha).
RgbaImage rgba_from_pixbuf(GdkPixbuf* pixbuf);

// Asks the clipboard for its image; `done` gets nothing when it holds none.
void request_clipboard_image(std::function<void(std::optional<RgbaImage>)> done);
// Asks the clipboard for its text; `done` gets nothing when it holds none.
void request_clipboard_text(std::function<void(std::optional<std::string>)> done);

}  // namespace qv::lib
