/*
 * Replaces the program's file on disk and then the running process. replace_executable prepares
 * the complete new file under a temporary name and makes the switch with a single rename;
 * restart_into then executes that path with the original arguments. System call failures come back
 * as errors carrying the text for their errno.
 */
#include "updater/install.h"

#include "util/os_error.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace qv::updater {

namespace {

// Takes the code as an argument so that callers can save errno before their cleanup calls
// overwrite it.
Error os_failure(const std::string& what, int code) { return Error{what + ": " + os_error_text(code)}; }

// The kernel ends each argument with a NUL, so "qv\0\0x\0" gives "qv", "" and "x": empty arguments
// are kept. An unreadable file gives an empty list.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = raw.find('\0', start);
    args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

}  // namespace

Result<std::string> running_executable() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return os_failure("cannot find the running program", errno);
  // readlink adds no terminating NUL, so the length has to come from `n`.
  return std::string(buf, static_cast<std::size_t>(n));
}

Status replace_executable(const std::string& target, const Bytes& package) {
  const auto slash = target.rfind('/');
  if (slash == std::string::npos || package.empty()) return Error{"cannot install the update at " + target};
  // For /opt/qv/app the pattern is /opt/qv/.app.update-XXXXXX. Staying in the same directory keeps
  // both names on one file system, which rename requires. mkostemp writes the chosen name back
  // into `temp`.
  std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".update-XXXXXX";
  // mkostemp creates the file with O_EXCL and mode 0600.
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return os_failure("cannot write beside " + target, errno);
  auto fail = [&](const std::string& what) {
    // close and unlink may change errno, so it is saved first.
    const int code = errno;
    close(fd);
    unlink(temp.c_str());
    return Status(os_failure(what, code));
  };
  std::size_t written = 0;
  // write may accept fewer bytes than asked, so the loop continues from what was written; an
  // interrupted call is repeated.
  while (written < package.size()) {
    const ssize_t n = write(fd, package.data() + written, package.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write the update");
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (fsync(fd) != 0) return fail("cannot write the update");
  if (fchmod(fd, 0755) != 0) return fail("cannot make the update executable");
  // `fail` is not used from here on because it would close the descriptor a second time.
  if (close(fd) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    return os_failure("cannot write the update", code);
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    unlink(temp.c_str());
    return os_failure("cannot replace " + target, code);
  }
  return ok_status();
}

Status restart_into(GApplication* app, const std::string& executable) {
  std::vector<std::string> args = own_arguments();
  // Without a readable command line the program still needs an argv[0].
  if (args.empty()) args.push_back(executable);
  if (app) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
      const char* id = g_application_get_application_id(app);
      // Waits at most 5000 ms. A failed release is ignored and the restart goes ahead.
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id),
                                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                    nullptr);
      if (reply) g_variant_unref(reply);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
  }
  // The pointers borrow the strings in `args`, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv discards stdio buffers, so pending output is written out first.
  std::fflush(nullptr);
  execv(executable.c_str(), argv.data());
  return os_failure("cannot start " + executable, errno);
}

}  // namespace qv::updater
