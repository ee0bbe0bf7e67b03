// The clipboard reads the page probes with (what the clipboard holds feeds the
// menus): plugin:clipboard|read_image and plugin:clipboard|read_text; and
// plugin:clipboard|write_image, which puts a PNG ({image: bytes}) there.
#pragma once

#include "lib/bridge/transport.h"

namespace qv::lib {

// The error of a read that finds nothing of its kind.
inline constexpr const char* kClipboardEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";

// read_image answers {width, height, rgba} of the clipboard's image (rgba:
// tight RGBA rows, as bytes); read_text answers the text. Either answers kClipboardEmpty when
// the clipboard holds nothing of that kind.
void register_clipboard_plugin(lib::Plugins& plugins);

}  // namespace qv::lib
