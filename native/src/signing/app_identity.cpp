/*
 * Returns the signing identity held in the secret store, or creates and saves one when the store
 * has none or holds an expired self-signed one. The lock covers the whole sequence of connecting,
 * looking up and creating, so two threads that find the store empty cannot each generate an
 * identity.
 */
#include "signing/app_identity.h"

#include <ctime>
#include <mutex>

#include "signing/secret_store.h"

namespace qv::signing {

namespace {

std::mutex& identity_mutex() {
  static std::mutex m;
  return m;
}

// The stored certificate is the program's own and its validity has ended.
bool expired_self_signed(const Identity& id) {
  auto info = describe(id, "app");
  // A certificate that cannot be described, or that someone else issued, counts as not expired and
  // so is never replaced.
  if (!info || !info->self_signed) return false;
  auto cert = leaf(id);
  return cert && not_after_seconds(cert->get()) <= std::time(nullptr);
}

Result<Identity> generate_and_store() {
  auto fresh = generate_self_signed(kAppIdentityName, kAppKeyBits);
  if (!fresh) return fresh;
  std::string stored;
  try {
    stored = to_stored_form(*fresh);
  } catch (const std::exception& e) {
    return err(std::string("Could not store the identity: ") + e.what());
  }
  Status saved = secrets::store(secrets::kService, kIdentityAccount, "Quorvane PDF Editor signing identity", stored);
  // The text is overwritten before the result is checked, so this happens on failure too.
  std::fill(stored.begin(), stored.end(), '\0');
  if (!saved) return err("Could not save the identity to the keychain: " + saved.error());
  return fresh;
}

}  // namespace

Result<Identity> app_identity() {
  std::lock_guard lock(identity_mutex());
  Status connected = secrets::connect();
  if (!connected) return err("Keychain unavailable: " + connected.error());
  auto text = secrets::lookup(secrets::kService, kIdentityAccount);
  if (!text) return err("Could not read the signing identity: " + text.error());
  if (!text->has_value()) return generate_and_store();
  auto id = from_stored_form(**text);
  std::fill((*text)->begin(), (*text)->end(), '\0');
  // An unreadable entry is returned as an error and left in place, not overwritten by a new
  // identity.
  if (!id) return id;
  if (expired_self_signed(*id)) return generate_and_store();
  return id;
}

}  // namespace qv::signing
