/*
 * Answers questions about files through system calls and turns paths into bookmarks and back. A
 * failed system call becomes the text of its errno, except in path_exists, which answers false,
 * and get_hostname, which answers an empty string. A bookmark stores the device and inode seen
 * when it was made, and resolve_security_bookmark compares them with a fresh stat before it gives
 * the path back.
 */
#include "lib/host/file_services.h"

#include "util/os_error.h"
#include "util/regular_file.h"

#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace qv::lib {

namespace {

Error os_error(int code) { return Error{os_error_text(code)}; }

// Drops what is below a millisecond: 2 s and 345678901 ns give 2345. A time before 1970 gives
// none, as the unsigned result could not hold it.
std::optional<std::uint64_t> millis(std::int64_t sec, std::uint32_t nsec) {
  if (sec < 0) return std::nullopt;
  return std::uint64_t(sec) * 1000 + nsec / 1000000;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

struct GFreer {
  void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreer>;

}  // namespace

Json to_json(const FileMetadata& m) {
  auto opt = [](const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); };
  return Json{{"sizeBytes", m.size_bytes}, {"createdMs", opt(m.created_ms)}, {"modifiedMs", opt(m.modified_ms)}};
}

Result<Bytes> read_document_bytes(const std::string& path) {
  auto file = open_regular_file(path);
  if (!file) return Error{file.error()};
  FdCloser closer{file->fd};
  // Bounded by the size at open: a file that grows meanwhile is read that far.
  Bytes out(std::size_t(file->size));
  std::size_t got = 0;
  // read may return less than asked, so it repeats until the buffer is full; an interrupted call
  // is retried, and 0 means the file ends earlier than its size at open.
  while (got < out.size()) {
    ssize_t n = read(file->fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;
    got += std::size_t(n);
  }
  out.resize(got);
  return out;
}

Result<FileMetadata> file_metadata(const std::string& path) {
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) != 0)
    return os_error(errno);
  FileMetadata m;
  m.size_bytes = sx.stx_size;
  // The mask tells which times were filled in; without the test an unreported time would pass as a
  // real one.
  if (sx.stx_mask & STATX_BTIME) m.created_ms = millis(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  if (sx.stx_mask & STATX_MTIME) m.modified_ms = millis(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  return m;
}

Result<std::uint64_t> file_size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return os_error(errno);
  return std::uint64_t(st.st_size);
}

bool path_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

Result<std::string> make_security_bookmark(const std::string& path) {
  auto refuse = [&](int code) { return Error{"could not create bookmark for " + path + ": " + os_error_text(code)}; };
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return refuse(errno);
  std::unique_ptr<char, decltype(&std::free)> absolute(realpath(path.c_str(), nullptr), &std::free);
  if (!absolute) return refuse(errno);
  Json record{{"path", absolute.get()}, {"dev", std::uint64_t(st.st_dev)}, {"ino", std::uint64_t(st.st_ino)}};
  // Replaces bytes that are not UTF-8, on which dump would otherwise throw.
  std::string text = record.dump(-1, ' ', false, Json::error_handler_t::replace);
  GString_ encoded(g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size()));
  return std::string(encoded.get());
}

Result<std::string> resolve_security_bookmark(const std::string& bookmark) {
  gsize len = 0;
  GString_ decoded(reinterpret_cast<char*>(g_base64_decode(bookmark.c_str(), &len)));
  // With exceptions off, bad JSON gives a discarded value, which the is_object test turns into an
  // error.
  Json record = Json::parse(std::string(decoded ? decoded.get() : "", len), nullptr, false);
  if (!record.is_object() || !record.contains("path") || !record["path"].is_string() ||
      !record.contains("dev") || !record.contains("ino"))
    return Error{"not a file bookmark"};
  std::string path = record["path"];
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return os_error(errno);
  // Another file now at the same path differs in device or inode and is refused, even with equal
  // contents.
  if (record["dev"] != std::uint64_t(st.st_dev) || record["ino"] != std::uint64_t(st.st_ino))
    return Error{"the bookmarked file is no longer at " + path};
  return path;
}

std::string get_hostname() {
  // The zeroed buffer is one byte longer than the length passed, so the name stays terminated even
  // when cut.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  GString_ valid(g_utf8_make_valid(name, -1));
  return valid.get();
}

}  // namespace qv::lib
