// The one gateway to MuPDF: contexts, owned handles and the fz_try bridge.
//
// MuPDF reports errors with longjmp. Every call sequence runs through
// mu::call(), which turns a MuPDF error into a mu::Error exception thrown
// after fz_catch. The callable given to mu::call must not throw and must not
// hold locals with destructors: it may only call MuPDF and touch plain data.
// The other way round, code that MuPDF calls back (devices, processors) runs
// inside mu::guard(), which turns a C++ exception into a MuPDF error.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "util/bytes.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace mu {

// A MuPDF error: its code (FZ_ERROR_*) and message.
class Error : public std::runtime_error {
 public:
  Error(int code, std::string message) : std::runtime_error(std::move(message)), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

[[noreturn]] void throw_caught(fz_context* ctx);

// Runs f() inside fz_try; a MuPDF error becomes mu::Error.
template <typename F>
auto call(fz_context* ctx, F&& f) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    fz_try(ctx) { f(); }
    fz_catch(ctx) { throw_caught(ctx); }
  } else {
    static_assert(std::is_trivially_copyable_v<R> && std::is_trivially_destructible_v<R>,
                  "mu::call may only return plain values");
    R result{};
    fz_var(result);
    fz_try(ctx) { result = f(); }
    fz_catch(ctx) { throw_caught(ctx); }
    return result;
  }
}

// Runs f() in a callback that MuPDF makes (a device or processor method): a
// C++ exception becomes a MuPDF error, raised once f's frame is gone.
template <typename F>
void guard(fz_context* ctx, F&& f) {
  int code = FZ_ERROR_NONE;
  char message[256];
  try {
    f();
  } catch (const Error& e) {
    code = e.code() != FZ_ERROR_NONE ? e.code() : FZ_ERROR_GENERIC;
    fz_strlcpy(message, e.what(), sizeof message);
  } catch (const std::bad_alloc&) {
    code = FZ_ERROR_MEMORY;
    fz_strlcpy(message, "out of memory", sizeof message);
  } catch (const std::exception& e) {
    code = FZ_ERROR_GENERIC;
    fz_strlcpy(message, e.what(), sizeof message);
  } catch (...) {
    code = FZ_ERROR_GENERIC;
    fz_strlcpy(message, "unknown failure", sizeof message);
  }
  if (code != FZ_ERROR_NONE) fz_throw(ctx, code, "%s", message);
}

// An owned fz_context, used by one thread at a time.
class Context {
 public:
  // A context for the calling thread (the engine thread or any other),
  // cloned from the process's base context, which is made once with locks.
  // All contexts share the resource store and the font, colour-space and
  // glyph caches; each has its own error stack. MuPDF's warnings and error
  // prints are silenced. Empty when MuPDF cannot make one.
  static Context clone_for_thread();

  // A context of its own for a thread that keeps to documents opened with
  // it (a page worker's copy): its resource store (of `store_bytes`) and
  // font, colour-space and glyph caches are not shared, so no lock is taken
  // between threads. Nothing made with it may be handed to another
  // context. Empty when MuPDF cannot make one.
  static Context independent(std::size_t store_bytes);

  Context() = default;
  explicit Context(fz_context* ctx) : ctx_(ctx) {}
  Context(Context&& o) noexcept : ctx_(std::exchange(o.ctx_, nullptr)) {}
  Context& operator=(Context&& o) noexcept {
    if (this != &o) {
      reset();
      ctx_ = std::exchange(o.ctx_, nullptr);
    }
    return *this;
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { reset(); }

  fz_context* get() const { return ctx_; }
  explicit operator bool() const { return ctx_ != nullptr; }
  fz_context* release() { return std::exchange(ctx_, nullptr); }

 private:
  void reset();
  fz_context* ctx_ = nullptr;
};

// Bounds what MuPDF allocates on the calling thread while it lives: memory
// freed meanwhile counts back, and an allocation past the limit fails as
// MuPDF's out-of-memory error. Limits nest: an allocation must fit the inner
// one and every one outside it. Once `stop` is seen set every allocation
// fails, so that a decoder or writer deep in MuPDF ends at its next one.
class AllocationLimit {
 public:
  explicit AllocationLimit(std::size_t bytes, const std::atomic<bool>* stop = nullptr);
  ~AllocationLimit();
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
  // True once an allocation was refused for the limit (not for a stop).
  bool reached() const { return reached_; }
  // True once an allocation was refused because `stop` was set.
  bool stopped() const { return stopped_; }

  struct Tally;

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
  bool reached_ = false;
  bool stopped_ = false;
  const std::atomic<bool>* stop_;
  AllocationLimit* outer_;
  friend struct Tally;
};

// A move-only owner of one reference to a MuPDF object.
template <typename T, void (*Drop)(fz_context*, T*)>
class Owned {
 public:
  Owned() = default;
  Owned(fz_context* ctx, T* p) : ctx_(ctx), p_(p) {}
  Owned(Owned&& o) noexcept : ctx_(o.ctx_), p_(std::exchange(o.p_, nullptr)) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      ctx_ = o.ctx_;
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_) Drop(ctx_, std::exchange(p_, nullptr));
  }

 private:
  fz_context* ctx_ = nullptr;
  T* p_ = nullptr;
};

namespace detail {
inline void drop_output(fz_context* ctx, fz_output* out) {
  // Closing flushes; a failure there is ignored, as a destructor cannot report it.
  fz_try(ctx) { fz_close_output(ctx, out); }
  fz_catch(ctx) {}
  fz_drop_output(ctx, out);
}
inline void drop_device(fz_context* ctx, fz_device* dev) { fz_drop_device(ctx, dev); }
inline void drop_pdf_page(fz_context* ctx, pdf_page* page) { fz_drop_page(ctx, &page->super); }
}  // namespace detail

using Buffer = Owned<fz_buffer, fz_drop_buffer>;
using Stream = Owned<fz_stream, fz_drop_stream>;
using Document = Owned<pdf_document, pdf_drop_document>;
using Page = Owned<pdf_page, detail::drop_pdf_page>;
using Pixmap = Owned<fz_pixmap, fz_drop_pixmap>;
using Device = Owned<fz_device, detail::drop_device>;
using Object = Owned<pdf_obj, pdf_drop_obj>;
using Output = Owned<fz_output, detail::drop_output>;
using Processor = Owned<pdf_processor, pdf_drop_processor>;
using FontDesc = Owned<pdf_font_desc, pdf_drop_font>;
using Colorspace = Owned<fz_colorspace, fz_drop_colorspace>;
using DisplayList = Owned<fz_display_list, fz_drop_display_list>;

// Copies a buffer's contents (for example a pdf_write_document result).
qv::Bytes buffer_bytes(fz_context* ctx, fz_buffer* buf);

// A stream over an open file descriptor, read with pread through a buffer
// of its own: a seek that lands inside what was last read reads nothing
// again, so looking up many small objects near each other costs a read
// only now and then. The descriptor must outlive the stream. Throws
// mu::Error.
Stream open_file_reader(fz_context* ctx, int fd);

// Parses the PDF held in memory, which must outlive the document. Throws
// mu::Error.
Document open_pdf_memory(fz_context* ctx, const unsigned char* data, std::size_t len);

// The deepest MuPDF's writer is let recurse through a document's objects
// (its garbage collection follows every reference depth first).
inline constexpr int kMaxWriteDepth = 200000;

// How deep MuPDF's garbage collection recurses to mark the document's
// objects from the trailer, found without recursing; stops counting past
// `limit`. Throws mu::Error.
int mark_depth(fz_context* ctx, pdf_document* doc, int limit);

// Loads every object of the document, so that a repair a broken one sets
// off (which rebuilds the trailer) happens now, not in the middle of a later
// change or write. Objects that cannot be read are left. Throws mu::Error.
void load_every_object(fz_context* ctx, pdf_document* doc);

// Whether the object (not what it refers to) holds the empty name, which
// MuPDF's compact form runs into what follows ("/ 15 0 R" printed as
// "/15 0 R"): such objects are printed in the spaced form.
bool holds_empty_name(fz_context* ctx, pdf_obj* obj);

// Writes the whole document into bytes (a catalog held in the trailer
// itself becomes an object of its own), through a buffer first reserved at
// `reserve` bytes (at least 1), on a thread with a deep stack. A document
// whose objects chain deeper than kMaxWriteDepth is refused. With `stop`,
// the write ends with an FZ_ERROR_ABORT error once it is seen set (at each
// chunk written). Throws mu::Error.
qv::Bytes write_pdf(fz_context* ctx, pdf_document* doc, const pdf_write_options& opts,
                    std::size_t reserve, const std::atomic<bool>* stop = nullptr);

}  // namespace mu
