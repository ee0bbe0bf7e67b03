// The one atomic writer of whole files (saved documents, exports, signed
// copies): a sibling temporary, written, flushed and renamed over the target,
// so that a reader sees the old file or the complete new one.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace qv {

// The temporary is named from the target, the process id and a process-wide
// counter ("<target>.<pid>.<n>.qvpdf.tmp", the target's name shortened when
// the whole would pass the folder's limit on a name), created exclusively without
// following links and never truncating an existing file. A symbolic link at
// the path is written through: its target is replaced, the link stays. The
// new file keeps the permission bits of the file it replaces (a new file gets
// 0666 less the file-creation mask). On failure the temporary is removed and
// the target is untouched; the text is "could not create temp file: ",
// "could not write temp file: ", "could not fsync temp file: " or "could not
// rename temp file into place: " followed by the system error. A target that
// is a device, FIFO or socket is refused with "not a regular file".
// Safe from any thread.
Status write_document_atomic(const std::string& path, const std::uint8_t* data, std::size_t size);
inline Status write_document_atomic(const std::string& path, const Bytes& bytes) {
  return write_document_atomic(path, bytes.data(), bytes.size());
}
// The same for a file made of several parts, written in order.
Status write_document_atomic(const std::string& path, std::initializer_list<std::span<const std::uint8_t>> parts);

inline constexpr const char* kWriteStopped = "cancelled";

// As write_document_atomic, but the write is given up once `stop` is seen
// set (between pieces of the file, and last just before the rename): the
// temporary is removed, the target is untouched and the text is
// kWriteStopped.
Status write_document_atomic(const std::string& path, const Bytes& bytes, const std::atomic<bool>& stop);

inline constexpr const char* kFileExists = "file already exists";

// As write_document_atomic for a file that must be new: when anything is at
// the path already, or appears there before the write ends, nothing is
// written and the text is kFileExists. A link at the path is not followed.
Status write_new_document_atomic(const std::string& path, const Bytes& bytes);

// Removes the save temporaries ("<name>.<pid>.<n>.qvpdf.tmp") that processes
// which have ended left in the folder of `path`: regular files of this user,
// never links. Each write sweeps the folder it writes to first. Never fails.
void sweep_save_leftovers(const std::string& path);

// As write_document_atomic, but the file always ends with mode 0600 (only its
// owner reads it), whatever the file it replaces had.
Status write_private_file_atomic(const std::string& path, const Bytes& bytes);

}  // namespace qv
