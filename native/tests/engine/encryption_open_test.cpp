// Encrypted files that open as other readers open them: AES-256 passwords as
// typed, RC4 key lengths given in bytes, encryption of attachments only.
#include "engine/engine.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

using namespace qv;
using engine::EngineHandle;

namespace {

using Str = std::string;

Str md5(const Str& data) {
  unsigned char out[16];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  return Str(reinterpret_cast<char*>(out), len);
}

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

Str padded(const Str& pw) {
  static const unsigned char kPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                         0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                         0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
  return (pw + Str(reinterpret_cast<const char*>(kPad), 32)).substr(0, 32);
}

Str rounds_of_rc4(const Str& key, Str data) {
  for (int i = 0; i < 20; ++i) {
    Str k = key;
    for (char& c : k) c = char(c ^ i);
    data = rc4(k, data);
  }
  return data;
}

Str hex(const Str& s) {
  static const char* d = "0123456789ABCDEF";
  Str out = "<";
  for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
  return out + ">";
}

// Revision 4 of the standard handler with RC4 keys of `bytes` bytes.
struct Rc4File {
  Str id0 = Str(16, '\x11');
  Str o, u, key;
  std::int32_t p = -4;

  Rc4File(const Str& user, const Str& owner, std::size_t bytes) {
    Str h = md5(padded(owner));
    for (int i = 0; i < 50; ++i) h = md5(h.substr(0, bytes));
    o = rounds_of_rc4(h.substr(0, bytes), padded(user));
    Str pb = {char(p), char(p >> 8), char(p >> 16), char(p >> 24)};
    h = md5(padded(user) + o + pb + id0);
    for (int i = 0; i < 50; ++i) h = md5(h.substr(0, bytes));
    key = h.substr(0, bytes);
    u = rounds_of_rc4(key, md5(padded("") + id0)) + Str(16, '\0');
  }

  Str object(int num, const Str& data) const {
    Str k = md5(key + Str{char(num), char(num >> 8), char(num >> 16), 0, 0});
    return rc4(k.substr(0, std::min<std::size_t>(key.size() + 5, 16)), data);
  }

  Str trailer(int encrypt_obj) const {
    return "/Root 1 0 R /Encrypt " + std::to_string(encrypt_obj) + " 0 R /ID [" + hex(id0) + " " + hex(id0) + "]";
  }

  Str dict(const Str& filters) const {
    return "<< /Filter /Standard /V 4 /R 4 /Length 128 /P " + std::to_string(p) + " /O " + hex(o) + " /U " +
           hex(u) + " " + filters + " >>";
  }
};

const Str kSquare = "0 g 0 0 100 50 re f";

std::vector<Str> one_page(const Str& content_body) {
  return {"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 5 0 R] >> >> >>",
          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>", content_body};
}

std::uint8_t pixel(const test::Decoded& img, int x, int y) {
  return img.samples[(std::size_t(y) * img.width + x) * (img.components + (img.alpha ? 1 : 0))];
}

TEST(EncryptedOpen, Rc4CryptFilterLengthsInBytesOrBits) {
  struct Case {
    const char* length;
    std::size_t bytes;
  };
  EngineHandle engine = EngineHandle::start();
  for (const Case& c : std::vector<Case>{{"5", 5}, {"6", 6}, {"16", 16}, {"40", 5}, {"128", 16}}) {
    SCOPED_TRACE(c.length);
    Rc4File f("", "owner", c.bytes);
    std::vector<Str> objs = one_page(test::stream_object("", f.object(4, kSquare)));
    objs.push_back("<< /Type /Filespec /F (a.txt) >>");
    objs.push_back(f.dict(Str("/CF << /StdCF << /CFM /V2 /Length ") + c.length +
                          " >> >> /StmF /StdCF /StrF /StdCF"));
    auto info = engine.open_document_bytes(test::raw_pdf(objs, f.trailer(6)), std::nullopt);
    ASSERT_TRUE(info.ok()) << info.error();
    auto png = engine.render_page(info->doc_id, 0, 100);
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(pixel(test::decode_image(*png), 50, 90), 0) << "the content stream was decrypted";
  }
}

TEST(EncryptedOpen, AttachmentOnlyEncryptionAsksForThePasswordAtTheAttachment) {
  Rc4File f("att", "owner", 16);
  std::vector<Str> objs = one_page(test::stream_object("", kSquare));
  objs.push_back("<< /Type /Filespec /F (a.txt) /EF << /F 6 0 R >> >>");
  objs.push_back(test::stream_object("/Type /EmbeddedFile", f.object(6, "attached text")));
  objs.push_back(f.dict("/CF << /StdCF << /CFM /V2 /AuthEvent /EFOpen /Length 16 >> >> "
                        "/StmF /Identity /StrF /Identity /EFF /StdCF"));
  Bytes pdf = test::raw_pdf(objs, f.trailer(7));
  EngineHandle engine = EngineHandle::start();
  auto info = engine.open_document_bytes(pdf, std::nullopt);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->page_count, 1);
  auto png = engine.render_page(info->doc_id, 0, 100);
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(pixel(test::decode_image(*png), 50, 90), 0);
  auto list = engine.list_attachments(info->doc_id);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "a.txt");
  auto read = engine.read_attachment(info->doc_id, 0);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "NEEDS_PASSWORD");
}

TEST(EncryptedOpen, Aes256PasswordsAreCheckedInTheirSaslprepForm) {
  // Set through SASLprep, "SªSL\u00ADprep" is "SaSLprep".
  Bytes pdf = test::make_pdf({test::text_page("x")}, test::WriteSpec{test::Encrypt::Aes256, "SaSLprep", "o"});
  EngineHandle engine = EngineHandle::start();
  struct Case {
    const char* typed;
    bool opens;
  };
  for (const Case& c : std::vector<Case>{{"S\xC2\xAASL\xC2\xADprep", true}, {"SaSLprep", true}, {"SASLprep", false}}) {
    SCOPED_TRACE(c.typed);
    auto info = engine.open_document_bytes(pdf, Str(c.typed));
    EXPECT_EQ(info.ok(), c.opens) << (info.ok() ? "" : info.error());
    if (!c.opens) {
      EXPECT_EQ(info.error(), "NEEDS_PASSWORD");
    }
  }
}

}  // namespace
