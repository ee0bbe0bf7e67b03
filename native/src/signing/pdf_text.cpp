#include "signing/pdf_text.h"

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

std::string winansi(std::string_view utf8) {
  // WinAnsi codes 0x80..0x9F and the characters they stand for.
  static const char32_t k80[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                   0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  for (char32_t c : from_utf8(utf8)) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(char(c));
      continue;
    }
    char code = '?';
    for (int i = 0; i < 32; ++i)
      if (k80[i] && k80[i] == c) code = char(0x80 + i);
    out.push_back(code);
  }
  return out;
}

}  // namespace qv::signing
