#include "online/vault_cache.h"

#include "online/quoted_text.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace qv::online {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppId = "com.quorvane.pdfeditor";

bool id_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

std::optional<std::string> suffix_of(const std::string& kind) {
  if (kind == "content") return ".pdf";
  if (kind == "pending") return ".pending.json";
  return std::nullopt;
}

}  // namespace

bool is_vault_id(const std::string& id) {
  if (id.empty() || id.size() > 128 || id == "." || id == "..") return false;
  for (char c : id)
    if (!id_byte(static_cast<unsigned char>(c))) return false;
  return true;
}

std::optional<std::string> validated_vault_ids(const std::string& account_id, const std::string& file_id) {
  if (!is_vault_id(account_id)) return "invalid vault account id: " + quoted_value(account_id);
  if (!is_vault_id(file_id)) return "invalid vault file id: " + quoted_value(file_id);
  return std::nullopt;
}

Result<std::string> app_data_dir() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return err("could not resolve app data dir: no user data directory");
  return (fs::path(base) / kAppId).string();
}

Result<std::string> vault_cache_path(const std::string& data_dir, const std::string& account_id,
                                     const std::string& file_id) {
  if (auto bad = validated_vault_ids(account_id, file_id)) return err(*bad);
  const fs::path dir = fs::path(data_dir) / "vault" / account_id;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("could not create vault cache dir: " + ec.message());
  const std::string path = (dir / (file_id + ".pdf")).string();
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
    return err("vault cache path is not valid UTF-8");
  return path;
}

Status remove_vault_cache_file(const std::string& data_dir, const std::string& account_id,
                               const std::string& file_id, const std::string& kind) {
  if (auto bad = validated_vault_ids(account_id, file_id)) return err(*bad);
  auto suffix = suffix_of(kind);
  if (!suffix) return err("invalid vault artifact kind: " + quoted_value(kind));
  const fs::path file = fs::path(data_dir) / "vault" / account_id / (file_id + *suffix);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return err(std::string("could not remove vault cache file: ") + std::strerror(errno));
  return ok_status();
}

}  // namespace qv::online
