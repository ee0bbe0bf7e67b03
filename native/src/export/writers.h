// The text and markup writers: each turns the content model into the whole
// output file's bytes.
#pragma once

#include "export/content.h"
#include "export/request.h"

#include <string>
#include <string_view>

namespace qv::exporter {

// The refusal of the text-only writers for a document without a text layer.
inline constexpr const char* kNoTextError =
    "no-text: This PDF has no text layer \u2014 run Recognize Text (OCR) first";

namespace txt {
Result<Bytes> write(const DocumentContent& content);
}

namespace html {
// & < > " escaped (the apostrophe is not).
std::string escape(std::string_view text);
// Characters XML 1.0 forbids dropped, then escaped.
std::string xml_text(std::string_view text);
Result<Bytes> write(const DocumentContent& content, const ExportOptions& options);
}  // namespace html

namespace rtf {
// \ { } escaped; characters above U+007F as \uN? per UTF-16 unit.
std::string escape_text(std::string_view text);
Result<Bytes> write(const DocumentContent& content, const ExportOptions& options);
}  // namespace rtf

namespace xlsx {
// Through a scratch workbook file in the temporary directory, removed on
// every path. Non-finite numbers are written as text.
Result<Bytes> write(const DocumentContent& content, const ExportOptions& options);
}  // namespace xlsx

namespace xml2003 {
// The shortest text that reads back as the same double, never with an
// exponent ("100", "0.5", "-0").
std::string number_text(double v);
Result<Bytes> write(const DocumentContent& content, const ExportOptions& options);
}  // namespace xml2003

namespace docx {
// Paragraphs with heading styles, styled runs, inline pictures and a page
// break between source pages.
Result<Bytes> write(const DocumentContent& content, const ExportOptions& options);
}  // namespace docx

}  // namespace qv::exporter
