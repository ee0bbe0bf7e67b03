// Operating-system error texts: the system's description, " (os error N)".
#pragma once

#include <cstring>
#include <string>

namespace qv {

inline std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace qv
