// The self-updater: asks the release feed for a newer version, downloads its
// package with progress, checks the package's signature against the key built
// into the program and only then installs it over the running executable.
#pragma once

#include "lib/app_context.h"
#include "updater/feed.h"
#include "updater/https_client.h"
#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qv::updater {

struct UpdaterSettings {
  std::string endpoint;    // with {{target}} and {{current_version}}
  std::string pubkey;      // Base64 of the public-key file
  lib::SemVer current;
  std::string target = platform_target();
  std::string ca_file;     // empty: the system's certificates
  std::string executable;  // what an install replaces
};

// The settings of the application context. For tests against a stand-in
// feed, QVPDF_UPDATER_ENDPOINT replaces the endpoint (HTTPS only, like the
// built-in one) and QVPDF_UPDATER_CA_FILE the trusted certificates; the key
// is never replaced.
UpdaterSettings settings_from_context(const lib::AppContext& context);

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  // The feed's offer {rid, currentVersion, version, date, body}, or null when
  // the running version is current. Errors are the reason.
  void check(std::function<void(Result<Json>)> done);

  // Downloads the offer named `rid`, reporting {event: "Started", data:
  // {contentLength}}, {event: "Progress", data: {chunkLength}} and {event:
  // "Finished"}; verifies its signature, then installs it.
  void download_and_install(std::uint32_t rid, std::function<void(Json)> progress,
                            std::function<void(Status)> done);

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
  HttpsClient http_;
  std::map<std::uint32_t, Release> offers_;
  std::uint32_t next_rid_ = 1;
  bool installing_ = false;
};

}  // namespace qv::updater
