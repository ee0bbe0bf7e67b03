// Host file services: what the front end may read and test on disk. Paths are
// used verbatim (no "~" expansion, relative to the working directory); every
// failure is the system error, "<description> (os error N)".
#pragma once

#include "util/bytes.h"
#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv::lib {

struct FileMetadata {
  std::uint64_t size_bytes = 0;
  // Milliseconds since 1970-01-01T00:00:00Z; none when the file system does
  // not report the time or it lies before that instant.
  std::optional<std::uint64_t> created_ms;
  std::optional<std::uint64_t> modified_ms;
};
// {"sizeBytes", "createdMs", "modifiedMs"}
Json to_json(const FileMetadata& m);

// The whole file.
Result<Bytes> read_document_bytes(const std::string& path);
// Metadata of the path, following links.
Result<std::uint64_t> file_size(const std::string& path);
Result<FileMetadata> file_metadata(const std::string& path);
// Whether the path's metadata can be read (directories count; a dangling
// link does not). Never fails.
bool path_exists(const std::string& path);

// A bookmark: the Base64 of a small record (absolute path, device, inode)
// that resolves back to the file. Fails with "could not create bookmark for
// <path>: <system error>".
Result<std::string> make_security_bookmark(const std::string& path);
// The file a bookmark names, while the file at its path is still the same
// file (same device and inode).
Result<std::string> resolve_security_bookmark(const std::string& bookmark);

// The host name; bytes that are not UTF-8 become the replacement character.
std::string get_hostname();

}  // namespace qv::lib
