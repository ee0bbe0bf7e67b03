// Parsing a protected or damaged PDF from bytes, and the write options that
// keep its ID, on a context of the caller's.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/mupdf.h"
#include "util/bytes.h"

namespace qv::security::pdf_io {

// Parses the document held in `bytes`, which must outlive it. Throws mu::Error,
// also for a damaged file whose repair lost the trailer's Encrypt entry (it
// would otherwise pass for an unprotected document).
mu::Document open(fz_context* ctx, const Bytes& bytes);

// Where the bytes hold the name token /Encrypt (not a longer name).
std::vector<std::size_t> encrypt_keys(const Bytes& bytes);

// Write options that keep the document ID as it is, with the given encryption
// handling (PDF_ENCRYPT_NONE removes it, PDF_ENCRYPT_KEEP keeps the trailer's).
pdf_write_options options_keeping_id(int do_encrypt);

}  // namespace qv::security::pdf_io
