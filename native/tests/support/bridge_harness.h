// A dispatcher on the test thread's main loop, with a recording event sink.
#pragma once

#include "engine/commands/engine_commands.h"
#include "lib/bridge/dispatcher.h"
#include "lib/desktop_commands.h"
#include "security/commands/security_commands.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

struct RecordedEvent {
  std::string window;
  std::string event;
  Json payload;
};

class RecordingSink : public lib::EventSink {
 public:
  void emit(std::string_view window, std::string_view event, Json payload) override {
    std::function<void(std::string_view)> gate;
    {
      std::lock_guard lock(mutex_);
      gate = gate_;
    }
    // On the emitting thread, which waits for it: a test can hold a job there.
    if (gate) gate(event);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(window), std::string(event), std::move(payload)});
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Called with each event's name before it is recorded; empty: none.
  void set_gate(std::function<void(std::string_view)> gate) {
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::function<void(std::string_view)> gate_;
};

// Runs the default main context until done() or a deadline that only a hang
// reaches, even on a small, busy machine.
inline bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(300)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(200);
  }
  return true;
}

// The reply of one call, once it has come.
struct Pending {
  std::shared_ptr<std::optional<lib::Reply>> reply = std::make_shared<std::optional<lib::Reply>>();
  bool handled = false;
  bool done() const { return reply->has_value(); }
  lib::Reply get() const {
    EXPECT_TRUE(spin_until([&] { return done(); })) << "no reply";
    return reply->value_or(lib::Reply{});
  }
};

class Bridge {
 public:
  // With the desktop program's, the engine's and security's commands, plus
  // extra registrations; started engine unless told otherwise.
  explicit Bridge(const std::function<void(lib::CommandTable&)>& extra = {}, bool with_engine = true) {
    lib::StartupHooks hooks;
    engine::attach(hooks);
    security::attach(hooks);
    if (extra) hooks.command_areas.push_back(extra);
    lib::CommandTable table = lib::build_command_table(hooks);
    if (with_engine) states.engine.set(engine::EngineHandle::start());
    dispatcher = std::make_unique<lib::Dispatcher>(std::move(table), states, sink);
  }
  ~Bridge() {
    // Every answer has been taken before the dispatcher goes.
    dispatcher.reset();
  }

  Pending send(std::string command, std::string args = "{}", std::vector<Bytes> blobs = {}) {
    Pending p;
    lib::Invocation inv{std::move(command), std::move(args), std::move(blobs), "main", "qvpdf-app://localhost"};
    auto slot = p.reply;
    auto main_thread = main_thread_;
    p.handled = dispatcher->invoke(std::move(inv), [slot, main_thread](lib::Reply r) {
      EXPECT_FALSE(slot->has_value()) << "answered twice";
      EXPECT_EQ(std::this_thread::get_id(), main_thread) << "answered off the main thread";
      *slot = std::move(r);
    });
    return p;
  }
  lib::Reply call(std::string command, std::string args = "{}", std::vector<Bytes> blobs = {}) {
    Pending p = send(std::move(command), std::move(args), std::move(blobs));
    EXPECT_TRUE(p.handled) << "not handled";
    return p.get();
  }

  lib::ManagedStates states;
  RecordingSink sink;
  std::unique_ptr<lib::Dispatcher> dispatcher;

 private:
  std::thread::id main_thread_ = std::this_thread::get_id();
};

// Short forms for checks.
inline std::string error_of(const lib::Reply& r) {
  return r.kind == lib::Reply::Kind::Error ? r.error : "(not an error: " + r.json + ")";
}
inline std::string json_of(const lib::Reply& r) {
  if (r.kind == lib::Reply::Kind::Json) return r.json;
  if (r.kind == lib::Reply::Kind::Null) return "null";
  if (r.kind == lib::Reply::Kind::Error) return "error: " + r.error;
  return "(raw)";
}

}  // namespace qv::test
