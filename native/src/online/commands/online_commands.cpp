/*
 * Binds bridge command names to the online functions: a handler takes its arguments from the call
 * by name, runs the operation and turns the outcome into a reply. The vault commands check both
 * ids before anything reaches the disk or the engine, then get the data directory through one
 * shared helper. attach only queues the registering function in the start-up hooks; it adds no
 * command itself.
 */
#include "online/commands/online_commands.h"

#include "lib/app_config.h"
#include "online/api_token.h"
#include "online/vault_cache.h"
#include "online/vault_download.h"
#include "online/wizard_window.h"

namespace qv::lib {

namespace {

// Calls f with the data directory, or replies with the error without calling it. f runs before
// this returns, so the handlers' lambdas may capture their locals by reference.
Reply in_data_dir(const std::function<Reply(const std::string&)>& f) {
  auto dir = online::app_data_dir();
  if (!dir) return error_reply(dir.error());
  return f(*dir);
}

}  // namespace

void register_online_commands(CommandTable& table) {
  table.add("get_api_token", Lane::Main, [](Call&) {
    auto token = online::get_api_token();
    if (!token) return error_reply(token.error());
    // No stored token is a null reply, not an error, which keeps it apart from a failed read.
    return *token ? json_reply(Json(**token)) : null_reply();
  });
  table.add("set_api_token", Lane::Main, [](Call& c) {
    auto token = c.arg<std::string>("token");
    return answer(online::set_api_token(token));
  });
  table.add("clear_api_token", Lane::Main, [](Call&) { return answer(online::clear_api_token()); });

  table.add("vault_cache_path", Lane::Main, [](Call& c) {
    auto account = c.arg<std::string>("accountId");
    auto file = c.arg<std::string>("fileId");
    if (auto bad = online::validated_vault_ids(account, file)) return error_reply(*bad);
    return in_data_dir([&](const std::string& dir) {
      auto path = online::vault_cache_path(dir, account, file);
      return path ? json_reply(Json(*path)) : error_reply(path.error());
    });
  });
  // A download replaces the cached copy only once it opens as a PDF.
  table.add("store_vault_file", Lane::Engine, [](Call& c) {
    auto account = c.arg<std::string>("accountId");
    auto file = c.arg<std::string>("fileId");
    auto kind = c.arg<std::string>("kind");
    auto bytes = c.arg<Bytes>("bytes");
    auto pages = c.arg<std::optional<std::uint32_t>>("pageCount");
    if (auto bad = online::validated_vault_ids(account, file)) return error_reply(*bad);
    // Only content has to open as a PDF, with pageCount pages when that is given. A pending marker
    // is stored unchecked, and an unknown kind is refused later by store_vault_file.
    if (kind == "content") {
      if (auto checked = online::check_downloaded_pdf(c.engine(), bytes, pages); !checked)
        return error_reply(checked.error());
    }
    return in_data_dir([&](const std::string& dir) {
      return answer(online::store_vault_file(dir, account, file, kind, bytes));
    });
  });
  table.add("remove_vault_cache_file", Lane::Main, [](Call& c) {
    auto account = c.arg<std::string>("accountId");
    auto file = c.arg<std::string>("fileId");
    auto kind = c.arg<std::string>("kind");
    // The cache function checks the ids again; done here, a bad id is reported before the data
    // directory is looked up.
    if (auto bad = online::validated_vault_ids(account, file)) return error_reply(*bad);
    return in_data_dir([&](const std::string& dir) {
      return answer(online::remove_vault_cache_file(dir, account, file, kind));
    });
  });

  table.add("open_wizard_window", Lane::Main, [](Call& c) {
    auto url = c.arg<std::string>("url");
    return answer(online::open_wizard_window(url, app_config().origins, c.events()));
  });
  table.add("close_wizard_window", Lane::Main, [](Call&) { return answer(online::close_wizard_window()); });
}

}  // namespace qv::lib

namespace qv::online {

void attach(lib::StartupHooks& hooks) { hooks.command_areas.push_back(lib::register_online_commands); }

}  // namespace qv::online
