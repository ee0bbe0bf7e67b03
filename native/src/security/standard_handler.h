// The standard security handler's keys and ciphers (RC4-128, AES-128 and
// AES-256), computed with OpenSSL; every random byte comes from RAND_bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "util/bytes.h"

namespace qv::security::handler {

// A failure of the random source or of a cipher.
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// n bytes from the operating system's random source (OpenSSL RAND_bytes).
Bytes random_bytes(std::size_t n);

enum class Cipher { Rc4, Aes128, Aes256 };

// Everything the Encrypt dictionary holds, and the file encryption key.
struct Encryption {
  Cipher cipher = Cipher::Aes256;
  int v = 0;
  int r = 0;
  int key_bits = 0;
  std::int32_t p = 0;
  Bytes o, u, oe, ue, perms;  // oe, ue, perms for revision 6 only
  Bytes file_key;
};

// Revision 6 (AES-256) from prepared passwords (UTF-8, at most 127 bytes) and
// a 32-byte file key; salts and the Perms filler are drawn here.
Encryption revision6(const std::string& user, const std::string& owner, std::int32_t p,
                     const Bytes& file_key);

// Revision 3 (RC4-128) or 4 (AES-128) from PDFDocEncoding passwords and the
// first string of the document ID.
Encryption revision3or4(Cipher cipher, const std::string& user, const std::string& owner,
                        std::int32_t p, const Bytes& id0);

// A string or stream body of object (num, gen), encrypted; AES output starts
// with a fresh random IV.
Bytes encrypt(const Encryption& e, int num, int gen, const std::uint8_t* data, std::size_t n);

}  // namespace qv::security::handler
