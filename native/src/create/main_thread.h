// The hand-off by which a worker gets GTK work done on the main thread: the
// worker posts the work and waits for its result; the main thread never
// waits and runs no loop of its own, so nothing re-enters while it works.
//
//   Result<Bytes> pdf = run_on_main_thread<Bytes>(post, "rendering", [=](Done<Bytes> done) {
//     start_render(source, std::move(done));  // calls done once, later
//   });
#pragma once

#include "util/result.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv::create {

// Posts a closure to the main loop without waiting (Call::post_to_main).
using PostToMain = std::function<void(std::function<void()>)>;

// Hands the work's result back; the first call counts, later ones are ignored.
template <typename T>
using Done = std::function<void(Result<T>)>;

// Stops the program unless called on the main thread (the owner of the
// default main context).
void check_main_thread();

namespace detail {

template <typename T>
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result<T>> value;
  bool closed = false;

  void send(Result<T> v) {
    std::lock_guard lock(mutex);
    if (closed) return;
    value.emplace(std::move(v));
    closed = true;
    ready.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    ready.notify_all();
  }
};

// Closes the channel when the last holder of the work's Done goes.
template <typename T>
struct Sender {
  explicit Sender(std::shared_ptr<Channel<T>> c) : channel(std::move(c)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { channel->close(); }
  std::shared_ptr<Channel<T>> channel;
};

}  // namespace detail

// Runs work on the main thread and waits, on this worker, for the result it
// hands to done. When the work drops done without calling it, the answer is
// "the {worker_name} worker terminated without producing a result".
template <typename T>
Result<T> run_on_main_thread(const PostToMain& post, const std::string& worker_name,
                             std::function<void(Done<T>)> work) {
  auto channel = std::make_shared<detail::Channel<T>>();
  auto sender = std::make_shared<detail::Sender<T>>(channel);
  post([sender = std::move(sender), work = std::move(work)]() mutable {
    check_main_thread();
    Done<T> done = [sender](Result<T> r) { sender->channel->send(std::move(r)); };
    sender.reset();
    work(std::move(done));
  });
  std::unique_lock lock(channel->mutex);
  channel->ready.wait(lock, [&] { return channel->closed; });
  if (channel->value) return std::move(*channel->value);
  return err("the " + worker_name + " worker terminated without producing a result");
}

}  // namespace qv::create
