// The document engine: one thread that alone owns MuPDF and every open
// document. Other threads reach it only through EngineHandle, whose calls
// queue a request and block until the engine thread answers.
#pragma once

#include "engine/read_records.h"
#include "util/bytes.h"
#include "util/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct fz_context;

namespace qv::engine {

using DocId = std::uint64_t;

// A page's displayed size in points: crop box with /Rotate applied.
struct PageSize {
  float width_pts = 0;
  float height_pts = 0;
  bool operator==(const PageSize&) const = default;
};

// The answer of every operation that loads or reloads a document.
struct DocInfo {
  DocId doc_id = 0;
  std::uint16_t page_count = 0;
  std::vector<PageSize> page_sizes;
  bool operator==(const DocInfo&) const = default;
};

// One page of a batch render and the pixel width to draw it at.
struct PageWidth {
  std::uint16_t page = 0;
  std::uint32_t width_px = 0;
};

// Each page's PNG or its error text, in the order asked.
using PagePngs = std::vector<Result<Bytes>>;

// The most pages one batch render may ask for.
inline constexpr std::size_t kMaxBatchPages = 64;

enum class Queue {
  Interactive,  // open, close, render, reload, edits, delegated jobs
  Background,   // low-priority render, search, text layout, suggestions, thumbnails
};

// The text every call answers once the engine thread has ended.
inline constexpr const char* kEngineGone = "engine thread is gone";

// Progress and cancel of a long job run on the engine thread.
struct JobControl {
  // Called on the engine thread; must not wait for the main thread.
  std::function<void(std::uint32_t done, std::uint32_t total, const std::string& label)> progress;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  bool cancelled() const { return cancel && cancel->load(); }
  void report(std::uint32_t done, std::uint32_t total, const std::string& label) const {
    if (progress) progress(done, total, label);
  }
};

class EngineThread;  // the engine thread's state, seen only by request handlers

class EngineHandle {
 public:
  // Makes the engine thread's MuPDF context; nullptr means it cannot be made.
  using ContextMaker = fz_context* (*)();

  // Starts the engine thread and returns at once. When the thread cannot
  // create its MuPDF context it ends, and every call answers kEngineGone.
  static EngineHandle start();
  static EngineHandle start(ContextMaker make_context);

  Result<DocInfo> open(std::string path, std::optional<std::string> password) const;
  Result<DocInfo> open_document_bytes(Bytes bytes, std::optional<std::string> password) const;
  Status close(DocId id) const;
  // PNG bytes of a page at the given pixel width.
  Result<Bytes> render_page(DocId id, std::uint16_t page, std::uint32_t width_px) const;
  Result<Bytes> render_page_low(DocId id, std::uint16_t page, std::uint32_t width_px) const;
  // As render_page_low, but nothing for a document opened with a password,
  // whose pages are not to be copied out of it in the clear; pictured as a
  // thumbnail (a page of an absurd shape is made smaller, not refused).
  Result<std::optional<Bytes>> render_page_low_unprotected(DocId id, std::uint16_t page,
                                                           std::uint32_t width_px) const;
  // Several pages at once, drawn in parallel (render_pages.h), on the
  // interactive or the background queue; the call fails only for a document
  // that is not open.
  Result<PagePngs> render_pages(DocId id, std::vector<PageWidth> pages) const;
  Result<PagePngs> render_pages_low(DocId id, std::vector<PageWidth> pages) const;
  Result<DocInfo> reload(DocId id, Bytes bytes) const;

  // Read requests: page search and text layout on the background queue,
  // form fields and attachments on the interactive one.
  Result<std::vector<PageMatch>> search_page(DocId id, std::uint16_t page, std::string query,
                                             SearchOptions opts) const;
  Result<std::vector<FormField>> get_form_fields(DocId id) const;
  Result<TextLayout> get_text_layout(DocId id, std::uint16_t page, std::uint64_t epoch) const;
  Result<std::vector<AttachmentInfo>> list_attachments(DocId id) const;
  // Text fields proposed for the printed blanks of a page (background queue).
  Result<std::vector<FormField>> suggest_form_fields(DocId id, std::uint16_t page) const;
  Result<Bytes> read_attachment(DocId id, std::uint32_t index) const;

  // Runs job on the engine thread, after the requests queued before it, and
  // answers its result. The engine's other requests and the delegated jobs
  // (export, pre-flight, optimisation, thumbnails, portfolio) are built on it.
  // A job that throws answers the exception's text.
  template <typename T>
  Result<T> run(Queue queue, std::function<Result<T>(EngineThread&)> job) const;

  // As run(), for a job that answers through its reply itself, possibly later
  // and from another thread (a page whose encoding runs elsewhere). Only the
  // first answer counts; a job that throws before answering answers the
  // exception's text.
  template <typename T>
  using Reply = std::function<void(Result<T>)>;
  template <typename T>
  Result<T> run_async(Queue queue, std::function<void(EngineThread&, Reply<T>)> job) const;

  // As run(), for a long job that reports progress and honours a cancel flag.
  template <typename T>
  Result<T> run_job(Queue queue, JobControl control,
                    std::function<Result<T>(EngineThread&, const JobControl&)> job) const {
    return run<T>(queue, [control = std::move(control), job = std::move(job)](EngineThread& e) {
      return job(e, control);
    });
  }

  // Ends the engine thread after the request it is running and waits for it;
  // queued and later requests answer kEngineGone. Idempotent.
  void stop() const;

  // Requests waiting on both queues (not counting the one running).
  std::size_t queued() const;

  // The queues shared with the engine thread (internal).
  struct Shared;
  using Task = std::function<void(EngineThread&)>;

 private:
  explicit EngineHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  Result<PagePngs> render_batch(Queue queue, DocId id, std::vector<PageWidth> pages) const;
  // Queues a task; false when the engine thread no longer reads the queues.
  bool post(Queue queue, Task task) const;
  static std::string describe_exception();

  std::shared_ptr<Shared> shared_;
};

template <typename T>
Result<T> EngineHandle::run(Queue queue, std::function<Result<T>(EngineThread&)> job) const {
  return run_async<T>(queue, [job = std::move(job)](EngineThread& engine, Reply<T> reply) {
    reply(job(engine));
  });
}

template <typename T>
Result<T> EngineHandle::run_async(Queue queue,
                                  std::function<void(EngineThread&, Reply<T>)> job) const {
  auto reply = std::make_shared<std::promise<Result<T>>>();
  std::future<Result<T>> answer = reply->get_future();
  // Only the request and its answer hold the promise: dropping them
  // unanswered breaks it, which the caller reads as the engine being gone.
  bool sent = post(queue, [reply = std::move(reply), job = std::move(job)](EngineThread& engine) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Reply<T> once = [reply, answered](Result<T> value) {
      if (!answered->exchange(true)) reply->set_value(std::move(value));
    };
    try {
      job(engine, once);
    } catch (...) {
      once(Error{describe_exception()});
    }
  });
  if (!sent) return Error{kEngineGone};
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The request was dropped unanswered: the engine thread ended.
    return Error{kEngineGone};
  }
}

}  // namespace qv::engine
