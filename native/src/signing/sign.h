// Certification and ordinary signatures: an incremental update holding a
// signature field and a detached CMS signature over the byte range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "signing/identity.h"

namespace qv::signing {

enum class SignMode { Sign, CertifyNoChanges, CertifyFormFill, CertifyFormFillComments };
inline constexpr const char* kSignModeNames[] = {"sign", "certify_no_changes", "certify_form_fill",
                                                 "certify_form_fill_comments"};

enum class Placement { Invisible, BottomLeft, BottomRight, TopLeft, TopRight };
inline constexpr const char* kPlacementNames[] = {"invisible", "bottom_left", "bottom_right", "top_left",
                                                  "top_right"};

struct SignOptions {
  SignMode mode = SignMode::CertifyNoChanges;
  std::optional<std::string> reason;
  std::optional<std::string> location;
  std::optional<std::string> contact;
  std::string name;
  Placement placement = Placement::Invisible;
  std::uint64_t page = 0;
};

// The smallest /Contents reservation, in bytes of DER.
inline constexpr std::size_t kContentsReserve = 32768;

// The bytes an update can be added to: `pdf` itself, or, when its
// cross-reference data needed repair (readers open it, but an update could
// not point back into it) or its page tree is one other readers cannot take
// as it stands, a full rewrite of the repaired document with the pages the
// viewer shows.
Result<Bytes> signable(Bytes pdf);

// The signed document: the signable bytes of the input, then the update.
Result<Bytes> sign_bytes(const Bytes& pdf, const Identity& id, const SignOptions& options);
// Only the update, to be written right after the input bytes (which must be
// signable).
Result<Bytes> sign_update(const Bytes& pdf, const Identity& id, const SignOptions& options);

// Ok when `signed_pdf`, written from the signable `pdf`, reads back whole
// with the pages of `pdf`; else the error to answer.
Status check_signed(const Bytes& pdf, const Bytes& signed_pdf);

// The DER ContentInfo of a detached SignedData over the given SHA-256 digest.
Result<Bytes> build_cms(const Identity& id, const std::array<unsigned char, 32>& digest);
// Tag, DER length, content.
Bytes der_tlv(std::uint8_t tag, const Bytes& content);

// Where the last "/Contents<...>" starts and how long it is, both delimiters
// included.
std::optional<std::pair<std::size_t, std::size_t>> contents_span(const Bytes& saved);
// Patches the last /ByteRange placeholder in place.
Status write_byte_range(Bytes& saved, const std::array<std::uint64_t, 4>& numbers);
// Writes the CMS as hexadecimal digits between the delimiters, padded with "0".
Status write_contents(Bytes& saved, std::size_t start, std::size_t length, const Bytes& cms);

}  // namespace qv::signing
