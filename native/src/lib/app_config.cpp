#include "lib/app_config.h"

#include "lib/app_context.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qv::lib {

AppConfig make_app_config(const char* api_base_env) {
  AppConfig config;
  // The token goes with every request to the base: a refused address
  // (reported when the context is built) falls back to the built-in one.
  const bool usable = api_base_env &&
                      g_utf8_validate(api_base_env, static_cast<gssize>(std::strlen(api_base_env)), nullptr) &&
                      (!*api_base_env || checked_api_base(api_base_env));
  if (usable)
    config.api_base = api_base_env;
  else
    config.api_base = configured_origins().api;
  config.app_version = parse_semver(kAppVersion).text();
  config.store_build = false;
  config.origins = configured_origins();
  return config;
}

const AppConfig& app_config() {
  static std::once_flag once;
  static AppConfig config;
  std::call_once(once, [] { config = make_app_config(std::getenv("QVPDF_API_BASE")); });
  return config;
}

Json app_config_json(const AppConfig& config) {
  Json j = Json::object();
  j["apiBase"] = config.api_base;
  j["appVersion"] = config.app_version;
  j["storeBuild"] = config.store_build;
  j["serviceOrigins"] = Json{{"api", config.origins.api}, {"site", config.origins.site}, {"webApp", config.origins.web_app}};
  return j;
}

}  // namespace qv::lib
