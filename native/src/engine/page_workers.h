// Batch page work on worker threads. Each worker of a batch opens its own
// read-only copy of the document from the same bytes (or the same open
// file), with a MuPDF context of its own, and takes pages in turn: it loads,
// draws and encodes each page it takes. The engine thread's documents are
// not touched, so the engine goes on serving them meanwhile; memory grows
// with the workers, not with the pages.
#pragma once

#include "engine/engine_thread.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace qv::engine {

// The most workers one batch gets, however many processors there are.
inline constexpr unsigned kMaxPageWorkers = 8;

// The workers a batch gets: the machine's processors, at most
// kMaxPageWorkers, unless set_page_workers chose a number.
unsigned page_workers();
// Sets the number of workers (clamped to 1..kMaxPageWorkers); 0 goes back to
// the machine's count. For benchmarks and tests that compare thread counts.
void set_page_workers(unsigned n);

// What the workers of a batch open their copies from. Copyable; what it
// holds (the bytes, a descriptor of the file) lives while any copy of it does.
class DocSource {
 public:
  // The open document under id, on the engine thread: the bytes it was read
  // from (shared, not copied), or a descriptor of its file, and the password
  // it was opened with. Copies opened from it show what the engine shows,
  // also after the document is reloaded or closed meanwhile. "unknown
  // doc_id N" when the id is not open.
  static Result<DocSource> of(EngineThread& e, DocId id);
  // The same of a document the engine is opening under id.
  static Result<DocSource> of_open(const OpenDoc& od, DocId id);
  // A PDF held in memory (a job's own bytes).
  static DocSource of_bytes(std::shared_ptr<const Bytes> pdf);

  // The engine document it was taken from, whose close stops the drawing;
  // 0 for bytes.
  DocId id() const;
  // Whether both are taken from the same open engine document in the same
  // state (the same bytes or file, the same password); never for bytes.
  bool same_document(const DocSource& other) const;
  // Opens a copy with ctx (the calling thread's own), its page tree settled
  // as the engine settles its documents' (unless settle is false: MuPDF's
  // own lookups then walk the tree as the file has it). Throws mu::Error.
  mu::Document open(fz_context* ctx, bool settle = true) const;

  struct Held;

 private:
  std::shared_ptr<const Held> held_;
};

// How much nicer a background batch's workers run.
inline constexpr int kBackgroundNice = 10;

// How the failure to open a worker's copy begins.
inline constexpr const char* kCopyFailed = "could not open a copy of the document: ";

// A worker's copy of the document with the context of the thread that
// opened it; used on that thread only.
class DocCopy {
 public:
  // Opens a copy on the calling thread (settled unless settle is false,
  // as DocSource::open); the failure's text otherwise.
  static Result<DocCopy> open(const DocSource& source, bool settle = true);

  fz_context* ctx() const { return ctx_.get(); }
  pdf_document* doc() const { return doc_.get(); }
  DocId id() const { return source_.id(); }
  const DocSource& source() const { return source_; }

 private:
  DocCopy() = default;
  DocSource source_;  // what the document reads from, kept while it is open
  mu::Context ctx_;
  mu::Document doc_;  // dropped first
};

// One item of a batch, run on whichever worker takes it; an error stops the
// batch. It may throw (mu::Error, std::bad_alloc, std::exception): that is
// the item's error.
using PageWork = std::function<Status(DocCopy& copy, std::size_t item)>;

struct BatchControl {
  // Once set, no item starts and the batch answers "cancelled".
  std::shared_ptr<std::atomic<bool>> cancel;
  // 0: page_workers().
  unsigned workers = 0;
  // Work nobody waits on (the pages panel's thumbnails): the workers run
  // kBackgroundNice steps nicer than the thread that starts them, so the
  // viewer's renders get the processors first.
  bool background = false;
  // Called as each item is taken, before it runs: in item order, one call at
  // a time, and never after the batch has stopped (a cancel set inside it
  // keeps every later item from starting). For progress reports.
  std::function<void(std::size_t item)> started;
};

// Runs work for the items 0 .. count-1 on up to min(workers, count) worker
// threads (deep stacks, at the calling thread's priority), which take the
// items in order, and waits for all of them. Workers are kept a few seconds
// between batches; batches started while others run are served in the order
// they came, each at once by at least one worker, with page_workers()
// workers busy in all. The first failure
// stops the batch: no item starts after it, and of the items that ran the
// lowest one that failed is answered, so the answer does not depend on
// which thread was quicker. A copy that cannot be opened fails the item its
// worker took first.
Status run_batch(const DocSource& source, std::size_t count, const PageWork& work, const BatchControl& control = {});

// Drops the copies that batches of document id left for the next one; the
// engine calls it when the document closes or is reloaded.
void forget_idle_copies(DocId id);

// As run_batch, but returns at once: done is called exactly once, with the
// batch's answer, on the thread of the last worker to end (at once, here,
// when there are no items).
void start_batch(DocSource source, std::size_t count, PageWork work, std::function<void(Status)> done,
                 BatchControl control = {});

}  // namespace qv::engine
