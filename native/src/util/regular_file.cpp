/*
 * Decides by file type whether a path may be opened for reading. The same refusal test judges the
 * path before the open and the descriptor after it, so both stages give the same error texts.
 */
#include "util/regular_file.h"

#include "util/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

namespace {

// Empty when st describes a regular file.
std::string refusal(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return os_error_text(EISDIR);
  return kNotRegularFile;
}

}  // namespace

Result<OpenedFile> open_regular_file(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Error{os_error_text(errno)};
  if (auto why = refusal(st); !why.empty()) return Error{why};
  // Non-blocking, in case the path was swapped for a FIFO since the check.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Error{os_error_text(errno)};
  std::string why;
  if (fstat(fd, &st) != 0) why = os_error_text(errno);
  else why = refusal(st);
  // Non-blocking mode was wanted only for the open; it is removed so the caller gets a descriptor
  // with ordinary blocking reads.
  if (why.empty()) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) why = os_error_text(errno);
  }
  // Each failure after the open ends here, so the descriptor is not leaked.
  if (!why.empty()) {
    close(fd);
    return Error{why};
  }
  return OpenedFile{fd, st.st_size};
}

bool names_special_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace qv
