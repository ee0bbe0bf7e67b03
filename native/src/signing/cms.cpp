// The detached CMS SignedData of a signature: SHA-256 with RSA PKCS#1 v1.5,
// signed attributes content-type, signing-time, message-digest and
// signingCertificateV2 (certHash only).
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include "signing/sign.h"

namespace qv::signing {

namespace {

struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};

}  // namespace

// Wraps content in one DER element: tag, length, bytes. Up to 127 the length is a single byte;
// above that comes 0x80 plus the count of length bytes, then the length itself, so 300 gives 82 01
// 2C. The loop inserts at the front because it peels off the lowest byte first.
Bytes der_tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  std::size_t n = content.size();
  if (n <= 127) {
    out.push_back(std::uint8_t(n));
  } else {
    Bytes len;
    for (std::size_t v = n; v; v >>= 8) len.insert(len.begin(), std::uint8_t(v & 0xFF));
    out.push_back(std::uint8_t(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Signs a digest the caller has already computed, so no document content passes through here. The
// signed attributes must all be in place before CMS_SignerInfo_sign, since the signature is
// computed over their encoding.
Result<Bytes> build_cms(const Identity& id, const std::array<unsigned char, 32>& digest) {
  ERR_clear_error();
  auto key = signing_key(id);
  if (!key) return err(key.error());
  auto cert = leaf(id);
  if (!cert) return err(cert.error());

  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
      CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY));
  if (!cms) return openssl_failure("Could not build the signature: ");
  // CMS_PARTIAL leaves the signer open for the attributes added below. CMS_NOCERTS keeps its
  // certificate out for now, because the loop over certs_der embeds it with the rest of the chain.
  CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cert->get(), key->get(), EVP_sha256(),
                                       CMS_PARTIAL | CMS_NOSMIMECAP | CMS_NOCERTS | CMS_BINARY);
  if (!si) return openssl_failure("Could not sign the document: ");

  ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
  bool timed = now && CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, now->type, now, -1) == 1;
  ASN1_TIME_free(now);
  if (!timed) return openssl_failure("Could not set the signing time: ");

  unsigned char cert_hash[32];
  SHA256(id.certs_der[0].data(), id.certs_der[0].size(), cert_hash);
  // SigningCertificateV2 { SEQUENCE OF ESSCertIDv2 { certHash } }, as its full encoding.
  Bytes value = der_tlv(0x30, der_tlv(0x30, der_tlv(0x30, der_tlv(0x04, Bytes(cert_hash, cert_hash + 32)))));
  // The 32-byte hash gains a two-byte header at each of the four levels: 34, 36, 38, 40. The hash
  // algorithm is left out because SHA-256 is its default in ESSCertIDv2.
  if (value.size() != 40) return err("Could not encode the signing certificate attribute: unexpected length");
  if (CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, value.data(),
                                  int(value.size())) != 1)
    return openssl_failure("Could not reference the signing certificate: ");

  for (const Bytes& der : id.certs_der) {
    const unsigned char* p = der.data();
    Cert c(d2i_X509(nullptr, &p, long(der.size())));
    if (!c) return openssl_failure("Could not read the signing certificate: ");
    if (CMS_add1_cert(cms.get(), c.get()) != 1) return openssl_failure("Could not embed the certificate chain: ");
  }

  // CMS_final, which would hash the content, is not called, so the content type and the digest are
  // set by hand.
  if (CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) != 1 ||
      CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.data(),
                                  int(digest.size())) != 1 ||
      CMS_SignerInfo_sign(si) != 1)
    return openssl_failure("Could not sign the document: ");
  // OpenSSL records rsaEncryption; the signature is PKCS#1 v1.5 over SHA-256.
  X509_ALGOR* sig_alg = nullptr;
  // The algorithm identifier lies outside the signed attributes, so changing it after signing
  // leaves the signature valid.
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, nullptr, &sig_alg);
  if (!sig_alg || X509_ALGOR_set0(sig_alg, OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_NULL, nullptr) != 1)
    return openssl_failure("Could not sign the document: ");

  int len = i2d_CMS_ContentInfo(cms.get(), nullptr);
  if (len <= 0) return openssl_failure("Could not encode the signature: ");
  Bytes out(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  // The first call only measured. This one moves p past what it writes, while out keeps the start.
  if (i2d_CMS_ContentInfo(cms.get(), &p) != len) return openssl_failure("Could not encode the signature: ");
  return out;
}

}  // namespace qv::signing
