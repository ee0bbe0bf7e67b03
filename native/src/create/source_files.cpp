/*
 * Loads source documents whole through the shared file service and turns them into text or HTML,
 * putting the file's display name into every error so the message can be shown as it is.
 */
#include "create/source_files.h"

#include "lib/host/file_services.h"
#include "rtf/rtf.h"

#include <glib.h>

namespace qv::create {

std::string display_name(const std::string& path) {
  gchar* base = g_path_get_basename(path.c_str());
  std::string name = g_utf8_validate(base, -1, nullptr) ? base : path;
  g_free(base);
  return name;
}

Result<std::string> read_utf8_text(const std::string& path) {
  auto bytes = lib::read_document_bytes(path);
  if (!bytes) return err("Could not read \"" + display_name(path) + "\": " + bytes.error());
  std::string text(bytes->begin(), bytes->end());
  // The explicit length makes GLib check the whole buffer and reject embedded NUL bytes too. An
  // empty file passes and gives an empty string.
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr))
    return err("\"" + display_name(path) + "\" isn't valid UTF-8 text — save it as UTF-8 and try again.");
  return text;
}

Result<std::string> rtf_file_to_html(const std::string& path) {
  auto bytes = lib::read_document_bytes(path);
  if (!bytes) return err("\"" + display_name(path) + "\" could not be read as RTF: " + bytes.error());
  // The view borrows the buffer, so bytes must outlive this call.
  auto html = rtf::rtf_to_html(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!html) return err("\"" + display_name(path) + "\" could not be read as RTF: " + html.error());
  return html;
}

}  // namespace qv::create
