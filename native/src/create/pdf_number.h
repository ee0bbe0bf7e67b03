// Numbers as the PDFs made here write them in content streams and
// dictionaries.
#pragma once

#include <cstdio>
#include <string>

namespace qv::create {

// At most four decimals, without trailing zeros: "612", "0.7843", "-54.5".
inline std::string pdf_number(double v) {
  char out[32];
  std::snprintf(out, sizeof out, "%.4f", v);
  std::string s = out;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

}  // namespace qv::create
