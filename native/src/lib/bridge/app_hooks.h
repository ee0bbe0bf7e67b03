// What only the desktop program can do for a command: show and close its
// windows. Commands reach it through Call::app().
#pragma once

#include <string_view>

namespace qv::lib {

class AppHooks {
 public:
  virtual ~AppHooks() = default;
  // Shows the window and gives it the keyboard focus; false when it does not
  // exist. Main thread only.
  virtual bool show_window(std::string_view label) = 0;
  virtual bool window_exists(std::string_view label) const = 0;
  // Asks the window to close as the user would (its close request runs);
  // false when it does not exist.
  virtual bool close_window(std::string_view label) = 0;
};

}  // namespace qv::lib
