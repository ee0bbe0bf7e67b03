// The files a PDF is created from, read whole, with the wording of their errors.
#pragma once

#include "util/result.h"

#include <string>

namespace qv::create {

// A file's name as the messages show it: the path's last component when it
// is UTF-8, else the whole path.
std::string display_name(const std::string& path);

// The file as UTF-8 text: "Could not read "{name}": {io error}", or
// ""{name}" isn't valid UTF-8 text — save it as UTF-8 and try again."
Result<std::string> read_utf8_text(const std::string& path);

// The RTF file as HTML: ""{name}" could not be read as RTF: {description}".
Result<std::string> rtf_file_to_html(const std::string& path);

}  // namespace qv::create
