// The configuration the front end asks for with get_app_config.
#pragma once

#include "lib/app_context.h"
#include "util/json.h"

#include <string>

namespace qv::lib {

struct AppConfig {
  std::string api_base;
  std::string app_version;
  bool store_build = false;
  ServiceOrigins origins;  // the service's origins in use
};

// The process-wide configuration, filled on the first call (which reads
// QVPDF_API_BASE) and unchanged afterwards; safe to call from any thread.
const AppConfig& app_config();

// Builds a configuration from the variable's value (null when unset).
AppConfig make_app_config(const char* api_base_env);

// {"apiBase", "appVersion", "storeBuild", "serviceOrigins": {"api", "site",
// "webApp"}} in that order.
Json app_config_json(const AppConfig& config);

}  // namespace qv::lib
