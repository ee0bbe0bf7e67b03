// The application context: the product's identity, the window table, the
// content security policy of the embedded pages, the plugin settings and the
// permission table. A constant record, built once at start and read-only after.
#pragma once

#include "lib/bridge/permissions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::lib {

inline constexpr const char* kProductName = "Quorvane PDF Editor";
inline constexpr const char* kAppVersion = "1.9.5";
inline constexpr const char* kAppId = "com.quorvane.pdfeditor";
inline constexpr const char* kPackageName = "quorvane-pdf";

// The custom scheme that serves the embedded pages and its origin; the page
// bridge posts to the "ipc" scheme. Both differ from the deep-link scheme.
inline constexpr const char* kAssetScheme = "qvapp";
inline constexpr const char* kAssetOrigin = "qvapp://localhost";
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kDeepLinkScheme = "qvpdf";

struct SemVer {
  std::uint32_t major = 0, minor = 0, patch = 0;
  std::string text() const;
};

// Parses "MAJOR.MINOR.PATCH"; throws std::invalid_argument otherwise.
SemVer parse_semver(const std::string& text);

struct WindowConfig {
  std::string label;
  std::string url;  // a path in the asset table
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool visible = true;
  std::uint32_t background_rgb = 0xffffff;
};

// The web service's origins (HTTPS) and the update feed's settings.
struct ServiceOrigins {
  std::string api;
  std::string site;
  std::string web_app;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a signature public-key file
};

struct AppContext {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::string package_name;
  std::vector<WindowConfig> windows;  // the window table: "main" only
  ServiceOrigins origins;
  std::string csp;  // the policy of every embedded HTML page
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  PermissionTable permissions;

  const WindowConfig* window(const std::string& label) const;
};

// The built-in web-service origins (settings of the build).
ServiceOrigins builtin_origins();

// The origins in use: the built-in ones, each replaced by QVPDF_API_ORIGIN,
// QVPDF_SITE_ORIGIN or QVPDF_WEB_APP_ORIGIN when that names an HTTPS origin
// on this machine (a loopback host, for the tests' stand-in services). Other
// values are ignored, so the policy never reaches a foreign host this way.
ServiceOrigins configured_origins();

// The host of an https origin whose host is a loopback address
// ("127.0.0.1", "localhost", "[::1]"); empty otherwise.
std::string loopback_host(const std::string& origin);

// The base address QVPDF_API_BASE may set, since the access token goes with
// every request to it: an https address, or a plain http one on a loopback
// host (127.0.0.0/8, "localhost", "[::1]"), without user info. Answers the
// address unchanged, or nullopt with the reason in *refusal.
std::optional<std::string> checked_api_base(const std::string& value, std::string* refusal = nullptr);

// The content security policy for these origins. When extra_connect is not
// empty it is appended to connect-src (the origin of an overridden API base).
std::string content_security_policy(const ServiceOrigins& origins,
                                    const std::string& extra_connect = {});

// Builds the context. Throws when a constant fails to parse.
AppContext build_app_context();

// Builds the context on a thread with an 8 MiB stack and waits for it. Ends
// the process when that thread cannot be created (fatal) or when building the
// context throws (one line on standard error, exit status 101).
AppContext create_app_context();

}  // namespace qv::lib
