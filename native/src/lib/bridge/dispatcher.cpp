/*
 * Routes a named command to its handler on the lane the command declares and brings one reply back
 * to the caller. Dispatcher::invoke looks the name up, then either serves it in place on the main
 * lane or queues a Job on a GLib thread pool, whose worker calls Impl::serve. A handler reads its
 * arguments and services through Call, and what it returns or throws becomes a Reply held to a
 * single delivery by Call::Once. Replies from workers travel through MainPoster, which shares one
 * ordered queue with closures that handlers post to the main loop. A counter under gate_mutex
 * makes background engine work wait for interactive engine work.
 */
#include "lib/bridge/dispatcher.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace qv::lib {

namespace {

bool pending(std::string_view name) {
  for (const auto& p : pending_commands())
    if (p.name == name) return true;
  return false;
}

// Runs closures on the main loop in the order they were posted.
class MainPoster : public std::enable_shared_from_this<MainPoster> {
 public:
  explicit MainPoster(GMainContext* ctx) : ctx_(g_main_context_ref(ctx)) {}
  ~MainPoster() { g_main_context_unref(ctx_); }

  // May be called from any thread. Only the post that finds scheduled_ false attaches a source;
  // later ones just join the queue. If A and B are posted before the loop turns, one source runs
  // both in order.
  void post(std::function<void()> f) {
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(f));
      schedule = !scheduled_;
      scheduled_ = true;
    }
    if (!schedule) return;
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, so without this, replies would wait behind every
    // default-priority event.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source, [](gpointer p) -> gboolean {
          (*static_cast<std::shared_ptr<MainPoster>*>(p))->drain();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<MainPoster>(shared_from_this()),
        [](gpointer p) { delete static_cast<std::shared_ptr<MainPoster>*>(p); });
    g_source_attach(source, ctx_);
    g_source_unref(source);
  }

  // Runs everything posted so far (and posted meanwhile).
  void drain() {
    for (;;) {
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          // Cleared under the same lock that saw the queue empty. Otherwise a post landing between
          // the two steps would see scheduled_ still true, attach no source and leave its closure
          // stranded.
          scheduled_ = false;
          return;
        }
        // The batch is taken out so that closures run without the mutex held; one that posts again
        // would deadlock otherwise, and its new closure is picked up by the next turn of the loop.
        batch.swap(queue_);
      }
      for (auto& f : batch) {
        try {
          f();
        } catch (...) {
          // A responder that throws loses only its own reply.
        }
      }
    }
  }

  GMainContext* context() const { return ctx_; }

 private:
  GMainContext* ctx_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

}  // namespace

// Throws std::logic_error for a name already in the table or still on the pending list, so a name
// has one meaning in invoke. Without a task_failure of its own, a command called `x` gets the
// prefix "x task failed: ".
CommandTable& CommandTable::add(CommandSpec spec, Handler handler) {
  const std::string& name = spec.name;
  if (commands_.count(name)) throw std::logic_error("command `" + name + "` is registered twice");
  if (pending(name))
    throw std::logic_error("command `" + name + "` is registered but still listed as not built");
  std::string failure = spec.task_failure.value_or(name + " task failed: ");
  Command cmd{name, spec.lane, std::move(handler), std::move(failure)};
  commands_.emplace(name, std::move(cmd));
  return *this;
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, cmd] : commands_) out.push_back(name);
  return out;
}

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

std::string out_of_memory_text(std::string_view name) {
  return "not enough memory for command `" + std::string(name) + "`";
}

// ---------------------------------------------------------------------------

struct Call::Services {
  ManagedStates& states;
  EventSink& events;
  AppHooks* app;
  std::shared_ptr<MainPoster> poster;
};

// Holds the responder for one call and lets the first answer win through the atomic exchange on
// done_. It is shared between serve, the Call and any deferred responder; when the last holder
// goes without answering, the destructor posts an error so the caller is not left waiting.
class Call::Once {
 public:
  Once(std::shared_ptr<MainPoster> poster, Responder respond, std::string command)
      : poster_(std::move(poster)), respond_(std::move(respond)), command_(std::move(command)) {}
  ~Once() {
    if (!done_.exchange(true))
      post(error_reply("command `" + command_ + "` ended without an answer"));
  }
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  // Posts the reply to the main loop; a second answer is dropped.
  void answer(Reply reply) {
    if (!done_.exchange(true)) post(std::move(reply));
  }
  // Answers at once: only on the main thread.
  void answer_here(Reply reply) {
    if (!done_.exchange(true)) respond_(std::move(reply));
  }

 private:
  void post(Reply reply) {
    poster_->post([respond = std::move(respond_), reply = std::move(reply)]() mutable {
      respond(std::move(reply));
    });
  }
  std::shared_ptr<MainPoster> poster_;
  Responder respond_;
  std::string command_;
  std::atomic<bool> done_{false};
};

Call::Call(Services& services, Lane lane, Invocation inv, std::shared_ptr<Once> once)
    : services_(services), lane_(lane), inv_(std::move(inv)), once_(std::move(once)) {}

ManagedStates& Call::states() { return services_.states; }
EventSink& Call::events() { return services_.events; }

engine::EngineHandle Call::engine() {
  if (lane_ == Lane::Main)
    throw CallError("command `" + inv_.command + "` runs on the main thread, which never waits for the engine");
  auto handle = services_.states.engine.get();
  if (!handle) throw CallError("state `EngineState` is not managed for command `" + inv_.command + "`");
  return *handle;
}

AppHooks& Call::app() {
  if (!services_.app) throw CallError("the application is not available for command `" + inv_.command + "`");
  return *services_.app;
}

// Uses the same queue as replies. On a worker lane, closures posted before the handler returns
// therefore run before its reply; on the main lane the reply is given at once and comes first.
void Call::post_to_main(std::function<void()> f) { services_.poster->post(std::move(f)); }

// After this, the handler's return value is ignored and the returned responder gives the answer,
// through the main loop even for a main-lane command. If the handler throws after deferring, the
// error is the answer and a later one is dropped.
Responder Call::defer() {
  deferred_ = true;
  return [once = once_](Reply reply) { once->answer(std::move(reply)); };
}

Json* Call::lookup(std::string_view key) {
  // Parsed on the first lookup only, since the blobs are moved out of the invocation here and
  // could not be supplied a second time.
  if (!args_) args_ = Args::parse(inv_.args_json, std::move(inv_.blobs));
  if (args_->raw_payload())
    refuse(key, "expected a value for key " + std::string(key) + " but the call used a bytes payload");
  try {
    return args_->find(key);
  } catch (const DecodeError& e) {
    // A fault inside some value is reported under that value's key, even when a different key was
    // asked for; otherwise the requested key is named.
    refuse(args_->error_key().empty() ? key : std::string_view(args_->error_key()), e.what());
  }
}

void Call::missing(std::string_view key) const {
  refuse(key, "command " + inv_.command + " missing required key " + std::string(key));
}

void Call::refuse(std::string_view key, std::string_view reason) const {
  throw CallError("invalid args `" + std::string(key) + "` for command `" + inv_.command +
                  "`: " + std::string(reason));
}

// ---------------------------------------------------------------------------

struct Dispatcher::Impl {
  CommandTable table;
  Call::Services services;
  // One worker each: arrival order within the lane.
  GThreadPool* engine_lane = nullptr;
  GThreadPool* background_lane = nullptr;
  GThreadPool* files_lane = nullptr;
  GThreadPool* async_pool = nullptr;  // Worker and Async

  // Interactive engine commands sent and not yet served. A background one
  // is handed to the engine only when there are none, as the engine itself
  // serves every waiting interactive request before a background one.
  std::mutex gate_mutex;
  std::condition_variable gate_open;
  std::size_t interactive_pending = 0;

  // Carries raw pointers to the Impl and to the command in its table. They stay valid because the
  // destructor waits for the pools before either goes away.
  struct Job {
    Impl* impl;
    const Command* cmd;
    Invocation inv;
    Responder respond;
  };

  Impl(CommandTable t, ManagedStates& states, EventSink& events, AppHooks* app, GMainContext* main)
      : table(std::move(t)),
        services{states, events, app,
                 std::make_shared<MainPoster>(main ? main : g_main_context_default())} {
    engine_lane = g_thread_pool_new(&Impl::run_job, nullptr, 1, FALSE, nullptr);
    background_lane = g_thread_pool_new(&Impl::run_job, nullptr, 1, FALSE, nullptr);
    files_lane = g_thread_pool_new(&Impl::run_job, nullptr, 1, FALSE, nullptr);
    // hardware_concurrency may return 0 when unknown, which gives 4 workers; 8 cores give 8, and
    // 32 give 16.
    int workers = std::clamp(int(std::thread::hardware_concurrency()), 4, 16);
    async_pool = g_thread_pool_new(&Impl::run_job, nullptr, workers, FALSE, nullptr);
  }

  ~Impl() {
    // The FALSE and TRUE arguments let queued jobs run to the end and wait for them, so
    // destruction can take as long as the remaining work.
    g_thread_pool_free(engine_lane, FALSE, TRUE);
    g_thread_pool_free(background_lane, FALSE, TRUE);
    g_thread_pool_free(files_lane, FALSE, TRUE);
    g_thread_pool_free(async_pool, FALSE, TRUE);
    // Replies already posted are answered when the loop's context is free.
    GMainContext* ctx = services.poster->context();
    // Acquiring fails while another thread owns the context; the replies are then left to the
    // source already attached there.
    if (g_main_context_acquire(ctx)) {
      services.poster->drain();
      g_main_context_release(ctx);
    }
  }

  GThreadPool* pool(Lane lane) const {
    switch (lane) {
      case Lane::Engine: return engine_lane;
      case Lane::EngineBackground: return background_lane;
      case Lane::Files: return files_lane;
      default: return async_pool;
    }
  }

  static void run_job(gpointer data, gpointer) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    Impl& impl = *job->impl;
    const Lane lane = job->cmd->lane;
    if (lane == Lane::EngineBackground) {
      std::unique_lock lock(impl.gate_mutex);
      // The gate is checked only before starting: an interactive command that arrives once the
      // lock is released does not hold back this job.
      impl.gate_open.wait(lock, [&] { return impl.interactive_pending == 0; });
    }
    impl.serve(*job->cmd, std::move(job->inv), std::move(job->respond), false);
    if (lane == Lane::Engine) {
      std::lock_guard lock(impl.gate_mutex);
      // Reached even when the handler throws, because serve turns exceptions into replies. A
      // deferred command counts as served once its handler returns.
      if (--impl.interactive_pending == 0) impl.gate_open.notify_all();
    }
  }

  // Runs a command and answers it: at once when on the main thread, else
  // through the main loop.
  void serve(const Command& cmd, Invocation inv, Responder respond, bool on_main) {
    auto once = std::make_shared<Call::Once>(services.poster, std::move(respond), cmd.name);
    Call call(services, cmd.lane, std::move(inv), once);
    // Only Async commands carry the failure prefix, and a CallError goes out without it, as its
    // text is already complete.
    const std::string prefix = cmd.lane == Lane::Async ? cmd.task_failure : "";
    Reply reply;
    try {
      reply = cmd.handler(call);
      if (call.deferred_) return;
    } catch (const CallError& e) {
      reply = error_reply(e.what());
    } catch (const std::bad_alloc&) {
      reply = error_reply(prefix + out_of_memory_text(cmd.name));
    } catch (const std::exception& e) {
      reply = error_reply(prefix + e.what());
    } catch (...) {
      reply = error_reply(prefix + "unknown error");
    }
    if (on_main) {
      once->answer_here(std::move(reply));
    } else {
      once->answer(std::move(reply));
    }
  }
};

Dispatcher::Dispatcher(CommandTable table, ManagedStates& states, EventSink& events,
                       AppHooks* app, GMainContext* main)
    : impl_(std::make_unique<Impl>(std::move(table), states, events, app, main)) {}

Dispatcher::~Dispatcher() = default;

// Returns false, without calling respond, when the name is neither registered nor pending. Pending
// and main-lane commands are answered on the calling thread before this returns, unless a
// main-lane handler defers, so call it on the main thread.
bool Dispatcher::invoke(Invocation inv, Responder respond) {
  const Command* cmd = impl_->table.find(inv.command);
  if (!cmd) {
    if (!pending(inv.command)) return false;
    respond(error_reply("`" + inv.command + "` is not available in this build"));
    return true;
  }
  if (cmd->lane == Lane::Main) {
    impl_->serve(*cmd, std::move(inv), std::move(respond), true);
    return true;
  }
  if (cmd->lane == Lane::Engine) {
    std::lock_guard lock(impl_->gate_mutex);
    // Counted before the push. Were it done after, a fast worker could decrement first and wrap
    // the unsigned count below 0, and a background job could slip past a command already queued.
    ++impl_->interactive_pending;
  }
  auto* job = new Impl::Job{impl_.get(), cmd, std::move(inv), std::move(respond)};
  g_thread_pool_push(impl_->pool(cmd->lane), job, nullptr);
  return true;
}

}  // namespace qv::lib
