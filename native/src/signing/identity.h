// Signing identities: a private key with its certificate chain, the
// program's own self-signed one kept in the secret store, PKCS#12 import and
// the summary shown before certifying.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "util/bytes.h"
#include "util/json.h"
#include "util/result.h"

namespace qv::signing {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

struct Identity {
  Bytes key_der;               // PKCS#8
  std::vector<Bytes> certs_der;  // signer first, then the rest of the chain
  Identity() = default;
  Identity(Bytes key, std::vector<Bytes> certs) : key_der(std::move(key)), certs_der(std::move(certs)) {}
  Identity(const Identity&) = default;
  Identity& operator=(const Identity&) = default;
  Identity(Identity&&) = default;
  Identity& operator=(Identity&&) = default;
  ~Identity();  // wipes the key bytes
};

struct IdentityInfo {
  std::string subject;
  std::string issuer;
  std::string subject_common_name;  // empty when the name has none
  std::string issuer_common_name;
  std::string not_after;  // 2031-12-13T19:46:05Z
  bool self_signed = false;
  std::string source;  // "app" or "file"
};

inline constexpr const char* kAppIdentityName = "Quorvane PDF Editor (this Mac)";
inline constexpr int kAppKeyBits = 3072;
inline constexpr long kAppValiditySeconds = 157'680'000;

// The RSA key of the identity (PKCS#8 only, RSA only).
Result<Pkey> signing_key(const Identity& id);
// The first certificate.
Result<Cert> leaf(const Identity& id);

Result<Identity> generate_self_signed(const std::string& name, int bits,
                                      long validity_seconds = kAppValiditySeconds,
                                      long starts_in_seconds = 0);
Result<IdentityInfo> describe(const Identity& id, const std::string& source);
// Wrong password: "NEEDS_PASSWORD"; data that is no PKCS#12 at all or that
// the password opens but cannot be decoded, and an identity that cannot sign
// (a key that is not RSA, or not its certificate's), answer texts of their own.
Result<Identity> load_p12(const Bytes& file, const std::string& password);

// The compact stored form {"key_der":[..],"certs_der":[[..],..]}.
std::string to_stored_form(const Identity& id);
// Its cause never quotes the text.
Result<Identity> from_stored_form(const std::string& text);

// A distinguished name as RFC 4514 text, UTF-8 kept as it is.
std::string name_text(const X509_NAME* name);
// The value of the name's most specific (last) commonName attribute as
// UTF-8; empty when it has none.
std::string common_name(const X509_NAME* name);
// Seconds since 1970 of a certificate's notAfter (0 when earlier).
long long not_after_seconds(const X509* cert);
struct UtcTime {
  int year, month, day, hour, minute, second;
};
// Seconds since 1970 (0 when earlier) in the proleptic Gregorian calendar.
UtcTime utc_from_seconds(long long seconds);
// 2026-12-14T19:30:00Z
std::string iso_utc(const UtcTime& t);
// The OpenSSL error queue's last message, the queue emptied; `fallback` when empty.
std::string openssl_cause(const char* fallback = "unknown error");
// `prefix` followed by openssl_cause().
Error openssl_failure(const std::string& prefix);

// The front end's record, keys in declared order.
Json to_json(const IdentityInfo& info);

}  // namespace qv::signing
