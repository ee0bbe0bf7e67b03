// Helpers for the security tests: reading documents back (and running qpdf,
// from the shared support).
#pragma once

#include <string>
#include <vector>

#include "support/run.h"
#include "util/bytes.h"

namespace qv::test {

// The decoded content stream of the first page, read without a password.
std::string first_page_content(const Bytes& pdf);

// A PDF from numbered object bodies (object i + 1 is bodies[i], generation
// gens[i] or 0) with a classic cross-reference table; `trailer` is added to
// the trailer dictionary.
Bytes raw_pdf(const std::vector<std::string>& bodies, const std::string& trailer,
              const std::vector<int>& gens = {});

// Entries of the trailer's Encrypt dictionary, read without a password.
Bytes encrypt_entry(const Bytes& pdf, const char* key);
std::string header_version(const Bytes& pdf);

}  // namespace qv::test
