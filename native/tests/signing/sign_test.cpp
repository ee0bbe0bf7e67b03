// Certification and ordinary signatures on PDFs the tests make, checked with
// independent readers: pdfsig, openssl cms -verify over the byte range and
// qpdf --check.
#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/sha.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "engine/mupdf.h"
#include "signing/pdf_text.h"
#include "signing/sign.h"
#include "signing/signing_test_util.h"
#include "support/run.h"

namespace qv::signing {
namespace {

using test::run;
using test::TempDir;

// Copies bytes one for one, so a position found in the string is also an offset into the Bytes.
// The byte range checks below depend on that.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// `page` counts from 0, while the pdftotext and pdffonts calls in these tests count from 1: page 1
// here is read back there as page 2.
SignOptions options(SignMode mode, Placement placement = Placement::Invisible, std::uint64_t page = 0) {
  SignOptions o;
  o.mode = mode;
  o.name = "Test Signer";
  o.placement = placement;
  o.page = page;
  return o;
}

Bytes three_pages() {
  return test::make_pdf({test::text_page("one"), test::text_page("two"), test::text_page("three")});
}

// The same document with object streams and a cross-reference stream.
Bytes with_xref_stream(const TempDir& dir, const Bytes& pdf) {
  test::write_file(dir.file("plain.pdf"), pdf);
  // qpdf packs objects into streams here, and such objects can only be indexed by a
  // cross-reference stream, so this output exercises the other kind of cross-reference data.
  test::Run r = run({"qpdf", "--object-streams=generate", dir.file("plain.pdf"), dir.file("streams.pdf")});
  EXPECT_EQ(r.status, 0) << r.out;
  return test::read_file(dir.file("streams.pdf"));
}

// Raw tool output, handed back so that a test can look for more than the shared checks do, such as
// a second signature.
struct Checked {
  std::string pdfsig;
  std::string qpdf;
};

// Runs every independent reader over a signed file and checks what all
// signatures share.
Checked check_signed(const TempDir& dir, const Bytes& input, const Bytes& out, const Identity& id) {
  EXPECT_GT(out.size(), input.size());
  // A signature is appended as an incremental update. Changing even one earlier byte would break
  // the digest of a signature already in the input.
  EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin())) << "the input is not a prefix";
  test::SignedParts parts = test::signed_parts(out);
  std::string t = text(out);
  // Searching from the end finds the newest signature when the file holds several.
  std::size_t contents = t.rfind("/Contents<");
  EXPECT_EQ(parts.range[0], 0u);
  // "/Contents" is 9 characters long, so the first range must stop just before the '<'. With the
  // next check, the unsigned gap is exactly the hex string and its two delimiters.
  EXPECT_EQ(parts.range[1], contents + 9);
  EXPECT_EQ(out[parts.range[2] - 1], '>');
  // The second range must run to the last byte, or content after it would not be covered by the
  // signature.
  EXPECT_EQ(parts.range[2] + parts.range[3], out.size());
  auto verdict = test::openssl_verify(dir, out, id);
  EXPECT_TRUE(verdict.ok) << verdict.out;
  // The file stays in `dir` after the return; the repair test counts the pages of this same
  // signed.pdf.
  test::write_file(dir.file("signed.pdf"), out);
  Checked c;
  test::Run sig = run({"pdfsig", dir.file("signed.pdf")});
  c.pdfsig = sig.out;
  EXPECT_NE(sig.out.find("Signature Validation: Signature is Valid."), std::string::npos) << sig.out;
  test::Run q = run({"qpdf", "--check", dir.file("signed.pdf")});
  c.qpdf = q.out;
  EXPECT_EQ(q.status, 0) << q.out;
  return c;
}

// Signs two encodings of one document in four modes, eight files in all. Each goes through the
// outside readers first, then its appended bytes are searched for the entries that tell the modes
// apart.
TEST(Certify, EveryModeValidatesOnClassicAndStreamCrossReferences) {
  TempDir dir;
  const Identity& id = test::test_identity();
  struct Case {
    SignMode mode;
    const char* reference;  // the DocMDP level written, or none
  };
  const Case cases[] = {{SignMode::Sign, nullptr},
                        {SignMode::CertifyNoChanges, "/P 1/V/1.2"},
                        {SignMode::CertifyFormFill, "/P 2/V/1.2"},
                        {SignMode::CertifyFormFillComments, "/P 3/V/1.2"}};
  Bytes classic = three_pages();
  for (const Bytes& input : {classic, with_xref_stream(dir, classic)}) {
    for (const Case& c : cases) {
      auto out = sign_bytes(input, id, options(c.mode));
      ASSERT_TRUE(out.ok()) << out.error();
      check_signed(dir, input, *out, id);
      // The input is a prefix of the output, so cutting it off leaves just the appended update. A
      // match below cannot come from the original document.
      std::string update = text(*out).substr(input.size());
      if (c.reference) {
        // The level is spliced into the transform parameters: for CertifyNoChanges the text ends
        // in "/TransformParams/P 1/V/1.2>>>>]". The catalog's /Perms entry, checked next, is what
        // makes the signature a certification.
        EXPECT_NE(update.find(std::string("/Reference[<</Type/SigRef/TransformMethod/DocMDP/TransformParams<</Type/"
                                          "TransformParams") + c.reference + ">>>>]"),
                  std::string::npos);
        EXPECT_NE(update.find("/Perms<</DocMDP"), std::string::npos);
      } else {
        // An ordinary signature must carry neither entry, since readers would otherwise apply a
        // certification's limits to the document.
        EXPECT_EQ(update.find("/Reference"), std::string::npos);
        EXPECT_EQ(update.find("/Perms"), std::string::npos);
      }
      EXPECT_NE(update.find("/SubFilter/ETSI.CAdES.detached"), std::string::npos);
      EXPECT_NE(update.find("/T(Signature1)"), std::string::npos);
      // An invisible field has an empty rectangle. Its flags are 128 (locked) plus 4 (print),
      // which makes 132.
      EXPECT_NE(update.find("/Rect[0 0 0 0]/F 132"), std::string::npos);
      // 3 is 1 (signatures exist) plus 2 (append only), telling other editors to save
      // incrementally and leave the signed bytes alone.
      EXPECT_NE(update.find("/SigFlags 3"), std::string::npos);
    }
  }
}

// Looks at the CMS twice: the openssl tool's printout shows which attributes and algorithm are
// present, then the library parses the same DER so that the attribute values can be compared byte
// for byte.
TEST(Certify, TheCmsHoldsExactlyTheFourSignedAttributes) {
  TempDir dir;
  const Identity& id = test::test_identity();
  Bytes input = three_pages();
  auto out = sign_bytes(input, id, options(SignMode::CertifyNoChanges));
  ASSERT_TRUE(out.ok());
  test::SignedParts parts = test::signed_parts(*out);
  test::write_file(dir.file("sig.der"), parts.cms);
  test::Run printed = run({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", dir.file("sig.der")});
  ASSERT_EQ(printed.status, 0) << printed.out;
  const std::string& p = printed.out;
  for (const char* attr : {"contentType", "signingTime", "messageDigest", "id-smime-aa-signingCertificateV2"})
    EXPECT_NE(p.find(std::string("object: ") + attr), std::string::npos) << attr;
  // OpenSSL adds this attribute by default when it signs with attributes, so its absence has to be
  // asked for and is checked here.
  EXPECT_EQ(p.find("SMIMECapabilities"), std::string::npos);
  EXPECT_NE(p.find("algorithm: sha256WithRSAEncryption"), std::string::npos) << p;
  // The signature is detached: the signed bytes live in the PDF, and the CMS holds only their
  // digest.
  EXPECT_NE(p.find("eContent: <ABSENT>"), std::string::npos);
  // Digest and certificate hash, read back with the CMS toolkit.
  const unsigned char* q = parts.cms.data();
  // The parser advances the pointer it is given, which is why it gets the separate `q`.
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &q, long(parts.cms.size()));
  ASSERT_NE(cms, nullptr);
  // The signer info is borrowed from `cms`, as are the attributes read through it. They stay valid
  // only until the free at the end of the test.
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  EXPECT_EQ(CMS_signed_get_attr_count(si), 4);
  // Finds an attribute by NID, searching from the start (-1), and copies its first value. A value
  // of another ASN.1 type comes back as null and so as empty Bytes, which fails the comparison
  // instead of being read as the wrong type.
  auto attr_bytes = [&](int nid, int type) {
    ASN1_STRING* v = static_cast<ASN1_STRING*>(
        X509_ATTRIBUTE_get0_data(CMS_signed_get_attr(si, CMS_signed_get_attr_by_NID(si, nid, -1)), 0, type, nullptr));
    return v ? Bytes(v->data, v->data + v->length) : Bytes{};
  };
  unsigned char digest[32];
  // Recomputed from the two joined ranges, so the attribute is compared with what the file really
  // holds and not with what the signer reported.
  SHA256(parts.signed_bytes.data(), parts.signed_bytes.size(), digest);
  EXPECT_EQ(attr_bytes(NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING), Bytes(digest, digest + 32));
  unsigned char leaf_hash[32];
  SHA256(id.certs_der[0].data(), id.certs_der[0].size(), leaf_hash);
  // Nested DER headers around the hash. 0x20 is its 32 bytes, and each enclosing length adds the 2
  // header bytes of the layer inside: 0x22, 0x24, 0x26. No hash algorithm is named because SHA-256
  // is the default, and DER leaves defaults out.
  Bytes ess{0x30, 0x26, 0x30, 0x24, 0x30, 0x22, 0x04, 0x20};
  ess.insert(ess.end(), leaf_hash, leaf_hash + 32);
  EXPECT_EQ(attr_bytes(NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE), ess);
  CMS_ContentInfo_free(cms);
}

// The text pdftotext reads on a page of the file.
std::string page_text(const TempDir& dir, const Bytes& pdf, int page = 1) {
  test::write_file(dir.file("text.pdf"), pdf);
  const std::string n = std::to_string(page);
  // First and last page are both `n`, so text on other pages cannot satisfy a search; "-" sends
  // the text to standard output.
  return run({"pdftotext", "-f", n, "-l", n, dir.file("text.pdf"), "-"}).out;
}

// The box is 180 by 60, set 36 in from the page edges. On a 612 by 792 page the top right box ends
// at x 612 - 36 = 576 and y 792 - 36 = 756, and starts at 576 - 180 = 396 and 756 - 60 = 696. The
// fractional page size shows that the arithmetic is not rounded to whole points.
TEST(Certify, VisiblePlacementsFollowThePageBox) {
  TempDir dir;
  const Identity& id = test::test_identity();
  struct Case {
    Placement placement;
    float width, height;
    const char* rect;
  };
  for (const Case& c : {Case{Placement::BottomRight, 612, 792, "/Rect[396 36 576 96]"},
                        Case{Placement::BottomLeft, 612, 792, "/Rect[36 36 216 96]"},
                        Case{Placement::TopRight, 612, 792, "/Rect[396 696 576 756]"},
                        Case{Placement::TopLeft, 595.276f, 841.89f, "/Rect[36 745.89 216 805.89]"}}) {
    Bytes input = test::make_pdf({test::text_page("x", c.width, c.height)});
    SignOptions o = options(SignMode::CertifyFormFill, c.placement);
    // Parentheses and a backslash have meaning inside PDF strings, so this reason comes back
    // intact from pdftotext only if it was escaped.
    o.reason = "Approved (final) \\ ok";
    auto out = sign_bytes(input, id, o);
    ASSERT_TRUE(out.ok()) << out.error();
    std::string update = text(*out).substr(input.size());
    EXPECT_NE(update.find(c.rect), std::string::npos) << update.substr(0, 600);
    // Visible fields carry the print flag alone and an appearance stream, unlike the 132 of the
    // invisible ones.
    EXPECT_NE(update.find("/F 4/AP<</N"), std::string::npos);
    // The frame is drawn 2 in from each side of the box: 180 - 4 = 176 and 60 - 4 = 56.
    EXPECT_NE(update.find("2 2 176 56 re"), std::string::npos);
    EXPECT_NE(update.find("8 44 Td"), std::string::npos);
    // These pages are not turned, so the appearance needs no matrix.
    EXPECT_EQ(update.find("/Matrix"), std::string::npos);
    check_signed(dir, input, *out, id);
    EXPECT_NE(page_text(dir, *out).find("Approved (final) \\ ok"), std::string::npos);
  }
}

// The page as shown (its crop box, turned by its /Rotate), drawn in grey
// at 72 dpi by pdftoppm.
struct Shown {
  int width = 0, height = 0;
  std::string samples;
  // Samples are one byte each, row by row from the top. The cast matters because a plain char may
  // be signed, and white (255) would then count as dark.
  bool dark(int x, int y) const { return static_cast<unsigned char>(samples[std::size_t(y * width + x)]) < 128; }
};

Shown shown_page(const TempDir& dir, const Bytes& pdf) {
  test::write_file(dir.file("shown.pdf"), pdf);
  // At 72 dpi one pixel is one point, so measurements in the image compare directly with page
  // units. With -singlefile the output name gets no page number and is just shown.pgm.
  test::Run r = run({"pdftoppm", "-r", "72", "-gray", "-cropbox", "-singlefile", dir.file("shown.pdf"), dir.file("shown")});
  EXPECT_EQ(r.status, 0) << r.out;
  // "P5\n<w> <h>\n255\n" then the samples.
  const std::string pgm = text(test::read_file(dir.file("shown.pgm")));
  Shown s;
  // For "P5\n612 792\n255\n", `at` is 3. stoi stops at the space and gives 612, and the height is
  // read from offset 7. Skipping the newlines at 10 and 14 puts the samples at 15.
  std::size_t at = pgm.find('\n') + 1;
  s.width = std::stoi(pgm.substr(at));
  s.height = std::stoi(pgm.substr(pgm.find(' ', at) + 1));
  at = pgm.find('\n', pgm.find('\n', at) + 1) + 1;
  s.samples = pgm.substr(at);
  return s;
}

// Where the ink of a drawn page lies, and where the ink inside the box's
// frame (the text) centres, as a share of the box.
struct Ink {
  // Starts as an inside-out box that the first dark pixel replaces. On a blank page x1 stays -1,
  // which the corner test uses to detect that nothing was drawn.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  double text_x = 0, text_y = 0;
};

Ink ink_of(const Shown& img) {
  Ink ink;
  // The first pass finds the bounding box of everything dark, so the result describes the
  // signature only if the page has no other ink.
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.dark(x, y)) ink.x0 = std::min(ink.x0, x), ink.y0 = std::min(ink.y0, y), ink.x1 = std::max(ink.x1, x), ink.y1 = std::max(ink.y1, y);
  long n = 0;
  // The second pass stays 4 pixels inside that box to leave out the frame's own stroke, which
  // would pull the centre towards the middle. On a blank page the bounds are reversed and the loop
  // does not run.
  for (int y = ink.y0 + 4; y <= ink.y1 - 4; ++y)
    for (int x = ink.x0 + 4; x <= ink.x1 - 4; ++x)
      if (img.dark(x, y)) ink.text_x += x - ink.x0, ink.text_y += y - ink.y0, ++n;
  // Turns the sums into a mean position from 0 to 1 across the box. Without text pixels both
  // values stay 0, as dividing would be by zero.
  if (n) ink.text_x /= double(n) * (ink.x1 - ink.x0), ink.text_y /= double(n) * (ink.y1 - ink.y0);
  return ink;
}

// Checks 48 combinations of crop box, rotation and corner on the rendered image and not on /Rect,
// because on a turned page the user's corner and upright direction differ from those of the page's
// own coordinates.
TEST(Certify, AVisibleSignatureShowsInTheChosenCornerOfThePageAsShownUpright) {
  TempDir dir;
  const Identity& id = test::test_identity();
  // The whole page, a crop box within it, and one too small for the box.
  const std::optional<test::Box> crops[] = {std::nullopt, test::Box{100, 150, 500, 650}, test::Box{100, 150, 226, 216}};
  for (const auto& crop : crops) {
    for (int rotate : {0, 90, 180, 270}) {
      for (Placement corner : {Placement::BottomLeft, Placement::BottomRight, Placement::TopLeft, Placement::TopRight}) {
        // The enum value indexes the name table, so the table has to keep the order of Placement.
        SCOPED_TRACE("crop " + std::to_string(crop.has_value()) + ", /Rotate " + std::to_string(rotate) + ", " +
                     kPlacementNames[int(corner)]);
        test::PageSpec page;
        page.rotate = rotate;
        page.crop = crop;
        Bytes input = test::make_pdf({page});
        SignOptions o = options(SignMode::CertifyFormFill, corner);
        o.name = "Corner Case";
        auto out = sign_bytes(input, id, o);
        ASSERT_TRUE(out.ok()) << out.error();
        const Shown img = shown_page(dir, *out);
        const Ink ink = ink_of(img);
        const std::string t = text(*out);
        SCOPED_TRACE(t.substr(t.rfind("/Rect["), 40));
        ASSERT_GE(ink.x1, 0) << "nothing drawn";
        // 180 by 60 as the user sees it, 36 from the chosen corner's edges;
        // on a page too small for that, all of it smaller alike.
        const double s = std::min({1.0, img.width / 252.0, img.height / 132.0});
        // `s` is what lets 180 by 60 plus two margins of 36, so 252 by 132, fit the page as shown.
        // The smallest crop is 126 by 66, giving 0.5 upright; turned by 90 it is 66 by 126 and 66
        // / 252 gives about 0.26. The ink measured is the frame, hence 176 and 56, with 3 pixels
        // of slack for stroke and rounding.
        EXPECT_NEAR(ink.x1 - ink.x0, 176 * s, 3);
        EXPECT_NEAR(ink.y1 - ink.y0, 56 * s, 3);
        const bool left = corner == Placement::BottomLeft || corner == Placement::TopLeft;
        const bool top = corner == Placement::TopLeft || corner == Placement::TopRight;
        // 38 is the margin of 36 plus the frame's inset of 2. x1 is the index of the last dark
        // pixel, so the gap on the right needs the extra - 1.
        EXPECT_NEAR(left ? ink.x0 : img.width - 1 - ink.x1, 38 * s, 3);
        EXPECT_NEAR(top ? ink.y0 : img.height - 1 - ink.y1, 38 * s, 3);
        // The text starts at the box's top left, as upright text does.
        EXPECT_LT(ink.text_x, 0.5);
        // An appearance turned the wrong way could still have its frame in the right place; the
        // centre of the text is what gives it away.
        EXPECT_LT(ink.text_y, 0.5);
        EXPECT_NE(page_text(dir, *out).find("Corner Case"), std::string::npos);
      }
    }
  }
}

TEST(Certify, TheAppearanceShowsEveryScriptOfTheName) {
  TempDir dir;
  const Identity& id = test::test_identity();
  Bytes input = three_pages();
  SignOptions o = options(SignMode::Sign, Placement::BottomLeft, 1);
  // Mixes accented Latin, Greek and Han characters, so that no single one of the two faces counted
  // below is enough for the whole name.
  o.name = "Zoë Łódź Ελένη 漢字";
  o.reason = "Zatwierdzono — Εγκρίθηκε";
  auto out = sign_bytes(input, id, o);
  ASSERT_TRUE(out.ok()) << out.error();
  check_signed(dir, input, *out, id);
  test::write_file(dir.file("scripts.pdf"), *out);
  test::Run text = run({"pdftotext", "-f", "2", "-l", "2", dir.file("scripts.pdf"), "-"});
  EXPECT_NE(text.out.find("Zoë Łódź Ελένη 漢字"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Zatwierdzono — Εγκρίθηκε"), std::string::npos) << text.out;
  // The appearance's faces are embedded subsets, and small.
  test::Run fonts = run({"pdffonts", "-f", "2", "-l", "2", dir.file("scripts.pdf")});
  std::istringstream lines(fonts.out);
  int faces = 0;
  // A subset font is listed as a tag, a plus sign and the face name, so matching on "+" counts
  // only subsets. The three "yes" columns of pdffonts mean embedded, subset and with a Unicode
  // map; pdftotext needs the last to recover the text.
  for (std::string line; std::getline(lines, line);)
    if (line.find("+LiberationSans") != std::string::npos || line.find("+DroidSans") != std::string::npos) {
      ++faces;
      EXPECT_NE(line.find("Identity-H       yes yes yes"), std::string::npos) << line;
    }
  EXPECT_EQ(faces, 2) << fonts.out;
  // Limits the whole update, signature space included, so embedding a complete font in place of a
  // subset would be likely to show.
  EXPECT_LT(out->size() - input.size(), 250000u);
}

// Reads an object of the signed file with MuPDF.
std::string read_text(const Bytes& pdf, const char* path) {
  // Walks a slash-separated path down from the trailer: a part starting with a digit indexes an
  // array, another is a dictionary key. "Root/AcroForm/Fields/0/T" thus gives the name of the
  // first form field. The objects are borrowed from `doc`, so the text is copied into the returned
  // string before `doc` closes.
  mu::Context ctx = mu::Context::clone_for_thread();
  mu::Document doc = mu::open_pdf_memory(ctx.get(), pdf.data(), pdf.size());
  pdf_obj* o = pdf_trailer(ctx.get(), doc.get());
  std::string p = path;
  std::size_t at = 0;
  while (at < p.size()) {
    std::size_t next = p.find('/', at);
    std::string key = p.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (!key.empty() && std::isdigit(key[0]))
      o = pdf_array_get(ctx.get(), o, std::stoi(key));
    else if (!key.empty())
      o = pdf_dict_gets(ctx.get(), o, key.c_str());
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return pdf_to_text_string(ctx.get(), o);
}

TEST(Certify, NamesAreTextStringsAndFieldNamesAreNotReused) {
  TempDir dir;
  const Identity& id = test::test_identity();
  Bytes input = three_pages();
  SignOptions o = options(SignMode::Sign, Placement::BottomLeft, 1);
  o.name = "Jürgen Groß";
  o.reason = "Geprüft";
  o.location = "Zürich";
  // An empty contact is still written, as the empty string looked for below.
  o.contact = "";
  auto first = sign_bytes(input, id, o);
  ASSERT_TRUE(first.ok()) << first.error();
  // Read back through MuPDF, which decodes the PDF string to UTF-8, so the test does not depend on
  // how the name was encoded.
  EXPECT_EQ(read_text(*first, "Root/AcroForm/Fields/0/V/Name"), "Jürgen Groß");
  EXPECT_EQ(read_text(*first, "Root/AcroForm/Fields/0/V/Reason"), "Geprüft");
  EXPECT_EQ(read_text(*first, "Root/AcroForm/Fields/0/V/Location"), "Zürich");
  EXPECT_NE(text(*first).find("/ContactInfo()"), std::string::npos);
  check_signed(dir, input, *first, id);
  EXPECT_NE(page_text(dir, *first, 2).find("Jürgen Groß"), std::string::npos);

  // Signs the already signed file. The new field must take the next free name, because two fields
  // with the same name would be treated as one.
  auto second = sign_bytes(*first, id, options(SignMode::Sign));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(read_text(*second, "Root/AcroForm/Fields/0/T"), "Signature1");
  EXPECT_EQ(read_text(*second, "Root/AcroForm/Fields/1/T"), "Signature2");
  // The first signed file is the input here, so the prefix check proves that the second signature
  // left the first one's bytes alone.
  Checked both = check_signed(dir, *first, *second, id);
  EXPECT_NE(both.pdfsig.find("Signature #2"), std::string::npos);
}

TEST(Certify, ExistingFormsAndAnnotationsKeepTheirEntries) {
  TempDir dir;
  const Identity& id = test::test_identity();
  test::DocExtras extras;
  // A text field, not a signature, already owns the name Signature1. The new field has to avoid
  // names of any field type and be added after the existing entry.
  extras.fields.push_back({"", {{0, "/FT /Tx /T (Signature1) /Rect [72 700 200 720]"}}});
  Bytes input = test::make_pdf({test::text_page("form")}, extras);
  auto out = sign_bytes(input, id, options(SignMode::CertifyFormFillComments, Placement::TopRight));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(read_text(*out, "Root/AcroForm/Fields/0/T"), "Signature1");
  EXPECT_EQ(read_text(*out, "Root/AcroForm/Fields/1/T"), "Signature2");
  check_signed(dir, input, *out, id);
}

TEST(Certify, RefusesWhatItCannotSign) {
  TempDir dir;
  const Identity& id = test::test_identity();
  Bytes input = three_pages();
  test::WriteSpec owner_only;
  owner_only.encrypt = test::Encrypt::Aes128;
  owner_only.owner_password = "owner";
  Bytes encrypted = test::make_pdf({test::text_page("x")}, owner_only);
  // Has a key but an empty certificate list, so signing must stop with an error before it looks
  // for a first certificate.
  Identity no_cert(id.key_der, {});
  struct Case {
    const char* what;
    Bytes pdf;
    std::uint64_t page;
    const Identity* identity;
    std::string error;
  };
  // Pages count from 0 in the options and from 1 in messages, so index 3 of a three-page file is
  // reported as page 4. The low 32 bits of 1 << 40 are 0, so a narrowed index would quietly select
  // the first page instead of being refused.
  for (const Case& c : {Case{"page past the end", input, 3, &id, "This document has no page 4."},
                        Case{"page beyond 32 bits", input, 1ull << 40, &id,
                             "This document has no page " + std::to_string((1ull << 40) + 1) + "."},
                        Case{"encrypted", encrypted, 0, &id, "Remove the password before certifying this document."},
                        Case{"no certificate", input, 0, &no_cert, "The identity has no certificate."}}) {
    auto out = sign_bytes(c.pdf, *c.identity, options(SignMode::CertifyNoChanges, Placement::Invisible, c.page));
    ASSERT_FALSE(out.ok()) << c.what;
    EXPECT_EQ(out.error(), c.error) << c.what;
  }
  auto garbage = sign_bytes(Bytes{'n', 'o', 'p', 'e'}, id, options(SignMode::Sign));
  ASSERT_FALSE(garbage.ok());
  // rfind with position 0 is a prefix test. What follows the prefix is the reader's own wording
  // and is not pinned down.
  EXPECT_EQ(garbage.error().rfind("Could not read this PDF: ", 0), 0u) << garbage.error();
}

// The first signature sets the rule: after CertifyNoChanges both signing and certifying are
// refused, after another certification only certifying is, and after an ordinary signature a
// certification is accepted.
TEST(Certify, ACertificationDecidesWhetherTheDocumentCanBeSignedAgain) {
  TempDir dir;
  const Identity& id = test::test_identity();
  const Bytes input = three_pages();
  const std::string locked = "This document is certified with no changes allowed, so it cannot be signed or certified again.";
  const std::string certified = "This document is already certified. It can be signed, but not certified again.";
  struct Case {
    SignMode first, second;
    std::string refusal;  // empty: the second signature is written
  };
  for (const Case& c : {Case{SignMode::CertifyNoChanges, SignMode::Sign, locked},
                        Case{SignMode::CertifyNoChanges, SignMode::CertifyFormFill, locked},
                        Case{SignMode::CertifyFormFill, SignMode::CertifyFormFillComments, certified},
                        Case{SignMode::CertifyFormFillComments, SignMode::Sign, ""},
                        Case{SignMode::Sign, SignMode::CertifyNoChanges, ""}}) {
    SCOPED_TRACE(std::string(kSignModeNames[int(c.first)]) + " then " + kSignModeNames[int(c.second)]);
    auto first = sign_bytes(input, id, options(c.first));
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = sign_bytes(*first, id, options(c.second, Placement::TopRight));
    if (!c.refusal.empty()) {
      ASSERT_FALSE(second.ok());
      EXPECT_EQ(second.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(second.ok()) << second.error();
    Checked both = check_signed(dir, *first, *second, id);
    EXPECT_NE(both.pdfsig.find("Signature #2"), std::string::npos) << both.pdfsig;
    // pdfsig reports on both signatures, so this also covers the first one, whose range ends
    // before the second update.
    EXPECT_EQ(both.pdfsig.find("Digest Mismatch"), std::string::npos) << both.pdfsig;
  }
}

// Bytes inserted after the header: every cross-reference offset is wrong, so
// readers (and MuPDF) repair the file to open it.
Bytes with_stale_offsets(const Bytes& pdf) {
  Bytes out = pdf;
  // The pad is a PDF comment ending in its own newline, so it hides nothing after it and only
  // shifts what follows by 34 bytes. `pdf` must contain a newline, as the insertion point is just
  // past the first one.
  const std::string pad = "% 0123456789 shifted by a comment\n";
  auto eol = std::find(out.begin(), out.end(), '\n');
  out.insert(eol + 1, pad.begin(), pad.end());
  return out;
}

TEST(Certify, AFileThatNeededRepairIsRewrittenThenSigned) {
  TempDir dir;
  const Identity& id = test::test_identity();
  Bytes classic = three_pages();
  for (const Bytes& good : {classic, with_xref_stream(dir, classic)}) {
    const Bytes broken = with_stale_offsets(good);
    test::write_file(dir.file("broken.pdf"), broken);
    test::Run warned = run({"qpdf", "--check", dir.file("broken.pdf")});
    // Confirms that the damage is real; otherwise the rest of the loop would pass without a repair
    // taking place.
    EXPECT_NE(warned.status, 0) << "qpdf should need to repair it: " << warned.out;

    auto base = signable(broken);
    ASSERT_TRUE(base.ok()) << base.error();
    EXPECT_NE(*base, broken);
    EXPECT_EQ(*signable(*base), *base);  // a sound file is kept as it is
    auto out = sign_bytes(broken, id, options(SignMode::CertifyFormFill, Placement::BottomLeft, 2));
    ASSERT_TRUE(out.ok()) << out.error();
    // The signed file extends the rewritten base, not the broken input. Comparing with `base` also
    // requires that signable gives the same bytes here as inside sign_bytes.
    Checked c = check_signed(dir, *base, *out, id);
    EXPECT_NE(c.pdfsig.find("Signature Type: ETSI.CAdES.detached"), std::string::npos) << c.pdfsig;
    test::Run pages = run({"qpdf", "--show-npages", dir.file("signed.pdf")});
    EXPECT_EQ(pages.out, "3\n");
  }

  // A signed file is not rewritten (that would break its signature): it is
  // refused, and says why.
  auto signed_once = sign_bytes(classic, id, options(SignMode::Sign));
  ASSERT_TRUE(signed_once.ok());
  auto again = sign_bytes(with_stale_offsets(*signed_once), id, options(SignMode::Sign));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Could not write the signed document: the file's cross-reference data is damaged");
}

TEST(Placeholders, PatchInPlaceAndRefuseWhatDoesNotFit) {
  // The numbers have fixed-width slots because filling them in must not move any byte: the offsets
  // they record are already settled. "1234" takes its 10-character slot with six spaces after it.
  std::string head = "x/ByteRange[0 9999999999 9999999999 9999999999]/Contents<0000000000>y";
  Bytes b(head.begin(), head.end());
  auto span = contents_span(b);
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(span->first, head.find('<'));
  // The span includes both delimiters: 10 hex digits plus '<' and '>' make 12, which leaves room
  // for 5 bytes of signature.
  EXPECT_EQ(span->second, 12u);
  ASSERT_TRUE(write_byte_range(b, {0, 1234, 5678, 9}).ok());
  EXPECT_EQ(text(b).substr(0, 47), "x/ByteRange[0 1234       5678       9         ]");
  // Two bytes become four digits, and the rest of the slot is filled with zeros. Below, 5 bytes
  // fit exactly, while 6 need 12 digits and are refused.
  EXPECT_TRUE(write_contents(b, span->first, span->second, Bytes{0xAB, 0x01}).ok());
  EXPECT_EQ(text(b).substr(span->first), "<AB01000000>y");
  EXPECT_TRUE(write_contents(b, span->first, span->second, Bytes(5, 0xFF)).ok());
  EXPECT_EQ(write_contents(b, span->first, span->second, Bytes(6, 0xFF)).error(),
            "The signature is too large for the reserved space.");
  Bytes none{'a'};
  EXPECT_EQ(write_byte_range(none, {0, 1, 2, 3}).error(), "Could not locate the /ByteRange placeholder.");
  EXPECT_FALSE(contents_span(none).has_value());
}

// Appends certificates to a copy of the shared identity. The leaf stays first, so the key still
// matches it and check_signed can use it as the trusted root; the added certificates serve only as
// bulk.
TEST(Placeholders, TheReservationGrowsForALongChain) {
  TempDir dir;
  Identity big = test::test_identity();
  // Ten certificates with names of fifty long units are more than 32 KiB of DER.
  std::string subject = "/CN=Intermediate";
  // 50 units of 60 letters are 3000 bytes, and a self-signed certificate holds its name twice, as
  // subject and issuer. Ten of them therefore exceed 60000 bytes.
  for (int u = 0; u < 50; ++u) subject += "/OU=" + std::string(60, char('a' + u % 26));
  for (int i = 0; i < 10; ++i) {
    std::string der = dir.file("ca" + std::to_string(i) + ".der");
    test::Run made = run({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", dir.file("ca.key"),
                          "-outform", "DER", "-out", der, "-days", "2", "-subj", subject});
    ASSERT_EQ(made.status, 0) << made.out;
    big.certs_der.push_back(test::read_file(der));
  }
  Bytes input = three_pages();
  auto out = sign_bytes(input, big, options(SignMode::CertifyNoChanges));
  ASSERT_TRUE(out.ok()) << out.error();
  test::SignedParts parts = test::signed_parts(*out);
  // signed_parts has dropped the padding, so this compares the real CMS size with the default
  // reserve and shows that the reserve had to grow.
  EXPECT_GT(parts.cms.size(), kContentsReserve);
  check_signed(dir, input, *out, big);
}

TEST(PdfText, EscapesLiteralsAndEncodesOtherTextAsUtf16) {
  // A raw carriage return inside a PDF literal is read back as a line feed, so it is escaped; the
  // line feed can stay as it is.
  EXPECT_EQ(escape_pdf_literal("a(b)c\\d\re\nf"), "a\\(b\\)c\\\\d\\re\nf");
  EXPECT_EQ(pdf_text_string("Plain (x)"), "(Plain \\(x\\))");
  EXPECT_EQ(pdf_text_string("Jü"), "<FEFF004A00FC>");
  // U+1F600 lies beyond 16 bits and needs a surrogate pair: less 0x10000 it is 0xF600, whose upper
  // ten bits give D83D and lower ten DE00. FEFF is the byte order mark that announces UTF-16.
  EXPECT_EQ(pdf_text_string("😀"), "<FEFFD83DDE00>");
}

TEST(DerTlv, UsesShortAndLongLengths) {
  // Lengths below 128 take one byte. 200 needs 0x81 and one length byte, and 300, which is 0x012C,
  // needs 0x82 and two.
  EXPECT_EQ(der_tlv(0x04, Bytes(3, 7)), (Bytes{0x04, 3, 7, 7, 7}));
  Bytes long_form = der_tlv(0x30, Bytes(200, 0));
  EXPECT_EQ(Bytes(long_form.begin(), long_form.begin() + 3), (Bytes{0x30, 0x81, 200}));
  Bytes longer = der_tlv(0x30, Bytes(300, 0));
  EXPECT_EQ(Bytes(longer.begin(), longer.begin() + 4), (Bytes{0x30, 0x82, 0x01, 0x2C}));
}

}  // namespace
}  // namespace qv::signing
