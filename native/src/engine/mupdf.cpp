#include "engine/mupdf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "util/stack_thread.h"

namespace mu {

void throw_caught(fz_context* ctx) {
  int code = fz_caught(ctx);
  std::string message = fz_caught_message(ctx);
  throw Error(code, std::move(message));
}

namespace {

void quiet(void*, const char*) {}

void quiet_prints(fz_context* ctx) {
  fz_set_warning_callback(ctx, quiet, nullptr);
  fz_set_error_callback(ctx, quiet, nullptr);
}

thread_local AllocationLimit* active_limit = nullptr;

// Small blocks MuPDF freed on this thread, by size class, for its next
// allocations of that size: reading a page allocates and frees an object for
// every element of every text array, which the system allocator serves
// slowly once its own per-thread cache is full.
struct SmallBlocks {
  static constexpr std::size_t kStep = 16, kClasses = 16, kKept = 512;
  void* free[kClasses][kKept];
  std::uint16_t count[kClasses];
};
thread_local SmallBlocks* small_blocks = nullptr;
thread_local bool small_blocks_gone = false;
struct SmallBlocksOwner {
  ~SmallBlocksOwner() {
    if (SmallBlocks* b = small_blocks) {
      for (std::size_t c = 0; c < SmallBlocks::kClasses; ++c)
        for (std::size_t i = 0; i < b->count[c]; ++i) std::free(b->free[c][i]);
      delete b;
    }
    small_blocks = nullptr;
    small_blocks_gone = true;
  }
};
SmallBlocks* thread_blocks() {
  if (small_blocks || small_blocks_gone) return small_blocks;
  thread_local SmallBlocksOwner owner;
  small_blocks = new (std::nothrow) SmallBlocks{};
  return small_blocks;
}

}  // namespace

// MuPDF's allocator. A block's size is the system allocator's usable size
// of it, counted when it is handed out and again when it is freed, so the
// limit of the allocating thread counts back what is freed; no head of our
// own is added to the many small objects a document's parse makes.
struct AllocationLimit::Tally {
  static bool allow(std::size_t more) {
    for (AllocationLimit* l = active_limit; l; l = l->outer_) {
      if (l->stop_ && l->stop_->load(std::memory_order_relaxed)) {
        l->stopped_ = true;
        return false;
      }
      if (more > l->limit_ - std::min(l->used_, l->limit_)) {
        l->reached_ = true;
        return false;
      }
    }
    return true;
  }
  static void grew(std::size_t more) {
    for (AllocationLimit* l = active_limit; l; l = l->outer_) l->used_ += more;
  }
  static void shrank(std::size_t less) {
    for (AllocationLimit* l = active_limit; l; l = l->outer_) l->used_ -= std::min(less, l->used_);
  }

  // The size class a request of size bytes is served from (a kept block of
  // class c holds at least (c + 1) * kStep bytes), else kClasses.
  static std::size_t class_of(std::size_t size) {
    const std::size_t c = size == 0 ? 0 : (size - 1) / SmallBlocks::kStep;
    return std::min(c, SmallBlocks::kClasses);
  }
  // The class a freed block of usable size bytes is kept in: the largest
  // whose requests it can hold.
  static std::size_t class_holding(std::size_t usable) {
    if (usable < SmallBlocks::kStep) return SmallBlocks::kClasses;
    return std::min(usable / SmallBlocks::kStep - 1, SmallBlocks::kClasses);
  }

  static void* malloc(void*, std::size_t size) {
    if (!allow(size)) return nullptr;
    const std::size_t c = class_of(size);
    void* p = nullptr;
    if (c < SmallBlocks::kClasses) {
      SmallBlocks* b = thread_blocks();
      if (b && b->count[c]) p = b->free[c][--b->count[c]];
      if (!p) p = std::malloc((c + 1) * SmallBlocks::kStep);
    } else {
      p = std::malloc(size);
    }
    if (!p) return nullptr;
    grew(malloc_usable_size(p));
    return p;
  }
  static void free(void*, void* p) {
    if (!p) return;
    const std::size_t usable = malloc_usable_size(p);
    shrank(usable);
    const std::size_t c = class_holding(usable);
    if (c < SmallBlocks::kClasses) {
      SmallBlocks* b = thread_blocks();
      if (b && b->count[c] < SmallBlocks::kKept) {
        b->free[c][b->count[c]++] = p;
        return;
      }
    }
    std::free(p);
  }
  static void* realloc(void* user, void* p, std::size_t size) {
    if (!p) return malloc(user, size);
    const std::size_t was = malloc_usable_size(p);
    const bool small_now = class_of(size) < SmallBlocks::kClasses;
    const bool small_was = class_holding(was) < SmallBlocks::kClasses;
    if (small_now && small_was && size <= was) return p;  // the block holds it already
    if (small_now || small_was) {
      // Small blocks are kept for their class: the bytes move to a block of
      // the new size's own.
      void* to = malloc(user, size);
      if (!to) return nullptr;
      std::memcpy(to, p, std::min(was, size));
      free(user, p);
      return to;
    }
    if (size > was && !allow(size - was)) return nullptr;
    void* moved = std::realloc(p, size);
    if (!moved) return nullptr;
    const std::size_t now = malloc_usable_size(moved);
    if (now > was)
      grew(now - was);
    else
      shrank(was - now);
    return moved;
  }
};

AllocationLimit::AllocationLimit(std::size_t bytes, const std::atomic<bool>* stop)
    : limit_(bytes), stop_(stop), outer_(active_limit) {
  active_limit = this;
}

AllocationLimit::~AllocationLimit() { active_limit = outer_; }

namespace {

// MuPDF's locks. Never destroyed: a detached thread may still hold a context
// while the process exits.
std::mutex* lock_table() {
  static std::mutex* locks = new std::mutex[FZ_LOCK_MAX];
  return locks;
}

// MuPDF takes its allocation lock around every allocation, free and change
// of a reference count, for a few instructions each time: a spin lock costs
// less there than a mutex. A waiter that spins long yields its turn. The
// other locks guard longer work and stay mutexes.
class alignas(64) SpinLock {
 public:
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  void lock() {
    int spins = 0;
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins < 100)
          pause();
        else
          std::this_thread::yield();
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

SpinLock& alloc_lock() {
  static SpinLock* lock = new SpinLock;
  return *lock;
}

void lock(void* user, int n) {
  if (n == FZ_LOCK_ALLOC)
    alloc_lock().lock();
  else
    static_cast<std::mutex*>(user)[n].lock();
}
void unlock(void* user, int n) {
  if (n == FZ_LOCK_ALLOC)
    alloc_lock().unlock();
  else
    static_cast<std::mutex*>(user)[n].unlock();
}

// The context every other one is cloned from. Nothing calls MuPDF with it,
// so cloning reads it while no thread writes it. Made on first use and
// never dropped; null when MuPDF cannot make it.
fz_context* base_context() {
  static fz_context* base = [] {
    static const fz_locks_context locks{lock_table(), lock, unlock};
    static const fz_alloc_context alloc{nullptr, AllocationLimit::Tally::malloc,
                                        AllocationLimit::Tally::realloc, AllocationLimit::Tally::free};
    fz_context* ctx = fz_new_context(&alloc, &locks, FZ_STORE_DEFAULT);
    if (ctx) quiet_prints(ctx);
    return ctx;
  }();
  return base;
}

}  // namespace

Context Context::clone_for_thread() {
  fz_context* base = base_context();
  fz_context* ctx = base ? fz_clone_context(base) : nullptr;
  if (ctx) quiet_prints(ctx);
  return Context(ctx);
}

Context Context::independent(std::size_t store_bytes) {
  static const fz_alloc_context alloc{nullptr, AllocationLimit::Tally::malloc, AllocationLimit::Tally::realloc,
                                      AllocationLimit::Tally::free};
  fz_context* ctx = fz_new_context(&alloc, nullptr, store_bytes);
  if (ctx) quiet_prints(ctx);
  return Context(ctx);
}

void Context::reset() {
  if (ctx_) fz_drop_context(std::exchange(ctx_, nullptr));
}

qv::Bytes buffer_bytes(fz_context* ctx, fz_buffer* buf) {
  unsigned char* data = nullptr;
  size_t len = fz_buffer_storage(ctx, buf, &data);
  return qv::Bytes(data, data + len);
}

namespace {

// The state of a file reader: `start` is the file offset of buf[0]; the
// stream's own pos is the offset just past what buf holds.
struct FileReader {
  static constexpr std::size_t kBuffer = 16 * 1024;
  int fd;
  std::int64_t start;
  unsigned char buf[kBuffer];
};

int reader_next(fz_context* ctx, fz_stream* stm, std::size_t) {
  auto* r = static_cast<FileReader*>(stm->state);
  ssize_t got;
  do {
    got = pread(r->fd, r->buf, sizeof r->buf, off_t(stm->pos));
  } while (got < 0 && errno == EINTR);
  if (got < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
  r->start = stm->pos;
  stm->rp = r->buf;
  stm->wp = r->buf + got;
  stm->pos += got;
  if (got == 0) return EOF;
  return *stm->rp++;
}

void reader_seek(fz_context* ctx, fz_stream* stm, std::int64_t offset, int whence) {
  auto* r = static_cast<FileReader*>(stm->state);
  if (whence == SEEK_END) {
    struct stat st;
    if (fstat(r->fd, &st) != 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(errno));
    offset += st.st_size;
  } else if (whence == SEEK_CUR) {
    offset += stm->pos - (stm->wp - stm->rp);
  }
  if (offset < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(EINVAL));
  if (stm->wp > r->buf && offset >= r->start && offset <= stm->pos) {
    stm->rp = r->buf + (offset - r->start);
    return;
  }
  stm->rp = stm->wp = r->buf;
  stm->pos = offset;
}

void reader_drop(fz_context* ctx, void* state) { fz_free(ctx, state); }

}  // namespace

Stream open_file_reader(fz_context* ctx, int fd) {
  auto* r = static_cast<FileReader*>(call(ctx, [&] { return fz_malloc(ctx, sizeof(FileReader)); }));
  r->fd = fd;
  r->start = 0;
  // fz_new_stream drops the state itself when it fails.
  fz_stream* stm = call(ctx, [&] { return fz_new_stream(ctx, r, reader_next, reader_drop); });
  stm->seek = reader_seek;
  return Stream(ctx, stm);
}

Document open_pdf_memory(fz_context* ctx, const unsigned char* data, std::size_t len) {
  Stream stm(ctx, call(ctx, [&] { return fz_open_memory(ctx, data, len); }));
  fz_stream* s = stm.get();
  // The document keeps its own reference to the stream.
  return Document(ctx, call(ctx, [&] { return pdf_open_document_with_stream(ctx, s); }));
}

int mark_depth(fz_context* ctx, pdf_document* doc, int limit) {
  // The same walk as the writer's marking: dictionary values and array
  // items in order, each object the first time a reference reaches it.
  struct Frame {
    pdf_obj* obj;
    int next;
    int len;
    bool dict;
  };
  struct Shape {
    int len;
    bool dict;
    bool container;
  };
  auto shape = [&](pdf_obj* o) {
    return call(ctx, [&] {
      if (pdf_is_dict(ctx, o)) return Shape{pdf_dict_len(ctx, o), true, true};
      if (pdf_is_array(ctx, o)) return Shape{pdf_array_len(ctx, o), false, true};
      return Shape{0, false, false};
    });
  };
  const int xref_len = call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  std::vector<char> seen(std::size_t(std::max(xref_len, 0)), 0);
  std::vector<Frame> stack;
  int deepest = 0;
  auto enter = [&](pdf_obj* o) {
    Shape s = shape(o);
    if (!s.container) return;
    stack.push_back({o, 0, s.len, s.dict});
    deepest = std::max(deepest, int(stack.size()));
  };
  enter(call(ctx, [&] { return pdf_trailer(ctx, doc); }));
  while (!stack.empty() && deepest <= limit) {
    Frame& top = stack.back();
    if (top.next >= top.len) {
      stack.pop_back();
      continue;
    }
    const int i = top.next++;
    pdf_obj* parent = top.obj;
    const bool dict = top.dict;
    pdf_obj* child = call(ctx, [&] {
      return dict ? pdf_dict_get_val(ctx, parent, i) : pdf_array_get(ctx, parent, i);
    });
    const int num = call(ctx, [&] { return pdf_is_indirect(ctx, child) ? pdf_to_num(ctx, child) : -1; });
    if (num < 0) {
      enter(child);
      continue;
    }
    if (num == 0 || num >= xref_len || seen[std::size_t(num)]) continue;
    seen[std::size_t(num)] = 1;
    pdf_obj* resolved = nullptr;
    try {
      resolved = call(ctx, [&] { return pdf_resolve_indirect(ctx, child); });
    } catch (const Error&) {
      continue;  // an object that cannot be read is written as null
    }
    if (resolved) enter(resolved);
  }
  return deepest;
}

namespace {

// Whether an object of the document holds the empty name.
bool doc_holds_empty_name(fz_context* ctx, pdf_document* doc) {
  const int xref_len = call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  for (int num = 1; num < xref_len; ++num) {
    pdf_obj* obj = nullptr;
    try {
      obj = call(ctx, [&] { return pdf_load_object(ctx, doc, num); });
    } catch (const Error&) {
      continue;  // written as null
    }
    Object held(ctx, obj);
    if (holds_empty_name(ctx, obj)) return true;
  }
  return false;
}

// The writer's output into a buffer, which throws once `stop` is set.
struct StoppableSink {
  fz_buffer* buffer;
  const std::atomic<bool>* stop;
};

void sink_write(fz_context* ctx, void* state, const void* data, std::size_t n) {
  auto* sink = static_cast<StoppableSink*>(state);
  if (sink->stop->load()) fz_throw(ctx, FZ_ERROR_ABORT, "the write was stopped");
  fz_append_data(ctx, sink->buffer, data, n);
}

int64_t sink_tell(fz_context*, void* state) { return int64_t(static_cast<StoppableSink*>(state)->buffer->len); }

fz_output* new_stoppable_output(fz_context* ctx, StoppableSink* sink) {
  fz_output* out = fz_new_output(ctx, 1 << 16, sink, sink_write, nullptr, nullptr);
  out->tell = sink_tell;
  return out;
}

qv::Bytes write_here(fz_context* ctx, pdf_document* doc, const pdf_write_options& opts,
                     std::size_t reserve, const std::atomic<bool>* stop) {
  reserve = std::max<std::size_t>(reserve, 1);
  Buffer buf(ctx, call(ctx, [&] { return fz_new_buffer(ctx, reserve); }));
  fz_buffer* b = buf.get();
  StoppableSink sink{b, stop};
  {
    Output out(ctx, call(ctx, [&] {
      return stop ? new_stoppable_output(ctx, &sink) : fz_new_output_with_buffer(ctx, b);
    }));
    fz_output* o = out.get();
    call(ctx, [&] {
      pdf_write_document(ctx, doc, o, &opts);
      fz_close_output(ctx, o);
    });
  }
  return buffer_bytes(ctx, b);
}

}  // namespace

void load_every_object(fz_context* ctx, pdf_document* doc) {
  const int xref_len = call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  for (int num = 1; num < xref_len; ++num) {
    try {
      Object held(ctx, call(ctx, [&] { return pdf_load_object(ctx, doc, num); }));
    } catch (const Error& e) {
      if (e.code() == FZ_ERROR_MEMORY) throw;
    }
  }
}

bool holds_empty_name(fz_context* ctx, pdf_obj* obj) {
  std::vector<pdf_obj*> stack{obj};
  return call(ctx, [&] {
    while (!stack.empty()) {
      pdf_obj* o = stack.back();
      stack.pop_back();
      if (pdf_is_indirect(ctx, o)) continue;
      if (pdf_is_name(ctx, o) && !*pdf_to_name(ctx, o)) return true;
      if (pdf_is_dict(ctx, o)) {
        for (int i = 0, n = pdf_dict_len(ctx, o); i < n; ++i) {
          stack.push_back(pdf_dict_get_key(ctx, o, i));
          stack.push_back(pdf_dict_get_val(ctx, o, i));
        }
      } else if (pdf_is_array(ctx, o)) {
        for (int i = 0, n = pdf_array_len(ctx, o); i < n; ++i) stack.push_back(pdf_array_get(ctx, o, i));
      }
    }
    return false;
  });
}

qv::Bytes write_pdf(fz_context* ctx, pdf_document* doc, const pdf_write_options& opts,
                    std::size_t reserve, const std::atomic<bool>* stop) {
  if ((opts.do_garbage > 0 || opts.do_linear) && mark_depth(ctx, doc, kMaxWriteDepth) > kMaxWriteDepth)
    throw Error(FZ_ERROR_GENERIC, "the document's objects are linked more than " +
                                      std::to_string(kMaxWriteDepth) + " levels deep");
  // Readers take the catalog only as an indirect object.
  call(ctx, [&] {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    if (pdf_is_dict(ctx, root) && !pdf_is_indirect(ctx, root)) {
      // Adding the object may start a section with a trailer of its own,
      // so the trailer is looked up again after it.
      pdf_obj* ref = pdf_add_object(ctx, doc, root);
      pdf_dict_put_drop(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), ref);
    }
  });
  // The spaced form writes the empty name apart from what follows.
  pdf_write_options spaced = opts;
  if (!opts.do_pretty && doc_holds_empty_name(ctx, doc)) spaced.do_pretty = 1;
  // The calling thread waits meanwhile, so its context and its allocation
  // limit go with the work.
  AllocationLimit* limit = active_limit;
  qv::Bytes out;
  try {
    qv::run_with_stack(qv::kDeepStack, [&] {
      active_limit = limit;
      out = write_here(ctx, doc, spaced, reserve, stop);
    });
  } catch (const std::system_error& e) {
    throw Error(FZ_ERROR_GENERIC, std::string("cannot start the writer: ") + e.what());
  }
  return out;
}

}  // namespace mu
