// Events from the back end to a window's page ("menu", "export-progress", ...).
#pragma once

#include "util/json.h"

#include <string_view>

namespace qv::lib {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers `event` with `payload` to the page of the window labelled
  // `window`. Callable from any thread; never waits (the desktop program posts
  // the delivery to the main loop). A window that does not exist drops it.
  virtual void emit(std::string_view window, std::string_view event, Json payload) = 0;
};

}  // namespace qv::lib
