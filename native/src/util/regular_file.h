// Opening files the program reads whole: only regular files (after following
// links), opened so that a FIFO or a device can never block the caller.
#pragma once

#include "util/result.h"

#include <sys/types.h>

#include <string>

namespace qv {

inline constexpr const char* kNotRegularFile = "not a regular file";

// A file opened for reading, with its size at open.
struct OpenedFile {
  int fd = -1;
  off_t size = 0;
};

// The path is checked before it is opened and the opened file again. A
// directory answers the system's "Is a directory" error, another kind of file
// kNotRegularFile, anything else the system error. The caller closes fd.
Result<OpenedFile> open_regular_file(const std::string& path);

// Whether a path that exists names something other than a regular file or a
// directory, following links (a missing path does not).
bool names_special_file(const std::string& path);

}  // namespace qv
