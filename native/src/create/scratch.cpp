/*
 * Names scratch files in the temporary directory, creates them privately and removes them,
 * including those left by processes that have ended. The names carry the process id, which
 * sweep_orphaned_scratch reads back through scratch_pid to find the owner, so a change to a name's
 * form must be made in both places. Removal works on open directory descriptors and does not
 * follow a link at the entry being removed.
 */
#include "create/scratch.h"

#include "util/os_error.h"

#include <glib.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::create {

std::string scratch_path() {
  // Atomic, so calls from several threads get different numbers.
  static std::atomic<std::uint64_t> counter{0};
  return numbered_scratch_path("qvpdf-webpdf", counter.fetch_add(1), ".pdf");
}

// With prefix "qvpdf-webpdf", process 4711 and n 0 the name is "qvpdf-webpdf-4711-0.pdf".
std::string numbered_scratch_path(std::string_view prefix, std::uint64_t n, std::string_view ending) {
  const std::string name =
      std::string(prefix) + "-" + std::to_string(getpid()) + "-" + std::to_string(n) + std::string(ending);
  char* path = g_build_filename(g_get_tmp_dir(), name.c_str(), nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

Status create_private_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(os_error_text(errno));
  ::close(fd);
  return ok_status();
}

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint32_t> pid_of(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::uint32_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits that do not fit 32 bits, such as "4294967296", are no process id.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// "<prefix><pid>-<n><ending>"
std::optional<std::uint32_t> numbered_pid(std::string_view name, std::string_view prefix, std::string_view ending) {
  // The length check keeps prefix and ending from overlapping, so the subtraction below cannot
  // wrap.
  if (name.size() < prefix.size() + ending.size() || !name.starts_with(prefix) || !name.ends_with(ending))
    return std::nullopt;
  // "qvpdf-jp2-4711-3.jp2" leaves "4711-3", which gives 4711.
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - ending.size());
  const auto dash = middle.find('-');
  if (dash == std::string_view::npos || !all_digits(middle.substr(dash + 1))) return std::nullopt;
  return pid_of(middle.substr(0, dash));
}

std::optional<std::uint32_t> scratch_pid(std::string_view name) {
  if (auto pid = numbered_pid(name, "qvpdf-webpdf-", ".pdf")) return pid;
  if (auto pid = numbered_pid(name, "qvpdf-jp2-", ".jp2")) return pid;
  if (auto pid = numbered_pid(name, "qvpdf-capture-", ".png")) return pid;
  // 11 is the length of "qvpdf-scan-"; all that follows must be digits.
  if (name.starts_with("qvpdf-scan-")) return pid_of(name.substr(11));
  return std::nullopt;
}

// Removes the entry `name` of the open directory `dir_fd`: a directory with
// everything in it, without following links.
void remove_entry(int dir_fd, const char* name) {
  struct stat st;
  // A link to a directory is seen as a link here, so only the link is unlinked.
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    const int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      // From here closedir closes fd too; only the failed case closes it directly.
      if (DIR* d = fdopendir(fd)) {
        while (dirent* e = readdir(d)) {
          const std::string_view child = e->d_name;
          if (child == "." || child == "..") continue;
          remove_entry(dirfd(d), e->d_name);
        }
        closedir(d);
      } else {
        ::close(fd);
      }
    }
    // Succeeds only on an empty directory, so one with an entry that could not be removed stays.
    unlinkat(dir_fd, name, AT_REMOVEDIR);
  } else {
    unlinkat(dir_fd, name, 0);
  }
}

}  // namespace

void remove_tree(const std::string& path) {
  gchar* parent = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  // Links in the parent's path are followed, but not one at the last name.
  const int fd = ::open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    remove_entry(fd, name);
    ::close(fd);
  }
  g_free(parent);
  g_free(name);
}

void sweep_orphaned_scratch(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  const auto self = std::uint32_t(getpid());
  while (dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (!g_utf8_validate(name.data(), gssize(name.size()), nullptr)) continue;
    const auto pid = scratch_pid(name);
    // Names of another form and this process's own files are kept.
    if (!pid || *pid == self) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != geteuid()) continue;
    // Only a process that is certainly gone; pid 0 and ids beyond pid_t
    // would probe process groups or other processes.
    if (*pid == 0 || *pid > std::uint32_t(INT32_MAX)) continue;
    // Signal 0 sends nothing and only tests for the process. Success or EPERM means that it
    // exists; ESRCH alone lets the entry be removed.
    if (kill(pid_t(*pid), 0) == 0 || errno != ESRCH) continue;
    remove_entry(dirfd(d), e->d_name);
  }
  closedir(d);
}

}  // namespace qv::create
