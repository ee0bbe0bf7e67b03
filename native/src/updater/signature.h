// Signatures of update packages: a public-key file and a signature file in
// the minisign layout (Ed25519; "Ed" signs the package itself, "ED" its
// BLAKE2b-512 digest), each carried as the Base64 of the file's text.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the Base64 text of a public-key file: an untrusted-comment line and
// the key line ("Ed", key id, key).
Result<PublicKey> parse_public_key(std::string_view base64_file);

// Checks the Base64 text of a signature file against the package: the key id,
// the signature of the package and the global signature over the signature
// and its trusted comment. Any mismatch is an error.
Status verify_package(const PublicKey& key, std::string_view base64_signature_file, const Bytes& package);

}  // namespace qv::updater
