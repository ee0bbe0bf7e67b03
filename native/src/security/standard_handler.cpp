/*
 * Derives the keys and password entries of the standard security handler and encrypts strings and
 * streams with them. revision6 or revision3or4 fills an Encryption from the two passwords, and
 * encrypt then uses its file key for each object. In revision 6 the file key is given and is
 * stored wrapped under each password; in the older revisions it is computed from the user
 * password, O, P and the document ID, so those must be written exactly as they were passed in.
 * Failures of OpenSSL calls are thrown as CryptoError.
 */
#include "security/standard_handler.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "engine/mupdf.h"

namespace qv::security::handler {

namespace {

const std::uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                   0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                   0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

Bytes digest(const EVP_MD* md, const Bytes& data) {
  Bytes out(std::size_t(EVP_MD_get_size(md)));
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr))
    throw CryptoError("digest failed");
  out.resize(len);
  return out;
}

Bytes md5(const Bytes& data) { return digest(EVP_md5(), data); }

// AES encryption in CBC or ECB mode; `pad` adds PKCS#7 padding.
Bytes aes(const EVP_CIPHER* cipher, const Bytes& key, const std::uint8_t* iv,
          const std::uint8_t* data, std::size_t n, bool pad) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> c(EVP_CIPHER_CTX_new());
  if (!c || !EVP_EncryptInit_ex(c.get(), cipher, nullptr, key.data(), iv) ||
      !EVP_CIPHER_CTX_set_padding(c.get(), pad ? 1 : 0))
    throw CryptoError("AES set-up failed");
  // Padding adds 1 to 16 bytes, so one spare block is enough; the real length is set at the end.
  Bytes out(n + 16);
  int len = 0, tail = 0;
  if (!EVP_EncryptUpdate(c.get(), out.data(), &len, data, int(n)) ||
      !EVP_EncryptFinal_ex(c.get(), out.data() + len, &tail))
    throw CryptoError("AES encryption failed");
  out.resize(std::size_t(len + tail));
  return out;
}

Bytes rc4(const Bytes& key, const Bytes& data) {
  fz_arc4 state;
  fz_arc4_init(&state, key.data(), key.size());
  Bytes out(data.size());
  fz_arc4_encrypt(&state, out.data(), data.data(), data.size());
  return out;
}

// The password padded or cut to 32 bytes.
Bytes padded(const std::string& pw) {
  Bytes out(pw.begin(), pw.begin() + std::ptrdiff_t(std::min<std::size_t>(pw.size(), 32)));
  // A 5-byte password is followed by the first 27 bytes of the table, an empty one is replaced by
  // the whole table, and one of 32 bytes or more takes none.
  out.insert(out.end(), kPadding, kPadding + (32 - out.size()));
  return out;
}

// RC4 with the key, then 19 more passes with the key's bytes XOR 1..19.
Bytes rc4_twenty_rounds(const Bytes& key, Bytes data) {
  data = rc4(key, data);
  for (std::uint8_t i = 1; i <= 19; ++i) {
    // Each pass starts from the original key; changing one copy repeatedly would accumulate the
    // XORs and give other keys.
    Bytes k = key;
    for (auto& b : k) b ^= i;
    data = rc4(k, data);
  }
  return data;
}

void append_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// The revision 6 hash of a password with an 8-byte salt and optional U.
Bytes hash_r6(const Bytes& pw, const Bytes& salt, const Bytes& udata) {
  Bytes k0 = pw;
  append(k0, salt);
  append(k0, udata);
  Bytes k = digest(EVP_sha256(), k0);
  Bytes e;
  // At least 64 rounds run, and the short circuit keeps e.back() from being read while e is still
  // empty. After that the last byte decides: 40 at round 64 goes on because 40 > 32, while 32
  // stops. The limit rises each round, so a byte's maximum of 255 ends the loop by round 287 at
  // the latest.
  for (int round = 0; round < 64 || int(e.back()) > round - 32; ++round) {
    Bytes unit = pw;
    append(unit, k);
    append(unit, udata);
    Bytes k1;
    k1.reserve(unit.size() * 64);
    // Sixty-four copies make the length a multiple of 16, as unpadded CBC requires.
    for (int i = 0; i < 64; ++i) append(k1, unit);
    // Bytes 0 to 15 of k are the key and 16 to 31 the IV; the shortest digest used, SHA-256, gives
    // just these 32 bytes.
    Bytes key(k.begin(), k.begin() + 16);
    e = aes(EVP_aes_128_cbc(), key, k.data() + 16, k1.data(), k1.size(), false);
    // The first 16 bytes count as one big-endian number modulo 3. As 256 leaves remainder 1 when
    // divided by 3, the sum of the bytes has the same remainder.
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) sum += e[std::size_t(i)];
    const EVP_MD* md = sum % 3 == 0 ? EVP_sha256() : sum % 3 == 1 ? EVP_sha384() : EVP_sha512();
    k = digest(md, e);
  }
  k.resize(32);
  return k;
}

}  // namespace

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  if (n && RAND_bytes(out.data(), int(n)) != 1)
    throw CryptoError("the system's random source failed");
  return out;
}

Encryption revision6(const std::string& user, const std::string& owner, std::int32_t p,
                     const Bytes& file_key) {
  static const std::uint8_t kZeroIv[16] = {};
  Encryption e;
  e.cipher = Cipher::Aes256;
  e.v = 5;
  e.r = 6;
  e.key_bits = 256;
  e.p = p;
  e.file_key = file_key;
  Bytes upw = to_bytes(user), opw = to_bytes(owner);

  // One draw supplies two salts: the first 8 bytes for checking the password, the last 8 for
  // wrapping the file key. U becomes the 32-byte hash followed by both, 48 bytes in all.
  Bytes salts = random_bytes(16);
  Bytes u_valid(salts.begin(), salts.begin() + 8), u_key(salts.begin() + 8, salts.end());
  e.u = hash_r6(upw, u_valid, {});
  append(e.u, salts);
  e.ue = aes(EVP_aes_256_cbc(), hash_r6(upw, u_key, {}), kZeroIv, file_key.data(), file_key.size(),
             false);

  salts = random_bytes(16);
  Bytes o_valid(salts.begin(), salts.begin() + 8), o_key(salts.begin() + 8, salts.end());
  // The owner hashes take in the whole 48-byte U, so U has to be complete before this step.
  e.o = hash_r6(opw, o_valid, e.u);
  append(e.o, salts);
  e.oe = aes(EVP_aes_256_cbc(), hash_r6(opw, o_key, e.u), kZeroIv, file_key.data(), file_key.size(),
             false);

  // Four bytes of P, four of 0xFF, four of marker and four random ones make exactly one 16-byte
  // block, which is why ECB without padding works.
  Bytes perms;
  append_le32(perms, std::uint32_t(p));
  append_le32(perms, 0xFFFFFFFFu);
  perms.insert(perms.end(), {'T', 'a', 'd', 'b'});
  append(perms, random_bytes(4));
  e.perms = aes(EVP_aes_256_ecb(), file_key, nullptr, perms.data(), perms.size(), false);
  return e;
}

Encryption revision3or4(Cipher cipher, const std::string& user, const std::string& owner,
                        std::int32_t p, const Bytes& id0) {
  Encryption e;
  e.cipher = cipher;
  e.v = cipher == Cipher::Rc4 ? 2 : 4;
  e.r = cipher == Cipher::Rc4 ? 3 : 4;
  e.key_bits = 128;
  e.p = p;

  Bytes h = md5(padded(owner));
  for (int i = 0; i < 50; ++i) h = md5(h);
  // The owner password supplies the key and the user password is the data, so O can be turned back
  // into the user password by whoever knows the owner's.
  e.o = rc4_twenty_rounds(h, padded(user));

  // The hash input is order-dependent: padded user password, O, P in little-endian order, then the
  // ID. O must therefore be computed first.
  Bytes k = padded(user);
  append(k, e.o);
  append_le32(k, std::uint32_t(p));
  append(k, id0);
  h = md5(k);
  for (int i = 0; i < 50; ++i) h = md5(h);
  e.file_key = h;

  Bytes seed(kPadding, kPadding + 32);
  append(seed, id0);
  e.u = rc4_twenty_rounds(e.file_key, md5(seed));
  // The RC4 result is 16 bytes long; zeros fill U up to its 32-byte length.
  e.u.resize(32, 0);
  return e;
}

Bytes encrypt(const Encryption& e, int num, int gen, const std::uint8_t* data, std::size_t n) {
  Bytes key = e.file_key;
  // AES-256 uses the file key directly. The older ciphers mix in the low three bytes of the object
  // number and two of the generation, so object 258 adds 02 01 00 and equal data in two objects
  // encrypts differently.
  if (e.cipher != Cipher::Aes256) {
    Bytes k = e.file_key;
    for (int i = 0; i < 3; ++i) k.push_back(std::uint8_t(num >> (8 * i)));
    for (int i = 0; i < 2; ++i) k.push_back(std::uint8_t(gen >> (8 * i)));
    if (e.cipher == Cipher::Aes128) k.insert(k.end(), {'s', 'A', 'l', 'T'});
    key = md5(k);  // min(16 + 5, 16) bytes
  }
  if (e.cipher == Cipher::Rc4) return rc4(key, Bytes(data, data + n));
  Bytes out = random_bytes(16);
  const EVP_CIPHER* c = e.cipher == Cipher::Aes128 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
  // The IV is read from out before the ciphertext is appended behind it. Padding is always added:
  // 16 bytes of data give 48 bytes of output, and no data gives 32.
  append(out, aes(c, key, out.data(), data, n, true));
  return out;
}

}  // namespace qv::security::handler
