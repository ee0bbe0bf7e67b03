// Writing the description fields: the Info dictionary read back by pdfinfo
// and by our reader, the XMP packet read back by Exempi.
#include "properties/properties.h"
#include "support/raw_pdf.h"
#include "support/pdf_builder.h"
#include "support/run.h"
#include "support/test_doc.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <gtest/gtest.h>

using namespace qv;
using properties::apply_metadata;
using properties::MetadataPatch;
using properties::read_properties;

namespace {

// 2024-03-05T09:07:00Z
constexpr std::int64_t kNow = 1709629620;

// The catalog's XMP stream: its text and object number (0 when there is none).
struct Packet {
  // The stream after its filters are undone, copied out of MuPDF's buffer so that it outlives the
  // document.
  std::string text;
  int num = 0;
};

// Reopens the written bytes and follows trailer, Root, Metadata. pdf_dict_get hands back the entry
// as a reference, not resolved, which is why pdf_to_num can later give its object number. The
// reference is borrowed from the document, so `d` has to live until the last use of `ref`.
Packet packet_of(const Bytes& bytes) {
  test::TestDoc d(bytes);
  fz_context* ctx = d.ctx();
  pdf_document* doc = d.doc();
  pdf_obj* ref = mu::call(ctx, [&] {
    return pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Metadata));
  });
  // A catalog without the entry gives empty text and number 0.
  if (!ref) return {};
  mu::Buffer buf(ctx, mu::call(ctx, [&] { return pdf_load_stream(ctx, ref); }));
  Bytes content = mu::buffer_bytes(ctx, buf.get());
  return {std::string(content.begin(), content.end()), mu::call(ctx, [&] { return pdf_to_num(ctx, ref); })};
}

// A packet parsed by Exempi.
class Xmp {
 public:
  explicit Xmp(const std::string& packet) : x_(xmp_new_empty()) {
    xmp_init();
    ok_ = xmp_parse(x_, packet.data(), packet.size());
  }
  ~Xmp() { xmp_free(x_); }
  bool ok() const { return ok_; }
  // Reads a simple property by namespace URI, whatever prefix the packet uses. An absent property
  // gives nullopt, so a test can tell it from an empty value. The text is copied into `out` before
  // the Exempi string is freed.
  std::optional<std::string> get(const char* ns, const char* name) const {
    XmpStringPtr s = xmp_string_new();
    std::optional<std::string> out;
    if (xmp_get_property(x_, ns, name, s, nullptr)) out = xmp_string_cstr(s);
    xmp_string_free(s);
    return out;
  }
  // Reads a language alternative, the form XMP gives dc:title and dc:description, and asks for its
  // x-default item. A plain `get` is for simple values and would not reach into the array.
  std::optional<std::string> alt(const char* ns, const char* name) const {
    XmpStringPtr s = xmp_string_new();
    std::optional<std::string> out;
    if (xmp_get_localized_text(x_, ns, name, "", "x-default", nullptr, s, nullptr)) out = xmp_string_cstr(s);
    xmp_string_free(s);
    return out;
  }
  // Collects array items in order until the first index that does not exist; an absent array gives
  // an empty vector.
  std::vector<std::string> seq(const char* ns, const char* name) const {
    std::vector<std::string> out;
    // XMP arrays count from 1, not 0.
    for (int i = 1;; ++i) {
      XmpStringPtr s = xmp_string_new();
      bool got = xmp_get_array_item(x_, ns, name, i, s, nullptr);
      if (got) out.push_back(xmp_string_cstr(s));
      // Freed before the loop can return, so the failing last lookup does not leak its string.
      xmp_string_free(s);
      if (!got) return out;
    }
  }

 private:
  XmpPtr x_;
  bool ok_ = false;
};

// Has Poppler's pdfinfo read the bytes from a temporary file, as a reader independent of ours. A
// non-zero exit marks the test as failed but does not stop it, and the output is still returned.
// The -isodates option gives dates in the ISO form that the ModDate check compares.
std::string pdfinfo_text(const Bytes& bytes) {
  test::TempDir dir;
  test::write_file(dir.file("m.pdf"), bytes);
  auto r = test::run({"pdfinfo", "-isodates", dir.file("m.pdf")});
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

std::size_t count(const std::string& s, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
  return n;
}

// The values are, in order, title, author, subject, keywords and creator. They hold accents and a
// dash outside ASCII, commas, and the characters & and < that XML must escape, so a slip in either
// encoding shows up in the comparison.
MetadataPatch full_patch() {
  return {"Résumé — 2024", "Ada Lovelace, Charles Babbage", "Engines", "analytical, engine", "Notebook & <Quill>"};
}

// Writes one patch and compares it through three readers, because the Info dictionary and the XMP
// packet hold the same facts separately and must agree.
TEST(WriteMetadata, RoundTripsThroughPdfinfoExempiAndOurReader) {
  Bytes before = test::make_pdf({test::text_page("meta")});
  auto after = apply_metadata(before, full_patch(), kNow);
  ASSERT_TRUE(after.ok()) << after.error();

  std::string info = pdfinfo_text(*after);
  EXPECT_NE(info.find("Title:           Résumé — 2024\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Author:          Ada Lovelace, Charles Babbage\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Creator:         Notebook & <Quill>\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Producer:        Quorvane PDF Editor\n"), std::string::npos) << info;
  EXPECT_NE(info.find("ModDate:         2024-03-05T09:07:00Z\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Metadata Stream: yes\n"), std::string::npos) << info;

  Packet packet = packet_of(*after);
  Xmp xmp(packet.text);
  ASSERT_TRUE(xmp.ok()) << packet.text;
  EXPECT_EQ(xmp.alt(NS_DC, "title"), "Résumé — 2024");
  // The author text is one array item although it names two people: the comma does not split it.
  EXPECT_EQ(xmp.seq(NS_DC, "creator"), std::vector<std::string>{"Ada Lovelace, Charles Babbage"});
  EXPECT_EQ(xmp.alt(NS_DC, "description"), "Engines");
  EXPECT_EQ(xmp.get(NS_PDF, "Keywords"), "analytical, engine");
  EXPECT_EQ(xmp.get(NS_XAP, "CreatorTool"), "Notebook & <Quill>");
  EXPECT_EQ(xmp.get(NS_PDF, "Producer"), "Quorvane PDF Editor");
  // ModifyDate and MetadataDate both come from the `kNow` argument, so the expected text is fixed
  // and does not depend on the clock.
  EXPECT_EQ(xmp.get(NS_XAP, "ModifyDate"), "2024-03-05T09:07:00Z");
  EXPECT_EQ(xmp.get(NS_XAP, "MetadataDate"), "2024-03-05T09:07:00Z");
  // A fresh packet ends exactly at its closing processing instruction, marked "w" for writable,
  // with nothing after it.
  EXPECT_TRUE(packet.text.ends_with("\n<?xpacket end=\"w\"?>")) << packet.text;

  auto props = read_properties(*after);
  ASSERT_TRUE(props.ok());
  EXPECT_EQ(props->description.title, "Résumé — 2024");
  EXPECT_EQ(props->description.producer, "Quorvane PDF Editor");
  // The Info dictionary keeps the same moment as in the packet, but in PDF date syntax.
  EXPECT_EQ(props->description.mod_date, "D:20240305090700Z");
  EXPECT_TRUE(props->has_xmp);
}

// In a patch nullopt leaves a field as it was and an empty string removes it. Here the title and
// author stay, the subject goes, and the creator is added.
TEST(WriteMetadata, EmptyRemovesAbsentKeepsAndNonAsciiIsUtf16) {
  auto objects = test::page_tree({"/MediaBox [0 0 10 10]"});
  // The page tree with one page takes objects 1 to 3, so this dictionary becomes object 4, the
  // number that the trailer's /Info names.
  objects.push_back("<< /Title (Old) /Author (Kept) /Subject (Gone) /Company (Acme) >>");
  auto after = apply_metadata(test::raw_pdf(objects, "/Root 1 0 R /Info 4 0 R"),
                              {std::nullopt, std::nullopt, "", std::nullopt, "Ünïcode"}, kNow);
  ASSERT_TRUE(after.ok()) << after.error();
  auto props = read_properties(*after);
  ASSERT_TRUE(props.ok());
  EXPECT_EQ(props->description.title, "Old");
  EXPECT_EQ(props->description.author, "Kept");
  EXPECT_EQ(props->description.subject, std::nullopt);
  EXPECT_EQ(props->description.creator, "Ünïcode");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // A key outside the standard set survives the rewrite and is reported as custom.
  EXPECT_EQ(props->custom, (Pairs{{"Company", "Acme"}}));

  test::TestDoc d(*after);
  fz_context* ctx = d.ctx();
  pdf_obj* info = mu::call(ctx, [&] { return pdf_dict_get(ctx, pdf_trailer(ctx, d.doc()), PDF_NAME(Info)); });
  EXPECT_TRUE(mu::call(ctx, [&] { return pdf_is_indirect(ctx, info); }));
  pdf_obj* creator = mu::call(ctx, [&] { return pdf_dict_gets(ctx, info, "Creator"); });
  const char* raw = mu::call(ctx, [&] { return pdf_to_str_buf(ctx, creator); });
  // pdf_to_str_buf gives the stored bytes, not decoded text, so the UTF-16BE byte order mark is
  // visible. The length is given because the next byte is zero: Ü is 00 DC, and a C string would
  // end there.
  EXPECT_EQ(std::string(raw, 2), "\xFE\xFF");
}

// Starts from an Info dictionary written straight into the trailer, from none, and from a number
// in its place. Each must end as a reference to a dictionary.
TEST(WriteMetadata, InfoIsMadeIndirectWhereverItWas) {
  const char* trailers[] = {"/Root 1 0 R /Info << /Title (Direct) >>", "/Root 1 0 R", "/Root 1 0 R /Info 7"};
  for (const char* trailer : trailers) {
    // The empty patch changes no field, yet the producer is still written, as the check below
    // shows.
    auto after = apply_metadata(test::raw_pdf(test::page_tree({"/MediaBox [0 0 10 10]"}), trailer), {}, kNow);
    ASSERT_TRUE(after.ok()) << after.error();
    test::TestDoc d(*after);
    fz_context* ctx = d.ctx();
    pdf_obj* info = mu::call(ctx, [&] { return pdf_dict_get(ctx, pdf_trailer(ctx, d.doc()), PDF_NAME(Info)); });
    EXPECT_TRUE(mu::call(ctx, [&] { return pdf_is_indirect(ctx, info) && pdf_is_dict(ctx, info); })) << trailer;
    auto props = read_properties(*after);
    EXPECT_EQ(props->description.producer, "Quorvane PDF Editor") << trailer;
    // Moving the dictionary into its own object must carry its old entries along.
    if (std::string(trailer).find("Direct") != std::string::npos) {
      EXPECT_EQ(props->description.title, "Direct");
    }
  }
}

// The packet gets the creation date converted to UTC, while the Info dictionary keeps its original
// text.
TEST(WriteMetadata, CreationDateIsWrittenInUtc) {
  struct Case {
    const char* created;
    std::optional<std::string> want;
  };
  // The offset is subtracted from the local time: 23:00 at -02'00 on 31 January becomes 01:00 on 1
  // February, and 02:13:32 at +0530 becomes 20:43:32 the day before. Without an offset the time is
  // taken as UTC. Parts left out after the day become zero, a month of 13 passes through
  // unchanged, and a year alone gives no CreateDate.
  const Case cases[] = {
      {"D:20240131230000-02'00", "2024-02-01T01:00:00Z"},
      {"D:20240131230000", "2024-01-31T23:00:00Z"},
      {"D:20240105093000+01'00", "2024-01-05T08:30:00Z"},
      // Offsets without apostrophes, or with a closing one, are read alike.
      {"D:20100316021332-0100", "2010-03-16T03:13:32Z"},
      {"D:20100316021332-01'00'", "2010-03-16T03:13:32Z"},
      {"D:20100316021332+0530", "2010-03-15T20:43:32Z"},
      {"D:20100316021332-01", "2010-03-16T03:13:32Z"},
      {"20241231235959Z", "2024-12-31T23:59:59Z"},
      {"D:20241301", "2024-13-01T00:00:00Z"},
      {"D:2024", std::nullopt},
  };
  for (const auto& c : cases) {
    auto objects = test::page_tree({"/MediaBox [0 0 10 10]"});
    objects.push_back(std::string("<< /CreationDate (") + c.created + ") >>");
    auto after = apply_metadata(test::raw_pdf(objects, "/Root 1 0 R /Info 4 0 R"), {}, kNow);
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(Xmp(packet_of(*after).text).get(NS_XAP, "CreateDate"), c.want) << c.created;
    // Holds for "D:2024" too: a date that cannot be converted is left as it stood.
    EXPECT_EQ(read_properties(*after)->description.creation_date, c.created);
  }
}

// Owned properties are replaced wherever they stood, as attribute or as element, and everything
// else in the packet stays.
TEST(WriteMetadata, MergesIntoTheExistingPacketOncePerProperty) {
  const std::string header = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  // The packet sets several traps: a producer in single quotes with a > inside its value, which
  // must not be taken for the end of the tag; dc:titleExtra, whose name starts like dc:title; and
  // owned properties spread over two Description elements, some as attributes and some as
  // elements.
  const std::string existing =
      header +
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" pdf:Producer='Old > tool' "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\">\n"
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old title</rdf:li></rdf:Alt></dc:title>\n"
      "<photoshop:Headline>Kept</photoshop:Headline>\n"
      "<dc:titleExtra>not owned</dc:titleExtra>\n"
      "</rdf:Description>\n"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:CreatorTool=\"Old\">\n"
      "<xmp:ModifyDate>2001-01-01T00:00:00Z</xmp:ModifyDate><xmp:Rating>3</xmp:Rating>\n"
      "</rdf:Description>\n"
      "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"r\"?>";
  auto objects = test::page_tree({"/MediaBox [0 0 10 10]"}, "/Metadata 4 0 R");
  objects.push_back(test::stream_object("/Type /Metadata /Subtype /XML", existing));
  auto after = apply_metadata(test::raw_pdf(objects, "/Root 1 0 R"), {"New title", {}, {}, {}, "New tool"}, kNow);
  ASSERT_TRUE(after.ok()) << after.error();
  Packet packet = packet_of(*after);
  // The packet is rewritten in its own object, so the catalog's reference stays valid.
  EXPECT_EQ(packet.num, 4);
  const std::string& text = packet.text;
  EXPECT_TRUE(text.starts_with(header)) << text;
  // The text around the RDF is kept, down to the "r" of the closing instruction, where a fresh
  // packet would have "w".
  EXPECT_TRUE(text.ends_with("</x:xmpmeta>\n<?xpacket end=\"r\"?>")) << text;
  // "Old" stood in the producer, the title and the creator tool, so one search shows that all
  // three are gone.
  EXPECT_EQ(text.find("Old"), std::string::npos) << text;
  // The leading < counts elements only, so a value written back as an attribute would give 0. The
  // > after dc:title keeps dc:titleExtra out of the count.
  for (const char* name : {"pdf:Producer", "dc:title>", "xmp:CreatorTool", "xmp:ModifyDate", "xmp:MetadataDate"})
    EXPECT_EQ(count(text, std::string("<") + name), 1u) << name << "\n" << text;
  // New elements come after the content that was kept.
  EXPECT_LT(text.find("photoshop:Headline"), text.find("<dc:title>")) << text;
  EXPECT_NE(text.find("<dc:titleExtra>"), std::string::npos);
  Xmp xmp(text);
  ASSERT_TRUE(xmp.ok()) << text;
  EXPECT_EQ(xmp.alt(NS_DC, "title"), "New title");
  EXPECT_EQ(xmp.get(NS_XAP, "CreatorTool"), "New tool");
  EXPECT_EQ(xmp.get(NS_XAP, "ModifyDate"), "2024-03-05T09:07:00Z");
  EXPECT_EQ(xmp.get(NS_XAP, "Rating"), "3");
  EXPECT_EQ(xmp.get("http://ns.adobe.com/photoshop/1.0/", "Headline"), "Kept");
}

TEST(WriteMetadata, AddsEveryNamespaceTheExistingPacketDoesNotDeclare) {
  // Ends inside the open Description tag; each case adds its own attributes and closes it.
  const std::string rdf =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" ";
  const std::string end = "</rdf:Description></rdf:RDF></x:xmpmeta>";
  struct Case {
    const char* name;
    std::string packet;
    bool merged;  // false: replaced by a fresh packet
  } cases[] = {
      {"a longer prefix that starts like pdf",
       rdf + "xmlns:pdfx=\"http://ns.adobe.com/pdfx/1.3/\" pdfx:Custom=\"kept\">" + end, true},
      {"the name only inside a value",
       rdf + "xmlns:pdfx=\"http://ns.adobe.com/pdfx/1.3/\" pdfx:Note='xmlns:pdf=\"x\" xmlns:xmp'>" + end, true},
      {"pdf bound elsewhere", rdf + "xmlns:pdf=\"urn:other\" pdf:Custom=\"x\">" + end, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto objects = test::page_tree({"/MediaBox [0 0 10 10]"}, "/Metadata 4 0 R");
    objects.push_back(test::stream_object("/Type /Metadata /Subtype /XML", c.packet));
    // Title, keywords and creator tool need the dc, pdf and xmp prefixes, so each one missing from
    // the packet has to be declared.
    auto after = apply_metadata(test::raw_pdf(objects, "/Root 1 0 R"), {"T", {}, {}, "k", "tool"}, kNow);
    ASSERT_TRUE(after.ok()) << after.error();
    const std::string text = packet_of(*after).text;
    test::TempDir dir;
    test::write_file(dir.file("p.xmp"), Bytes(text.begin(), text.end()));
    test::Run lint = test::run({"xmllint", "--noout", dir.file("p.xmp")});
    EXPECT_EQ(lint.status, 0) << lint.out << text;
    // xmllint can report an undeclared prefix and still exit with 0, so its output must be empty
    // as well.
    EXPECT_TRUE(lint.out.empty()) << lint.out;
    Xmp xmp(text);
    ASSERT_TRUE(xmp.ok()) << text;
    // Exempi looks up by URI, so a producer written under a pdf prefix bound to "urn:other" would
    // not be found here.
    EXPECT_EQ(xmp.get(NS_PDF, "Producer"), "Quorvane PDF Editor");
    EXPECT_EQ(xmp.get(NS_PDF, "Keywords"), "k");
    EXPECT_EQ(xmp.get(NS_XAP, "CreatorTool"), "tool");
    // Only the first packet has a Custom property in this namespace; the second has Note instead.
    EXPECT_EQ(xmp.get("http://ns.adobe.com/pdfx/1.3/", "Custom"),
              c.merged && std::string(c.name).starts_with("a longer") ? std::optional<std::string>("kept") : std::nullopt);
  }
}

TEST(WriteMetadata, ReplacesAnUnusablePacketInItsOwnObject) {
  // The Description closes itself, so it has to be opened up before elements can go inside. Its
  // Rating must survive and its ModifyDate attribute must give way.
  const std::string self_closing =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"2\" "
      "xmp:ModifyDate=\"1999-01-01T00:00:00Z\"/></rdf:RDF></x:xmpmeta>";
  struct Case {
    std::string content;
    bool merged;
  };
  // Bytes that are not UTF-8 and a packet without a Description are replaced whole; the
  // self-closing one is merged.
  const Case cases[] = {{"\xFF\xFE not UTF-8", false}, {"<x:xmpmeta>no description</x:xmpmeta>", false},
                        {self_closing, true}};
  for (const auto& c : cases) {
    auto objects = test::page_tree({"/MediaBox [0 0 10 10]"}, "/Metadata 4 0 R");
    objects.push_back(test::stream_object("/Type /Metadata /Subtype /XML", c.content));
    auto after = apply_metadata(test::raw_pdf(objects, "/Root 1 0 R"), {"T", {}, {}, {}, {}}, kNow);
    ASSERT_TRUE(after.ok()) << after.error();
    Packet packet = packet_of(*after);
    EXPECT_EQ(packet.num, 4);
    Xmp xmp(packet.text);
    ASSERT_TRUE(xmp.ok()) << packet.text;
    EXPECT_EQ(xmp.alt(NS_DC, "title"), "T");
    EXPECT_EQ(xmp.get(NS_XAP, "ModifyDate"), "2024-03-05T09:07:00Z");
    // Rating tells the two outcomes apart, since a fresh packet has none.
    EXPECT_EQ(xmp.get(NS_XAP, "Rating"), c.merged ? std::optional<std::string>("2") : std::nullopt);
  }
  // Without a packet, a new object that the catalog refers to.
  auto after = apply_metadata(test::raw_pdf(test::page_tree({"/MediaBox [0 0 10 10]"}), "/Root 1 0 R"), {}, kNow);
  ASSERT_TRUE(after.ok());
  Packet packet = packet_of(*after);
  // Objects 1 to 3 are the page tree, so a higher number means a new object. It also rules out 0,
  // which would mean no packet.
  EXPECT_GT(packet.num, 3);
  EXPECT_EQ(Xmp(packet.text).get(NS_PDF, "Producer"), "Quorvane PDF Editor");
}

TEST(WriteMetadata, RefusesWhatNeedsAPasswordAndKeepsOtherProtection) {
  auto garbage = apply_metadata(Bytes{'x'}, {}, kNow);
  ASSERT_FALSE(garbage.ok());
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(garbage.error().rfind("Could not read the PDF: ", 0), 0u);
  // The second value is the password needed to open the file, the third the owner's.
  Bytes locked = test::make_pdf({test::text_page("x")}, {test::Encrypt::Aes256, "open", "owner"});
  auto refused = apply_metadata(locked, {"T", {}, {}, {}, {}}, kNow);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("password"), std::string::npos) << refused.error();

  // Protected with an owner password only: rewritten, and still protected.
  Bytes owner_only = test::make_pdf({test::text_page("x")}, {test::Encrypt::Aes128, "", "owner"});
  auto kept = apply_metadata(owner_only, {"Still locked", {}, {}, {}, {}}, kNow);
  ASSERT_TRUE(kept.ok()) << kept.error();
  // pdfinfo is given no password, so this also shows that the file still opens without one.
  std::string info = pdfinfo_text(*kept);
  EXPECT_NE(info.find("Encrypted:       yes"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           Still locked\n"), std::string::npos) << info;
}

TEST(PdfDates, CalendarArithmeticAndParsing) {
  using properties::CalendarTime;
  EXPECT_EQ(properties::calendar_from_unix(0), (CalendarTime{1970, 1, 1, 0, 0, 0}));
  // 2000 is a leap year although it ends a century, because 400 divides it.
  EXPECT_EQ(properties::calendar_from_unix(951782400), (CalendarTime{2000, 2, 29, 0, 0, 0}));
  // Times before 1970 must round down to the earlier day; rounding toward zero would land on 1
  // January 1970.
  EXPECT_EQ(properties::calendar_from_unix(-1), (CalendarTime{1969, 12, 31, 23, 59, 59}));
  EXPECT_EQ(properties::unix_from_calendar({2024, 3, 5, 9, 7, 0}), kNow);
  // The offset is in minutes east of UTC, so -60 adds an hour, here carrying through day, month
  // and year.
  EXPECT_EQ(properties::utc_from_offset_local({2024, 12, 31, 23, 30, 0}, -60), (CalendarTime{2025, 1, 1, 0, 30, 0}));
  EXPECT_EQ(properties::parse_pdf_date("D:2024010203+5"), (CalendarTime{2024, 1, 2, 3, 5, 0}));
  EXPECT_EQ(properties::parse_pdf_date("D"), std::nullopt);
  EXPECT_EQ(properties::parse_pdf_date("D:2024x101"), std::nullopt);
  struct Zone {
    const char* text;
    std::optional<int> minutes;
  };
  // Minutes carry the sign of the offset: +0530 is 5 * 60 + 30 = 330. Hours need two digits and
  // stop below 24, minutes stop below 60. One closing apostrophe and trailing white space are
  // accepted, but other text after the offset, or white space alone, gives nullopt.
  const Zone zones[] = {{"Z", 0},           {"+05'30", 330},         {"-02'00", -120},
                        {"-02'00'", -120},    {"-0100", -60},          {"+0530", 330},
                        {"-05", -300},        {"+01'", 60},            {"+24'00", std::nullopt},
                        {"+01'60", std::nullopt}, {"+2400", std::nullopt}, {"+1", std::nullopt},
                        {"+01'3", std::nullopt},  {"+01'30x", std::nullopt}, {"+0130''", std::nullopt},
                        {"x", std::nullopt},      {"-05'00' ", -300},     {"+0530\r\n", 330},
                        {"Z ", 0},                {" ", std::nullopt},     {"+01'30 x", std::nullopt}};
  for (const auto& z : zones) EXPECT_EQ(properties::parse_pdf_date_offset_minutes(z.text), z.minutes) << z.text;
  // The flag chooses upper case. 1994 is M, CM, XC, IV; zero has no numeral and gives empty text.
  EXPECT_EQ(properties::roman_numeral(1994, true), "MCMXCIV");
  EXPECT_EQ(properties::roman_numeral(0, true), "");
  EXPECT_EQ(properties::roman_numeral(14, false), "xiv");
}

}  // namespace
