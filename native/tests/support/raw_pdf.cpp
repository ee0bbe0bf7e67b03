#include "support/raw_pdf.h"

#include <cstdio>

namespace qv::test {

Bytes raw_pdf(const std::vector<std::string>& objects, const std::string& trailer, const std::string& header) {
  std::string out = header + "\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t at : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailer + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return Bytes(out.begin(), out.end());
}

std::string stream_object(const std::string& entries, const std::string& content) {
  return "<< " + entries + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "\nendstream";
}

std::vector<std::string> page_tree(const std::vector<std::string>& page_entries, const std::string& catalog_entries) {
  std::string kids;
  for (std::size_t i = 0; i < page_entries.size(); ++i) kids += std::to_string(i + 3) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R " + catalog_entries + " >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_entries.size()) + " >>"};
  for (const auto& entries : page_entries) objects.push_back("<< /Type /Page /Parent 2 0 R " + entries + " >>");
  return objects;
}

}  // namespace qv::test
