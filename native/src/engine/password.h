// Password preparation for the standard security handler. Errors are phrases
// that follow "the open password " or "the permissions password ".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/mupdf.h"
#include "util/result.h"

namespace qv::security::password {

// Setting a password refuses unassigned code points; checking one allows them.
enum class Use { Set, Check };

// AES-256 (revision 6): SASLprep (RFC 4013), as UTF-8. Checking cuts it to
// its first 127 bytes; setting refuses a longer one. Fails on invalid UTF-8
// and on characters SASLprep prohibits.
Result<std::string> prepare_aes256(const std::string& utf8, Use use);

// RC4-128 and AES-128 keep at most this many bytes of a password.
inline constexpr std::size_t kPdfDocMaxBytes = 32;

// RC4-128 and AES-128: the PDFDocEncoding bytes of the text (one per
// character). Fails when a
// character has no PDFDocEncoding code (it would otherwise be dropped).
Result<std::string> prepare_pdfdoc(const std::string& utf8);

// The forms of a typed password worth trying on a document of the given
// security handler revision: for AES-256 the SASLprep form first, then the
// text as typed (cut to 127 bytes, as the handler does).
std::vector<std::string> candidates(const std::string& typed, int revision);

// pdf_needs_password, except that a document whose owner password is empty
// counts as opening without one, as it does in other readers: MuPDF checks
// that password but refuses it while the user password is not empty, and
// keeps the file key it derived. So does a document whose encryption guards
// only its attachments: its pages read without one. Throws mu::Error.
bool needs_password(fz_context* ctx, pdf_document* doc);

}  // namespace qv::security::password
