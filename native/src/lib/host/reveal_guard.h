// Shows the hidden main window anyway when the front end never says it is
// ready (it failed to load or to start), so that a broken start never leaves
// an invisible instance holding the single-instance name.
#pragma once

#include <functional>

typedef unsigned int guint;

namespace qv::lib {

class RevealGuard {
 public:
  // reveal runs at most once, on the main loop: `after_load_ms` after the
  // page finished (or failed) loading, or `overall_ms` after arm(), whichever
  // comes first, unless ready() came before.
  RevealGuard(std::function<void()> reveal, unsigned after_load_ms, unsigned overall_ms);
  ~RevealGuard();
  RevealGuard(const RevealGuard&) = delete;
  RevealGuard& operator=(const RevealGuard&) = delete;

  void arm();
  void page_loaded();
  // The front end is up: never reveal from here on.
  void ready();
  bool revealed() const { return revealed_; }

 private:
  static int on_timeout(void* self);
  void cancel();

  std::function<void()> reveal_;
  unsigned after_load_ms_, overall_ms_;
  guint load_timer_ = 0, overall_timer_ = 0;
  bool done_ = false;
  bool revealed_ = false;
};

}  // namespace qv::lib
