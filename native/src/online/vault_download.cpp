#include "online/vault_download.h"

#include "engine/engine_thread.h"
#include "engine/locked_pdf.h"

#include <algorithm>
#include <string_view>
#include <string>

namespace qv::online {

namespace {

Status page_count_matches(std::uint32_t counted, std::optional<std::uint32_t> expected) {
  if (expected && counted != *expected)
    return err("Stowbox answered a PDF of " + std::to_string(counted) + " pages, not the " +
               std::to_string(*expected) + " expected");
  return ok_status();
}

// Readers look for the end-of-file marker within the last 1024 bytes; a file
// cut on its way lacks it (and a repair would make some other document of
// what is left).
bool ends_as_a_pdf_ends(const Bytes& bytes) {
  const std::size_t tail = std::min<std::size_t>(bytes.size(), 1024 + 5);
  const std::string_view end(reinterpret_cast<const char*>(bytes.data()) + bytes.size() - tail, tail);
  return end.find("%%EOF") != std::string_view::npos;
}

}  // namespace

Status check_downloaded_pdf(const engine::EngineHandle& engine, const Bytes& bytes,
                            std::optional<std::uint32_t> expected_pages) {
  auto opened = engine.open_document_bytes(bytes, std::nullopt);
  if (opened && !ends_as_a_pdf_ends(bytes)) {
    (void)engine.close(opened->doc_id);
    return err("Stowbox answered a PDF that is cut short: it does not end as a PDF ends");
  }
  if (opened) {
    (void)engine.close(opened->doc_id);
    return page_count_matches(opened->page_count, expected_pages);
  }
  if (opened.error() != "NEEDS_PASSWORD") return err("Stowbox answered something other than a PDF: " + opened.error());
  // A protected file: its structure reads without the password.
  auto locked = engine.run<engine::LockedStructure>(engine::Queue::Interactive, [&bytes](engine::EngineThread& e) {
    return engine::read_locked_structure(e.ctx(), bytes);
  });
  if (!locked) return err("Stowbox answered a protected PDF that does not read whole: " + locked.error());
  if (!locked->pages) return ok_status();
  return page_count_matches(std::uint32_t(*locked->pages), expected_pages);
}

}  // namespace qv::online
