// The signed-in account's access token, one generic-password item of the
// Secret Service (service = the bundle identifier, account "api-token"). The
// text is stored as given and never inspected here, except that a token
// holding a NUL is refused (the store would cut it there).
#pragma once

#include "util/result.h"

#include <optional>
#include <string>

namespace qv::online {

inline constexpr const char* kTokenAccount = "api-token";

// The stored token; nullopt when there is no item.
Result<std::optional<std::string>> get_api_token();
Status set_api_token(const std::string& token);
// Deletes the item; succeeds when there was none.
Status clear_api_token();

}  // namespace qv::online
