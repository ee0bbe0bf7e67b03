/*
 * Runs a callback once if ready() has not been called before a timer fires on the GLib main loop.
 * arm() and page_loaded() each start one timer, and both timers lead to on_timeout.
 */
#include "lib/host/reveal_guard.h"

#include <glib.h>

namespace qv::lib {

RevealGuard::RevealGuard(std::function<void()> reveal, unsigned after_load_ms,
                         unsigned overall_ms)
    : reveal_(std::move(reveal)), after_load_ms_(after_load_ms), overall_ms_(overall_ms) {}

RevealGuard::~RevealGuard() { cancel(); }

void RevealGuard::arm() {
  // Repeated calls neither restart nor extend a running timer.
  if (done_ || overall_timer_) return;
  overall_timer_ = g_timeout_add(overall_ms_, on_timeout, this);
}

void RevealGuard::page_loaded() {
  if (done_ || load_timer_) return;
  load_timer_ = g_timeout_add(after_load_ms_, on_timeout, this);
}

void RevealGuard::ready() {
  done_ = true;
  cancel();
}

void RevealGuard::cancel() {
  if (load_timer_) g_source_remove(load_timer_);
  if (overall_timer_) g_source_remove(overall_timer_);
  load_timer_ = overall_timer_ = 0;
}

int RevealGuard::on_timeout(void* data) {
  auto* self = static_cast<RevealGuard*>(data);
  // The source that fired ends by returning G_SOURCE_REMOVE; drop the other.
  const guint current = g_source_get_id(g_main_current_source());
  // Zeroing the firing timer's id leaves cancel() only the other one to remove.
  if (self->load_timer_ == current) self->load_timer_ = 0;
  if (self->overall_timer_ == current) self->overall_timer_ = 0;
  // Sets done_ before the callback runs, so calls made from it start no timer.
  self->ready();
  self->revealed_ = true;
  if (self->reveal_) self->reveal_();
  return G_SOURCE_REMOVE;
}

}  // namespace qv::lib
