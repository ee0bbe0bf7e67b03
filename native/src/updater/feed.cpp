/*
 * Builds the feed's request URL and turns its answer into an offer, nothing, or an error. The
 * functions keep no state between calls. read_feed_answer works from HTTP status to JSON to
 * version and checks the package URL and signature last; the HTTPS client shares is_https_url for
 * its requests and redirects.
 */
#include "updater/feed.h"

#include "util/json.h"

#include <glib.h>
#include <tuple>

namespace qv::updater {

namespace {

// The search resumes after the inserted text, so a `to` that contains `from` is not expanded
// again. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A missing field and one of another type both read as empty. An empty url or signature is refused
// later; notes and date may stay empty.
std::string string_field(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string platform_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

std::string feed_url(std::string_view endpoint, std::string_view target, std::string_view current_version) {
  std::string url(endpoint);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

bool is_https_url(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri);
  // Evaluated before the unref because `host` points into `uri`.
  const bool ok = g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 && host && *host;
  g_uri_unref(uri);
  return ok;
}

Result<std::optional<Release>> read_feed_answer(unsigned status, std::string_view body, const lib::SemVer& current) {
  if (status == 204) return std::optional<Release>();
  if (status != 200) return Error{"the release feed answered HTTP " + std::to_string(status)};
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Error{"the release feed's answer is not a JSON object"};
  Release r;
  r.version = string_field(j, "version");
  r.url = string_field(j, "url");
  r.signature = string_field(j, "signature");
  r.notes = string_field(j, "notes");
  r.date = string_field(j, "pub_date");
  if (r.version.starts_with('v')) r.version.erase(0, 1);
  lib::SemVer offered;
  try {
    offered = lib::parse_semver(r.version);
  } catch (const std::exception&) {
    return Error{"the release feed offers an unreadable version"};
  }
  // Compares numerically from the left: 1.10.0 is newer than 1.9.5 because 10 > 9. Coming before
  // the URL and signature checks, it makes an old release without them count as nothing newer, not
  // as an error.
  if (std::tie(offered.major, offered.minor, offered.patch) <= std::tie(current.major, current.minor, current.patch))
    return std::optional<Release>();
  if (!is_https_url(r.url)) return Error{"the release feed's package URL is not HTTPS"};
  if (r.signature.empty()) return Error{"the release feed gives no signature"};
  return std::optional<Release>(std::move(r));
}

}  // namespace qv::updater
