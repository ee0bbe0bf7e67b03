// Shared pieces of the signing tests: a test identity, the CMS and byte
// ranges of a signed file, and the independent verifiers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "signing/identity.h"
#include "support/pdf_builder.h"

namespace qv::test {

// A 2048-bit self-signed identity made once per process.
const signing::Identity& test_identity();

struct SignedParts {
  std::array<std::uint64_t, 4> range{};
  Bytes signed_bytes;  // the two ranges joined
  Bytes cms;           // DER, the hex padding dropped
};
// Reads /ByteRange and /Contents of the last signature of a signed file.
SignedParts signed_parts(const Bytes& pdf);

// `openssl cms -verify` over the byte range: with -noverify, and with the
// identity's certificate as the only trusted root. Answers the tool's output
// and whether both succeeded.
struct Verdict {
  bool ok = false;
  std::string out;
};
Verdict openssl_verify(const TempDir& dir, const Bytes& pdf, const signing::Identity& id);

}  // namespace qv::test
