// Test fixtures for the updater: a signing key that writes minisign files, a
// self-signed certificate for 127.0.0.1, and a stand-in release service on
// 127.0.0.1 over HTTPS (libsoup's server on the test's main loop).
#pragma once

#include "util/bytes.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qv::test {

inline std::string b64(const void* data, std::size_t n) {
  gchar* text = g_base64_encode(static_cast<const guchar*>(data), n);
  std::string out(text);
  g_free(text);
  return out;
}
inline std::string b64(const std::string& s) { return b64(s.data(), s.size()); }

// An Ed25519 key that signs packages the way the release tooling does.
class SigningKey {
 public:
  // Key pairs are random but the id is not: two keys built without an argument share the id 1 to 8
  // and still cannot verify each other's signatures.
  explicit SigningKey(std::array<std::uint8_t, 8> id = {1, 2, 3, 4, 5, 6, 7, 8}) : id_(id) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pkey_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(pkey_); }

  // The Base64 of the public-key file.
  std::string public_file() const {
    // The blob is 2 bytes of algorithm, 8 of id and 32 of key, 42 in all, which Base64 makes 56
    // characters. The text around it is encoded once more, so a reader has to undo Base64 twice.
    std::array<std::uint8_t, 32> pk{};
    std::size_t n = pk.size();
    EVP_PKEY_get_raw_public_key(pkey_, pk.data(), &n);
    std::string blob = "Ed" + std::string(id_.begin(), id_.end()) + std::string(pk.begin(), pk.end());
    return b64("untrusted comment: minisign public key 0102030405060708\n" + b64(blob) + "\n");
  }

  // The Base64 of a signature file over `message`.
  std::string signature_file(const Bytes& message, bool prehash = false,
                             const std::string& trusted = "timestamp:1700000000\tfile:package") const {
    std::string signed_data(message.begin(), message.end());
    // In the prehashed form the 64-byte BLAKE2b-512 digest is signed in place of the message, and
    // the tag written below becomes "ED" instead of "Ed" to tell the two forms apart.
    if (prehash) {
      std::array<unsigned char, 64> d{};
      unsigned int n = 0;
      EVP_Digest(message.data(), message.size(), d.data(), &n, EVP_blake2b512(), nullptr);
      signed_data.assign(d.begin(), d.end());
    }
    const std::string sig = sign(signed_data);
    const std::string blob = std::string(prehash ? "ED" : "Ed") + std::string(id_.begin(), id_.end()) + sig;
    // The second signature covers the 64 signature bytes followed by the trusted comment's text,
    // without its label or newline. Changing the comment therefore breaks this signature and
    // leaves the first one valid.
    const std::string global = sign(sig + trusted);
    return b64("untrusted comment: signature from minisign secret key\n" + b64(blob) + "\ntrusted comment: " +
               trusted + "\n" + b64(global) + "\n");
  }

 private:
  std::string sign(const std::string& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 hashes internally; it also takes its data in one call,
    // not in updates.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey_);
    std::string sig(64, '\0');
    std::size_t n = sig.size();
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  EVP_PKEY* pkey_ = nullptr;
  std::array<std::uint8_t, 8> id_;
};

// A self-signed certificate for the address 127.0.0.1, as PEM.
struct LoopbackCertificate {
  std::string cert_pem, key_pem;

  LoopbackCertificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that may carry
    // extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    // Clients connect by address, so the address has to stand in the subject alternative name as
    // an IP entry. CA:TRUE and keyCertSign let the same certificate act as its own issuer when a
    // test hands it out as the CA file.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above.
    X509_sign(x, key, EVP_sha256());
    cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, x); });
    key_pem = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(x);
    EVP_PKEY_free(key);
  }

 private:
  static std::string pem(const std::function<void(BIO*)>& write) {
    BIO* b = BIO_new(BIO_s_mem());
    write(b);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
  }
};

// Answers GET requests by path on https://127.0.0.1:<port>.
class StandInService {
 public:
  struct Answer {
    unsigned status = 200;
    std::string body;
    bool chunked = false;  // no Content-Length
  };

  explicit StandInService(const LoopbackCertificate& cert) {
    GError* error = nullptr;
    const std::string pem = cert.cert_pem + cert.key_pem;
    GTlsCertificate* tls = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    EXPECT_TRUE(tls) << (error ? error->message : "");
    server_ = soup_server_new("tls-certificate", tls, nullptr);
    if (tls) g_object_unref(tls);
    // A null path makes this the handler for all paths. It is given this object's address, so the
    // object has to stay in place while the server runs.
    soup_server_add_handler(server_, nullptr, &StandInService::on_request, this, nullptr);
    GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
    // Port 0 lets the system choose a free port; the real one is read back from the server's URIs
    // below, and url() depends on it.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    EXPECT_TRUE(soup_server_listen(server_, address, SOUP_SERVER_LISTEN_HTTPS, &error)) << (error ? error->message : "");
    g_object_unref(address);
    g_object_unref(loopback);
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~StandInService() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  void answer(const std::string& path, Answer a) { answers_[path] = std::move(a); }
  int requests(const std::string& path) const {
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<StandInService*>(data);
    // Counted before the lookup, so a path without an answer counts as well. A client that breaks
    // off during the TLS handshake sends no request and leaves the count as it was.
    ++self->counts_[path];
    auto it = self->answers_.find(path);
    if (it == self->answers_.end()) {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    const Answer& a = it->second;
    soup_server_message_set_status(msg, a.status, nullptr);
    if (a.chunked) {
      soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg), SOUP_ENCODING_CHUNKED);
      SoupMessageBody* body = soup_server_message_get_response_body(msg);
      soup_message_body_append(body, SOUP_MEMORY_COPY, a.body.data(), a.body.size());
      soup_message_body_complete(body);
    } else if (a.status != 204) {
      // A 204 carries no body, so it is left with its status alone. The body is copied, so
      // replacing the answer later cannot disturb a response still being sent.
      soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY, a.body.data(), a.body.size());
    }
  }

  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> counts_;
};

// Runs the default main context until done() or the limit.
inline bool spin(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The iteration does not block, so the deadline is looked at even when no event comes; an idle
  // turn sleeps 1 ms to spare the processor. StandInService answers from this same loop, so a test
  // has to wait here for its replies: blocking the thread would stop the service too.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

}  // namespace qv::test
