/*
 * Keeps one token in the Secret Service under a fixed service and account pair, so storing,
 * reading and clearing all meet the same item. Each of these three operations reaches the service
 * first, so the error text tells a failed connection from a failed read, write or delete. A token
 * to be stored is trimmed and checked before that, so a bad one leaves the stored item untouched.
 */
#include "online/api_token.h"

#include "signing/secret_store.h"

namespace qv::online {

namespace secrets = signing::secrets;

namespace {

// libsecret has no separate step for opening an entry: reaching the service
// stands for it.
Status open_entry() {
  auto connected = secrets::connect();
  if (!connected) return err("could not open keychain entry: " + connected.error());
  return ok_status();
}

}  // namespace

Result<std::optional<std::string>> get_api_token() {
  if (auto opened = open_entry(); !opened) return err(opened.error());
  auto value = secrets::lookup(secrets::kService, kTokenAccount);
  if (!value) return err("could not read keychain entry: " + value.error());
  return *value;
}

bool is_storable_token(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenLength) return false;
  for (unsigned char c : token)
    if (c < 0x20 || c > 0x7e) return false;
  // Blanks inside are allowed: "ab cd" passes, "ab " does not.
  return token.front() != ' ' && token.back() != ' ';
}

std::string trimmed_token(const std::string& text) {
  const char* blanks = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  // For " ab\n", first is 1 and the last non-blank is at 2, so 2 characters are kept.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

Status set_api_token(const std::string& text) {
  const std::string token = trimmed_token(text);
  if (!is_storable_token(token)) return err(kBadToken);
  if (auto opened = open_entry(); !opened) return opened;
  auto stored = secrets::store(secrets::kService, kTokenAccount, "Quorvane access token", token);
  if (!stored) return err("could not write keychain entry: " + stored.error());
  return ok_status();
}

Status clear_api_token() {
  if (auto opened = open_entry(); !opened) return opened;
  auto removed = secrets::clear(secrets::kService, kTokenAccount);
  if (!removed) return err("could not delete keychain entry: " + removed.error());
  return ok_status();
}

}  // namespace qv::online
