// ocr_bench: text recognition as ocr_recognize runs it, many requests in one
// process, so that each request's time can be set beside the tesseract
// command's on the same image (benchmarks/ocr_bench.py alternates the two).
//
//   ocr_bench IMAGE < COUNTS
//
// Reads one count K (1 to 4) per line from standard input, starts K
// requests together through recognize_on_own_thread (each on a thread of its
// own, as the bridge command), waits for them, and prints one line per
// request: "SECONDS WORDS", or "failed: REASON". For example
// `printf '1\n1\n4\n' | ocr_bench page.png`.
#include "ocr/recognize.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Answer {
  double seconds = 0;
  std::size_t words = 0;
  std::string error;
};

std::size_t words_of(const qv::ocr::Lines& lines) {
  std::size_t words = 0;
  for (const auto& line : lines) {
    std::istringstream split(line.text);
    for (std::string w; split >> w;) ++words;
  }
  return words;
}

// Starts `count` requests together and waits for all of them; each answer
// carries the time from the start of the batch to its own reply.
std::vector<Answer> run_together(const qv::Bytes& image, int count) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Answer> answers(static_cast<std::size_t>(count));
  int left = count;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    qv::ocr::recognize_on_own_thread(image, [&, i](qv::Result<qv::ocr::Lines> r) {
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      std::lock_guard lock(m);
      Answer& a = answers[std::size_t(i)];
      a.seconds = took;
      if (r.ok())
        a.words = words_of(*r);
      else
        a.error = r.error();
      --left;
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return left == 0; });
  return answers;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ocr_bench IMAGE < COUNTS (one per line, 1 to %d)\n", qv::ocr::kMaxRunning);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  qv::Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool failed = false;
  for (std::string line; std::getline(std::cin, line);) {
    const int count = std::atoi(line.c_str());
    if (count < 1 || count > qv::ocr::kMaxRunning) {
      std::printf("failed: a count is 1 to %d\n", qv::ocr::kMaxRunning);
      failed = true;
    } else {
      for (const Answer& a : run_together(image, count)) {
        if (a.error.empty()) {
          std::printf("%.3f %zu\n", a.seconds, a.words);
        } else {
          std::printf("failed: %s\n", a.error.c_str());
          failed = true;
        }
      }
    }
    std::fflush(stdout);
  }
  return failed ? 1 : 0;
}
