// A value quoted for an error text: in double quotes, with quotes,
// backslashes and control characters escaped by a backslash (\", \\, \n,
// \r, \t, \0, others as \u{hex}). A value longer than 128 bytes shows its
// first 64 and then its length: "abc…" (1048576 bytes).
#pragma once

#include <string>
#include <string_view>

namespace qv::online {

std::string quoted_value(std::string_view text);

}  // namespace qv::online
