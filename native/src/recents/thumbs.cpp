/*
 * Keeps one PNG per file path in a folder and hands the pictures back as data URLs. A picture's
 * file name comes from a hash of the path alone, so saving, forgetting, reading and clearing up
 * all reach the same file without an index. Saving creates the folder, while the other operations
 * treat a missing folder or picture as nothing to do. A name cannot be turned back into its path,
 * so the clean-up hashes the wanted paths and compares names.
 */
#include "recents/thumbs.h"

#include "util/atomic_file.h"
#include "util/os_error.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>

namespace qv::thumbs {

namespace {

constexpr std::size_t kHashDigits = 16;

// A name save() writes: 16 lower-case hexadecimal digits and ".png".
bool is_thumb_name(std::string_view name) {
  if (name.size() != kHashDigits + 4 || name.substr(kHashDigits) != ".png") return false;
  for (char c : name.substr(0, kHashDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<Bytes> read_whole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::string thumb_hash(std::string_view path) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(path.data()),
                                           path.size());
  std::string out(hex, kHashDigits);
  g_free(hex);
  return out;
}

std::string thumb_name(std::string_view path) { return thumb_hash(path) + ".png"; }

Status ThumbStore::save(std::string_view path, const Bytes& png) const {
  // Succeeds when the folder is already there, so a save needs no earlier set-up.
  if (g_mkdir_with_parents(dir_.c_str(), 0777) != 0)
    return Error{"could not create thumbs dir: " + os_error_text(errno)};
  Status written = write_private_file_atomic(file_of(path), png);
  if (!written) return Error{"could not write thumbnail: " + written.error()};
  return ok_status();
}

void ThumbStore::forget(std::string_view path) const { (void)g_unlink(file_of(path).c_str()); }

std::map<std::string, std::string> ThumbStore::data_urls(const std::vector<std::string>& paths) const {
  std::map<std::string, std::string> out;
  for (const std::string& path : paths) {
    // A path asked for twice is read and encoded once.
    if (out.count(path)) continue;
    auto bytes = read_whole(file_of(path));
    if (!bytes) continue;
    gchar* b64 = g_base64_encode(bytes->data(), bytes->size());
    out[path] = std::string("data:image/png;base64,") + b64;
    g_free(b64);
  }
  return out;
}

void ThumbStore::keep_only(const std::set<std::string>& paths) const {
  std::set<std::string> keep;
  for (const std::string& p : paths) keep.insert(thumb_name(p));
  GDir* dir = g_dir_open(dir_.c_str(), 0, nullptr);
  if (!dir) return;
  // Names are gathered first and deleted after the folder is closed, so the listing is not changed
  // while it is being read.
  std::vector<std::string> stale;
  while (const gchar* name = g_dir_read_name(dir))
    if (is_thumb_name(name) && !keep.count(name)) stale.push_back(dir_ + "/" + name);
  g_dir_close(dir);
  for (const std::string& file : stale) (void)g_unlink(file.c_str());
}

}  // namespace qv::thumbs
