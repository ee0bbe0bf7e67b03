// Encrypted files that open as other readers open them: AES-256 passwords as
// typed, RC4 key lengths given in bytes, encryption of attachments only.
#include "engine/engine.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"
#include "support/rc4_pdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;
using engine::EngineHandle;

namespace {

using Str = std::string;
using test::Rc4File;

// Opens small encrypted PDFs, assembled from numbered objects or by the PDF builder, and checks
// when a password is asked for and whether the content was decrypted. The page body here paints
// the lower half of a 100 x 100 page black. Drawn 100 pixels wide, one pixel is one point, so the
// pixel at column 50, row 90 from the top is black if the content was read properly and white if
// it was not.
const Str kSquare = "0 g 0 0 100 50 re f";

// Gives objects 1 to 4, with the content stream as number 4. The catalog names object 5 as the
// attachment, so the caller has to add it next.
std::vector<Str> one_page(const Str& content_body) {
  return {"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 5 0 R] >> >> >>",
          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>", content_body};
}

// First component of a pixel; x and y must lie inside the image. A pixel is one value longer when
// there is alpha.
std::uint8_t pixel(const test::Decoded& img, int x, int y) {
  return img.samples[(std::size_t(y) * img.width + x) * (img.components + (img.alpha ? 1 : 0))];
}

TEST(EncryptedOpen, Rc4CryptFilterLengthsInBytesOrBits) {
  struct Case {
    const char* length;
    std::size_t bytes;
  };
  EngineHandle engine = EngineHandle::start();
  // Small lengths count bytes and large ones bits: "5" and "40" both mean a 5-byte key, "16" and
  // "128" both 16 bytes.
  for (const Case& c : std::vector<Case>{{"5", 5}, {"6", 6}, {"16", 16}, {"40", 5}, {"128", 16}}) {
    SCOPED_TRACE(c.length);
    Rc4File f("", "owner", c.bytes);
    // RC4 keys in PDF depend on the object number, so the 4 must match the stream's place in the
    // list.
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
  Bytes pdf = test::attachment_encrypted_pdf("att", "attached text");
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

// Case is kept by SASLprep, so "SASLprep" remains a different password and is refused.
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
