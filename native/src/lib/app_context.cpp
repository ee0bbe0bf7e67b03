/*
 * Assembles the record the program starts with: it settles the service origins, then derives the
 * content security policy, the update endpoint and the permissions from them. create_app_context
 * runs build_app_context on a thread of its own and takes the result after the join. Environment
 * overrides pass a filter first, loopback_host for the service origins and checked_api_base for
 * the API base. An override refused there is reported on standard error and left out, whereas an
 * exception during the build ends the process.
 */
#include "lib/app_context.h"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

// Settings of the build (native/cmake/desktop.cmake); these are the defaults.
#ifndef QV_API_ORIGIN
#define QV_API_ORIGIN "https://api.quorvane.com"
#endif
#ifndef QV_SITE_ORIGIN
#define QV_SITE_ORIGIN "https://quorvane.com"
#endif
#ifndef QV_WEB_APP_ORIGIN
#define QV_WEB_APP_ORIGIN "https://app.quorvane.com"
#endif
#ifndef QV_UPDATER_PUBKEY
#define QV_UPDATER_PUBKEY                                                                      \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTZCRkZDQ0YxRDg4MjhFQQpSV1RxS0lnZHoveS9" \
  "WbUsxVXlPMHNXKzJCNDR6WXFtL3Znc2xRRGQrMmxGdlpDcTZDNjV2ZGY2Ygo="
#endif

namespace qv::lib {

namespace {
// The capability files of native/capabilities, embedded by the build.
#include "lib/embedded_capabilities.inc"
}  // namespace

std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Reads three runs of digits separated by dots and must use up the whole text. "1.9.5" gives 1, 9
// and 5, while "1.9", "1.9.5-rc1" and "1.09.5" throw.
SemVer parse_semver(const std::string& text) {
  SemVer v;
  std::uint32_t* parts[3] = {&v.major, &v.minor, &v.patch};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t start = at;
    std::uint64_t n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      n = n * 10 + static_cast<std::uint64_t>(text[at++] - '0');
      // Checked after each digit, so n is at most 4294967295 before the next multiplication and
      // the 64-bit value cannot wrap, however long the run is.
      if (n > UINT32_MAX) throw std::invalid_argument("version part too large: " + text);
    }
    // An empty run is a missing part. A longer run may not begin with 0, so "0" passes and "01"
    // does not.
    if (at == start || (at - start > 1 && text[start] == '0'))
      throw std::invalid_argument("invalid version: " + text);
    *parts[i] = static_cast<std::uint32_t>(n);
    if (i < 2) {
      if (at >= text.size() || text[at] != '.') throw std::invalid_argument("invalid version: " + text);
      ++at;
    }
  }
  if (at != text.size()) throw std::invalid_argument("invalid version: " + text);
  return v;
}

const WindowConfig* AppContext::window(const std::string& label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

ServiceOrigins builtin_origins() { return {QV_API_ORIGIN, QV_SITE_ORIGIN, QV_WEB_APP_ORIGIN}; }

// The text must come back unchanged from url_origin before it is split into host and port. With
// "localhost:8443" after the scheme the answer is "localhost"; a name that merely begins with
// localhost is refused, since the whole host is compared.
std::string loopback_host(const std::string& origin) {
  if (!origin.starts_with("https://") || url_origin(origin) != origin) return {};
  std::string host = origin.substr(8);
  // The bracketed address contains colons itself, so it is matched before the other branch cuts
  // the host at its first colon.
  if (host.starts_with("[::1]")) {
    host = "[::1]";
  } else {
    host = host.substr(0, host.find(':'));
    if (host != "127.0.0.1" && host != "localhost") return {};
  }
  const std::string rest = origin.substr(8 + host.size());
  if (!rest.empty()) {
    // Whatever follows the host must be a colon and one to five digits: ":8443" passes, a lone ":"
    // does not.
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return {};
    for (std::size_t i = 1; i < rest.size(); ++i)
      if (rest[i] < '0' || rest[i] > '9') return {};
  }
  return host;
}

ServiceOrigins configured_origins() {
  ServiceOrigins o = builtin_origins();
  const std::pair<const char*, std::string*> overrides[] = {
      {"QVPDF_API_ORIGIN", &o.api}, {"QVPDF_SITE_ORIGIN", &o.site}, {"QVPDF_WEB_APP_ORIGIN", &o.web_app}};
  for (const auto& [name, slot] : overrides) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    if (loopback_host(value).empty())
      std::fprintf(stderr, "%s is ignored: only an https origin on this machine may replace a service origin\n", name);
    else
      *slot = value;
  }
  return o;
}

namespace {

// A dotted quad 127.a.b.c in its one canonical spelling: four decimal parts
// without leading zeros (URL parsers read "0127" as octal, another host).
bool is_ipv4_loopback(const std::string& host) {
  int parts = 0, value = -1, first = -1;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    // Runs one step past the end, so that the end of the text closes the last part as a dot closes
    // the others. A value of -1 means no digit yet, which rejects "127..0.1".
    if (i == host.size() || host[i] == '.') {
      if (value < 0 || value > 255) return false;
      if (parts++ == 0) first = value;
      value = -1;
    } else if (host[i] >= '0' && host[i] <= '9') {
      if (value == 0) return false;
      value = (value < 0 ? 0 : value * 10) + (host[i] - '0');
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  return parts == 4 && first == 127;
}

}  // namespace

std::optional<std::string> checked_api_base(const std::string& value, std::string* refusal) {
  auto refuse = [&](const char* why) -> std::optional<std::string> {
    if (refusal) *refusal = why;
    return std::nullopt;
  };
  // Comes before the parse because c_str() would end at an embedded NUL. The range covers NUL as
  // well, so the text parsed below is the whole value.
  for (unsigned char c : value)
    if (c <= 0x20 || c == 0x7f || c == '\\') return refuse("it contains blanks, control characters or backslashes");
  GUri* uri = g_uri_parse(value.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return refuse("it is not an absolute address");
  gchar* scheme_lower = g_ascii_strdown(g_uri_get_scheme(uri), -1);
  const std::string scheme = scheme_lower;
  g_free(scheme_lower);
  const char* host_text = g_uri_get_host(uri);
  gchar* host_lower = host_text ? g_ascii_strdown(host_text, -1) : nullptr;
  // Copied before g_uri_unref, since host_text belongs to the GUri. Lower case serves the
  // comparisons below; the answer keeps the caller's spelling.
  const std::string host = host_lower ? host_lower : "";
  g_free(host_lower);
  const bool user_info = g_uri_get_userinfo(uri) != nullptr;
  g_uri_unref(uri);
  if (scheme != "https" && scheme != "http") return refuse("only https (or http on this machine) is allowed");
  if (host.empty()) return refuse("it names no host");
  if (user_info) return refuse("it carries user info");
  // GLib gives an IPv6 host without its brackets, hence "::1" here.
  if (scheme == "http" && host != "localhost" && host != "::1" && !is_ipv4_loopback(host))
    return refuse("plain http is allowed only to this machine (a loopback address)");
  return value;
}

std::string content_security_policy(const ServiceOrigins& origins,
                                    const std::string& extra_connect) {
  // connect-src has to stay the last directive: the origins are appended to the end of the string
  // and would otherwise join another directive.
  std::string csp =
      "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:; base-uri 'none'; form-action 'none'; object-src 'none'; "
      "connect-src ipc: http://ipc.localhost";
  for (const auto* o : {&origins.api, &origins.site, &origins.web_app}) csp += " " + *o;
  if (!extra_connect.empty()) csp += " " + extra_connect;
  return csp;
}

namespace {

// The origin of an overridden API base, so that the policy lets the page
// reach it; empty when the variable is unset or names no http(s) origin.
std::string api_override_origin(const ServiceOrigins& origins) {
  const char* base = std::getenv("QVPDF_API_BASE");
  if (!base || !*base) return {};
  std::string refusal;
  if (!checked_api_base(base, &refusal)) {
    std::fprintf(stderr, "QVPDF_API_BASE is ignored: %s\n", refusal.c_str());
    return {};
  }
  const std::string origin = url_origin(base);
  if (!(origin.starts_with("https://") || origin.starts_with("http://"))) return {};
  if (origin == origins.api || origin == origins.site || origin == origins.web_app) return {};
  // The origin becomes part of the policy text, where a space would begin another source and a
  // semicolon another directive.
  for (char c : origin)
    if (c == ' ' || c == ';' || c == ',' || static_cast<unsigned char>(c) < 0x21) return {};
  return origin;
}

}  // namespace

AppContext build_app_context() {
  AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version = parse_semver(kAppVersion);
  ctx.identifier = kAppId;
  ctx.package_name = kPackageName;

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = kProductName;
  main.width = 1280;
  main.height = 800;
  main.min_width = 900;
  main.min_height = 600;
  main.visible = false;
  main.background_rgb = 0x0e0e11;
  ctx.windows.push_back(main);

  ctx.origins = configured_origins();
  ctx.csp = content_security_policy(ctx.origins, api_override_origin(ctx.origins));
  ctx.deep_link_schemes = {kDeepLinkScheme};
  ctx.updater.endpoints = {ctx.origins.site +
                           "/releases/pdf-editor/{{target}}/{{current_version}}"};
  ctx.updater.pubkey = QV_UPDATER_PUBKEY;

  std::vector<CapabilitySource> files;
  for (const auto& f : kCapabilityFiles) files.push_back({f.name, f.json});
  ctx.permissions = resolve_permissions(
      files, {{"site", ctx.origins.site}, {"web_app", ctx.origins.web_app}});
  return ctx;
}

namespace {

struct ContextJob {
  AppContext ctx;
  bool failed = false;
};

// An exception leaving a thread's start function would end the process through std::terminate, so
// it becomes a message and the failed flag, which create_app_context reads after the join.
void* build_on_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->ctx = build_app_context();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                 e.what());
    job->failed = true;
  } catch (...) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

AppContext create_app_context() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    started = pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u) == 0 &&
              pthread_create(&thread, &attr, build_on_thread, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(1);
  }
  // The other thread writes to job, which lives on this function's stack, so the join must come
  // before job is read or goes out of scope.
  pthread_join(thread, nullptr);
  if (job.failed) std::exit(101);
  // A member of a local is not moved implicitly on return; without std::move the whole context
  // would be copied.
  return std::move(job.ctx);
}

}  // namespace qv::lib
