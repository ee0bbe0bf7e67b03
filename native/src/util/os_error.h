// Operating-system error texts: the system's description, " (os error N)".
#pragma once

#include <cstring>
#include <string>

namespace qv {

// The description is the system's own English text whatever the locale, so
// that the front end's wording recognises it.
inline std::string os_error_text(int code) {
  const char* desc = strerrordesc_np(code);
  std::string text = desc ? desc : "Unknown error " + std::to_string(code);
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace qv
