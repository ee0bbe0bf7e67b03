// Host file services on the bridge. `bookmark` is accepted and not used:
// access always goes through the path.
#include "lib/host/file_commands.h"

#include "lib/host/file_services.h"
#include "util/atomic_file.h"

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

namespace qv::lib {

namespace {

std::string path_arg(Call& c) {
  auto path = c.arg<FilePath>("path").value;
  c.arg<std::optional<std::string>>("bookmark");
  return path;
}

// End-to-end tests stop the whole program the instant a save has replaced
// the file named by QVPDF_TEST_STOP_AFTER_REPLACING, to see what a crash at
// that point leaves on disk.
void stop_if_watched(const std::string& path) {
  const char* watched = std::getenv("QVPDF_TEST_STOP_AFTER_REPLACING");
  if (watched && *watched && path == watched) std::raise(SIGSTOP);
}

}  // namespace

void register_file_commands(CommandTable& table) {
  table.add("save_document", Lane::Files, [](Call& c) {
    auto path = c.arg<FilePath>("path").value;
    auto bytes = c.arg<Bytes>("bytes");
    c.arg<std::optional<std::string>>("bookmark");
    // A new file never replaces one that appeared after the caller looked.
    if (c.arg<std::optional<bool>>("createNew").value_or(false)) return answer(write_new_document_atomic(path, bytes));
    Status written = write_document_atomic(path, bytes);
    if (written) stop_if_watched(path);
    return answer(std::move(written));
  });
  table.add("read_document_bytes", Lane::Files,
            [](Call& c) { return answer(read_document_bytes(path_arg(c)), bytes_reply); });
  table.add("file_size", Lane::Main, [](Call& c) {
    return answer(file_size(path_arg(c)), [](std::uint64_t n) { return json_reply(n); });
  });
  table.add("path_exists", Lane::Main, [](Call& c) { return json_reply(path_exists(path_arg(c))); });
  table.add("file_metadata", Lane::Main, [](Call& c) {
    return answer(file_metadata(path_arg(c)), [](const FileMetadata& m) { return json_reply(to_json(m)); });
  });
  table.add("make_security_bookmark", Lane::Main, [](Call& c) {
    return answer(make_security_bookmark(c.arg<FilePath>("path").value),
                  [](const std::string& b) { return json_reply(b); });
  });
  table.add("get_hostname", Lane::Main, [](Call&) { return json_reply(get_hostname()); });
}

}  // namespace qv::lib
