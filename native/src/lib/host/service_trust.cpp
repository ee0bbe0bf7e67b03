/*
 * Makes a web context accept one extra TLS certificate, read from a file named in the environment,
 * for those service origins that loopback_host maps to a host name.
 */
#include "lib/host/service_trust.h"

#include <cstdio>
#include <cstdlib>

namespace qv::lib {

void trust_local_service_certificate(WebKitWebContext* context, const ServiceOrigins& origins) {
  const char* file = std::getenv("QVPDF_SERVICE_TEST_CERT");
  // Unset or empty, the variable leaves the context unchanged.
  if (!file || !*file) return;
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(file, &error);
  if (!cert) {
    std::fprintf(stderr, "the test service certificate cannot be read: %s\n", error->message);
    g_error_free(error);
    return;
  }
  for (const auto* origin : {&origins.api, &origins.site, &origins.web_app}) {
    const std::string host = loopback_host(*origin);
    if (!host.empty()) webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
  }
  g_object_unref(cert);
}

}  // namespace qv::lib
