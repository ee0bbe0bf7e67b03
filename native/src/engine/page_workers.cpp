#include "engine/page_workers.h"

#include "engine/documents.h"
#include "engine/page_tree.h"
#include "engine/render_budget.h"
#include "util/stack_thread.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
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
  auto held = std::make_shared<Held>();
  held->id = id;
  if (od->file) {
    // The same open file, so a file replaced on disk meanwhile is not read.
    held->fd = fcntl(fileno(od->file.get()), F_DUPFD_CLOEXEC, 0);
    if (held->fd < 0) return Error{"render failed: the document's file cannot be shared: " + std::string(std::strerror(errno))};
  } else {
    held->bytes = od->bytes;
  }
  if (od->password_protected && od->pdf()->crypt) held->password = od->password;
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

mu::Document DocSource::open(fz_context* ctx) const {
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
  settle_page_tree(ctx, doc.get());
  return doc;
}

Result<DocCopy> DocCopy::open(const DocSource& source) {
  DocCopy copy;
  copy.source_ = source;
  copy.ctx_ = mu::Context::independent(kCopyStore);
  if (!copy.ctx_) return Error{"render failed: no drawing context on this thread"};
  try {
    copy.doc_ = source.open(copy.ctx_.get());
  } catch (const mu::Error& e) {
    return Error{kCopyFailed + std::string(e.what())};
  } catch (const std::bad_alloc&) {
    return Error{kCopyFailed + std::string("out of memory")};
  }
  return copy;
}

namespace {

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
    copy.reset();  // the copy goes before the batch is answered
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
  // A heap for each worker, so that they do not wait for each other's
  // allocations (the encoders' few shared heaps would serialise them).
  static std::once_flag heaps;
  std::call_once(heaps, [] { mallopt(M_ARENA_MAX, int(kMaxPageWorkers + 2)); });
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
