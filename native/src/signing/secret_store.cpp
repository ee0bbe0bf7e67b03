/*
 * Keeps secrets in the desktop's Secret Service through libsecret, each found by its service and
 * account attributes. The calls are synchronous and block until the service answers. A failure
 * arrives as a GError, which take_message turns into text and frees, so the error must not be used
 * after that.
 */
#include "signing/secret_store.h"

#include <libsecret/secret.h>

#include <cstring>

namespace qv::signing::secrets {

namespace {

const SecretSchema* schema() {
  // Matched by attributes only, so that items written by other tools with
  // the same service and account are found too.
  static const SecretSchema s = {
      "com.quorvane.pdfeditor.Password",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string take_message(GError* error) {
  std::string m = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return m;
}

}  // namespace

// Only tests that the service can be reached: the reference is dropped at once, and the other
// functions need no earlier call to this one.
Status connect() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return err(take_message(error));
  g_object_unref(service);
  return ok_status();
}

Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  gchar* text = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                            account.c_str(), nullptr);
  if (error) return err(take_message(error));
  // No text and no error means that nothing matches, which is an empty optional and not a failure.
  if (!text) return std::optional<std::string>{};
  std::string value(text);
  // Wipes and frees libsecret's buffer; value is a separate copy.
  secret_password_free(text);
  return std::optional<std::string>(std::move(value));
}

Status store(const std::string& service, const std::string& account, const std::string& label,
             const std::string& secret) {
  GError* error = nullptr;
  // An item in the collection with the same service and account is updated, not doubled.
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                           nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                                           nullptr);
  if (!ok || error) return err(take_message(error));
  return ok_status();
}

Result<bool> clear(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                      "account", account.c_str(), nullptr);
  // FALSE is also the answer when nothing matched, so only error tells a failure from that.
  if (error) return err(take_message(error));
  return removed == TRUE;
}

}  // namespace qv::signing::secrets
