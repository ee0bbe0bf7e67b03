// The stand-in services of the tests: the certificate named by
// QVPDF_SERVICE_TEST_CERT (a PEM file) is trusted for the service origins on
// this machine (loopback hosts) only; origins elsewhere are never affected.
#pragma once

#include "lib/app_context.h"

#include <webkit2/webkit2.h>

namespace qv::lib {

void trust_local_service_certificate(WebKitWebContext* context, const ServiceOrigins& origins);

}  // namespace qv::lib
