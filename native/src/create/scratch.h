// Scratch files of the conversions in the system temporary directory, and the
// start-up sweep of those left by processes that have ended.
#pragma once

#include "util/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::create {

// "<tmp>/qvpdf-webpdf-<pid>-<n>.pdf", n counting up from 0 in this process.
std::string scratch_path();

// "<tmp>/<prefix>-<pid>-<n><ending>" in the system temporary directory.
std::string numbered_scratch_path(std::string_view prefix, std::uint64_t n, std::string_view ending);

// Creates the file, empty, private (0600) and only when nothing is at the path
// (no link is followed), so that nobody else can plant or read it.
Status create_private_file(const std::string& path);

// Removes the file or directory at path with everything in it, never
// following a link (a link is removed itself). Errors, such as its absence,
// are ignored.
void remove_tree(const std::string& path);

// Removes from `dir` the entries "qvpdf-webpdf-<pid>-<n>.pdf",
// "qvpdf-scan-<pid>", "qvpdf-jp2-<pid>-<n>.jp2" and
// "qvpdf-capture-<pid>-<n>.png" whose process no longer
// exists; only entries of this user, never following links. Never fails.
void sweep_orphaned_scratch(const std::string& dir);

}  // namespace qv::create
