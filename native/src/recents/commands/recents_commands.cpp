#include "recents/commands/recents_commands.h"

#include "lib/app_context.h"
#include "recents/thumbs.h"

#include <glib.h>

#include <cstdio>
#include <set>
#include <vector>

namespace qv::lib {

Result<std::string> thumbs_dir() {
  const gchar* data = g_get_user_data_dir();
  if (!data || !*data) return Error{"could not resolve app data dir: no user data directory"};
  gchar* dir = g_build_filename(data, kAppId, "thumbs", nullptr);
  std::string out(dir);
  g_free(dir);
  return out;
}

void register_recents_commands(CommandTable& table) {
  table.add("save_recent_thumb", Lane::EngineBackground, [](Call& c) {
    auto doc = c.arg<std::uint64_t>("docId");
    auto path = c.arg<FilePath>("path").value;
    auto png = c.engine().render_page_low_unprotected(doc, 0, thumbs::kWidthPx);
    if (!png) return error_reply(png.error());
    auto dir = thumbs_dir();
    if (!dir) return error_reply(dir.error());
    thumbs::ThumbStore store(*dir);
    // A document opened with a password leaves no picture of its page behind.
    if (!*png) {
      store.forget(path);
      return null_reply();
    }
    return answer(store.save(path, **png));
  });
  table.add("get_recent_thumbs", Lane::Main, [](Call& c) {
    auto paths = c.arg<std::vector<std::string>>("paths");
    auto dir = thumbs_dir();
    if (!dir) {
      std::fprintf(stderr, "get_recent_thumbs: %s\n", dir.error().c_str());
      return json_reply(Json::object());
    }
    thumbs::ThumbStore store(*dir);
    Json out = Json::object();
    for (auto& [path, url] : store.data_urls(paths)) out[path] = url;
    // Pictures of files no longer in the recent files (neither asked for
    // here nor in the File menu's list) are removed.
    std::set<std::string> keep(paths.begin(), paths.end());
    for (const RecentEntry& r : c.states().menu.recents.get()) keep.insert(r.path);
    store.keep_only(keep);
    return json_reply(out);
  });
}

}  // namespace qv::lib

namespace qv::recents {

void attach(lib::StartupHooks& hooks) {
  hooks.command_areas.push_back([](lib::CommandTable& table) { lib::register_recents_commands(table); });
}

}  // namespace qv::recents
