// The signed-in account's access token, one generic-password item of the
// Secret Service (service = the bundle identifier, account "api-token"). The
// text is stored as given, but only when it is printable ASCII: a request
// header carries nothing else, so any other token could never be sent.
#pragma once

#include "util/result.h"

#include <optional>
#include <string>

namespace qv::online {

inline constexpr const char* kTokenAccount = "api-token";
inline constexpr const char* kBadToken = "That token didn’t work. Copy a fresh one from Quorvane and try again.";

// Every byte printable ASCII (0x20-0x7E).
bool is_storable_token(const std::string& token);

// The stored token; nullopt when there is no item.
Result<std::optional<std::string>> get_api_token();
Status set_api_token(const std::string& token);
// Deletes the item; succeeds when there was none.
Status clear_api_token();

}  // namespace qv::online
