/*
 * Encrypts by hand, taking only MD5 from MuPDF. The Rc4File constructor turns the two passwords
 * into o, key and u; object() derives a further key for each object number, and dict() and
 * trailer() print the values a reader needs to repeat the derivation. attachment_encrypted_pdf
 * puts these together as seven objects and leaves the file's layout to raw_pdf.
 */
#include "support/rc4_pdf.h"

#include "support/raw_pdf.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <utility>

namespace qv::test {

namespace {

using Str = std::string;

Str md5(const Str& data) {
  fz_md5 state;
  fz_md5_init(&state);
  fz_md5_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  unsigned char out[16];
  fz_md5_final(&state, out);
  return Str(reinterpret_cast<char*>(out), sizeof out);
}

// The data is XORed with a key stream, so the same call encrypts and decrypts. The key must not be
// empty, as its size is a divisor.
Str rc4(const Str& key, const Str& data) {
  unsigned char s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<unsigned char>(key[std::size_t(i) % key.size()])) & 255;
    std::swap(s[i], s[j]);
  }
  Str out = data;
  for (std::size_t k = 0, i = 0, j = 0; k < out.size(); ++k) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    out[k] = char(out[k] ^ s[(s[i] + s[j]) & 255]);
  }
  return out;
}

// The result has exactly 32 bytes: a 5-byte password is followed by the first 27 pad bytes, a
// longer one than 32 is cut, and an empty one gives the pad itself.
Str padded(const Str& pw) {
  static const unsigned char kPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                         0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                         0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
  return (pw + Str(reinterpret_cast<const char*>(kPad), 32)).substr(0, 32);
}

// Pass i XORs each key byte with i, so pass 0 uses the key unchanged. Undoing it takes the passes
// from 19 down to 0.
Str rounds_of_rc4(const Str& key, Str data) {
  for (int i = 0; i < 20; ++i) {
    Str k = key;
    for (char& c : k) c = char(c ^ i);
    data = rc4(k, data);
  }
  return data;
}

}  // namespace

std::string hex_string(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  Str out = "<";
  // The loop variable is unsigned so that bytes from 0x80 up do not give a negative index.
  for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
  return out + ">";
}

// The order matters: o comes from both passwords, key hashes o, and u is made with key.
Rc4File::Rc4File(const std::string& user, const std::string& owner, std::size_t bytes) {
  Str h = md5(padded(owner));
  for (int i = 0; i < 50; ++i) h = md5(h.substr(0, bytes));
  o = rounds_of_rc4(h.substr(0, bytes), padded(user));
  // The permissions enter the hash low byte first: -4 gives FC FF FF FF.
  Str pb = {char(p), char(p >> 8), char(p >> 16), char(p >> 24)};
  h = md5(padded(user) + o + pb + id0);
  for (int i = 0; i < 50; ++i) h = md5(h.substr(0, bytes));
  key = h.substr(0, bytes);
  // Only the first 16 bytes of u carry the check; the zeros fill it to 32.
  u = rounds_of_rc4(key, md5(padded("") + id0)) + Str(16, '\0');
}

std::string Rc4File::object(int num, const std::string& data) const {
  // The object number goes in as three bytes, low byte first, then two zero bytes for generation
  // 0.
  Str k = md5(key + Str{char(num), char(num >> 8), char(num >> 16), 0, 0});
  // The object key is five bytes longer than the file key, up to 16: 5 bytes give 10, and 16 stay
  // 16.
  return rc4(k.substr(0, std::min<std::size_t>(key.size() + 5, 16)), data);
}

std::string Rc4File::trailer(int encrypt_obj) const {
  return "/Root 1 0 R /Encrypt " + std::to_string(encrypt_obj) + " 0 R /ID [" + hex_string(id0) + " " +
         hex_string(id0) + "]";
}

std::string Rc4File::dict(const std::string& filters) const {
  return "<< /Filter /Standard /V 4 /R 4 /Length 128 /P " + std::to_string(p) + " /O " + hex_string(o) + " /U " +
         hex_string(u) + " " + filters + " >>";
}

// The attachment is encrypted for number 6 and the dictionary is named as object 7, so both must
// keep their places in the list. /StmF and /StrF are Identity, which leaves the page and the
// strings plain, while /EFF sends embedded files through StdCF.
Bytes attachment_encrypted_pdf(const std::string& user, const std::string& attached) {
  Rc4File f(user, "owner", 16);
  std::vector<Str> objs = {
      "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 5 0 R] >> >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
      stream_object("", "0 g 0 0 100 50 re f"),
      "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 6 0 R >> >>",
      stream_object("/Type /EmbeddedFile", f.object(6, attached)),
      f.dict("/CF << /StdCF << /CFM /V2 /AuthEvent /EFOpen /Length 16 >> >> "
             "/StmF /Identity /StrF /Identity /EFF /StdCF")};
  return raw_pdf(objs, f.trailer(7));
}

}  // namespace qv::test
