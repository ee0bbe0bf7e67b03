// The recent files' first-page pictures: one PNG per file path in one
// folder, named from the SHA-256 of the path text.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::thumbs {

// Pixel width of a stored picture.
inline constexpr std::uint32_t kWidthPx = 320;

// The first 16 lower-case hexadecimal digits of the SHA-256 of the path's
// bytes, unchanged (two texts naming one file give two names).
std::string thumb_hash(std::string_view path);
// thumb_hash(path) + ".png"
std::string thumb_name(std::string_view path);

class ThumbStore {
 public:
  explicit ThumbStore(std::string dir) : dir_(std::move(dir)) {}
  const std::string& dir() const { return dir_; }

  // Creates the folder when missing and writes the picture atomically, mode
  // 0600. "could not create thumbs dir: " or "could not write thumbnail: "
  // followed by the system error.
  Status save(std::string_view path, const Bytes& png) const;
  // Removes the picture of a path, if any.
  void forget(std::string_view path) const;
  // Path -> "data:image/png;base64,..." for each path with a readable picture.
  std::map<std::string, std::string> data_urls(const std::vector<std::string>& paths) const;
  // Removes every picture that names none of the paths; other files stay.
  void keep_only(const std::set<std::string>& paths) const;

 private:
  std::string file_of(std::string_view path) const { return dir_ + "/" + thumb_name(path); }
  std::string dir_;
};

}  // namespace qv::thumbs
