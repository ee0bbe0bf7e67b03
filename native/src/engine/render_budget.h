// What one page render may spend: time, MuPDF memory, and nothing once its
// document is being closed.
#pragma once

#include "engine/engine.h"
#include "engine/mupdf.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace qv::engine {

struct RenderLimits {
  std::chrono::milliseconds time{8000};
  std::size_t memory = std::size_t(1) << 30;
  // What the page is being done, in the texts of stopped(): "draw", "read".
  const char* work = "draw";
};

// Reading a page's content for its text and objects.
inline constexpr RenderLimits kReadLimits{std::chrono::milliseconds(8000), std::size_t(1) << 30, "read"};

// Held while a page draws. Its cookie is aborted at the deadline or when the
// document's close is asked for; MuPDF's allocations on this thread stay
// within the memory limit meanwhile.
class RenderBudget {
 public:
  RenderBudget(DocId id, const RenderLimits& limits);
  ~RenderBudget();
  RenderBudget(const RenderBudget&) = delete;
  RenderBudget& operator=(const RenderBudget&) = delete;

  fz_cookie* cookie();
  // Why the budget stopped the work ("the page took longer than 8 s to
  // draw"), or empty when it did not.
  std::string stopped() const;
  // Objects the drawing skipped because they could not be drawn.
  int skipped() const;

  struct Watch;

 private:
  std::shared_ptr<Watch> watch_;
  mu::AllocationLimit memory_;
  std::size_t memory_limit_;
  const char* work_;
};

// Aborts the renders of a document whose close is asked for, the one
// drawing and those that start until end_abandon. Any thread.
void abandon_renders(DocId id);
void end_abandon(DocId id);

}  // namespace qv::engine
