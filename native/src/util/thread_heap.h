// The C library's heaps, as the engine's threads use them.
#pragma once

#include <cstddef>

namespace qv {

// What reserve_thread_heap asks for by default.
inline constexpr std::size_t kThreadHeapRoom = std::size_t(8) << 20;

// Gives the calling thread's heap room to grow into at once. A thread other
// than the main one gets a heap of its own, which glibc grows a page at a
// time, with a system call for each, as it allocates; reading a document
// of a thousand pages made some two hundred of them. The room is address
// space only: its pages are backed by memory as they are used, and it stays
// while the process's trim threshold is above it.
void reserve_thread_heap(std::size_t bytes = kThreadHeapRoom);

}  // namespace qv
