/*
 * Maps an account id, a file id and a kind to one file below a data directory that the caller
 * passes in. Asking for the path or storing a file makes the account folder and tightens its mode,
 * while removing creates nothing. Functions that build a path check the ids themselves, whatever
 * the caller did before. Failures come back as error text, except in tightening, which is best
 * effort and silent.
 */
#include "online/vault_cache.h"

#include "online/quoted_text.h"
#include "util/atomic_file.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::online {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppId = "com.quorvane.pdfeditor";

bool id_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// The kind is matched against a closed set and its own text never enters a path. The suffixes must
// stay the same as those vault_cache_path tightens.
std::optional<std::string> suffix_of(const std::string& kind) {
  if (kind == "content") return ".pdf";
  if (kind == "pending") return ".pending.json";
  return std::nullopt;
}

// Only the user reaches cached cloud files: the vault folders are 0700 and
// the files in them 0600. Existing entries are tightened when they are the
// user's own and not links; anything else is left alone. (The atomic save
// keeps the mode of the file it replaces.)
void tighten(const fs::path& path, mode_t mode, bool directory) {
  // O_NOFOLLOW makes the open fail when the last component is a link, and O_NONBLOCK keeps it from
  // waiting on a FIFO. Checking and changing go through this one descriptor, so the entry examined
  // is the entry changed even if the path is replaced meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
      (st.st_mode & 07777) != mode)
    (void)::fchmod(fd, mode);
  ::close(fd);
}

// <data_dir>/vault/<account id>, made private; the data folder itself is
// made as usual when missing.
Result<fs::path> private_account_dir(const std::string& data_dir, const std::string& account_id) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return err("could not create vault cache dir: " + ec.message());
  fs::path dir = data_dir;
  // One level at a time, so that each folder is created with 0700 and tightened before the next is
  // made inside it.
  for (const std::string& part : {std::string("vault"), account_id}) {
    dir /= part;
    // EEXIST also comes back when a plain file has the name. In place of the vault folder it makes
    // the next mkdir fail; in place of the account folder it is caught by the check after the
    // loop.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return err(std::string("could not create vault cache dir: ") + std::strerror(errno));
    tighten(dir, 0700, true);
  }
  if (!fs::is_directory(dir, ec)) return err("could not create vault cache dir: " + dir.string() + " is not a folder");
  return dir;
}

}  // namespace

bool is_vault_id(const std::string& id) {
  // The allowed bytes include no slash, so with "." and ".." refused an id stays one name inside
  // its folder.
  if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
  for (char c : id)
    if (!id_byte(static_cast<unsigned char>(c))) return false;
  return true;
}

std::optional<std::string> validated_vault_ids(const std::string& account_id, const std::string& file_id) {
  if (!is_vault_id(account_id)) return "invalid vault account id: " + quoted_value(account_id);
  if (!is_vault_id(file_id)) return "invalid vault file id: " + quoted_value(file_id);
  return std::nullopt;
}

Result<std::string> app_data_dir() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return err("could not resolve app data dir: no user data directory");
  return (fs::path(base) / kAppId).string();
}

Result<std::string> vault_cache_path(const std::string& data_dir, const std::string& account_id,
                                     const std::string& file_id) {
  if (auto bad = validated_vault_ids(account_id, file_id)) return err(*bad);
  auto dir = private_account_dir(data_dir, account_id);
  // A missing file is no error here: tighten cannot open it and returns.
  if (!dir) return err(dir.error());
  // The cached copy and its marker, however they were written, are the user's alone.
  for (const char* suffix : {".pdf", ".pending.json"}) tighten(*dir / (file_id + suffix), 0600, false);
  const std::string path = (*dir / (file_id + ".pdf")).string();
  // Ids are ASCII, so only data_dir can bring in bytes that fail this. The path is later put into
  // a JSON reply as text.
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
    return err("vault cache path is not valid UTF-8");
  return path;
}

Status store_vault_file(const std::string& data_dir, const std::string& account_id, const std::string& file_id,
                        const std::string& kind, const Bytes& bytes) {
  if (auto bad = validated_vault_ids(account_id, file_id)) return err(*bad);
  auto suffix = suffix_of(kind);
  // An unknown kind is refused before any folder is made.
  if (!suffix) return err("invalid vault artifact kind: " + quoted_value(kind));
  auto dir = private_account_dir(data_dir, account_id);
  if (!dir) return err(dir.error());
  return write_private_file_atomic((*dir / (file_id + *suffix)).string(), bytes);
}

Status remove_vault_cache_file(const std::string& data_dir, const std::string& account_id,
                               const std::string& file_id, const std::string& kind) {
  if (auto bad = validated_vault_ids(account_id, file_id)) return err(*bad);
  auto suffix = suffix_of(kind);
  if (!suffix) return err("invalid vault artifact kind: " + quoted_value(kind));
  const fs::path file = fs::path(data_dir) / "vault" / account_id / (file_id + *suffix);
  // ENOENT covers a missing account folder as well as a missing file, so removing from an account
  // never cached succeeds.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return err(std::string("could not remove vault cache file: ") + std::strerror(errno));
  return ok_status();
}

}  // namespace qv::online
