// Password protection: writes a document encrypted by the standard security
// handler with AES-256, AES-128 or RC4-128 under a set of permissions.
#pragma once

#include <optional>
#include <string>

#include "security/permissions.h"
#include "util/bytes.h"
#include "util/json.h"
#include "util/result.h"

namespace qv::security::encrypt {

enum class EncryptionMethod { Aes256, Aes128, Rc4_128 };
// The names of the methods on the bridge, in enumeration order.
inline constexpr const char* kMethodNames[] = {"aes256", "aes128", "rc4_128"};

const char* method_name(EncryptionMethod m);

struct EncryptionParams {
  std::string user_password;   // empty: opens without a password
  std::string owner_password;  // empty: a random one nobody keeps
  permissions::PermissionSet permissions;
  EncryptionMethod method = EncryptionMethod::Aes256;
};

// Why the method cannot store one of the passwords, as a sentence ("The open
// password has characters outside PDFDocEncoding, which RC4-128 cannot store;
// choose AES-256 for such a password."), or nothing when it can. The same
// rule encrypt_bytes applies; an empty permissions password always passes
// (a generated one takes its place).
std::optional<std::string> password_problem(const EncryptionParams& params);

// The document protected as asked, fully rewritten, with the permissions'
// kept P entry when they have one. Refuses a protection that protects nothing
// and a document that needs a password to open; errors name the step that
// failed. Every key, salt, IV, ID and generated password comes
// from the operating system's random source.
Result<Bytes> encrypt_bytes(const Bytes& pdf, const EncryptionParams& params);

}  // namespace qv::security::encrypt
