// The bridge's transport on WebKit: the asset scheme that serves the embedded
// pages, and the "ipc" scheme the page-side shim posts every call to. Each call
// is checked against the permission table by window and origin, then goes to
// a plugin command or to the dispatcher.
#pragma once

#include "lib/app_context.h"
#include "lib/assets.h"
#include "lib/bridge/dispatcher.h"
#include "lib/bridge/invocation.h"
#include "lib/host/windows.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qv::lib {

// A call of a plugin command: the invocation and the calling window.
struct PluginCall {
  Invocation inv;
  AppWindow* window = nullptr;
};
// Runs on the main thread; answers through the responder exactly once.
using PluginHandler = std::function<void(PluginCall&, Responder)>;

class Plugins {
 public:
  // Throws std::logic_error when the name is taken.
  void add(std::string name, PluginHandler handler);
  const PluginHandler* find(std::string_view name) const;

 private:
  std::map<std::string, PluginHandler, std::less<>> handlers_;
};

class Transport {
 public:
  Transport(const AppContext& context, Windows& windows, const AssetTable& assets,
            Plugins& plugins);
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Registers both schemes on the web context (secure, CORS-enabled).
  void install(WebKitWebContext* web_context);
  // The program's own commands are refused until the dispatcher is set.
  void set_dispatcher(Dispatcher* dispatcher) { dispatcher_ = dispatcher; }

  // Serves one call (for the ipc handler and tests): gates it, then answers.
  void serve(Invocation inv, AppWindow* window, const std::string& page_url, Responder respond);

 private:
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);

  const AppContext& context_;
  Windows& windows_;
  const AssetTable& assets_;
  Plugins& plugins_;
  PagePolicy policy_;
  Dispatcher* dispatcher_ = nullptr;
};

}  // namespace qv::lib
