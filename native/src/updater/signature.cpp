/*
 * Parses a public-key file and checks a signature file against a package. Both inputs are Base64
 * twice over: file_lines decodes the outer layer into text lines, then base64 decodes single lines
 * of that text into binary records. The caller gets a PublicKey from parse_public_key first and
 * passes it to verify_package, which returns success only after two Ed25519 checks under that key.
 * Nothing is kept between calls.
 */
#include "updater/signature.h"

#include <glib.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace qv::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Strict Base64 (no stray characters): GLib's decoder skips them silently.
Result<std::vector<std::uint8_t>> base64(std::string_view text) {
  std::string clean(text);
  // Only trailing newlines, carriage returns and spaces are forgiven; the same characters
  // elsewhere fail the alphabet check below.
  while (!clean.empty() && (clean.back() == '\n' || clean.back() == '\r' || clean.back() == ' '))
    clean.pop_back();
  // Padded Base64 comes in groups of four characters, so "QUJD" passes and "QUJ" is refused. Empty
  // text is an error too, not an empty result.
  if (clean.empty() || clean.size() % 4 != 0) return Error{"not Base64"};
  for (char ch : clean)
    if (!g_ascii_isalnum(ch) && ch != '+' && ch != '/' && ch != '=') return Error{"not Base64"};
  gsize n = 0;
  guchar* raw = g_base64_decode(clean.c_str(), &n);
  // The vector takes a copy, because GLib allocated the buffer and it has to go back through
  // g_free.
  std::vector<std::uint8_t> out(raw, raw + n);
  g_free(raw);
  return out;
}

// Splits at newlines and drops one carriage return per line. Blank lines inside the text are kept,
// so the callers' fixed line indexes hold, while a final newline adds no extra entry: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// The decoded text of a file given as Base64.
Result<std::vector<std::string>> file_lines(std::string_view base64_file, std::string_view what) {
  auto raw = base64(base64_file);
  if (!raw) return Error{what == "key" ? "the update key is not Base64" : "the update signature is not Base64"};
  return lines(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
}

// Reads exactly 64 bytes at sig, so callers check the length beforehand. Ed25519 takes the whole
// message in one call and no separate digest, hence the null digest argument. OpenSSL can report
// errors as values other than 0, so only 1 counts as a match.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

bool blake2b512(const Bytes& data, std::array<std::uint8_t, 64>& out) {
  unsigned int n = 0;
  return EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_blake2b512(), nullptr) == 1 && n == 64;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto text = file_lines(base64_file, "key");
  if (!text) return Error{text.error()};
  if (text->size() < 2 || !(*text)[0].starts_with(kUntrusted)) return Error{"the update key is malformed"};
  auto raw = base64((*text)[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size is tested
  // before the bytes are indexed, and the fixed size makes the copies below fill both arrays
  // exactly.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return Error{"the update key is malformed"};
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Status verify_package(const PublicKey& key, std::string_view base64_signature_file, const Bytes& package) {
  auto text = file_lines(base64_signature_file, "signature");
  if (!text) return Error{text.error()};
  const auto& l = *text;
  // Four lines are needed: untrusted comment, signature, trusted comment, global signature. The
  // count comes first because the other tests index into the list.
  if (l.size() < 4 || !l[0].starts_with(kUntrusted) || !l[2].starts_with(kTrusted))
    return Error{"the update signature is malformed"};
  auto sig = base64(l[1]);
  auto global = base64(l[3]);
  // The signature record is 2 algorithm bytes, 8 key id bytes and 64 signature bytes, 74 in all;
  // the global signature is a bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return Error{"the update signature is malformed"};
  const std::uint8_t a = (*sig)[0], b = (*sig)[1];
  const bool prehashed = a == 'E' && b == 'D';
  if (!(a == 'E' && (b == 'd' || prehashed))) return Error{"the update signature uses an unknown algorithm"};
  // Comparing ids first gives a wrong key its own message instead of a general mismatch. The id
  // proves nothing by itself; the checks below decide.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2))
    return Error{"the update was signed with another key"};
  const std::uint8_t* signature = sig->data() + 10;

  bool good = false;
  // In the prehashed form the signed message is the 64-byte digest, so a failed hash also leaves
  // the result false.
  if (prehashed) {
    std::array<std::uint8_t, 64> digest{};
    good = blake2b512(package, digest) && ed25519_verify(key.key, signature, digest.data(), digest.size());
  } else {
    good = ed25519_verify(key.key, signature, package.data(), package.size());
  }
  if (!good) return Error{"the update signature does not match the package"};

  // The trusted comment is signed together with the signature.
  const std::string comment = l[2].substr(kTrusted.size());
  // Rebuilds the message of the global signature: the 64 signature bytes without algorithm and key
  // id, then the comment without its prefix. A 10-byte comment gives 74 bytes.
  std::vector<std::uint8_t> signed_part(signature, signature + 64);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key.key, global->data(), signed_part.data(), signed_part.size()))
    return Error{"the update signature's trusted comment does not verify"};
  return ok_status();
}

}  // namespace qv::updater
