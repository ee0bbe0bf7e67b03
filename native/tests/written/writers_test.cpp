// Every writer that answers a PDF, over inputs made here that other programs
// make in the wild (a damaged page tree, a cross-reference stream, a form
// over several content streams, repeated pages, RC4 with an empty open
// password, annotations without appearances, a key that is the empty name,
// a cross-reference entry that is off); each output read back by
// qpdf, poppler's pdfinfo and pdftoppm, and checked for what was removed.
#include "engine/engine.h"
#include "engine/file_flaws.h"
#include "engine/mupdf.h"
#include "engine/signed_update.h"
#include "engine/text_edit.h"
#include "engine/written_pdf.h"
#include "export/archival.h"
#include "export/optimize.h"
#include "export/thumbs_embed.h"
#include "ocr/ocr_layer.h"
#include "properties/properties.h"
#include "security/decrypt.h"
#include "security/encrypt.h"
#include "signing/app_identity.h"
#include "signing/sign.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"
#include "support/rc4_pdf.h"
#include "support/run.h"
#include "support/text_compare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

using namespace qv;

namespace {

namespace fs = std::filesystem;

// A page's drawing: a filled square and a line of text, so that a blank
// rendering shows.
std::string drawing(int n) {
  return "0 0 1 rg 20 20 80 80 re f BT /F1 18 Tf 20 150 Td (Page " + std::to_string(n) + ") Tj ET";
}

const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// Objects 1-3 of a plain PDF: catalog (with `catalog`), Info and font; the
// pages follow from object 4.
struct Raw {
  std::vector<std::string> objects;
  int add(const std::string& body) {
    objects.push_back(body);
    return int(objects.size());
  }
  static std::string ref(int n) { return std::to_string(n) + " 0 R"; }
};

// A linearized file whose catalog's /Pages names an object the file lacks;
// its three page objects are there.
Bytes damaged_tree() {
  Raw r;
  r.add("<< /Linearized 1 /L 1 /N 3 /T 1 /O 4 /E 1 /H [0 0] >>");
  r.add("<< /Type /Catalog /Pages 40 0 R >>");
  r.add("<< /Title (Damaged) /Producer (A maker) >>");
  const int font = r.add(kFont);
  for (int i = 0; i < 3; ++i) {
    const int content = r.add(test::stream_object("", drawing(i + 1)));
    r.add("<< /Type /Page /Parent 40 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 " + Raw::ref(font) +
          " >> >> /Contents " + Raw::ref(content) + " >>");
  }
  return test::raw_pdf(r.objects, "/Root 2 0 R /Info 3 0 R");
}

// Pages with an Info dictionary, an XMP packet, an attachment-free catalog.
Bytes plain_pages(int count, int same_page = -1) {
  Raw r;
  r.add("");  // catalog, below
  r.add("<< /Type /Pages /Kids [] /Count 0 >>");
  const int info = r.add("<< /Title (Plain) /Producer (A maker) /CreationDate (D:20240101000000Z) >>");
  const std::string xmp = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
                          "<?xpacket end='w'?>";
  const int meta = r.add(test::stream_object("/Type /Metadata /Subtype /XML", xmp));
  const int font = r.add(kFont);
  std::string kids;
  for (int i = 0; i < count; ++i) {
    if (same_page >= 0 && i > same_page) {
      kids += Raw::ref(int(r.objects.size())) + " ";  // the last page listed again
      continue;
    }
    const int content = r.add(test::stream_object("", drawing(i + 1)));
    const int page = r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 " +
                           Raw::ref(font) + " >> >> /Contents " + Raw::ref(content) + " >>");
    kids += Raw::ref(page) + " ";
  }
  r.objects[0] = "<< /Type /Catalog /Pages 2 0 R /Metadata " + Raw::ref(meta) + " >>";
  r.objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
  (void)info;
  return test::raw_pdf(r.objects, "/Root 1 0 R /Info 3 0 R");
}

// plain_pages(2) whose cross-reference entry for the last page's content is
// off by a few bytes: reading that stream repairs the file, which finds the
// document information again.
Bytes off_xref_entry() {
  Bytes pdf = plain_pages(2);
  std::string text(pdf.begin(), pdf.end());
  const std::size_t xref = text.rfind("\nxref\n");
  // Object 8 is the second page's content; its entry is the ninth line.
  std::size_t line = text.find('\n', text.find('\n', xref + 6) + 1);
  for (int i = 0; i < 7; ++i) line = text.find('\n', line + 1);
  const long offset = std::stol(text.substr(line + 1, 10));
  char entry[11];
  std::snprintf(entry, sizeof entry, "%010ld", offset + 3);
  text.replace(line + 1, 10, entry);
  return Bytes(text.begin(), text.end());
}

// Flaws of a file's own that MuPDF reads past and qpdf warns of, each made
// in plain_pages(2) without moving an object: objects 1-9 are the catalog,
// pages, Info, XMP, font, then content and page twice.
struct FileFlaw {
  std::string name;
  std::function<void(std::string&)> make;
  std::string found;  // what find_file_flaws says of it
};

// The position of object `num`'s cross-reference entry.
std::size_t xref_entry(const std::string& text, int num) {
  std::size_t line = text.find('\n', text.rfind("\nxref\n") + 6);  // the "0 10" line
  for (int i = 0; i <= num; ++i) line = text.find('\n', line + 1);
  return line - 20 + 1;
}

std::vector<FileFlaw> file_flaws() {
  return {
      {"a trailer /Size past its objects", [](std::string& t) { t.replace(t.find("/Size 10"), 8, "/Size 14"); },
       "its trailer gives /Size 14 for objects up to 9"},
      {"a stream longer than its /Length",
       [](std::string& t) {
         const std::size_t at = t.find("/Length ", t.find("\n8 0 obj\n")) + 8;
         const int length = std::stoi(t.substr(at, 2));
         t.replace(at, 2, std::to_string(length - 20));
       },
       "object 8's stream does not end at its length"},
      {"stream data after a carriage return alone",
       [](std::string& t) { t[t.find("stream\n", t.find("\n6 0 obj\n")) + 6] = '\r'; },
       "object 6's stream data follows a carriage return alone"},
      {"an object without its endobj", [](std::string& t) { t.replace(t.find("endobj", t.find("\n3 0 obj\n")), 6, "endobx"); },
       "object 3: expected 'endobj'"},
      {"an object listed at offset 0", [](std::string& t) { t.replace(xref_entry(t, 3), 10, "0000000000"); },
       "object 3 is listed at offset 0"},
      {"white space where the cross-reference table starts",
       [](std::string& t) {
         const std::size_t at = t.rfind("startxref\n") + 10;
         const std::size_t end = t.find('\n', at);
         t.replace(at, end - at, std::to_string(std::stol(t.substr(at, end - at)) - 1));
       },
       "white space stands where a cross-reference table should start"},
      {"a dictionary that gives a key twice",
       [](std::string& t) { t.replace(t.find("/Producer (A maker)"), 19, "/Title    (A maker)"); },
       "object 3 gives a key twice"},
      {"a trailer /ID that is a number", [](std::string& t) { t.insert(t.rfind(" >>\nstartxref"), " /ID 7777777777"); },
       "its trailer's /ID is not a pair of strings"},
      {"content whose data does not decode",
       [](std::string& t) {
         // The second page's content as hexadecimal that a stray letter ends.
         const std::size_t obj = t.find("\n8 0 obj\n") + 1, end = t.find("endobj", obj);
         const std::size_t data = t.find("stream\n", obj) + 7, data_end = t.find("\nendstream", data);
         std::string hex;
         for (unsigned char c : t.substr(data, data_end - data)) {
           static const char digits[] = "0123456789abcdef";
           hex += {digits[c >> 4], digits[c & 15]};
         }
         hex += " 0A zz 0A>";
         std::string body = "<< /Filter /ASCIIHexDecode /Length " + std::to_string(hex.size()) + " >>\nstream\n" + hex +
                            "\nendstream\n";
         t.replace(obj, end - obj, "8 0 obj\n" + body);
         // The objects after it move: the table is made again.
         std::vector<std::string> objects;
         for (int n = 1; n <= 9; ++n) {
           const std::size_t at = t.find("\n" + std::to_string(n) + " 0 obj\n") + 1;
           const std::size_t begin = t.find('\n', at) + 1;
           objects.push_back(t.substr(begin, t.find("\nendobj\n", begin) - begin));
         }
         const Bytes again = test::raw_pdf(objects, "/Root 1 0 R /Info 3 0 R");
         t.assign(again.begin(), again.end());
       },
       "object 8's stream data does not decode"},
  };
}

Bytes with_flaw(const FileFlaw& flaw) {
  const Bytes pdf = plain_pages(2);
  std::string text(pdf.begin(), pdf.end());
  flaw.make(text);
  return Bytes(text.begin(), text.end());
}

// A page that draws a picture whose /DecodeParms array is shorter than its
// /Filter array, which MuPDF's writer stops at when it takes a filter off.
Bytes short_decode_parms() {
  Raw r;
  r.add("<< /Type /Catalog /Pages 2 0 R >>");
  r.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /Im 5 0 R >> "
        "/Font << /F1 6 0 R >> >> /Contents 4 0 R >>");
  r.add(test::stream_object("", "q 100 0 0 100 20 20 cm /Im Do Q " + drawing(1)));
  r.add(test::stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                            "/BitsPerComponent 8 /Filter [/ASCIIHexDecode] /DecodeParms []",
                            "0000ff 00ff00 ff0000 000000>"));
  r.add(kFont);
  return test::raw_pdf(r.objects, "/Root 1 0 R");
}

// A catalog written in the trailer itself rather than as an object.
Bytes catalog_in_trailer() {
  Raw r;
  r.add("<< /Type /Pages /Kids [2 0 R] /Count 1 >>");
  r.add("<< /Type /Page /Parent 1 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 4 0 R >>");
  r.add(kFont);
  r.add(test::stream_object("", drawing(1)));
  return test::raw_pdf(r.objects, "/Root << /Type /Catalog /Pages 1 0 R >>");
}

// A form page drawn by eight content streams, some alike: 12 text fields
// with appearances, 6 unchecked boxes without an off appearance (all
// printable), the widgets named by the structure tree.
Bytes form_pdf() {
  Raw r;
  r.add("");  // catalog
  r.add("");  // pages
  r.add("<< /Title (Form) /Producer (A maker) >>");
  const int font = r.add(kFont);
  const int look = r.add(test::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 60 12]",
                                             "0 g 0 0 60 12 re f"));
  const int check = r.add(test::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 g 0 0 10 10 re f"));
  std::vector<int> widgets;
  std::string fields, objrs;
  for (int i = 0; i < 18; ++i) {
    const float y = 580 - 30 * float(i);
    const std::string rect = " /Rect [300 " + std::to_string(y) + " 360 " + std::to_string(y + 12) + "]";
    const int w = i < 12 ? r.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (text" + std::to_string(i) + ") /F 4" +
                                 rect + " /StructParent " + std::to_string(i) + " /AP << /N " + Raw::ref(look) +
                                 " >> /DA (/Helv 0 Tf 0 g) >>")
                         : r.add("<< /Type /Annot /Subtype /Widget /FT /Btn /T (box" + std::to_string(i) +
                                 ") /F 4 /V /Off /AS /Off" + rect + " /StructParent " + std::to_string(i) +
                                 " /AP << /N << /Yes " + Raw::ref(check) + " >> >> >>");
    widgets.push_back(w);
    fields += Raw::ref(w) + " ";
    objrs += "<< /Type /OBJR /Obj " + Raw::ref(w) + " >> ";
  }
  std::vector<std::string> parts = {"q\n", "0 0 1 rg\n", "20 20 200 200 re f\n", "Q\n",
                                    "q\n", "BT /F1 18 Tf 20 700 Td (Tax form) Tj ET\n", "Q\n", "q\n0 1 0 rg 20 300 100 100 re f\nQ\n"};
  std::string contents;
  for (const std::string& p : parts) contents += Raw::ref(r.add(test::stream_object("", p))) + " ";
  std::string annots;
  for (int w : widgets) annots += Raw::ref(w) + " ";
  const int page = r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                         Raw::ref(font) + " /Helv " + Raw::ref(font) + " >> >> /Contents [" + contents +
                         "] /Annots [" + annots + "] /StructParents 100 >>");
  for (int w : widgets) r.objects[std::size_t(w - 1)].insert(r.objects[std::size_t(w - 1)].size() - 2, " /P " + Raw::ref(page));
  const int tree = r.add("<< /Type /StructTreeRoot /K [<< /Type /StructElem /S /Form /K [" + objrs + "] >>] >>");
  r.objects[0] = "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot " + Raw::ref(tree) +
                 " /MarkInfo << /Marked true >> /AcroForm << /Fields [" + fields + "] /DA (/Helv 0 Tf 0 g) >> >>";
  r.objects[1] = "<< /Type /Pages /Kids [" + Raw::ref(page) + "] /Count 1 >>";
  return test::raw_pdf(r.objects, "/Root 1 0 R /Info 3 0 R");
}

// Text, Highlight and Ink comments without appearances, one with its
// rectangle given corners first-last.
Bytes bare_annotations() {
  Raw r;
  r.add("<< /Type /Catalog /Pages 2 0 R >>");
  r.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  r.add(kFont);
  r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 5 0 R /Annots [6 0 R 7 0 R 8 0 R] >>");
  r.add(test::stream_object("", drawing(1)));
  r.add("<< /Type /Annot /Subtype /Text /Rect [150 150 170 170] /Contents (A note) /C [1 1 0] >>");
  r.add("<< /Type /Annot /Subtype /Highlight /Rect [100 170 20 140] /QuadPoints [20 170 100 170 20 140 100 140] "
        "/C [1 1 0] >>");
  r.add("<< /Type /Annot /Subtype /Ink /Rect [10 10 190 60] /InkList [[20 20 100 50 180 20]] /F 4 /C [1 0 0] >>");
  return test::raw_pdf(r.objects, "/Root 1 0 R");
}

// The annotations of bare_annotations written as direct dictionaries inside
// /Annots, as FPDF and others write them, with rectangles given top first.
Bytes direct_annotations() {
  Raw r;
  r.add("<< /Type /Catalog /Pages 2 0 R >>");
  r.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  r.add(kFont);
  r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 5 0 R /Annots [<< /Type /Annot /Subtype /Text /Rect [150 170 170 150] /Contents (A note) /F 4 >> "
        "<< /Type /Annot /Subtype /Highlight /Rect [100 170 20 140] /QuadPoints [20 170 100 170 20 140 100 140] "
        "/C [1 1 0] /F 4 >> << /Type /Annot /Subtype /Ink /Rect [10 10 190 60] /InkList [[20 20 100 50 180 20]] "
        "/F 4 /C [1 0 0] >>] >>");
  r.add(test::stream_object("", drawing(1)));
  return test::raw_pdf(r.objects, "/Root 1 0 R");
}

// Annotations that draw nothing of their own and have no appearance, one of
// each such subtype and one of a subtype no standard names.
Bytes undrawn_annotations() {
  Raw r;
  r.add("<< /Type /Catalog /Pages 2 0 R >>");
  r.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  r.add(kFont);
  std::string annots;
  int y = 10;
  // What a movie and a sound annotation must carry.
  const std::map<std::string, std::string> needs = {{"Movie", " /Movie << /F (clip.mpg) >>"}, {"Sound", " /Sound 6 0 R"}};
  for (const char* subtype : {"3D", "Screen", "Movie", "Sound", "RichMedia", "Watermark", "TrapNet", "PrinterMark",
                              "Projection", "QvUnknown"}) {
    const auto need = needs.find(subtype);
    annots += "<< /Type /Annot /Subtype /" + std::string(subtype) + " /Rect [10 " + std::to_string(y) + " 60 " +
              std::to_string(y + 12) + "] /F 4" + (need == needs.end() ? "" : need->second) + " >> ";
    y += 16;
  }
  r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 5 0 R /Annots [" + annots + "] >>");
  r.add(test::stream_object("", drawing(1)));
  r.add(test::stream_object("/Type /Sound /R 8000", std::string(16, '\x80')));
  return test::raw_pdf(r.objects, "/Root 1 0 R");
}

// Annotations no appearance can be made for, which print nothing: one
// without a type and a signed signature field, neither with flags.
Bytes unmakeable_appearances() {
  Raw r;
  r.add("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] /SigFlags 3 >> >>");
  r.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  r.add(kFont);
  r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents 5 0 R /Annots [6 0 R 7 0 R] >>");
  r.add(test::stream_object("", drawing(1)));
  r.add("<< /Type /Annot /Rect [120 120 190 190] /Contents (No type) >>");
  r.add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /V 8 0 R /Rect [10 150 110 190] "
        "/DA (/F1 10 Tf 0 g) /P 4 0 R >>");
  r.add("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 10] "
        "/Contents <3082> >>");
  return test::raw_pdf(r.objects, "/Root 1 0 R");
}

// A font resource keyed by the empty name, which MuPDF's compact writer
// runs into the reference after it.
Bytes empty_name_key() {
  Raw r;
  r.add("<< /Type /Catalog /Pages 2 0 R >>");
  r.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  r.add(kFont);
  r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R / 3 0 R >> >> "
        "/Contents 5 0 R >>");
  r.add(test::stream_object("", drawing(1)));
  return test::raw_pdf(r.objects, "/Root 1 0 R");
}

// A field whose default appearance names Helvetica, which the page's
// resources hold too (each its own font object), and a text object that
// selects it and draws nothing.
Bytes fonts_named_only() {
  Raw r;
  r.add("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /DA (/Helv 0 Tf 0 g) "
        "/DR << /Font << /Helv 3 0 R >> >> >> >>");
  r.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  r.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 7 0 R /Helv 8 0 R >> >> "
        "/Contents 5 0 R /Annots [6 0 R] >>");
  r.add(test::stream_object("", "0 0 1 rg 20 20 80 80 re f BT /F1 12 Tf 20 150 Td ET"));
  r.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Hello) /F 4 /Rect [20 100 180 120] "
        "/DA (/Helv 10 Tf 0 g) /P 4 0 R >>");
  r.add(kFont);
  r.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  return test::raw_pdf(r.objects, "/Root 1 0 R");
}

// A page that draws a PostScript XObject among its other content.
Bytes postscript_xobject() {
  Raw r;
  r.add("<< /Type /Catalog /Pages 2 0 R >>");
  r.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /X0 5 0 R >> >> "
        "/Contents 4 0 R >>");
  r.add(test::stream_object("", "0 0 1 rg 20 20 80 80 re f /X0 Do"));
  r.add(test::stream_object("/Type /XObject /Subtype /PS", "showpage"));
  return test::raw_pdf(r.objects, "/Root 1 0 R");
}

// Pages that draw, beside two objects no reader can read: a dictionary
// keyed by a number and a number run into its endobj keyword.
Bytes unreadable_objects(int count = 2) {
  Raw r;
  r.add("<< /Type /Catalog /Pages 2 0 R /Extra [3 0 R 4 0 R] >>");
  r.add("");  // pages
  r.add("<< 1 2 >>");
  r.add("7559endobj\n%");
  const int font = r.add(kFont);
  std::string kids;
  for (int i = 0; i < count; ++i) {
    const int content = r.add(test::stream_object("", drawing(i + 1)));
    kids += Raw::ref(r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 " +
                           Raw::ref(font) + " >> >> /Contents " + Raw::ref(content) + " >>")) + " ";
  }
  r.objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
  return test::raw_pdf(r.objects, "/Root 1 0 R");
}

struct Input {
  std::string name;
  Bytes pdf;
  int pages;
  bool encrypted = false;  // RC4 with an empty open password
  std::string version;     // what pdfinfo must read the output as, when set
};

// plain_pages(2) whose header says 1.7 and whose catalog says /Version 1.4:
// readers take the later of the two.
Bytes version_below_header() {
  Bytes pdf = plain_pages(2);
  std::string text(pdf.begin(), pdf.end());
  const std::string catalog = "/Type /Catalog ";
  text.replace(text.find(catalog), catalog.size(), "/Type /Catalog /Version /1.4 ");
  return Bytes(text.begin(), text.end());
}

// qpdf's rewrite of `pdf` with the given arguments.
Bytes qpdf(const test::TempDir& dir, const Bytes& pdf, const std::vector<std::string>& args, bool pages = false) {
  const std::string in = dir.file("qpdf-in.pdf"), out = dir.file("qpdf-out.pdf");
  test::write_file(in, pdf);
  std::vector<std::string> argv = {"qpdf"};
  if (pages) {
    argv.insert(argv.end(), {"--empty", "--pages", in});
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--", out});
  } else {
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {in, out});
  }
  test::Run r = test::run(argv);
  EXPECT_TRUE(r.status == 0 || r.status == 3) << r.out;
  return test::read_file(out);
}

std::vector<Input> inputs(const test::TempDir& dir) {
  std::vector<Input> in;
  in.push_back({"damaged page tree", damaged_tree(), 3});
  in.push_back({"cross-reference stream", qpdf(dir, plain_pages(2), {"--object-streams=generate"}), 2});
  in.push_back({"form over several content streams", form_pdf(), 1});
  in.push_back({"repeated identical pages", qpdf(dir, plain_pages(2), {"1,1,1,2"}, true), 4});
  in.push_back({"one page object listed twice", plain_pages(3, 1), 3});
  Input rc4{"RC4 revision 4, empty open password",
            qpdf(dir, plain_pages(2), {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--force-V4", "--use-aes=n", "--"}), 2, true};
  in.push_back(std::move(rc4));
  in.push_back({"a catalog /Version below its header", version_below_header(), 2, false, "1.7"});
  in.push_back({"RC4, a catalog /Version below its header",
                qpdf(dir, version_below_header(), {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"}),
                2, true, "1.7"});
  in.push_back({"annotations without appearances", bare_annotations(), 1});
  in.push_back({"annotations as direct dictionaries", direct_annotations(), 1});
  in.push_back({"annotations that draw nothing, without appearances", undrawn_annotations(), 1});
  in.push_back({"objects that do not read", unreadable_objects(), 2});
  in.push_back({"unprinted annotations no appearance can be made for", unmakeable_appearances(), 1});
  in.push_back({"a key that is the empty name", empty_name_key(), 1});
  in.push_back({"a cross-reference entry that is off", off_xref_entry(), 2});
  in.push_back({"a catalog in the trailer", catalog_in_trailer(), 1});
  in.push_back({"a /DecodeParms array shorter than its filters", short_decode_parms(), 1});
  for (const FileFlaw& flaw : file_flaws()) in.push_back({flaw.name, with_flaw(flaw), 2});
  return in;
}

// What the output must no longer hold.
struct Removed {
  bool info = false;
  bool widgets = false;
};

// Problems other readers have with the PDF at `path`, empty when none.
std::string reader_problems(const test::TempDir& dir, const std::string& path, int pages, const std::string& password,
                            const Removed& removed) {
  std::string problems;
  const std::string pw = "--password=" + password;
  test::Run check = test::run({"qpdf", pw, "--check", path});
  if (check.status != 0 || check.out.find("WARNING") != std::string::npos) problems += "qpdf --check: " + check.out + "; ";
  test::Run info = test::run({"pdfinfo", "-upw", password, path});
  const std::size_t at = info.out.find("\nPages:");
  if (info.status != 0 || at == std::string::npos || std::atoi(info.out.c_str() + at + 7) != pages)
    problems += "pdfinfo: " + info.out + "; ";
  const std::string prefix = dir.file("page");
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind("page", 0) == 0) fs::remove(entry.path());
  test::Run draw = test::run({"pdftoppm", "-r", "12", "-gray", "-upw", password, path, prefix});
  if (draw.status != 0 || draw.out.find("Error") != std::string::npos) problems += "pdftoppm: " + draw.out + "; ";
  int drawn = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("page", 0) != 0) continue;
    ++drawn;
    // A PGM: header lines, then one byte a pixel; a page of only white is blank.
    Bytes pgm = test::read_file(entry.path().string());
    std::size_t at = 0;
    for (int lines = 0; lines < 3 && at < pgm.size(); ++at)
      if (pgm[at] == '\n') ++lines;
    bool ink = false;
    for (; at < pgm.size() && !ink; ++at) ink = pgm[at] < 128;
    if (!ink) problems += "pdftoppm draws " + entry.path().filename().string() + " blank; ";
  }
  if (drawn != pages) problems += "pdftoppm drew " + std::to_string(drawn) + " pages; ";
  if (removed.info || removed.widgets) {
    // qpdf's normalised form holds the objects a reader reaches, uncompressed.
    const std::string qdf = dir.file("out.qdf");
    test::Run q = test::run({"qpdf", pw, "--qdf", "--object-streams=disable", "--decrypt", path, qdf});
    Bytes b = test::read_file(qdf);
    const std::string text(b.begin(), b.end());
    if (removed.info && (text.find("/Producer") != std::string::npos || text.find("/Subtype /XML") != std::string::npos))
      problems += "the document information or XMP packet is still there; ";
    // A widget that does not print (hidden, or without the print flag) may
    // stay a field.
    for (std::size_t at = text.find("/Subtype /Widget"); removed.widgets && at != std::string::npos;
         at = text.find("/Subtype /Widget", at + 1)) {
      const std::size_t begin = text.rfind(" obj\n", at), end = text.find("endobj", at);
      const std::string object = text.substr(begin, end - begin);
      const std::size_t f = object.find("\n  /F ");
      const int flags = f == std::string::npos ? 0 : std::atoi(object.c_str() + f + 6);
      if ((flags & 4) && !(flags & 2)) problems += "a printable form field is still there; ";
    }
  }
  return problems;
}

struct Writer {
  std::string name;
  std::function<Result<Bytes>(fz_context*, const Bytes&)> write;
  Removed removed;
  std::string password;  // what the output opens with
  bool takes_encrypted = true;
  std::string title;         // what pdfinfo shows as the title, when set
  bool takes_plain = true;
};

Result<Bytes> optimised(fz_context* ctx, const Bytes& pdf) {
  exporter::OptimizeOptions o;
  o.flatten_forms = true;
  o.discard_metadata = true;
  return exporter::optimize::optimize(ctx, pdf, o, engine::JobControl{});
}

std::vector<Writer> writers() {
  std::vector<Writer> w;
  w.push_back({"export to PDF", [](fz_context* ctx, const Bytes& pdf) { return engine::sound_pdf(ctx, pdf); }, {}, "",
               false});
  // Combine's copy of a file the PDF library refuses.
  w.push_back({"copy as shown", [](fz_context* ctx, const Bytes& pdf) { return engine::rewrite_as_shown(ctx, pdf); }, {},
               "", false});
  w.push_back({"optimise, flatten and discard metadata", optimised, {true, true}, "", false});
  for (auto [name, format] : {std::pair{"PDF/A", exporter::ExportFormat::PdfA},
                              std::pair{"PDF/X", exporter::ExportFormat::PdfX},
                              std::pair{"PDF/E", exporter::ExportFormat::PdfE}})
    w.push_back({name,
                 [format](fz_context* ctx, const Bytes& pdf) {
                   return exporter::archival::convert(ctx, pdf, format, {}, engine::JobControl{});
                 },
                 {}, "", false});
  w.push_back({"embed page thumbnails",
               [](fz_context* ctx, const Bytes& pdf) { return exporter::thumbs_embed::embed_thumbnails(ctx, pdf, false); },
               {}, ""});
  w.push_back({"set the title",
               [](fz_context*, const Bytes& pdf) {
                 properties::MetadataPatch patch;
                 patch.title = "A new title";
                 return properties::apply_metadata(pdf, patch);
               },
               {}, "", true, "A new title"});
  w.push_back({"protect with an open password",
               [](fz_context*, const Bytes& pdf) {
                 security::encrypt::EncryptionParams p;
                 p.user_password = "secret";
                 p.method = security::encrypt::EncryptionMethod::Aes128;
                 return security::encrypt::encrypt_bytes(pdf, p);
               },
               {}, "secret", false});
  w.push_back({"remove the password",
               [](fz_context*, const Bytes& pdf) { return security::decrypt::decrypt_bytes(pdf, ""); },
               {}, "", true, "", false});
  w.push_back({"certify",
               [](fz_context*, const Bytes& pdf) -> Result<Bytes> {
                 auto id = signing::app_identity();
                 if (!id) return Error{id.error()};
                 return signing::sign_bytes(pdf, *id, signing::SignOptions{});
               },
               {}, "", false});
  return w;
}

TEST(WrittenPdfs, EveryWriterOutputReadsWholeInOtherReaders) {
  test::TempDir dir;
  mu::Context context = mu::Context::clone_for_thread();
  fz_context* ctx = context.get();
  const std::vector<Input> sources = inputs(dir);
  for (const Writer& writer : writers()) {
    for (const Input& input : sources) {
      if (input.encrypted ? !writer.takes_encrypted : !writer.takes_plain) continue;
      SCOPED_TRACE(writer.name + " on " + input.name);
      auto out = writer.write(ctx, input.pdf);
      EXPECT_TRUE(out) << out.error();
      if (!out) continue;
      const std::string path = dir.file("out.pdf");
      test::write_file(path, *out);
      EXPECT_EQ(reader_problems(dir, path, input.pages, writer.password, writer.removed), "");
      test::Run info = test::run({"pdfinfo", "-upw", writer.password, path});
      if (!writer.title.empty())
        EXPECT_NE(info.out.find("Title:           " + writer.title + "\n"), std::string::npos) << info.out;
      if (!input.version.empty())
        EXPECT_NE(info.out.find("PDF version:     " + input.version + "\n"), std::string::npos) << info.out;
    }
  }
}

// Archival files name no font they do not embed, and draw nothing they
// cannot find, in every flavour.
TEST(WrittenPdfs, ArchivalFilesEmbedEveryFontAndNameOnlyWhatTheyHold) {
  test::TempDir dir;
  mu::Context context = mu::Context::clone_for_thread();
  const std::vector<std::pair<std::string, Bytes>> sources = {{"fonts named only", fonts_named_only()},
                                                              {"annotations without appearances", bare_annotations()},
                                                              {"unprinted annotations no appearance can be made for",
                                                               unmakeable_appearances()},
                                                              {"a PostScript XObject", postscript_xobject()}};
  for (auto format : {exporter::ExportFormat::PdfA, exporter::ExportFormat::PdfX, exporter::ExportFormat::PdfE}) {
    for (const auto& [name, pdf] : sources) {
      SCOPED_TRACE(std::string(exporter::format_name(format)) + " of " + name);
      auto out = exporter::archival::convert(context.get(), pdf, format, {}, engine::JobControl{});
      ASSERT_TRUE(out) << out.error();
      const std::string path = dir.file("out.pdf");
      test::write_file(path, *out);
      test::Run fonts = test::run({"pdffonts", path});
      ASSERT_EQ(fonts.status, 0) << fonts.out;
      std::istringstream lines(fonts.out);
      std::string line;
      for (int n = 0; std::getline(lines, line); ++n)
        if (n >= 2) EXPECT_NE(line.find(" yes "), std::string::npos) << "not embedded: " << line;
      test::Run draw = test::run({"pdftoppm", "-r", "12", path, dir.file("drawn")});
      EXPECT_EQ(draw.status, 0);
      EXPECT_EQ(draw.out, "") << "poppler's complaints";
      EXPECT_EQ(reader_problems(dir, path, 1, "", {}), "");
      // Every annotation is kept, each with an appearance.
      test::Run qdf = test::run({"qpdf", "--qdf", "--object-streams=disable", path, dir.file("out.qdf")});
      const Bytes b = test::read_file(dir.file("out.qdf"));
      const std::string text(b.begin(), b.end());
      auto count = [](const std::string& in, const std::string& what) {
        int n = 0;
        for (std::size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
        return n;
      };
      const int annots = count(std::string(pdf.begin(), pdf.end()), "/Type /Annot");
      EXPECT_EQ(count(text, "/Type /Annot"), annots);
      EXPECT_EQ(count(text, "\n  /AP "), annots);
    }
  }
}

// Commands meet the pages the viewer shows on a file whose catalog names a
// page tree that is not there.
TEST(WrittenPdfs, CommandsCountThePagesTheViewerShows) {
  mu::Context context = mu::Context::clone_for_thread();
  const Bytes damaged = damaged_tree();
  auto props = properties::read_properties(damaged);
  ASSERT_TRUE(props) << props.error();
  EXPECT_EQ(props->page_count, 3u);
  auto counted = engine::pdf_page_count(context.get(), damaged);
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(*counted, 3);
  auto id = signing::app_identity();
  ASSERT_TRUE(id) << id.error();
  signing::SignOptions on_last;
  on_last.page = 2;
  on_last.placement = signing::Placement::BottomRight;
  auto signed_pdf = signing::sign_bytes(damaged, *id, on_last);
  ASSERT_TRUE(signed_pdf) << signed_pdf.error();
  test::TempDir dir;
  test::write_file(dir.file("signed.pdf"), *signed_pdf);
  EXPECT_EQ(reader_problems(dir, dir.file("signed.pdf"), 3, "", {}), "");
}

// What pdfsig says of every signature of the file: valid, or why not.
std::string signature_verdicts(const test::TempDir& dir, const Bytes& pdf) {
  test::write_file(dir.file("sig.pdf"), pdf);
  std::istringstream out(test::run({"pdfsig", dir.file("sig.pdf")}).out);
  std::string verdicts;
  for (std::string line; std::getline(out, line);)
    if (line.find("Signature Validation:") != std::string::npos) verdicts += line.substr(line.find(':') + 2) + "\n";
  return verdicts;
}

// A signed file (certified by the program, over a classic and a stream
// cross-reference) through each writer: those that can add an update after
// the signed bytes keep every signature valid; the others rewrite it, which
// keeps_signatures tells, so that the question is asked first.
TEST(WrittenPdfs, ASignedFileKeepsItsSignaturesWhereAWriterCanAddAnUpdate) {
  test::TempDir dir;
  mu::Context context = mu::Context::clone_for_thread();
  fz_context* ctx = context.get();
  auto id = signing::app_identity();
  ASSERT_TRUE(id) << id.error();
  signing::SignOptions visible;
  visible.placement = signing::Placement::TopRight;
  std::vector<std::pair<std::string, Bytes>> signed_files;
  for (auto [name, pdf] : {std::pair{std::string("classic cross-reference"), plain_pages(2)},
                           std::pair{std::string("cross-reference stream"),
                                     qpdf(dir, plain_pages(2), {"--object-streams=generate"})}}) {
    auto certified = signing::sign_bytes(pdf, *id, visible);
    ASSERT_TRUE(certified) << certified.error();
    signed_files.emplace_back(name, *certified);
  }
  const std::set<std::string> appending = {"embed page thumbnails", "set the title"};
  std::vector<Writer> all = writers();
  all.push_back({"remove page thumbnails",
                 [](fz_context* c, const Bytes& pdf) { return exporter::thumbs_embed::embed_thumbnails(c, pdf, true); },
                 {}, ""});
  for (const auto& [name, pdf] : signed_files) {
    ASSERT_EQ(signature_verdicts(dir, pdf), "Signature is Valid.\n");
    for (const Writer& writer : all) {
      if (writer.name == "certify" || !writer.takes_plain) continue;
      SCOPED_TRACE(writer.name + " on a signed file with a " + name);
      auto out = writer.write(ctx, pdf);
      ASSERT_TRUE(out) << out.error();
      const bool appends = appending.count(writer.name) || writer.name == "remove page thumbnails";
      EXPECT_EQ(engine::keeps_signatures(pdf, *out), appends || writer.name == "export to PDF");
      if (!appends) continue;
      EXPECT_EQ(signature_verdicts(dir, *out), "Signature is Valid.\n");
      test::write_file(dir.file("out.pdf"), *out);
      EXPECT_EQ(reader_problems(dir, dir.file("out.pdf"), 2, "", {}), "");
      if (!writer.title.empty()) {
        test::Run info = test::run({"pdfinfo", dir.file("out.pdf")});
        EXPECT_NE(info.out.find("Title:           " + writer.title + "\n"), std::string::npos) << info.out;
      }
    }
  }
}

// A file whose encryption guards only its attachment (RC4 through /EFF,
// opened by "att") through each writer that takes it: the written file keeps
// that encryption, and the attachment its stored bytes and object number
// (its key is made from them). Protection refuses it, saying why.
TEST(WrittenPdfs, AFileThatEncryptsOnlyItsAttachmentsKeepsThemAsTheyAre) {
  test::TempDir dir;
  mu::Context context = mu::Context::clone_for_thread();
  fz_context* ctx = context.get();
  const Bytes pdf = test::attachment_encrypted_pdf("att", "attached text");
  const test::Rc4File key("att", "owner", 16);
  auto info = security::decrypt::read_security_info(pdf);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->attachments_only);
  EXPECT_FALSE(info->has_user_password);
  EXPECT_EQ(info->method, "rc4_128");
  std::vector<Writer> all = writers();
  all.push_back({"remove page thumbnails",
                 [](fz_context* c, const Bytes& b) { return exporter::thumbs_embed::embed_thumbnails(c, b, true); },
                 {}, ""});
  for (const Writer& writer : all) {
    SCOPED_TRACE(writer.name);
    auto out = writer.write(ctx, pdf);
    if (writer.name == "protect with an open password") {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(),
                "This document's attachments are encrypted with a password of their own, so it cannot be protected "
                "again.");
      continue;
    }
    if (writer.name == "PDF/A" || writer.name == "PDF/X" || writer.name == "PDF/E") {
      EXPECT_FALSE(out) << "an archival file cannot be encrypted";
      continue;
    }
    ASSERT_TRUE(out) << out.error();
    const std::string path = dir.file("out.pdf");
    test::write_file(path, *out);
    test::Run check = test::run({"qpdf", "--password=att", "--check", path});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("file encryption method: RC4"), std::string::npos) << check.out;
    test::Run list = test::run({"qpdf", "--password=att", "--list-attachments", path});
    const std::size_t arrow = list.out.find("a.txt -> ");
    ASSERT_NE(arrow, std::string::npos) << list.out;
    const int num = std::atoi(list.out.c_str() + arrow + 9);
    EXPECT_EQ(num, 6) << "renumbered";
    test::Run raw = test::run({"qpdf", "--password=att", "--show-object=" + std::to_string(num), "--raw-stream-data", path});
    EXPECT_EQ(key.object(num, raw.out), "attached text");
    if (writer.name == "certify") EXPECT_EQ(signature_verdicts(dir, *out), "Signature is Valid.\n");
  }
}

// A file no reader could take is refused with what is wrong with it.
TEST(WrittenPdfs, TheCheckSaysWhatIsWrong) {
  mu::Context context = mu::Context::clone_for_thread();
  fz_context* ctx = context.get();
  engine::WrittenExpect three;
  three.pages = 3;
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {damaged_tree(), "the written file has 0 pages instead of 3"},
      {plain_pages(3, 1), "the written file lists a page object more than once"},
      {test::raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents [6 0 R null] >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>", test::stream_object("", "0 g")},
                     "/Root 1 0 R"),
       "the written file's page 2 has a content entry that is not a stream"},
  };
  for (const auto& [pdf, why] : cases) {
    Status s = engine::verify_written_pdf(ctx, pdf, three);
    EXPECT_EQ(s ? "" : s.error(), why);
  }
  engine::WrittenExpect removed;
  removed.no_info = true;
  removed.no_xmp = true;
  Status s = engine::verify_written_pdf(ctx, plain_pages(1), removed);
  EXPECT_EQ(s ? "" : s.error(), "the written file still has its document information");
  removed.no_info = false;
  s = engine::verify_written_pdf(ctx, plain_pages(1), removed);
  EXPECT_EQ(s ? "" : s.error(), "the written file still has its XMP metadata");
  engine::WrittenExpect flattened;
  flattened.no_printable_widgets = true;
  s = engine::verify_written_pdf(ctx, form_pdf(), flattened);
  EXPECT_EQ(s ? "" : s.error(), "the written file's page 1 still has a form field that prints");
}

// Objects that do not read are written null, but for an encryption
// dictionary: without it encrypted data would be written as if plain.
// Export passes a file on byte for byte only when it holds none of the flaws
// a rewrite mends, or when it is signed; files other programs wrote whole
// and well hold none.
TEST(WrittenPdfs, ExportPassesOnASoundFileAsItIsAndMendsAFlawedOne) {
  test::TempDir dir;
  mu::Context context = mu::Context::clone_for_thread();
  fz_context* ctx = context.get();
  auto flaws_of = [&](const Bytes& pdf) {
    mu::Document doc = mu::open_pdf_memory(ctx, pdf.data(), pdf.size());
    std::string all;
    for (const std::string& f : engine::find_file_flaws(ctx, doc.get(), pdf).found) all += f + "; ";
    return all;
  };
  for (const FileFlaw& flaw : file_flaws()) {
    SCOPED_TRACE(flaw.name);
    const Bytes pdf = with_flaw(flaw);
    EXPECT_NE(flaws_of(pdf).find(flaw.found), std::string::npos) << flaws_of(pdf);
    auto out = engine::sound_pdf(ctx, pdf);
    ASSERT_TRUE(out) << out.error();
    EXPECT_NE(*out, pdf) << "passed on as it is";
    // A signed file keeps its bytes, and so its signature.
    std::string text(pdf.begin(), pdf.end());
    text.replace(text.find("/Title (Plain)"), 14, "/ByteRange [0]");
    const Bytes signed_pdf(text.begin(), text.end());
    auto kept = engine::sound_pdf(ctx, signed_pdf);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, signed_pdf);
  }

  // Ghostscript's, LibreOffice's, pdfTeX's and qpdf's own files.
  auto text_file = [&](const std::string& name, const std::string& text) {
    test::write_file(dir.file(name), Bytes(text.begin(), text.end()));
    return dir.file(name);
  };
  const std::string ps = text_file("page.ps", "/Helvetica findfont 18 scalefont setfont 72 700 moveto (A page) show showpage\n");
  ASSERT_EQ(test::run({"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                       "-sOutputFile=" + dir.file("gs.pdf"), ps})
                .status,
            0);
  const std::vector<std::string> office = {"soffice", "-env:UserInstallation=file://" + dir.file("lo-profile"),
                                           "--headless", "--convert-to", "pdf", "--outdir", dir.path(),
                                           text_file("letter.txt", "A letter of a few words.\n")};
  // LibreOffice now and then stops on start-up on a busy machine: once more.
  if (test::run(office).status != 0) ASSERT_EQ(test::run(office).status, 0);
  const std::string tex = text_file("note.tex", "\\documentclass{article}\\begin{document}A short note.\\end{document}\n");
  ASSERT_EQ(test::run({"pdflatex", "-interaction=nonstopmode", "-halt-on-error", "-output-directory=" + dir.path(), tex})
                .status,
            0);
  const std::vector<std::pair<std::string, Bytes>> sound = {
      {"Ghostscript", test::read_file(dir.file("gs.pdf"))},
      {"LibreOffice", test::read_file(dir.file("letter.pdf"))},
      {"pdfTeX", test::read_file(dir.file("note.pdf"))},
      {"qpdf, object streams", qpdf(dir, plain_pages(2), {"--object-streams=generate"})},
      {"qpdf, linearized", qpdf(dir, plain_pages(3), {"--linearize"})},
  };
  for (const auto& [maker, pdf] : sound) {
    SCOPED_TRACE(maker);
    ASSERT_FALSE(pdf.empty());
    EXPECT_EQ(flaws_of(pdf), "");
    auto out = engine::sound_pdf(ctx, pdf);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, pdf);
  }
}

TEST(WrittenPdfs, AnEncryptionDictionaryThatDoesNotReadIsRefused) {
  mu::Context context = mu::Context::clone_for_thread();
  Raw r;
  r.add("<< /Type /Catalog /Pages 2 0 R >>");
  r.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
  r.add(test::stream_object("", "0 0 1 rg 20 20 80 80 re f"));
  r.add("E< /Filter /Standard /V 2 /R 3 /Length 128 /O <00> /U <00> /P -4 >>");
  const Bytes pdf = test::raw_pdf(r.objects, "/Root 1 0 R /Encrypt 5 0 R /ID [<00> <00>]");
  for (const Writer& writer : writers()) {
    if (writer.name != "export to PDF" && writer.name != "set the title" && writer.name != "protect with an open password")
      continue;
    auto out = writer.write(context.get(), pdf);
    EXPECT_FALSE(out) << writer.name;
  }
  EXPECT_FALSE(security::decrypt::decrypt_bytes(pdf, ""));
}

// The engine's writes of the bytes a user's file is made from.
struct SessionWrite {
  std::string name;
  std::function<Result<Bytes>(const engine::EngineHandle&, const Input&)> write;
  std::string added;  // the text the write adds, found once in the output
};

// The editor's in-place edit of the last page's first paragraph.
Result<Bytes> edit_last_page(const engine::EngineHandle& engine, const Input& input) {
  auto info = engine.open_document_bytes(input.pdf, std::nullopt);
  if (!info) return Error{info.error()};
  const std::uint16_t last = std::uint16_t(info->page_count - 1);
  auto layout = engine.get_text_layout(info->doc_id, last, 1);
  if (!layout) return Error{layout.error()};
  if (layout->paragraphs.empty()) return Error{"no text on the last page"};
  const auto& p = layout->paragraphs.front();
  std::vector<std::uint32_t> objects;
  for (const auto& line : p.lines)
    for (const auto& run : line.runs) objects.insert(objects.end(), run.object_indices.begin(), run.object_indices.end());
  const auto& run = p.lines[0].runs[0];
  engine::EditStyle style;
  style.font_name = run.font_name;
  style.size = run.size;
  auto edited = engine::apply_text_edit(engine, info->doc_id, last, engine::EditRegion{p.rect, objects},
                                        "Edited", style, 1.2f * run.size);
  if (!edited) return Error{edited.error()};
  return edited->bytes;
}

Result<Bytes> recognise_last_page(const engine::EngineHandle& engine, const Input& input) {
  auto info = engine.open_document_bytes(input.pdf, std::nullopt);
  if (!info) return Error{info.error()};
  auto applied = ocr::apply_ocr_lines(engine, info->doc_id, std::uint16_t(info->page_count - 1),
                                      {ocr::OcrLine{"Recognised words", {0.1f, 0.5f, 0.6f, 0.05f}, 0.9f, {}}}, {});
  if (!applied) return Error{applied.error()};
  return applied->bytes;
}

// `pdf` written by MuPDF as it stands, with AES-256 and the open password "u".
Bytes aes_locked(const Bytes& pdf) {
  mu::Context context = mu::Context::clone_for_thread();
  fz_context* ctx = context.get();
  mu::Document doc = mu::open_pdf_memory(ctx, pdf.data(), pdf.size());
  pdf_write_options w = pdf_default_write_options;
  w.do_encrypt = PDF_ENCRYPT_AES_256;
  fz_strlcpy(w.upwd_utf8, "u", sizeof w.upwd_utf8);
  fz_strlcpy(w.opwd_utf8, "o", sizeof w.opwd_utf8);
  return mu::write_pdf(ctx, doc.get(), w, pdf.size() + 4096);
}

std::vector<SessionWrite> session_writes(const test::TempDir& dir) {
  return {
      {"in-place text edit", edit_last_page, "Edited"},
      {"recognised-text layer", recognise_last_page, "Recognised words"},
      {"remove the password",
       [&dir](const engine::EngineHandle&, const Input& input) {
         if (input.encrypted) return security::decrypt::decrypt_bytes(input.pdf, "");
         // qpdf leaves out the pages a missing tree does not reach; MuPDF's
         // writer keeps every object.
         const Bytes locked = input.name == "damaged page tree" ? aes_locked(input.pdf)
                                                                : qpdf(dir, input.pdf, {"--encrypt", "u", "o", "256", "--"});
         return security::decrypt::decrypt_bytes(locked, "u");
       },
       ""},
  };
}

TEST(WrittenPdfs, SessionBytesReadWholeInOtherReaders) {
  test::TempDir dir;
  engine::EngineHandle engine = engine::EngineHandle::start();
  std::vector<Input> sources = inputs(dir);
  for (const SessionWrite& write : session_writes(dir)) {
    for (const Input& input : sources) {
      if (input.name == "annotations without appearances" || (input.encrypted && !write.added.empty())) continue;
      SCOPED_TRACE(write.name + " on " + input.name);
      auto out = write.write(engine, input);
      ASSERT_TRUE(out) << out.error();
      const std::string path = dir.file("out.pdf");
      test::write_file(path, *out);
      EXPECT_EQ(reader_problems(dir, path, input.pages, "", {}), "");
      if (write.added.empty()) continue;
      // Written on the page edited only, also where that page is listed twice.
      const std::string text = test::pdftotext(*out);
      const std::size_t at = text.find(write.added);
      EXPECT_NE(at, std::string::npos) << text;
      EXPECT_EQ(text.find(write.added, at + 1), std::string::npos) << text;
    }
  }
}

// A write the check refuses answers why, and leaves the document as it was:
// here the second page's content list names no stream, which the viewer
// draws past.
TEST(WrittenPdfs, SessionWritesTheCheckRefusesLeaveTheDocument) {
  Raw r;
  r.add("<< /Type /Catalog /Pages 2 0 R >>");
  r.add("<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>");
  r.add(kFont);
  r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>");
  r.add(test::stream_object("", drawing(1)));
  r.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents [7 0 R null] >>");
  r.add(test::stream_object("", drawing(2)));
  const Input input{"a null content entry", test::raw_pdf(r.objects, "/Root 1 0 R"), 2};
  const std::string why = "page 2 has a content entry that is not a stream";
  engine::EngineHandle engine = engine::EngineHandle::start();

  test::TempDir dir;
  const std::string path = dir.file("in.pdf");
  test::write_file(path, input.pdf);
  const Bytes locked = qpdf(dir, input.pdf, {"--encrypt", "u", "o", "256", "--"});
  auto page_text = [&](engine::DocId id, std::uint64_t epoch) {
    auto layout = engine.get_text_layout(id, 0, epoch);
    EXPECT_TRUE(layout) << layout.error();
    return layout && !layout->paragraphs.empty() ? layout->paragraphs[0].lines[0].text : std::string();
  };
  // Put back from its bytes, from its file, and from a copy made before the
  // edit when it was opened with its password.
  const std::vector<std::pair<std::string, std::function<Result<engine::DocInfo>()>>> opened = {
      {"bytes", [&] { return engine.open_document_bytes(input.pdf, std::nullopt); }},
      {"file", [&] { return engine.open(path, std::nullopt); }},
      {"password", [&] { return engine.open_document_bytes(locked, "u"); }},
  };
  Result<engine::DocInfo> info = Error{"not opened"};
  for (const auto& [how, open] : opened) {
    SCOPED_TRACE("opened from its " + how);
    info = open();
    ASSERT_TRUE(info) << info.error();
    auto layout = engine.get_text_layout(info->doc_id, 0, 1);
    ASSERT_TRUE(layout && !layout->paragraphs.empty());
    const auto& p = layout->paragraphs.front();
    engine::EditStyle style;
    style.font_name = p.lines[0].runs[0].font_name;
    style.size = p.lines[0].runs[0].size;
    auto edited = engine::apply_text_edit(engine, info->doc_id, 0,
                                          engine::EditRegion{p.rect, p.lines[0].runs[0].object_indices}, "Edited",
                                          style, 20);
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error(), "could not save edited document: the written file's " + why);
    EXPECT_EQ(page_text(info->doc_id, 2), "Page 1");
    EXPECT_TRUE(engine.render_page(info->doc_id, 1, 50));
  }

  auto applied = ocr::apply_ocr_lines(engine, info->doc_id, 0,
                                      {ocr::OcrLine{"Recognised words", {0.1f, 0.5f, 0.6f, 0.05f}, 0.9f, {}}}, {});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(),
            "could not save the OCR'd document: the written file's " + why + " (the document was restored to its pre-OCR state)");
  EXPECT_EQ(page_text(info->doc_id, 3), "Page 1");

  auto decrypted = security::decrypt::decrypt_bytes(locked, "u");
  ASSERT_FALSE(decrypted);
  EXPECT_EQ(decrypted.error(), "Could not write the decrypted copy: the written file's " + why);
}

}  // namespace
