// The GTK window of the scanner: the device list and the chosen scanner's
// settings with a Scan button. Its SANE work runs on the scanner thread;
// everything here is on the main thread.
#pragma once

#include "lib/bridge/events.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace qv::create::scanner {

class Panel {
 public:
  // Builds and shows the window; scanned pages go into dir. closing runs
  // once when the window closes, after "scanner-closed" was sent; it may
  // delete the panel.
  Panel(lib::EventSink& events, GtkWindow* parent, std::string dir, std::function<void()> closing);
  // Closes the window if it is still open.
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  GtkWindow* window() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::create::scanner
