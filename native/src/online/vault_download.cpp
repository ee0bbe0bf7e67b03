#include "online/vault_download.h"

#include <string>

namespace qv::online {

Status check_downloaded_pdf(const engine::EngineHandle& engine, const Bytes& bytes,
                            std::optional<std::uint32_t> expected_pages) {
  auto opened = engine.open_document_bytes(bytes, std::nullopt);
  if (!opened) {
    if (opened.error() == "NEEDS_PASSWORD") return ok_status();
    return err("Stowbox answered something other than a PDF: " + opened.error());
  }
  (void)engine.close(opened->doc_id);
  if (expected_pages && opened->page_count != *expected_pages)
    return err("Stowbox answered a PDF of " + std::to_string(opened->page_count) + " pages, not the " +
               std::to_string(*expected_pages) + " expected");
  return ok_status();
}

}  // namespace qv::online
