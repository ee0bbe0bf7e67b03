#include "engine/page_workers.h"

#include "engine/documents.h"
#include "engine/page_tree.h"
#include "engine/render_budget.h"
#include "util/stack_thread.h"
#include "util/thread_heap.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace qv::engine {

namespace {

std::atomic<unsigned> chosen_workers{0};

// The resource store of each worker's context (decoded images and fonts of
// its copy).
constexpr std::size_t kCopyStore = std::size_t(64) << 20;

// Makes the calling thread kBackgroundNice steps nicer (Linux keeps a
// nice value for each thread); a failure leaves it as it is.
void run_nicer() {
  const pid_t self = gettid();
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, id_t(self));
  if (errno == 0) setpriority(PRIO_PROCESS, id_t(self), std::min(19, now + kBackgroundNice));
}

}  // namespace

unsigned page_workers() {
  if (unsigned n = chosen_workers.load()) return n;
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxPageWorkers);
}

void set_page_workers(unsigned n) { chosen_workers = n ? std::clamp(n, 1u, kMaxPageWorkers) : 0; }

struct DocSource::Held {
  DocId id = 0;
  // What the engine document reads from (its bytes or its file), which
  // tells one state of a document from the next under the same id.
  const void* origin = nullptr;
  std::shared_ptr<const Bytes> bytes;
  int fd = -1;  // a duplicate of the engine document's file, when it reads from one
  std::optional<std::string> password;

  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (fd >= 0) ::close(fd);
    if (password) {
      volatile char* p = password->data();
      for (std::size_t i = 0; i < password->size(); ++i) p[i] = 0;
    }
  }
};

Result<DocSource> DocSource::of(EngineThread& e, DocId id) {
  OpenDoc* od = e.find(id);
  if (!od) return Error{unknown_doc(id)};
  return of_open(*od, id);
}

Result<DocSource> DocSource::of_open(const OpenDoc& od, DocId id) {
  auto held = std::make_shared<Held>();
  held->id = id;
  held->origin = od.file ? static_cast<const void*>(od.file.get()) : od.bytes.get();
  if (od.file) {
    // The same open file, so a file replaced on disk meanwhile is not read.
    held->fd = fcntl(fileno(od.file.get()), F_DUPFD_CLOEXEC, 0);
    if (held->fd < 0) return Error{"render failed: the document's file cannot be shared: " + std::string(std::strerror(errno))};
  } else {
    held->bytes = od.bytes;
  }
  if (od.password_protected && od.pdf()->crypt) held->password = od.password;
  DocSource s;
  s.held_ = std::move(held);
  return s;
}

DocSource DocSource::of_bytes(std::shared_ptr<const Bytes> pdf) {
  auto held = std::make_shared<Held>();
  held->bytes = std::move(pdf);
  DocSource s;
  s.held_ = std::move(held);
  return s;
}

DocId DocSource::id() const { return held_ ? held_->id : 0; }

bool DocSource::same_document(const DocSource& other) const {
  if (!held_ || !other.held_ || held_->id == 0) return false;
  if (held_ == other.held_) return true;
  return held_->id == other.held_->id && held_->origin == other.held_->origin &&
         held_->password == other.held_->password;
}

mu::Document DocSource::open(fz_context* ctx, bool settle) const {
  if (!held_) throw mu::Error(FZ_ERROR_GENERIC, "no document to open");
  mu::Document doc;
  if (held_->bytes) {
    doc = mu::open_pdf_memory(ctx, held_->bytes->data(), held_->bytes->size());
  } else {
    mu::Stream stm = mu::open_file_reader(ctx, held_->fd);
    fz_stream* s = stm.get();
    doc = mu::Document(ctx, mu::call(ctx, [&] { return pdf_open_document_with_stream(ctx, s); }));
  }
  if (!authenticate(ctx, doc.get(), held_->password))
    throw mu::Error(FZ_ERROR_GENERIC, "the document needs its password");
  if (settle) settle_page_tree(ctx, doc.get());
  return doc;
}

Result<DocCopy> DocCopy::open(const DocSource& source, bool settle) {
  DocCopy copy;
  copy.source_ = source;
  copy.ctx_ = mu::Context::independent(kCopyStore);
  if (!copy.ctx_) return Error{"render failed: no drawing context on this thread"};
  try {
    copy.doc_ = source.open(copy.ctx_.get(), settle);
  } catch (const mu::Error& e) {
    return Error{kCopyFailed + std::string(e.what())};
  } catch (const std::bad_alloc&) {
    return Error{kCopyFailed + std::string("out of memory")};
  }
  return copy;
}

namespace {

// Copies the workers of a batch leave for the next batch of the same
// document. Opening a copy (its cross-reference table, then its fonts and
// glyphs as the first pages draw) costs as much as drawing a few pages, and
// the batches the bridge asks for are a few pages each. A copy kept idle
// goes after kIdleFor, when its document is closed or reloaded, or when
// copies of other documents take its place.
class IdleCopies {
 public:
  static constexpr std::size_t kMost = kMaxPageWorkers;
  static constexpr auto kIdleFor = std::chrono::seconds(5);

  // A copy of source's document left by an earlier batch, if one is kept.
  std::optional<DocCopy> take(const DocSource& source) {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it)
      if (it->copy.source().same_document(source)) {
        std::optional<DocCopy> out(std::move(it->copy));
        idle_.erase(it);
        return out;
      }
    return std::nullopt;
  }

  // Keeps a copy a batch is done with; copies of documents that are not
  // open (id 0: a job's own bytes) are not kept.
  void give(DocCopy copy) {
    if (copy.id() == 0) return;
    std::deque<Idle> dropped;  // dropped outside the lock
    {
      std::lock_guard lock(mutex_);
      idle_.push_back({std::move(copy), std::chrono::steady_clock::now() + kIdleFor});
      while (idle_.size() > kMost) {
        dropped.push_back(std::move(idle_.front()));
        idle_.pop_front();
      }
      start_reaper();
    }
    woken_.notify_all();
  }

  // Drops the copies of document id (closed, or reloaded with other bytes).
  void forget(DocId id) {
    std::deque<Idle> dropped;
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->copy.id() == id) {
        dropped.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  struct Idle {
    DocCopy copy;
    std::chrono::steady_clock::time_point until;
  };

  // Under mutex_.
  void start_reaper() {
    if (reaping_) return;
    try {
      std::thread([this] { reap(); }).detach();
      reaping_ = true;
    } catch (const std::system_error&) {
      // Without it, copies go when others take their place or their document closes.
    }
  }

  void reap() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (idle_.empty()) {
        woken_.wait(lock);
        continue;
      }
      const auto until = idle_.front().until;
      if (std::chrono::steady_clock::now() < until) {
        woken_.wait_until(lock, until);
        continue;
      }
      Idle old = std::move(idle_.front());
      idle_.pop_front();
      lock.unlock();
      { Idle gone = std::move(old); }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  std::deque<Idle> idle_;  // oldest first
  bool reaping_ = false;
};

IdleCopies& idle_copies() {
  static IdleCopies* copies = new IdleCopies;  // outlives the detached threads
  return *copies;
}

// One batch, shared by its workers; the last to end answers.
class Batch {
 public:
  Batch(DocSource source, std::size_t count, PageWork work, std::function<void(Status)> done, BatchControl control)
      : source_(std::move(source)),
        count_(count),
        work_(std::move(work)),
        done_(std::move(done)),
        cancel_(std::move(control.cancel)),
        started_(std::move(control.started)),
        job_(JobShare::current()) {}

  void serve() {
    // Each worker holds the budget of the job that started the batch, so
    // the job's cancel stops its drawing and allocations at once.
    std::optional<JobBudget> budget;
    if (job_) budget.emplace(job_.cancel, job_.memory);
    std::optional<DocCopy> copy;
    for (;;) {
      std::size_t item = 0;
      {
        std::lock_guard lock(take_mutex_);
        if (stopped() || next_ >= count_) break;
        item = next_++;
        if (started_) started_(item);
      }
      if (!copy) copy = idle_copies().take(source_);
      if (!copy) {
        auto opened = DocCopy::open(source_);
        if (!opened) {
          fail(item, opened.error());
          break;
        }
        copy.emplace(std::move(opened).value());
      }
      Status s = run_item(*copy, item);
      if (!s) {
        fail(item, s.error());
        break;
      }
    }
    // The copy is put by (or goes) before the batch is answered. One left
    // by a failed item may be half way through something: it goes.
    if (copy && !failed_.load()) idle_copies().give(std::move(*copy));
    copy.reset();
    budget.reset();
    end_worker();
  }

  // A worker about to start, and one that could not start after all. The
  // starter holds a place of its own meanwhile, so neither answers.
  void expect() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void not_started() {
    std::lock_guard lock(mutex_);
    --running_;
  }
  // The starter's own place: it serves the items itself when no worker
  // started, then gives its place up.
  void starter_done(bool serve_here) {
    if (serve_here) serve();
    else end_worker();
  }

 private:
  bool cancelled() const { return (cancel_ && cancel_->load()) || (job_.cancel && job_.cancel->load()); }
  bool stopped() const { return failed_.load() || cancelled(); }

  Status run_item(DocCopy& copy, std::size_t item) {
    try {
      return work_(copy, item);
    } catch (const mu::Error& e) {
      return Error{e.what()};
    } catch (const std::bad_alloc&) {
      return Error{"out of memory"};
    } catch (const std::exception& e) {
      return Error{e.what()};
    } catch (...) {
      return Error{"unknown failure"};
    }
  }

  void fail(std::size_t item, std::string text) {
    std::lock_guard lock(mutex_);
    if (!error_ || item < error_item_) {
      error_ = std::move(text);
      error_item_ = item;
    }
    failed_ = true;
  }

  void end_worker() {
    Status answer = ok_status();
    {
      std::lock_guard lock(mutex_);
      if (--running_ > 0) return;
      if (cancelled()) answer = Error{"cancelled"};
      else if (error_) answer = Error{*error_};
    }
    // Only the last worker gets here.
    auto done = std::move(done_);
    done(std::move(answer));
  }

  DocSource source_;
  const std::size_t count_;
  PageWork work_;
  std::function<void(Status)> done_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::function<void(std::size_t)> started_;
  const JobShare job_;  // of the thread that started the batch
  std::mutex take_mutex_;
  std::size_t next_ = 0;  // under take_mutex_
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  unsigned running_ = 0;
  std::optional<std::string> error_;
  std::size_t error_item_ = 0;
};

}  // namespace

void start_batch(DocSource source, std::size_t count, PageWork work, std::function<void(Status)> done,
                 BatchControl control) {
  if (count == 0) return done(control.cancel && control.cancel->load() ? Status(Error{"cancelled"}) : ok_status());
  const unsigned workers = unsigned(std::min<std::size_t>(control.workers ? control.workers : page_workers(), count));
  const bool background = control.background;
  auto batch = std::make_shared<Batch>(std::move(source), count, std::move(work), std::move(done), std::move(control));
  batch->expect();  // the starter's place
  unsigned started = 0;
  for (unsigned i = 0; i < workers; ++i) {
    batch->expect();
    try {
      StackThread(kDeepStack, [batch, background] {
        if (background) run_nicer();
        reserve_thread_heap();
        batch->serve();
      }).detach();
      ++started;
    } catch (const std::system_error&) {
      batch->not_started();
    }
  }
  // Not one thread: the items are done here, one after another.
  batch->starter_done(started == 0);
}

void forget_idle_copies(DocId id) { idle_copies().forget(id); }

Status run_batch(const DocSource& source, std::size_t count, const PageWork& work, const BatchControl& control) {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<Status> answer;
  start_batch(source, count, work,
              [&](Status s) {
                std::lock_guard lock(mutex);
                answer = std::move(s);
                ended.notify_all();
              },
              control);
  std::unique_lock lock(mutex);
  ended.wait(lock, [&] { return answer.has_value(); });
  return std::move(*answer);
}

}  // namespace qv::engine
