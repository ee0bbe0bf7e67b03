// What one page render may spend: processor time of the thread doing it,
// content operators run, MuPDF memory, and nothing once its document is
// being closed. None of it depends on how busy the machine is or on other
// pages drawn at the same time.
#pragma once

#include "engine/engine.h"
#include "engine/mupdf.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::engine {

struct RenderLimits {
  // Processor time of the thread holding the budget.
  std::chrono::milliseconds cpu{2500};
  // Content operators, operands and display-list objects run (MuPDF's
  // cookie progress).
  std::uint64_t operations = 20'000'000;
  std::size_t memory = std::size_t(1) << 30;
  // What the page is being done, in the texts of stopped(): "draw", "read".
  const char* work = "draw";

  // These limits for a drawing of `pixels` pixels: filling more pixels
  // takes more time (a quarter of a second a megapixel).
  RenderLimits for_pixels(std::uint64_t pixels) const {
    RenderLimits l = *this;
    l.cpu += std::chrono::milliseconds(pixels / 4000);
    return l;
  }
};

// Reading a page's content for its text and objects.
inline constexpr RenderLimits kReadLimits{std::chrono::milliseconds(3000), 20'000'000, std::size_t(1) << 30, "read"};

// Held while a page draws, on the thread that draws it. Its cookie is
// aborted once that thread has spent its processor time or run its
// operators, or when the document's close is asked for; MuPDF's allocations
// on this thread stay within the memory limit meanwhile.
class RenderBudget {
 public:
  RenderBudget(DocId id, const RenderLimits& limits);
  ~RenderBudget();
  RenderBudget(const RenderBudget&) = delete;
  RenderBudget& operator=(const RenderBudget&) = delete;

  fz_cookie* cookie();
  // Why the budget stopped the work ("the page took more than 2.5 s of
  // processor time to draw"), or empty when it did not.
  std::string stopped() const;
  // True when the work was stopped for its processor time or operators:
  // doing it again another way would be stopped too.
  bool spent() const;
  // Objects the drawing skipped because they could not be drawn.
  int skipped() const;
  // Processor time this thread has spent under the budget so far.
  std::chrono::nanoseconds cpu_used() const;

  struct Watch;

 private:
  std::shared_ptr<Watch> watch_;
  mu::AllocationLimit memory_;
  std::size_t memory_limit_;
  const char* work_;
};

// Processor time the calling thread has spent since it started.
std::chrono::nanoseconds thread_cpu_time();

// Aborts the renders of a document whose close is asked for, the one
// drawing and those that start until end_abandon. Any thread.
void abandon_renders(DocId id);
void end_abandon(DocId id);

}  // namespace qv::engine
