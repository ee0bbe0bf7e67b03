/*
 * Assembles PDFs as plain text and counts the byte offsets itself. page_tree and stream_object
 * make object bodies, a caller lines them up in a vector, and raw_pdf numbers them by position and
 * adds the cross-reference table and trailer. References such as "5 0 R" are not checked, so
 * whoever adds or reorders objects must keep the numbers in step.
 */
#include "support/raw_pdf.h"

#include <cstdio>

namespace qv::test {

Bytes raw_pdf(const std::vector<std::string>& objects, const std::string& trailer, const std::string& header) {
  // The comment line of bytes above 127 marks the file as binary for tools that would otherwise
  // treat it as text.
  std::string out = header + "\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the first digit of "1 0
    // obj".
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // Object 0 heads the list of free entries, so the table and /Size count one more than the
  // objects given.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t at : offsets) {
    char line[32];
    // An entry must be exactly 20 bytes, since readers find it by multiplication: 10 digits, 5
    // digits, the letter, three spaces and the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailer + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return Bytes(out.begin(), out.end());
}

// /Length counts the content alone; the newline before endstream lies outside it.
std::string stream_object(const std::string& entries, const std::string& content) {
  return "<< " + entries + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "\nendstream";
}

std::vector<std::string> page_tree(const std::vector<std::string>& page_entries, const std::string& catalog_entries) {
  std::string kids;
  // Pages follow the catalog and the pages object, so index 0 becomes "3 0 R".
  for (std::size_t i = 0; i < page_entries.size(); ++i) kids += std::to_string(i + 3) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R " + catalog_entries + " >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_entries.size()) + " >>"};
  for (const auto& entries : page_entries) objects.push_back("<< /Type /Page /Parent 2 0 R " + entries + " >>");
  return objects;
}

std::vector<UnreadablePicture> unreadable_picture_pdfs() {
  const std::string broken = stream_object(
      "/Type /XObject /Subtype /Image /Width 0 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", "abcdef");
  const std::string font = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
  auto form = [&](const std::string& content) {
    return stream_object("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << " + font +
                             " /XObject << /Im1 5 0 R >> >>",
                         content);
  };
  const std::string inside = " BT /F1 12 Tf 72 450 Td (Inside after the picture) Tj ET";
  struct Case {
    const char* name;
    std::string drawn, form;
    bool inside = false;
  };
  const std::vector<Case> cases = {
      {"image object of width 0", "q 100 0 0 100 72 500 cm /Im1 Do Q", ""},
      {"image object of width 0 in a form", "/Fm1 Do", "q 50 0 0 50 300 300 cm /Im1 Do Q"},
      {"inline image of width 0", "q 100 0 0 100 72 500 cm BI /W 0 /H 2 /CS /RGB /BPC 8 ID abcdef EI Q", ""},
      {"inline image of height 0", "q 100 0 0 100 72 500 cm BI /W 2 /H 0 /CS /G /BPC 8 ID ab EI Q", ""},
      {"inline image of 3 bits", "q 100 0 0 100 72 500 cm BI /W 2 /H 2 /CS /G /BPC 3 ID ab EI Q", ""},
      {"inline image of width 0 in a form", "/Fm1 Do",
       "q 50 0 0 50 300 500 cm BI /W 0 /H 2 /CS /RGB /BPC 8 ID abcdef EI Q" + inside, true},
  };
  std::vector<UnreadablePicture> out;
  for (const Case& c : cases) {
    // page_tree returns objects 1 to 3 for one page, so the pushes below must stay in this order:
    // 4 the content, 5 the picture, 6 the form.
    auto objects = page_tree({"/MediaBox [0 0 612 792] /Contents 4 0 R /Resources << " + font +
                              " /XObject << /Im1 5 0 R /Fm1 6 0 R >> >>"});
    objects.push_back(stream_object("", "BT /F1 12 Tf 72 700 Td (Before the picture) Tj ET " + c.drawn +
                                            " BT /F1 12 Tf 72 400 Td (After the picture) Tj ET"));
    objects.push_back(broken);
    // A case without a form still needs an object 6, because the page's resources name it; "q Q"
    // draws nothing.
    objects.push_back(form(c.form.empty() ? "q Q" : c.form));
    // The baselines are 700, 450 and 400, so the order of drawing is also the order from top to
    // bottom.
    std::vector<std::string> lines = {"Before the picture"};
    if (c.inside) lines.push_back("Inside after the picture");
    lines.push_back("After the picture");
    out.push_back({c.name, raw_pdf(objects, "/Root 1 0 R"), lines});
  }
  return out;
}

}  // namespace qv::test
