/*
 * Cuts an overlong value first and escapes what is left byte by byte, so the limits count raw
 * bytes and the quoted result can be longer.
 */
#include "online/quoted_text.h"

#include <cstdio>

namespace qv::online {

std::string quoted_value(std::string_view text) {
  // A long value is cut after its first bytes, at a character boundary.
  constexpr std::size_t kShown = 64;
  const std::size_t whole = text.size();
  if (whole > kShown * 2) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to its lead
    // byte: a character at bytes 63 to 65 is dropped whole, leaving 63.
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  if (text.size() < whole) return out + "\u2026\" (" + std::to_string(whole) + " bytes)";
  return out + "\"";
}

}  // namespace qv::online
