// encrypt_file IN OUT: protects IN with AES-256 (open password "same") and
// writes OUT; a process of its own, so that tests can start several at once.
#include "security/encrypt.h"

#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: encrypt_file IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const qv::Bytes pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto out = qv::security::encrypt::encrypt_bytes(
      pdf, {"same", "same-owner", {}, qv::security::encrypt::EncryptionMethod::Aes256});
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().c_str());
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(out->data()),
                                                  std::streamsize(out->size()));
  return 0;
}
