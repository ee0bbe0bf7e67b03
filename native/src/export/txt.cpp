#include "export/writers.h"

namespace qv::exporter::txt {

Result<Bytes> write(const DocumentContent& content) {
  if (!content.has_text()) return Error{kNoTextError};
  std::string out;
  for (std::size_t p = 0; p < content.pages.size(); ++p) {
    const PageContent& page = content.pages[p];
    bool any = false;
    for (const Block& b : page.blocks) {
      const auto* t = std::get_if<TextBlock>(&b);
      if (!t) continue;
      if (any) out += "\n\n";
      any = true;
      for (std::size_t i = 0; i < t->lines.size(); ++i) {
        if (i) out += '\n';
        out += t->lines[i].text;
      }
    }
    if (!any) continue;
    out += '\n';
    if (p + 1 < content.pages.size()) out += "\f\n";
  }
  return Bytes(out.begin(), out.end());
}

}  // namespace qv::exporter::txt
