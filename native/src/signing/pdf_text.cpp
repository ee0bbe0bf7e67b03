/*
 * Turns texts and numbers into PDF syntax, with pdf_text_string choosing between an escaped
 * literal and UTF-16 hexadecimal by looking at each byte first.
 */
#include "signing/pdf_text.h"

#include <charconv>
#include <cstdio>

#include "util/unicode.h"

namespace qv::signing {

std::string escape_pdf_literal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\r') {
      // A PDF reader takes a raw carriage return inside a literal as a line feed, so it has to be
      // escaped to survive.
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string pdf_text_string(std::string_view utf8) {
  bool plain = true;
  for (unsigned char c : utf8)
    if (c >= 0x7F || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) plain = false;
  if (plain) return "(" + escape_pdf_literal(utf8) + ")";
  std::string out = "<FEFF";
  char hex[5];
  auto unit = [&](unsigned u) {
    std::snprintf(hex, sizeof hex, "%04X", u & 0xFFFF);
    out += hex;
  };
  for (char32_t c : from_utf8(utf8)) {
    // Splits into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + unsigned(c >> 10));
      unit(0xDC00 + unsigned(c & 0x3FF));
    } else {
      unit(unsigned(c));
    }
  }
  return out + ">";
}

std::string pdf_number(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace qv::signing
