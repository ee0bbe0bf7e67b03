// The plugin commands the desktop program serves itself: the window's move,
// maximise and close, event emission, the URL opener (links, showing files in
// their folder) and deep links.
#pragma once

#include "lib/bridge/events.h"
#include "lib/bridge/permissions.h"
#include "lib/bridge/transport.h"
#include "lib/host/windows.h"

#include <string>
#include <vector>

namespace qv::lib {

// The event that carries deep links arriving while the program runs.
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// Links on the deep-link scheme: those that started the program are kept for
// plugin:deep-link|get_current; later ones go to "main" as kDeepLinkEvent.
class DeepLinks {
 public:
  explicit DeepLinks(EventSink& events) : events_(events) {}
  // Links from one launch; the first launch's are the starting links.
  void received(std::vector<std::string> links);
  const std::vector<std::string>& starting() const { return starting_; }

 private:
  EventSink& events_;
  std::vector<std::string> starting_;
  bool started_ = false;
};

// Whether a URI is a link on one of the deep-link schemes.
bool is_deep_link(const std::string& uri, const std::vector<std::string>& schemes);

// Events a remote page may emit (the wizard's hand-off).
bool remote_may_emit(std::string_view event);

struct PluginServices {
  Windows& windows;
  EventSink& events;
  const PermissionTable& permissions;
  const DeepLinks& deep_links;
};

void register_desktop_plugins(Plugins& plugins, PluginServices services);

}  // namespace qv::lib
