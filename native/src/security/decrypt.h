// Decrypted copies of protected documents, and the report of how a document
// is protected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "security/permissions.h"
#include "util/bytes.h"
#include "util/json.h"
#include "util/result.h"

namespace qv::security::decrypt {

struct SecurityInfo {
  std::string method = "none";  // none, rc4_40, rc4_128, aes128, aes256 or unknown
  std::uint32_t key_bits = 0;
  bool has_user_password = false;  // the empty password does not open it
  permissions::PermissionSet permissions;
  // Only embedded files are encrypted: the pages read without a password,
  // and a copy keeps that encryption as it is.
  bool attachments_only = false;
  bool operator==(const SecurityInfo&) const = default;
};

Json to_json(const SecurityInfo& info);

struct MethodAndKeyBits {
  std::string method;
  std::uint32_t key_bits = 0;
};

// The method and key length named by an Encrypt dictionary's V, its key
// length in bits and the crypt method of its stream filter, if any.
MethodAndKeyBits method_and_key_bits(std::int64_t v, std::uint32_t key_length,
                                     const std::optional<std::string>& crypt_method);

// A copy without encryption, opened with `password` (user or owner). An
// unencrypted document comes back unchanged, and so does one whose encryption
// guards only its attachments (which are never decrypted); a password that
// does not open the document answers "NEEDS_PASSWORD".
Result<Bytes> decrypt_bytes(const Bytes& pdf, const std::string& password);

// How the document is protected. Handlers the engine cannot open are reported
// as "unknown" rather than as a read failure.
Result<SecurityInfo> read_security_info(const Bytes& pdf);

}  // namespace qv::security::decrypt
