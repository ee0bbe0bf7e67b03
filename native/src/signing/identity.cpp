/*
 * Creates, imports, stores and summarises signing identities with OpenSSL. An identity travels as
 * DER bytes, a PKCS#8 key and certificates with the signer's at index 0; generate_self_signed,
 * load_p12 and from_stored_form produce it, and signing_key and leaf decode it into OpenSSL
 * objects on each call. Many error texts are drawn from OpenSSL's per-thread error queue, so the
 * longer jobs clear it first to keep stale messages out. to_stored_form and from_stored_form are a
 * matched pair and must change together.
 */
#include "signing/identity.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

namespace qv::signing {

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct P12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct StackFree {
  void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); }
};

// The first i2d call only measures and the second writes, moving p while out keeps the start;
// key_pkcs8 works the same way.
Result<Bytes> cert_der(X509* cert) {
  int len = i2d_X509(cert, nullptr);
  if (len <= 0) return err(openssl_cause());
  Bytes out(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  i2d_X509(cert, &p);
  return out;
}

Result<Bytes> key_pkcs8(EVP_PKEY* key) {
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(EVP_PKEY2PKCS8(key));
  if (!p8) return err(openssl_cause());
  int len = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), nullptr);
  if (len <= 0) return err(openssl_cause());
  Bytes out(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &p);
  return out;
}

// Adds an extension given in its text form. The certificate stands as both issuer and subject in
// the context, which fits a self-signed one, and its public key must already be set because the
// value "hash" is derived from it. X509_add_ext copies ext, so it is freed here either way.
bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Old .p12 files use RC2 and 3DES, which only the legacy provider has.
void load_pkcs12_providers() {
  static std::once_flag once;
  std::call_once(once, [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider by name switches off OpenSSL's automatic fallback to the default one, so
    // that has to be loaded by name too. A failed load is not reported here.
    OSSL_PROVIDER_load(nullptr, "default");
    ERR_clear_error();
  });
}

bool mac_verifies(PKCS12* p12, const std::string& password) {
  // Without a MAC there is nothing to test the password against, so the decision falls to
  // PKCS12_parse.
  if (!PKCS12_mac_present(p12)) return true;
  if (PKCS12_verify_mac(p12, password.c_str(), int(password.size())) == 1) return true;
  // An empty password may have been encoded as none at all.
  return password.empty() && PKCS12_verify_mac(p12, nullptr, 0) == 1;
}

const char kNeedsPassword[] = "NEEDS_PASSWORD";
const char kNotAnId[] = "That file is not a digital ID, or it is damaged.";
const char kUnreadableId[] = "That digital ID could not be decoded; it may use encryption this program cannot read.";
const char kNoLeaf[] = "The digital ID has no certificate for its private key.";
const char kKeyMismatch[] = "The digital ID's private key does not belong to its certificate.";

}  // namespace

// Each copy of an Identity wipes its own buffer. OPENSSL_cleanse is used because a plain memset
// just before release could be optimised away.
Identity::~Identity() {
  if (!key_der.empty()) OPENSSL_cleanse(key_der.data(), key_der.size());
}

std::string openssl_cause(const char* fallback) {
  unsigned long code = 0, last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (!last) return fallback;
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

Error openssl_failure(const std::string& prefix) { return err(prefix + openssl_cause()); }

Result<Pkey> signing_key(const Identity& id) {
  const unsigned char* p = id.key_der.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(id.key_der.size())));
  if (!p8) return openssl_failure("Could not read the signing key: ");
  Pkey key(EVP_PKCS82PKEY(p8.get()));
  if (!key) return openssl_failure("Could not read the signing key: ");
  // build_cms labels its signature as RSA with SHA-256, so other keys have to stop here. RSA-PSS
  // keys have a base id of their own and are refused as well.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    return err("Could not read the signing key: the key is not an RSA key");
  return key;
}

Result<Cert> leaf(const Identity& id) {
  if (id.certs_der.empty()) return err("The identity has no certificate.");
  const unsigned char* p = id.certs_der[0].data();
  Cert cert(d2i_X509(nullptr, &p, long(id.certs_der[0].size())));
  if (!cert) return openssl_failure("Could not read the certificate: ");
  return cert;
}

Result<Identity> generate_self_signed(const std::string& name, int bits, long validity_seconds,
                                      long starts_in_seconds) {
  ERR_clear_error();
  Pkey key(EVP_RSA_gen(unsigned(bits)));
  if (!key) return openssl_failure("Could not generate a key: ");
  Cert cert(X509_new());
  if (!cert) return openssl_failure("Could not build the certificate: ");
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(name.c_str()), int(name.size()), -1,
                                 0) != 1)
    return openssl_failure("Bad certificate name: ");
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return openssl_failure("Could not encode the public key: ");
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return openssl_failure("Bad serial: ");
  // Clears the top bit, so that 0xF3 becomes 0x73: the serial then fits its 16 bytes as a positive
  // DER integer, with no leading zero byte.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  bool serial_ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  if (!serial_ok) return openssl_failure("Bad serial: ");
  // Both times count from now. With the default arguments the certificate starts at once and ends
  // 157,680,000 / 86,400 = 1,825 days later.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), starts_in_seconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), starts_in_seconds + validity_seconds))
    return openssl_failure("Bad validity: ");
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 || X509_set_issuer_name(cert.get(), subject) != 1 ||
      !add_extension(cert.get(), NID_subject_key_identifier, "hash") ||
      !add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign"))
    return openssl_failure("Could not build the certificate: ");
  // Signing comes last because it covers the fields set above; a later change would break the
  // signature. X509_sign returns the signature's length, hence the test against 0.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return openssl_failure("Could not sign the certificate: ");
  auto key_der = key_pkcs8(key.get());
  if (!key_der) return err("Could not encode the key: " + key_der.error());
  auto der = cert_der(cert.get());
  if (!der) return err("Could not encode the certificate: " + der.error());
  return Identity(std::move(*key_der), {std::move(*der)});
}

std::string name_text(const X509_NAME* name) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // RFC 2253 order puts the last attribute first, so O=Acme followed by CN=Ana prints as
  // CN=Ana,O=Acme. Dropping ESC_MSB keeps accented letters readable instead of turning them into
  // hex escapes.
  unsigned long flags = (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT;
  X509_NAME_print_ex(bio.get(), name, 0, flags);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, std::size_t(len > 0 ? len : 0));
}

std::string common_name(const X509_NAME* name) {
  int at = -1;
  // Each search resumes after the previous index. With entries CN, O, CN the hits are 0 and 2, and
  // 2 is kept.
  for (int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(name, NID_commonName, i))
    at = i;
  if (at < 0) return {};
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
  if (len < 0) return {};
  std::string out(reinterpret_cast<const char*>(utf8), std::size_t(len));
  OPENSSL_free(utf8);
  return out;
}

long long not_after_seconds(const X509* cert) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return 0;
  // timegm reads the fields as UTC, where mktime would apply the local time zone.
  long long s = timegm(&tm);
  return s < 0 ? 0 : s;
}

UtcTime utc_from_seconds(long long seconds) {
  if (seconds < 0) seconds = 0;
  long long days = seconds / 86400, rem = seconds % 86400;
  // Civil date from days since 1970 (Howard Hinnant's algorithm).
  long long z = days + 719468;
  // Years are counted from 1 March in eras of 400, so a leap day falls at the end of its year. For
  // 951782400 seconds: days 11016, z 730484, era 4, doe 146096, yoe 399, doy 365, mp 11, which
  // gives day 29, month 2 and, after the step for January and February, year 2000.
  long long era = z / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  return UtcTime{int(y), int(m), int(d), int(rem / 3600), int(rem % 3600 / 60), int(rem % 60)};
}

std::string iso_utc(const UtcTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

Result<IdentityInfo> describe(const Identity& id, const std::string& source) {
  auto cert = leaf(id);
  if (!cert) return err(cert.error());
  IdentityInfo info;
  info.subject = name_text(X509_get_subject_name(cert->get()));
  info.issuer = name_text(X509_get_issuer_name(cert->get()));
  info.subject_common_name = common_name(X509_get_subject_name(cert->get()));
  info.issuer_common_name = common_name(X509_get_issuer_name(cert->get()));
  info.not_after = iso_utc(utc_from_seconds(not_after_seconds(cert->get())));
  // Rests on equal subject and issuer texts; the certificate's signature is not verified here.
  info.self_signed = info.subject == info.issuer;
  info.source = source;
  return info;
}

Result<Identity> load_p12(const Bytes& file, const std::string& password) {
  load_pkcs12_providers();
  ERR_clear_error();
  const unsigned char* p = file.data();
  std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12(nullptr, &p, long(file.size())));
  // Decoding stops at the end of the DER structure, so p shows whether anything follows it;
  // trailing bytes are refused too.
  if (!p12 || p != file.data() + file.size()) {
    ERR_clear_error();
    return err(kNotAnId);
  }
  // Tested before parsing, so that a wrong password is told apart from contents that cannot be
  // decoded.
  if (!mac_verifies(p12.get(), password)) {
    ERR_clear_error();
    return err(kNeedsPassword);
  }
  EVP_PKEY* raw_key = nullptr;
  X509* raw_cert = nullptr;
  STACK_OF(X509)* raw_ca = nullptr;
  bool parsed = PKCS12_parse(p12.get(), password.c_str(), &raw_key, &raw_cert, &raw_ca) == 1 ||
                (password.empty() && PKCS12_parse(p12.get(), nullptr, &raw_key, &raw_cert, &raw_ca) == 1);
  // The owners take the raw pointers before any return below, so whatever the parse handed over is
  // freed on each path.
  Pkey key(raw_key);
  Cert cert(raw_cert);
  std::unique_ptr<STACK_OF(X509), StackFree> ca(raw_ca);
  ERR_clear_error();
  if (!parsed) return err(kUnreadableId);
  if (!key) return err("That file has no private key.");
  if (!cert) return err(kNoLeaf);
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return err(kKeyMismatch);
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    return err(std::string("This digital ID has ") + (type ? std::string("a key of type ") + type : "a key") +
               "; only digital IDs with an RSA key can sign here.");
  }
  auto key_der = key_pkcs8(key.get());
  if (!key_der) return err(kUnreadableId);
  std::vector<Bytes> certs;
  auto leaf_der = cert_der(cert.get());
  if (!leaf_der) return err(kUnreadableId);
  certs.push_back(std::move(*leaf_der));
  for (int i = 0; ca && i < sk_X509_num(ca.get()); ++i) {
    auto der = cert_der(sk_X509_value(ca.get(), i));
    if (!der) return err(kUnreadableId);
    // The leaf stays at index 0, where leaf() and build_cms look for it, and a second copy of it
    // among the other certificates is dropped.
    if (*der != certs[0]) certs.push_back(std::move(*der));
  }
  return Identity(std::move(*key_der), std::move(certs));
}

namespace {

Json byte_array(const Bytes& b) {
  Json a = Json::array();
  for (std::uint8_t v : b) a.push_back(v);
  return a;
}

bool read_bytes(const Json& v, Bytes& out) {
  if (!v.is_array()) return false;
  out.clear();
  out.reserve(v.size());
  for (const Json& e : v) {
    // Refuses negative numbers, fractions and values above 255; without the limit the cast would
    // turn 256 into 0. On failure out may be partly filled.
    if (!e.is_number_unsigned() || e.get<std::uint64_t>() > 255) return false;
    out.push_back(std::uint8_t(e.get<std::uint64_t>()));
  }
  return true;
}

}  // namespace

std::string to_stored_form(const Identity& id) {
  Json certs = Json::array();
  for (const Bytes& c : id.certs_der) certs.push_back(byte_array(c));
  Json j = Json::object();
  j["key_der"] = byte_array(id.key_der);
  j["certs_der"] = std::move(certs);
  return j.dump();
}

Result<Identity> from_stored_form(const std::string& text) {
  const Error bad = err("The stored signing identity is unreadable: it is not a stored identity");
  // A key given twice at the top level makes the text unreadable.
  std::set<std::string> top_keys;
  bool duplicate = false;
  Json j = Json::parse(
      text,
      [&](int depth, Json::parse_event_t event, Json& parsed) {
        // The parsed object holds just one of two equal keys, so repeats have to be caught while
        // reading. Depth 1 is the outer object, and insert reports false for a key already seen.
        if (event == Json::parse_event_t::key && depth == 1 && !top_keys.insert(parsed.get<std::string>()).second)
          duplicate = true;
        return true;
      },
      false);
  if (j.is_discarded() || duplicate || !j.is_object() || !j.contains("key_der") || !j.contains("certs_der"))
    return bad;
  Identity id;
  if (!read_bytes(j["key_der"], id.key_der) || !j["certs_der"].is_array()) return bad;
  for (const Json& c : j["certs_der"]) {
    Bytes der;
    if (!read_bytes(c, der)) return bad;
    id.certs_der.push_back(std::move(der));
  }
  // Only the JSON shape has been checked; whether the bytes decode shows in signing_key and leaf.
  return id;
}

Json to_json(const IdentityInfo& info) {
  Json j = Json::object();
  j["subject"] = info.subject;
  j["issuer"] = info.issuer;
  j["notAfter"] = info.not_after;
  j["selfSigned"] = info.self_signed;
  j["source"] = info.source;
  j["subjectCommonName"] = info.subject_common_name;
  j["issuerCommonName"] = info.issuer_common_name;
  return j;
}

}  // namespace qv::signing
