// The release feed: where it is asked and what its answer means. The feed
// answers 204 when the running version is current, or 200 with the newest
// release: {"version", "url" (the package), "signature" (Base64 of its
// signature file), "notes"?, "pub_date"?}.
#pragma once

#include "lib/app_context.h"
#include "util/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv::updater {

struct Release {
  std::string version;  // MAJOR.MINOR.PATCH, newer than the running one
  std::string url;
  std::string signature;
  std::string notes;
  std::string date;
};

// "linux-x86_64", "linux-aarch64", ...
std::string platform_target();

// The endpoint with {{target}} and {{current_version}} filled in.
std::string feed_url(std::string_view endpoint, std::string_view target, std::string_view current_version);

bool is_https_url(std::string_view url);

// The release the answer offers; nullopt when there is nothing newer than
// `current` (an older or equal version is never offered: no downgrade).
Result<std::optional<Release>> read_feed_answer(unsigned status, std::string_view body, const lib::SemVer& current);

}  // namespace qv::updater
