// A value quoted for an error text: in double quotes, with quotes,
// backslashes and control characters escaped by a backslash (\", \\, \n,
// \r, \t, \0, others as \u{hex}).
#pragma once

#include <string>
#include <string_view>

namespace qv::online {

std::string quoted_value(std::string_view text);

}  // namespace qv::online
