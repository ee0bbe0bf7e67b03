#include "util/atomic_file.h"

#include "util/os_error.h"
#include "util/regular_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fstream>
#include <optional>
#include <string_view>

namespace qv {

namespace {

std::atomic<std::uint64_t> save_tmp_counter{0};

constexpr int kMaxLinkHops = 40;
constexpr int kMaxNameAttempts = 100;

std::string dir_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a path names once symbolic links at its end are followed, even
// when the last link dangles; errno is set when there are too many.
std::optional<std::string> resolve_links(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(PATH_MAX, '\0');
    ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return std::nullopt;
    link.resize(std::size_t(n));
    path = (!link.empty() && link[0] == '/') ? link : dir_of(path) + "/" + link;
  }
  errno = ELOOP;
  return std::nullopt;
}

// The process's file-creation mask, read without changing it.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return mode_t(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

Error failure(const char* step, int code) { return Error{std::string(step) + os_error_text(code)}; }

constexpr std::string_view kTmpEnding = ".qvpdf.tmp";

bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 19 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in a save temporary's name "<name>.<pid>.<n>.qvpdf.tmp".
std::optional<long long> leftover_pid(std::string_view name) {
  if (name.size() <= kTmpEnding.size() || !name.ends_with(kTmpEnding)) return std::nullopt;
  name.remove_suffix(kTmpEnding.size());
  const auto counter_dot = name.rfind('.');
  if (counter_dot == std::string_view::npos || !all_digits(name.substr(counter_dot + 1))) return std::nullopt;
  name = name.substr(0, counter_dot);
  const auto pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0 || !all_digits(name.substr(pid_dot + 1))) return std::nullopt;
  return std::stoll(std::string(name.substr(pid_dot + 1)));
}

// The longest name the folder that would hold `target` takes.
std::size_t name_limit(const std::string& target) {
  const long limit = pathconf(dir_of(target).c_str(), _PC_NAME_MAX);
  return std::size_t(limit > 0 ? limit : NAME_MAX);
}

// A refusal naming the file's name when it is longer than its folder takes.
std::optional<Error> name_too_long(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::size_t length = target.size() - (slash == std::string::npos ? 0 : slash + 1);
  const std::size_t limit = name_limit(target);
  if (length <= limit) return std::nullopt;
  return Error{"the file name is too long: it has " + std::to_string(length) + " bytes, and its folder takes at most " +
               std::to_string(limit)};
}

// The save temporary's path for `target`: "<name>.<pid>.<n>.qvpdf.tmp" beside
// it, the name cut short (never inside a UTF-8 character) where the whole
// would pass the folder's limit on a name's length.
std::string temp_path(const std::string& target, std::uint64_t n) {
  const std::string suffix = "." + std::to_string(getpid()) + "." + std::to_string(n) + std::string(kTmpEnding);
  const auto slash = target.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t limit = name_limit(target);
  std::size_t stem = target.size() - base;
  if (stem + suffix.size() > limit && limit > suffix.size() + 1) {
    stem = limit - suffix.size();
    while (stem > 1 && (static_cast<unsigned char>(target[base + stem]) & 0xC0) == 0x80) --stem;
  }
  return target.substr(0, base + stem) + suffix;
}

// True only for a process that certainly no longer exists.
bool process_gone(long long pid) {
  // Pid 0 and ids beyond pid_t would probe process groups or other processes.
  if (pid <= 0 || pid > INT32_MAX) return false;
  return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

void sweep_save_leftovers(const std::string& path) {
  const int fd = open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return;
  }
  while (dirent* e = readdir(d)) {
    const auto pid = leftover_pid(e->d_name);
    if (!pid || *pid == getpid()) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
      continue;
    if (process_gone(*pid)) unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

Status write_document_atomic(const std::string& path, const std::uint8_t* data, std::size_t size) {
  return write_document_atomic(path, {std::span<const std::uint8_t>(data, size)});
}

namespace {

// Moves the finished temporary to a path nothing holds yet, in one step: the
// path is never replaced, even when a file appears there meanwhile.
int place_new(const std::string& tmp, const std::string& target) {
  if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the exclusive rename: a hard link fails the same way.
  if (link(tmp.c_str(), target.c_str()) != 0) return errno;
  unlink(tmp.c_str());
  return 0;
}

enum class Placing { Replace, CreateNew };

// Pieces written between looks at a stop flag.
constexpr std::size_t kStopPiece = std::size_t(4) << 20;

Status write_atomic(const std::string& path, std::initializer_list<std::span<const std::uint8_t>> parts,
                    std::optional<mode_t> forced_mode, Placing placing = Placing::Replace,
                    const std::atomic<bool>* stop = nullptr) {
  struct stat seen;
  // Anything at the path, a dangling link included, counts as taken.
  if (placing == Placing::CreateNew && lstat(path.c_str(), &seen) == 0) return Error{kFileExists};
  auto resolved = placing == Placing::CreateNew ? std::optional<std::string>(path) : resolve_links(path);
  if (!resolved) return failure("could not create temp file: ", errno);
  const std::string& target = *resolved;
  if (auto refused = name_too_long(target)) return *refused;
  // A device, FIFO or socket is never replaced by a file.
  if (names_special_file(target)) return Error{kNotRegularFile};
  // Saves that ended with their process (killed, or the power lost) left
  // their temporaries here.
  sweep_save_leftovers(target);

  struct stat old;
  mode_t mode = forced_mode                           ? *forced_mode
                : stat(target.c_str(), &old) == 0 ? (old.st_mode & 0777)
                                                  : (0666 & ~current_umask());

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    std::uint64_t n = save_tmp_counter.fetch_add(1);
    tmp = temp_path(target, n);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || attempt + 1 >= kMaxNameAttempts))
      return failure("could not create temp file: ", errno);
  }

  auto abandon = [&](const char* step, int code) {
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return failure(step, code);
  };

  auto stopped = [&] {
    if (!stop || !stop->load()) return false;
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return true;
  };
  for (std::span<const std::uint8_t> part : parts) {
    for (std::size_t done = 0; done < part.size();) {
      if (stopped()) return Error{kWriteStopped};
      const std::size_t piece = stop ? std::min(part.size() - done, kStopPiece) : part.size() - done;
      ssize_t n = write(fd, part.data() + done, piece);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return abandon("could not write temp file: ", n < 0 ? errno : EIO);
      done += std::size_t(n);
    }
  }
  // Best effort: a file that keeps 0600 is still a good save.
  (void)fchmod(fd, mode);
  int rc;
  do rc = fsync(fd);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return abandon("could not fsync temp file: ", errno);
  int closed = close(fd);
  fd = -1;
  if (closed != 0 && errno != EINTR) return abandon("could not write temp file: ", errno);
  if (stopped()) return Error{kWriteStopped};
  if (placing == Placing::CreateNew) {
    if (int code = place_new(tmp, target); code != 0) {
      unlink(tmp.c_str());
      return code == EEXIST ? Error{kFileExists} : failure("could not rename temp file into place: ", code);
    }
    return ok_status();
  }
  if (rename(tmp.c_str(), target.c_str()) != 0) return abandon("could not rename temp file into place: ", errno);
  return ok_status();
}

}  // namespace

Status write_document_atomic(const std::string& path, std::initializer_list<std::span<const std::uint8_t>> parts) {
  return write_atomic(path, parts, std::nullopt);
}

Status write_document_atomic(const std::string& path, const Bytes& bytes, const std::atomic<bool>& stop) {
  return write_atomic(path, {std::span<const std::uint8_t>(bytes.data(), bytes.size())}, std::nullopt, Placing::Replace,
                      &stop);
}

Status write_new_document_atomic(const std::string& path, const Bytes& bytes) {
  return write_atomic(path, {std::span<const std::uint8_t>(bytes.data(), bytes.size())}, std::nullopt, Placing::CreateNew);
}

Status write_private_file_atomic(const std::string& path, const Bytes& bytes) {
  return write_atomic(path, {std::span<const std::uint8_t>(bytes.data(), bytes.size())}, mode_t(0600));
}

}  // namespace qv
