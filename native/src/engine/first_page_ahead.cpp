#include "engine/first_page_ahead.h"

#include "engine/documents.h"
#include "engine/page_picture.h"
#include "engine/page_tree.h"
#include "util/stack_thread.h"
#include "util/thread_heap.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

namespace qv::engine {

namespace {

// How long a copy made ready waits for the first render before it goes.
constexpr auto kWaitFor = std::chrono::seconds(5);

// Loads page 1 and records it at one pixel a point: its fonts, images and
// content are read into the copy. The recording itself goes.
void read_first_page(fz_context* ctx, pdf_document* doc, DocId id) {
  auto loaded = load_bounded_page(ctx, doc, 0);
  if (!loaded) return;
  const float width = loaded->bounds.x1 - loaded->bounds.x0;
  if (!(width >= 1 && width <= 14400)) return;
  (void)record_copy_page(ctx, doc, id, 0, std::uint32_t(std::lround(width)), false, true);
}

}  // namespace

struct FirstPageAhead::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;  // no render will be taken any more
  // Set when the copy will not be drawn: its reading ends at its next allocation.
  std::atomic<bool> stop_reading{false};
  struct Job {
    int page_num;
    std::uint32_t width_px;
    Reply reply;
  };
  std::optional<Job> job;

  void serve(const DocSource& source) {
    reserve_thread_heap();
    std::optional<DocCopy> copy;
    int num = 0;
    try {
      if (stop_reading) return;
      if (auto opened = DocCopy::open(source, false)) {
        copy.emplace(std::move(opened).value());
        // The context is made outside the limit: MuPDF tells of a context it
        // could not make on the standard error.
        mu::AllocationLimit reading(SIZE_MAX, &stop_reading);
        num = tree_page_object(copy->ctx(), copy->doc(), 0);
        if (num > 0 && !stop_reading) read_first_page(copy->ctx(), copy->doc(), source.id());
      }
    } catch (const std::exception&) {
      // A tree MuPDF cannot walk, or no memory on the way: the drawing
      // starts from what was read.
    }
    if (stop_reading) return;
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kWaitFor, [&] { return stopped || job.has_value(); });
    stopped = true;
    if (!job) return;
    Job taken = std::move(*job);
    job.reset();
    lock.unlock();
    taken.reply(draw(copy, source, num, taken));
  }

  static Result<Bytes> draw(std::optional<DocCopy>& copy, const DocSource& source, int num, const Job& job) {
    try {
      if (!copy) {
        auto opened = DocCopy::open(source);
        if (!opened) return Error{"render failed: " + opened.error()};
        copy.emplace(std::move(opened).value());
      } else if (num != job.page_num) {
        // The engine's walk found another page 1 than MuPDF's lookup did:
        // the copy's tree is settled as the engine's was.
        settle_page_tree(copy->ctx(), copy->doc());
      }
      return copy_page_png(copy->ctx(), copy->doc(), source.id(), 0, job.width_px);
    } catch (const mu::Error& e) {
      return Error{std::string("render failed: ") + e.what()};
    } catch (const std::bad_alloc&) {
      return Error{"render failed: out of memory"};
    } catch (const std::exception& e) {
      return Error{std::string("render failed: ") + e.what()};
    }
  }
};

std::shared_ptr<FirstPageAhead> FirstPageAhead::start(DocSource source) {
  auto state = std::make_shared<State>();
  try {
    StackThread(kDeepStack, [state, source = std::move(source)] { state->serve(source); }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::shared_ptr<FirstPageAhead>(new FirstPageAhead(std::move(state)));
}

FirstPageAhead::~FirstPageAhead() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    if (!state_->job) state_->stop_reading = true;
  }
  state_->changed.notify_all();
}

bool FirstPageAhead::take(int page_num, std::uint32_t width_px, Reply& reply) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped || state_->job) return false;
    state_->job = State::Job{page_num, width_px, std::move(reply)};
  }
  state_->changed.notify_all();
  return true;
}

}  // namespace qv::engine
