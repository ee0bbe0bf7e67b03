#include "util/thread_heap.h"

#include <cstdlib>

namespace qv {

void reserve_thread_heap(std::size_t bytes) {
  // Freed at once: the block goes back to the top of the heap, which keeps
  // the room it grew by.
  void* volatile block = std::malloc(bytes);
  std::free(block);
}

}  // namespace qv
