// Events to pages on WebKit: each emit is posted to the main loop and
// delivered to the page of the named window through the shim.
#pragma once

#include "lib/bridge/events.h"
#include "lib/host/windows.h"

namespace qv::lib {

class WebEventSink : public EventSink {
 public:
  explicit WebEventSink(Windows& windows) : windows_(windows) {}
  void emit(std::string_view window, std::string_view event, Json payload) override;

 private:
  void deliver(const std::string& window, const std::string& event, const Json& payload);
  Windows& windows_;
};

// The script that hands an event to the shim's listeners.
std::string event_script(std::string_view event, const Json& payload);

}  // namespace qv::lib
