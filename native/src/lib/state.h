// The managed states of the shell: one value of each type for the life of the
// process, shared by every command. Each lock is held only for the read or
// write of its own value and never together with another; an exception thrown
// by the code that holds it releases it and leaves the value as it was.
#pragma once

#include "engine/engine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::lib {

// A value behind its own lock.
template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T initial) : value_(std::move(initial)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs f(value&) under the lock and answers what it returns.
  template <typename F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// One entry of the recent-files menu.
struct RecentEntry {
  std::string path;
  std::string name;
  bool operator==(const RecentEntry&) const = default;
};

// What the clipboard holds, as the front end last probed it.
enum class ClipboardKind { None, Image, Text };

// The menu bar's copy of the front end's facts; the menu is rebuilt from it.
struct MenuState {
  Locked<std::vector<RecentEntry>> recents;
  Locked<std::string> theme{"dark"};
  Locked<bool> has_doc;
  Locked<bool> dirty;
  Locked<bool> can_undo;
  Locked<bool> can_redo;
  Locked<bool> can_revert;
  Locked<bool> has_path;
  Locked<ClipboardKind> clipboard_kind{ClipboardKind::None};
};

// Files opened from the system, kept until the front end takes them.
class PendingOpens {
 public:
  void append(std::vector<std::string> paths);
  // Answers the list and empties it.
  std::vector<std::string> take();

 private:
  Locked<std::vector<std::string>> paths_;
};

// Whether any tab has unsaved changes, as the front end last said.
class HasDirtyTabs {
 public:
  void store(bool dirty) { flag_.store(dirty, std::memory_order_release); }
  bool load() const { return flag_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> flag_{false};
};

// The record of the one running export: its cancel flag, shared with the
// engine job (JobControl::cancel) that tests it page by page.
struct ExportJob {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

class ExportState;

// Holds the export slot until destroyed (success, failure or exception alike).
class ExportClaim {
 public:
  ExportClaim(ExportClaim&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)), job_(std::move(other.job_)) {}
  ExportClaim& operator=(ExportClaim&&) = delete;
  ~ExportClaim();
  const std::shared_ptr<ExportJob>& job() const { return job_; }

 private:
  friend class ExportState;
  ExportClaim(ExportState* state, std::shared_ptr<ExportJob> job)
      : state_(state), job_(std::move(job)) {}
  ExportState* state_;
  std::shared_ptr<ExportJob> job_;
};

// The slot for the one export that may run at a time.
class ExportState {
 public:
  // Claims the empty slot for a new job; nullopt while another export holds it.
  std::optional<ExportClaim> claim();
  // Sets the running job's cancel flag and frees the slot; false when no
  // export runs.
  bool cancel();
  bool busy() const;

 private:
  friend class ExportClaim;
  void release(const std::shared_ptr<ExportJob>& job);
  mutable std::mutex mutex_;
  std::shared_ptr<ExportJob> job_;
};

// A signing identity imported for this session; defined by the signing module.
struct SigningIdentity;

// The session's imported signing identity, or none (the program's own is used).
class SigningState {
 public:
  std::shared_ptr<const SigningIdentity> get() const { return identity_.get(); }
  void set(std::shared_ptr<const SigningIdentity> identity) { identity_.set(std::move(identity)); }
  void clear() { identity_.set(nullptr); }

 private:
  Locked<std::shared_ptr<const SigningIdentity>> identity_;
};

// The engine's handle, stored once by the set-up hook after start-up.
class EngineState {
 public:
  void set(engine::EngineHandle handle) { handle_.set(std::move(handle)); }
  std::optional<engine::EngineHandle> get() const { return handle_.get(); }

 private:
  Locked<std::optional<engine::EngineHandle>> handle_;
};

// Every managed state, in the order they are registered at start-up.
struct ManagedStates {
  MenuState menu;
  PendingOpens pending_opens;
  HasDirtyTabs has_dirty_tabs;
  ExportState export_state;
  SigningState signing;
  EngineState engine;  // set by the set-up hook, after the others
};

}  // namespace qv::lib
