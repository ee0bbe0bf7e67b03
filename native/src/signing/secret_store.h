// Generic-password items of the Secret Service (libsecret), named by the
// attributes "service" and "account".
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace qv::signing::secrets {

inline constexpr const char* kService = "com.quorvane.pdfeditor";

// Connects to the Secret Service; the error is its message.
Status connect();
// The item's text; nullopt when there is no such item.
Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account);
// Creates or replaces the item (in the default collection).
Status store(const std::string& service, const std::string& account, const std::string& label,
             const std::string& secret);
// Deletes the item; true when there was one.
Result<bool> clear(const std::string& service, const std::string& account);

}  // namespace qv::signing::secrets
