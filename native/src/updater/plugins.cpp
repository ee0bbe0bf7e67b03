/*
 * Connects the updater and the restart to the bridge as plugin commands. attach queues
 * register_plugins as a startup hook; when run, it creates one Updater, which the check and
 * install handlers share and keep alive. Results go back through each call's responder, while
 * download progress is emitted as events to the calling window.
 */
#include "updater/plugins.h"

#include "lib/app_context.h"
#include "lib/bridge/transport.h"
#include "updater/install.h"
#include "updater/updater.h"

#include <gtk/gtk.h>

#include <memory>

namespace qv::updater {

namespace {

void register_plugins(lib::Plugins& plugins, const lib::PluginArea& area) {
  auto updater = std::make_shared<Updater>(settings_from_context(area.context));
  plugins.add("plugin:updater|check", [updater](lib::PluginCall&, lib::Responder r) {
    updater->check([r = std::move(r)](Result<Json> offer) {
      r(offer ? lib::json_reply(*offer) : lib::error_reply(offer.error()));
    });
  });
  // Captured as a plain pointer, so the event sink must outlive the registered handlers.
  lib::EventSink* events = &area.events;
  plugins.add("plugin:updater|download_and_install", [updater, events](lib::PluginCall& c, lib::Responder r) {
    Json args = Json::parse(c.inv.args_json, nullptr, false);
    auto rid = args.is_object() ? args.find("rid") : args.end();
    // The object test comes first because `rid` is meaningful for an object alone. Negative
    // numbers, fractions and strings are refused, as is 4294967296, which the cast to 32 bits
    // would turn into 0.
    if (!args.is_object() || rid == args.end() || !rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX) {
      r(lib::error_reply("invalid args `rid` for command plugin:updater|download_and_install"));
      return;
    }
    // Copied so that the progress callback does not depend on the call object `c`.
    const std::string window = c.inv.window;
    updater->download_and_install(
        rid->get<std::uint32_t>(), [events, window](Json e) { events->emit(window, kUpdateProgressEvent, std::move(e)); },
        [r = std::move(r)](Status done) { r(done ? lib::null_reply() : lib::error_reply(done.error())); });
  });
  GApplication* app = G_APPLICATION(area.app);
  // Taken at registration, so a restart after an update uses the path known beforehand.
  const std::string executable = updater->settings().executable;
  plugins.add("plugin:process|restart", [app, executable](lib::PluginCall&, lib::Responder r) {
    // On success the process is replaced and this call does not return, so the reply below is
    // always an error.
    Status failed = restart_into(app, executable);
    r(lib::error_reply(failed.error()));
  });
}

}  // namespace

void attach(lib::StartupHooks& hooks) { hooks.plugin_areas.push_back(register_plugins); }

}  // namespace qv::updater
