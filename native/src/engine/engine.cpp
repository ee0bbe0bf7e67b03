#include "engine/engine.h"

#include "codec/encode_pool.h"
#include "engine/documents.h"
#include "engine/engine_thread.h"
#include "engine/page_workers.h"
#include "engine/render_budget.h"
#include "engine/render_pages.h"
#include "util/stack_thread.h"
#include "util/thread_heap.h"

#include <malloc.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace qv::engine {

struct EngineHandle::Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Task> hi;  // interactive
  std::deque<Task> lo;  // background
  bool gone = false;
  bool stopping = false;  // the loop ends at its next take
  // Deep object graphs recurse deep in MuPDF: the engine has a deep stack.
  StackThread thread;

  // Takes the next task, interactive ones first; sets background when the
  // task came from the background queue.
  Task take(bool& background) {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return stopping || !hi.empty() || !lo.empty(); });
    if (stopping) return nullptr;
    background = hi.empty();
    std::deque<Task>& q = background ? lo : hi;
    Task t = std::move(q.front());
    q.pop_front();
    return t;
  }

  // Takes an interactive task if one waits.
  bool take_interactive(Task& out) {
    std::lock_guard lock(mutex);
    if (hi.empty()) return false;
    out = std::move(hi.front());
    hi.pop_front();
    return true;
  }

  // Marks the engine gone; queued tasks are dropped unanswered, so their
  // callers answer kEngineGone.
  void end() {
    std::deque<Task> dropped_hi, dropped_lo;
    {
      std::lock_guard lock(mutex);
      gone = true;
      dropped_hi.swap(hi);
      dropped_lo.swap(lo);
    }
  }
};

void EngineThread::purge_doc_caches(DocId id) {
  std::erase_if(layout_cache, [id](const auto& kv) { return std::get<0>(kv.first) == id; });
  std::erase_if(font_tokens, [id](const auto& kv) { return kv.first.first == id; });
  forget_idle_copies(id);
}

std::string unknown_doc(DocId id) { return "unknown doc_id " + std::to_string(id); }

namespace {

fz_context* make_default_context() { return mu::Context::clone_for_thread().release(); }

// Reading a page allocates and frees a few megabytes. glibc's default gives
// freed memory at the top of a heap back to the system at once (until its
// sliding thresholds have grown), so every read takes it back page fault by
// page fault. Start where those thresholds end up after the first large
// block: blocks from 32 MiB on have their own mapping, and a heap keeps up
// to 16 MiB free.
// The number of heaps is capped here, before the engine's threads start:
// glibc reads the cap once, when a thread first asks for a heap of its own.
// A heap for each page worker, so that they do not wait for each other's
// allocations, and two more.
void settle_heap() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    mallopt(M_ARENA_MAX, int(kMaxPageWorkers + 2));
  });
}

void engine_loop(std::shared_ptr<EngineHandle::Shared> shared, EngineHandle::ContextMaker make);

}  // namespace

EngineHandle EngineHandle::start() { return start(make_default_context); }

EngineHandle EngineHandle::start(ContextMaker make_context) {
  settle_heap();
  // The engine hands its pages to the encoders: they start with it.
  codec::start_encoders();
  auto shared = std::make_shared<Shared>();
  try {
    std::lock_guard lock(shared->mutex);
    shared->thread = StackThread(kDeepStack, [shared, make_context] { engine_loop(shared, make_context); });
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
  return EngineHandle(std::move(shared));
}

void EngineHandle::stop() const {
  StackThread thread;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    thread = std::move(shared_->thread);
  }
  shared_->end();
  shared_->ready.notify_all();
  if (thread.joinable()) {
    if (thread.is_current())
      thread.detach();
    else
      thread.join();
  }
}

bool EngineHandle::post(Queue queue, Task task) const {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->gone) return false;
    (queue == Queue::Interactive ? shared_->hi : shared_->lo).push_back(std::move(task));
  }
  shared_->ready.notify_one();
  return true;
}

std::size_t EngineHandle::queued() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->hi.size() + shared_->lo.size();
}

std::string EngineHandle::describe_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

namespace {

void engine_loop(std::shared_ptr<EngineHandle::Shared> shared, EngineHandle::ContextMaker make) {
  reserve_thread_heap();
  mu::Context context(make ? make() : nullptr);
  if (!context) {
    std::fputs("engine: the library context cannot be created on the engine thread\n", stderr);
    shared->end();
    return;
  }
  EngineThread engine(std::move(context));
  for (;;) {
    bool background = false;
    EngineHandle::Task task = shared->take(background);
    if (!task) return;
    if (background) {
      // A background task waits for every interactive one, including those
      // that arrive while the others run.
      EngineHandle::Task urgent;
      while (shared->take_interactive(urgent)) {
        urgent(engine);
        urgent = nullptr;
      }
    }
    task(engine);
    task = nullptr;
  }
}

}  // namespace

// The request methods. Arguments are moved into the request.

Result<DocInfo> EngineHandle::open(std::string path, std::optional<std::string> password) const {
  return run<DocInfo>(Queue::Interactive,
                      [path = std::move(path), password = std::move(password)](EngineThread& e) {
                        auto info = open_path(e, path, password);
                        if (info) e.find(info->doc_id)->files.push_back(path);
                        return info;
                      });
}

Result<DocInfo> EngineHandle::open_document_bytes(Bytes bytes,
                                                  std::optional<std::string> password) const {
  auto owned = std::make_shared<Bytes>(std::move(bytes));
  return run<DocInfo>(Queue::Interactive, [owned, password = std::move(password)](EngineThread& e) {
    return open_bytes(e, std::move(*owned), password);
  });
}

Status EngineHandle::close(DocId id) const {
  // Its pages drawing or queued before the close are no longer wanted.
  abandon_renders(id);
  Status closed = run<Unit>(Queue::Interactive, [id](EngineThread& e) { return close_doc(e, id); });
  end_abandon(id);
  return closed;
}

// The engine thread draws; the PNG is encoded and answered off it.
Result<Bytes> EngineHandle::render_page(DocId id, std::uint16_t page, std::uint32_t width) const {
  return run_async<Bytes>(Queue::Interactive, [=](EngineThread& e, Reply<Bytes> reply) {
    render_page_png_async(e, id, page, width, std::move(reply));
  });
}

Result<Bytes> EngineHandle::render_page_low(DocId id, std::uint16_t page,
                                            std::uint32_t width) const {
  return run_async<Bytes>(Queue::Background, [=](EngineThread& e, Reply<Bytes> reply) {
    render_page_png_async(e, id, page, width, std::move(reply));
  });
}

Result<std::optional<Bytes>> EngineHandle::render_page_low_unprotected(DocId id, std::uint16_t page,
                                                                       std::uint32_t width) const {
  return run_async<std::optional<Bytes>>(
      Queue::Background, [=](EngineThread& e, Reply<std::optional<Bytes>> reply) {
        OpenDoc* od = e.find(id);
        if (od && od->password_protected) return reply(std::optional<Bytes>{});
        render_page_png_async(
            e, id, page, width,
            [reply](Result<Bytes> png) {
              if (!png) return reply(Error{png.error()});
              reply(std::optional<Bytes>(std::move(png).value()));
            },
            Picture::Thumbnail);
      });
}

Result<PagePngs> EngineHandle::render_batch(Queue queue, DocId id, std::vector<PageWidth> pages) const {
  auto owned = std::make_shared<std::vector<PageWidth>>(std::move(pages));
  return run_async<PagePngs>(queue, [id, owned, queue](EngineThread& e, Reply<PagePngs> reply) {
    render_pages_png_async(e, id, *owned, queue == Queue::Background, std::move(reply));
  });
}

Result<PagePngs> EngineHandle::render_pages(DocId id, std::vector<PageWidth> pages) const {
  return render_batch(Queue::Interactive, id, std::move(pages));
}

Result<PagePngs> EngineHandle::render_pages_low(DocId id, std::vector<PageWidth> pages) const {
  return render_batch(Queue::Background, id, std::move(pages));
}

Result<DocInfo> EngineHandle::reload(DocId id, Bytes bytes) const {
  auto owned = std::make_shared<Bytes>(std::move(bytes));
  return run<DocInfo>(Queue::Interactive,
                      [id, owned](EngineThread& e) { return reload_doc(e, id, std::move(*owned)); });
}

}  // namespace qv::engine
