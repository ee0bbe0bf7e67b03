// The signed-in account's access token, one generic-password item of the
// Secret Service (service = the bundle identifier, account "api-token"). The
// text is stored trimmed, as a pasted token is, and only when it is then 1 to
// kMaxTokenLength characters of printable ASCII: a request header carries
// nothing else, so any other token could never be sent.
#pragma once

#include "util/result.h"

#include <cstddef>
#include <optional>
#include <string>

namespace qv::online {

inline constexpr const char* kTokenAccount = "api-token";
inline constexpr const char* kBadToken = "That token didn’t work. Copy a fresh one from Quorvane and try again.";
// The longest token a request header is sure to carry (the front end's limit too).
inline constexpr std::size_t kMaxTokenLength = 4096;

// 1 to kMaxTokenLength bytes, every one printable ASCII (0x20-0x7E), no
// blank at either end.
bool is_storable_token(const std::string& token);
// The text without blanks (space, tab, line ends) at either end.
std::string trimmed_token(const std::string& text);

// The stored token; nullopt when there is no item.
Result<std::optional<std::string>> get_api_token();
// Stores trimmed_token(text); kBadToken when that is not storable.
Status set_api_token(const std::string& text);
// Deletes the item; succeeds when there was none.
Status clear_api_token();

}  // namespace qv::online
