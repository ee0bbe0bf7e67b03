#include "export/writers.h"

#include <string_view>

namespace qv::exporter::txt {

namespace {

// Hands the text of the document to `put`, piece by piece.
template <typename Put>
void emit(const DocumentContent& content, Put&& put) {
  for (std::size_t p = 0; p < content.pages.size(); ++p) {
    const PageContent& page = content.pages[p];
    bool any = false;
    for (const Block& b : page.blocks) {
      const auto* t = std::get_if<TextBlock>(&b);
      if (!t) continue;
      if (any) put("\n\n");
      any = true;
      for (std::size_t i = 0; i < t->lines.size(); ++i) {
        if (i) put("\n");
        put(t->lines[i].text);
      }
    }
    if (!any) continue;
    put("\n");
    if (p + 1 < content.pages.size()) put("\f\n");
  }
}

}  // namespace

Result<Bytes> write(const DocumentContent& content) {
  if (!content.has_text()) return Error{kNoTextError};
  // Measured first, then written into a buffer of that size: a book's text
  // is megabytes, and each regrowth copies it to memory not touched before.
  std::size_t size = 0;
  emit(content, [&](std::string_view s) { size += s.size(); });
  Bytes out;
  out.reserve(size);
  emit(content, [&](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); });
  return out;
}

}  // namespace qv::exporter::txt
