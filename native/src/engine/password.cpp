#include "engine/password.h"

#include <unicode/usprep.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

#include "engine/mupdf.h"

namespace qv::security::password {

namespace {

constexpr std::size_t kAes256MaxBytes = 127;

struct ProfileCloser {
  void operator()(UStringPrepProfile* p) const { usprep_close(p); }
};

}  // namespace

Result<std::string> prepare_aes256(const std::string& utf8, Use use) {
  if (utf8.empty()) return std::string();
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<UStringPrepProfile, ProfileCloser> profile(
      usprep_openByType(USPREP_RFC4013_SASLPREP, &st));
  if (U_FAILURE(st)) return err(std::string("cannot be prepared: ") + u_errorName(st));

  int32_t len16 = 0;
  u_strFromUTF8(nullptr, 0, &len16, utf8.data(), int32_t(utf8.size()), &st);
  if (st == U_BUFFER_OVERFLOW_ERROR) st = U_ZERO_ERROR;
  if (U_FAILURE(st)) return err("is not valid UTF-8");
  std::vector<UChar> in(std::size_t(len16) + 1);
  u_strFromUTF8(in.data(), int32_t(in.size()), &len16, utf8.data(), int32_t(utf8.size()), &st);
  if (U_FAILURE(st)) return err("is not valid UTF-8");

  int32_t options = use == Use::Set ? USPREP_DEFAULT : USPREP_ALLOW_UNASSIGNED;
  std::vector<UChar> out(std::size_t(len16) * 4 + 16);
  UParseError pe;
  int32_t out_len = usprep_prepare(profile.get(), in.data(), len16, out.data(), int32_t(out.size()),
                                   options, &pe, &st);
  if (st == U_BUFFER_OVERFLOW_ERROR) {
    st = U_ZERO_ERROR;
    out.resize(std::size_t(out_len) + 1);
    out_len = usprep_prepare(profile.get(), in.data(), len16, out.data(), int32_t(out.size()),
                             options, &pe, &st);
  }
  if (U_FAILURE(st)) return err("has characters that SASLprep does not allow in a password");

  int32_t len8 = 0;
  u_strToUTF8(nullptr, 0, &len8, out.data(), out_len, &st);
  if (st == U_BUFFER_OVERFLOW_ERROR) st = U_ZERO_ERROR;
  std::string prepared(std::size_t(len8), '\0');
  u_strToUTF8(prepared.data(), len8, &len8, out.data(), out_len, &st);
  if (U_FAILURE(st) && st != U_STRING_NOT_TERMINATED_WARNING)
    return err("cannot be written as UTF-8");
  if (prepared.size() > kAes256MaxBytes) {
    // Checking cuts as the standard does; a new password is never cut.
    if (use == Use::Set) return err("is longer than " + std::to_string(kAes256MaxBytes) + " bytes of UTF-8");
    prepared.resize(kAes256MaxBytes);
  }
  return prepared;
}

Result<std::string> prepare_pdfdoc(const std::string& utf8) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t i = 0, n = int32_t(utf8.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return err("is not valid UTF-8");
    int code = 0;
    for (int k = 1; k < 256 && c != 0; ++k) {
      if (fz_unicode_from_pdf_doc_encoding[k] == c) {
        code = k;
        break;
      }
    }
    if (code == 0) return err("has characters outside PDFDocEncoding");
    out.push_back(char(code));
  }
  return out;
}

std::vector<std::string> candidates(const std::string& typed, int revision) {
  if (revision < 5) return {typed};
  std::vector<std::string> out;
  if (auto prepared = prepare_aes256(typed, Use::Check)) out.push_back(*prepared);
  std::string raw = typed.substr(0, kAes256MaxBytes);
  if (out.empty() || out.front() != raw) out.push_back(raw);
  return out;
}

}  // namespace qv::security::password
