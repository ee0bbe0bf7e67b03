// Texts written into the signature's update: PDF strings and numbers.
#pragma once

#include <string>
#include <string_view>

namespace qv::signing {

// "(", ")" and "\" get a "\" in front, a carriage return becomes "\r";
// every other byte is copied.
std::string escape_pdf_literal(std::string_view bytes);
// A PDF text string: a literal for plain ASCII, otherwise UTF-16BE with a
// byte-order mark as a hexadecimal string.
std::string pdf_text_string(std::string_view utf8);
// The shortest decimal that reads back as the same single-precision value
// (176, not 176.0).
std::string pdf_number(float v);

}  // namespace qv::signing
