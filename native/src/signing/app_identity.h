// The program's own signing identity, kept in the secret store.
#pragma once

#include "signing/identity.h"

namespace qv::signing {

inline constexpr const char* kIdentityAccount = "signing-identity";

// The stored identity, or a new self-signed one generated and stored. A
// stored self-signed certificate whose validity has ended is replaced by a
// new one. Serialised across threads.
Result<Identity> app_identity();

}  // namespace qv::signing
