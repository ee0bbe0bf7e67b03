/*
 * Builds the tables of a document as one SpreadsheetML 2003 string, which Excel opens as a
 * workbook. Each sheet becomes a Worksheet, and each cell a Number or a String according to the
 * type it holds. Text and sheet names pass through html::xml_text, so markup characters in them
 * cannot break the XML.
 */
#include "export/table.h"
#include "export/writers.h"

#include <charconv>
#include <cmath>

namespace qv::exporter::xml2003 {

std::string number_text(double v) {
  // Fixed notation can be long: 5e-324 takes 326 characters ("0.", 323 zeros and a 5). Every
  // finite double fits, so the result's error code is not looked at.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

Result<Bytes> write(const DocumentContent& content, const ExportOptions& options) {
  if (!content.has_text()) return Error{kNoTextError};
  std::string o = "<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
                  "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
                  "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">";
  for (const auto& sheet : table::sheets(content, options.one_sheet_per_page)) {
    o += "<Worksheet ss:Name=\"" + html::xml_text(sheet.name) + "\"><Table>";
    for (const auto& row : sheet.rows) {
      o += "<Row>";
      for (const auto& cell : row) {
        if (const double* v = std::get_if<double>(&cell)) {
          if (std::isfinite(*v))
            o += "<Cell><Data ss:Type=\"Number\">" + number_text(*v) + "</Data></Cell>";
          else
            o += std::string("<Cell><Data ss:Type=\"String\">") +
                 (std::isnan(*v) ? "NaN" : *v > 0 ? "inf" : "-inf") + "</Data></Cell>";
        } else {
          o += "<Cell><Data ss:Type=\"String\">" + html::xml_text(std::get<std::string>(cell)) + "</Data></Cell>";
        }
      }
      o += "</Row>";
    }
    o += "</Table></Worksheet>";
  }
  o += "</Workbook>";
  return Bytes(o.begin(), o.end());
}

}  // namespace qv::exporter::xml2003
