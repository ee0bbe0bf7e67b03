// Files encrypted with revision 4 of the standard security handler and RC4
// keys, written by hand: crypt filters MuPDF's writer does not make, such as
// one for embedded files only.
#pragma once

#include "util/bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// Revision 4 of the standard handler with RC4 keys of `bytes` bytes.
struct Rc4File {
  std::string id0 = std::string(16, '\x11');
  std::string o, u, key;
  std::int32_t p = -4;

  Rc4File(const std::string& user, const std::string& owner, std::size_t bytes);

  // `data` encrypted as object `num` (generation 0) holds it.
  std::string object(int num, const std::string& data) const;
  // The trailer's entries, the Encrypt dictionary being object `encrypt_obj`.
  std::string trailer(int encrypt_obj) const;
  // The Encrypt dictionary with the given crypt filter entries.
  std::string dict(const std::string& filters) const;
};

// A string as a PDF hex string.
std::string hex_string(const std::string& s);

// A one-page PDF (a black square) whose only encrypted part is the embedded
// file "a.txt" holding `attached`, readable with the user password `user`.
Bytes attachment_encrypted_pdf(const std::string& user, const std::string& attached);

}  // namespace qv::test
