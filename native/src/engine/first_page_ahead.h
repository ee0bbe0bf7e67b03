// The first page of a document being opened, made ready while the engine
// reads the document's page tree. A thread of its own opens a copy of the
// document (page_workers.h) without walking the whole tree, loads page 1
// through MuPDF's own lookup and records it, which reads its fonts and
// content; the first render of page 1 is then drawn on that copy, so the
// open and that render do not wait for each other's reading.
#pragma once

#include "engine/page_workers.h"
#include "util/result.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qv::engine {

// Pages a document's tree must claim before its first page is made ready
// ahead: smaller trees are read before a thread would start.
inline constexpr int kFirstPageAheadPages = 32;

class FirstPageAhead {
 public:
  using Reply = std::function<void(Result<Bytes>)>;

  // Starts the thread on a copy opened from source.
  static std::shared_ptr<FirstPageAhead> start(DocSource source);
  // Stops the thread (at once, or after the drawing it has taken).
  ~FirstPageAhead();
  FirstPageAhead(const FirstPageAhead&) = delete;
  FirstPageAhead& operator=(const FirstPageAhead&) = delete;

  // The first render of page 1, at width_px: the engine's own page 1 is
  // the object page_num, read from a tree that stands as the file has it.
  // When the copy's page 1 is that object, the copy draws it and answers
  // reply on its thread (the same PNG as copy_page_png), and true is
  // answered; otherwise false, reply is left alone and the engine draws.
  bool take(int page_num, std::uint32_t width_px, Reply& reply);

  struct State;

 private:
  explicit FirstPageAhead(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qv::engine
