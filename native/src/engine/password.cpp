/*
 * Turns typed passwords into the byte strings that PDF security handlers test, and decides whether
 * an opened document needs one at all. The handler revision picks the route: candidates leaves
 * text alone below 5, and from 5 on offers the SASLprep form and the raw text. For an open
 * document, needs_password lets MuPDF try the empty password first, because held_key_checks can
 * only judge the file key which that attempt leaves in the document's crypt state.
 */
#include "engine/password.h"

#include <unicode/usprep.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/crypt_scope.h"
#include "engine/mupdf.h"

namespace qv::security::password {

namespace {

// Counts bytes, not characters: 64 two-byte letters make 128 and are over.
constexpr std::size_t kAes256MaxBytes = 127;

const unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                   0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                   0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// RC4 of `data` under `key`, then for revision 3 and later 19 more passes
// with the key's bytes XOR 1..19.
void rc4_rounds(const unsigned char* key, std::size_t key_len, unsigned char* data, std::size_t n,
                int revision) {
  // Holds 16 bytes, so key_len must not exceed that; held_key_checks refuses longer keys before
  // calling.
  unsigned char k[16];
  for (int round = 0; round < (revision >= 3 ? 20 : 1); ++round) {
    // Round 0 XORs with 0, so the first pass uses the key itself.
    for (std::size_t i = 0; i < key_len; ++i) k[i] = key[i] ^ std::uint8_t(round);
    fz_arc4 state;
    fz_arc4_init(&state, k, key_len);
    fz_arc4_encrypt(&state, data, data, n);
  }
}

// True when the file key MuPDF holds passes the document's own check of
// it: U for revisions 2 to 4, Perms for 5 and 6. Runs inside mu::call.
bool held_key_checks(fz_context* ctx, pdf_document* doc) {
  pdf_crypt* crypt = doc->crypt;
  const int r = pdf_crypt_revision(ctx, crypt);
  const unsigned char* key = pdf_crypt_key(ctx, crypt);
  if (!key) return false;
  if (r == 5 || r == 6) {
    pdf_obj* enc = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt));
    pdf_obj* perms = pdf_dict_get(ctx, enc, PDF_NAME(Perms));
    // One whole AES block is decrypted below, so a shorter string would be read past its end.
    if (!pdf_is_string(ctx, perms) || pdf_to_str_len(ctx, perms) < 16) return false;
    fz_aes aes;
    if (fz_aes_setkey_dec(&aes, key, 256)) return false;
    // With a zero IV and a single block, CBC gives the same result as plain block decryption.
    unsigned char iv[16] = {}, out[16];
    fz_aes_crypt_cbc(&aes, FZ_AES_DECRYPT, 16, iv,
                     reinterpret_cast<const unsigned char*>(pdf_to_str_buf(ctx, perms)), out);
    return (out[8] == 'T' || out[8] == 'F') && out[9] == 'a' && out[10] == 'd' && out[11] == 'b';
  }
  if (r < 2 || r > 4) return false;
  // Bits to bytes: 40 gives 5 and 128 gives 16, the two ends of the accepted range.
  const std::size_t key_len = std::size_t(pdf_crypt_length(ctx, crypt) / 8);
  if (key_len < 5 || key_len > 16) return false;
  const unsigned char* u = pdf_crypt_user_password(ctx, crypt);
  if (!u) return false;
  unsigned char check[32];
  std::size_t compared = 32;
  if (r == 2) {
    std::memcpy(check, kPadding, 32);
  } else {
    pdf_obj* id = pdf_array_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(ID)), 0);
    fz_md5 md5;
    fz_md5_init(&md5);
    fz_md5_update(&md5, kPadding, 32);
    if (pdf_is_string(ctx, id))
      fz_md5_update(&md5, reinterpret_cast<const unsigned char*>(pdf_to_str_buf(ctx, id)),
                    pdf_to_str_len(ctx, id));
    fz_md5_final(&md5, check);
    // The MD5 digest fills just 16 bytes of check; the rest is unset and must stay out of the
    // comparison.
    compared = 16;
  }
  // Encrypts the expected plaintext and compares it with the stored U, rather than decrypting U.
  rc4_rounds(key, key_len, check, compared, r);
  return std::memcmp(check, u, compared) == 0;
}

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
  // This call only measures. ICU reports overflow for the null buffer, and the status must be
  // reset because ICU functions do nothing when handed a failed one.
  u_strFromUTF8(nullptr, 0, &len16, utf8.data(), int32_t(utf8.size()), &st);
  if (st == U_BUFFER_OVERFLOW_ERROR) st = U_ZERO_ERROR;
  if (U_FAILURE(st)) return err("is not valid UTF-8");
  std::vector<UChar> in(std::size_t(len16) + 1);
  u_strFromUTF8(in.data(), int32_t(in.size()), &len16, utf8.data(), int32_t(utf8.size()), &st);
  if (U_FAILURE(st)) return err("is not valid UTF-8");

  int32_t options = use == Use::Set ? USPREP_DEFAULT : USPREP_ALLOW_UNASSIGNED;
  // Preparation can lengthen text, so this size is a first guess; on overflow the call is repeated
  // with the length ICU reported.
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
  // The string has no room for a terminator, which ICU reports as a warning, not a failure.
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
    // Starting at 1 and skipping c == 0 keeps code 0 free to mean "not found", so a NUL character
    // is refused too. The euro sign's three UTF-8 bytes become the single byte 160.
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
  // A failed preparation is not reported; the raw text is still tried.
  if (auto prepared = prepare_aes256(typed, Use::Check)) out.push_back(*prepared);
  std::string raw = typed.substr(0, kAes256MaxBytes);
  // Plain ASCII usually prepares to itself, so it yields one candidate instead of the same one
  // twice.
  if (out.empty() || out.front() != raw) out.push_back(raw);
  return out;
}

bool needs_password(fz_context* ctx, pdf_document* doc) {
  return mu::call(ctx, [&] {
           // pdf_needs_password tries the empty password as the user password and
           // then as the owner password, so the key it leaves is the owner's.
           return pdf_needs_password(ctx, doc) && !held_key_checks(ctx, doc);
         }) &&
         !engine::encrypts_attachments_only(ctx, doc);
}

}  // namespace qv::security::password
