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

// The calling thread's nice value (Linux keeps one for each thread); 0 when
// it cannot be read.
int thread_nice() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
  return errno == 0 ? nice : 0;
}

// The resource store of each worker's context (decoded images and fonts of
// its copy).
constexpr std::size_t kCopyStore = std::size_t(64) << 20;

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

class WorkerPool;

// One batch, shared by its workers; the last to end answers.
class Batch {
 public:
  Batch(DocSource source, std::size_t count, PageWork work, std::function<void(Status)> done, BatchControl control,
        int nice)
      : source_(std::move(source)),
        count_(count),
        most_(unsigned(std::min<std::size_t>(control.workers ? control.workers : page_workers(), count))),
        cap_(std::max(page_workers(), most_)),
        nice_(nice),
        work_(std::move(work)),
        done_(std::move(done)),
        cancel_(std::move(control.cancel)),
        started_(std::move(control.started)),
        job_(JobShare::current()),
        starter_(std::this_thread::get_id()) {}

  // Takes items in turn until none is left, or, for a pool's worker, until
  // the pool wants it elsewhere; then gives its place up.
  void serve(WorkerPool* pool);

  // A place for a worker about to start or join, and one that could not
  // start after all. The starter holds a place of its own meanwhile, so
  // neither answers.
  void expect() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void not_started() { end_worker(); }
  // The starter's own place: it serves the items itself when no worker
  // was seated, then gives its place up.
  void starter_done(bool serve_here) {
    if (serve_here) serve(nullptr);
    else end_worker();
  }

  // Whether every item has been taken (or none will be).
  bool taken() {
    std::lock_guard lock(take_mutex_);
    return stopped() || next_ >= count_;
  }
  // The most workers it may have, and the most its group may have busy
  // while it is served (a batch asking for more than page_workers() gets them).
  unsigned most() const { return most_; }
  unsigned cap() const { return cap_; }
  std::thread::id starter() const { return starter_; }
  int nice() const { return nice_; }
  // Under the pool's mutex: its workers, and whether it waits for its
  // first, whose place it holds.
  unsigned seated = 0;
  bool awaited = false;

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
  const unsigned most_, cap_;
  const int nice_;
  PageWork work_;
  std::function<void(Status)> done_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::function<void(std::size_t)> started_;
  const JobShare job_;  // of the thread that started the batch
  const std::thread::id starter_;
  std::mutex take_mutex_;
  std::size_t next_ = 0;  // under take_mutex_
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  unsigned running_ = 0;
  std::optional<std::string> error_;
  std::size_t error_item_ = 0;
};

// Worker threads kept between batches, so that a batch asked while another
// is drawn (the pages panel keeps one ahead) neither starts threads of its
// own nor doubles the threads drawing. Workers are grouped by their nice
// value (a thread cannot be made less nice again). In a group, batches are
// served in the order they came with at most page_workers() workers busy: a
// batch that finds them all busy waits for the workers of its starter's
// earlier batch, or, when another starter holds them (an export beside the
// pages panel), gets one at once, and the next item boundary of another
// batch gives that place back. A worker whose batch has no item left for
// it joins the oldest batch of its group that has room, else waits kIdleFor
// for one and ends.
class WorkerPool {
 public:
  static constexpr auto kIdleFor = std::chrono::seconds(5);

  // Seats workers for batch b, or queues it behind an earlier batch of the
  // same starter; false when not one worker could start (the starter then
  // serves b itself, and pool workers may join it).
  bool open(const std::shared_ptr<Batch>& b) {
    unsigned seated = 0, fresh = 0;
    {
      std::lock_guard lock(mutex_);
      Group& g = group(b->nice());
      g.open.push_back(b);
      if (g.busy < b->cap()) seated = std::min(b->most(), b->cap() - g.busy);
      else if (queues_behind(g, *b)) {
        b->expect();  // the place of the worker that will come
        b->awaited = true;
        return true;
      }
      else seated = 1;
      for (unsigned i = 0; i < seated; ++i) {
        b->expect();
        ++b->seated;
        ++g.busy;
        if (!g.parked.empty()) {
          Parked* p = g.parked.back();
          g.parked.pop_back();
          p->given = b;
          p->woken.notify_one();
        } else {
          ++fresh;
        }
      }
    }
    for (unsigned i = 0; i < fresh; ++i) {
      try {
        StackThread(kDeepStack, [this, b] { work(b); }).detach();
      } catch (const std::system_error&) {
        {
          std::lock_guard lock(mutex_);
          --b->seated;
          --group(b->nice()).busy;
        }
        b->not_started();
        --seated;
      }
    }
    return seated > 0;
  }

  // Between items: true when the calling worker leaves b for the pool
  // (its group has more workers busy than it may, and b keeps another).
  bool leave_if_over(Batch& b) {
    std::lock_guard lock(mutex_);
    Group& g = group(b.nice());
    if (g.busy <= b.cap() || b.seated < 2) return false;
    --b.seated;
    return true;
  }
  // A worker done with b (no item left for it): gives its seat up.
  void leave(Batch& b) {
    std::lock_guard lock(mutex_);
    --b.seated;
    forget_if_taken_locked(b);
  }
  // Forgets b once every item is taken, so that what it holds (the
  // document's bytes or file) goes with its last worker.
  void forget_if_taken(Batch& b) {
    std::lock_guard lock(mutex_);
    forget_if_taken_locked(b);
  }

 private:
  struct Parked {
    std::condition_variable woken;
    std::shared_ptr<Batch> given;
  };
  struct Group {
    int nice = 0;
    unsigned busy = 0;                         // workers not parked
    std::deque<std::shared_ptr<Batch>> open;  // with items or workers left, oldest first
    std::vector<Parked*> parked;
  };

  // Under mutex_.
  void forget_if_taken_locked(Batch& b) {
    if (b.awaited || b.seated > 0 || !b.taken()) return;
    std::erase_if(group(b.nice()).open, [&](const std::shared_ptr<Batch>& o) { return o.get() == &b; });
  }

  // Under mutex_.
  Group& group(int nice) {
    for (Group& g : groups_)
      if (g.nice == nice) return g;
    groups_.push_back(Group{nice});
    return groups_.back();
  }

  // Whether b, coming when every worker of g is busy, may wait for the
  // workers of an earlier batch of its starter, which go on to b when that
  // one has no item left for them. Under mutex_.
  bool queues_behind(Group& g, const Batch& b) {
    for (const auto& earlier : g.open)
      if (earlier.get() != &b && earlier->starter() == b.starter() && earlier->seated > 0) return true;
    return false;
  }

  // The next batch for a worker of g whose batch is done with it, seated;
  // null when it should wait. Of the workers that pass here while more
  // than the count are busy, the last finds room. Under mutex_.
  std::shared_ptr<Batch> next_batch(Group& g) {
    for (auto it = g.open.begin(); it != g.open.end();) {
      std::shared_ptr<Batch> b = *it;
      if (g.busy > b->cap()) {
        ++it;
        continue;
      }
      if (b->awaited) {
        // Its place is held already; stopped meanwhile, the worker answers it.
        b->awaited = false;
        ++b->seated;
        return b;
      }
      if (b->taken()) {
        it = b->seated == 0 ? g.open.erase(it) : std::next(it);
        continue;
      }
      if (b->seated < b->most()) {
        b->expect();
        ++b->seated;
        return b;
      }
      ++it;
    }
    return nullptr;
  }

  // A worker thread: serves b, then the batches the pool gives it, until
  // none comes for kIdleFor.
  void work(std::shared_ptr<Batch> b) {
    const int nice = b->nice();
    if (nice > thread_nice()) setpriority(PRIO_PROCESS, id_t(gettid()), nice);
    reserve_thread_heap();
    while (b) {
      b->serve(this);
      b.reset();
      std::unique_lock lock(mutex_);
      Group& g = group(nice);
      b = next_batch(g);
      if (b) continue;
      --g.busy;
      Parked me;
      g.parked.push_back(&me);
      me.woken.wait_for(lock, kIdleFor, [&] { return me.given != nullptr; });
      if (me.given) {
        b = std::move(me.given);
      } else {
        std::erase(g.parked, &me);
      }
    }
  }

  std::mutex mutex_;
  std::deque<Group> groups_;  // stable addresses
};

WorkerPool& worker_pool() {
  static WorkerPool* pool = new WorkerPool;  // outlives its detached threads
  return *pool;
}

void Batch::serve(WorkerPool* pool) {
  // Each worker holds the budget of the job that started the batch, so
  // the job's cancel stops its drawing and allocations at once.
  std::optional<JobBudget> budget;
  if (job_) budget.emplace(job_.cancel, job_.memory);
  std::optional<DocCopy> copy;
  bool left = false;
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
    if (pool && pool->leave_if_over(*this)) {
      left = true;
      break;
    }
  }
  // The copy is put by (or goes) before the batch is answered. One left
  // by a failed item may be half way through something: it goes.
  if (copy && !failed_.load()) idle_copies().give(std::move(*copy));
  copy.reset();
  budget.reset();
  if (pool && !left) pool->leave(*this);
  end_worker();
}

}  // namespace

void start_batch(DocSource source, std::size_t count, PageWork work, std::function<void(Status)> done,
                 BatchControl control) {
  if (count == 0) return done(control.cancel && control.cancel->load() ? Status(Error{"cancelled"}) : ok_status());
  // The workers' nice value: the starter's, kBackgroundNice more for work
  // nobody waits on.
  int nice = thread_nice();
  if (control.background) nice = std::min(19, nice + kBackgroundNice);
  auto batch = std::make_shared<Batch>(std::move(source), count, std::move(work), std::move(done), std::move(control),
                                       nice);
  batch->expect();  // the starter's place
  WorkerPool& pool = worker_pool();
  // Not one thread: the items are done here, one after another.
  const bool serve_here = !pool.open(batch);
  batch->starter_done(serve_here);
  if (serve_here) pool.forget_if_taken(*batch);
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
