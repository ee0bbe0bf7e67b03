// How soon Cancel is answered in each phase of the optimised, raster and
// archival exports. A first run records when each progress label is
// reported; a phase is the labels that differ only in their numbers
// ("Compressing image 1 of 4", "... 2 of 4"), a step the time from one label
// to the next. Then each phase gets runs cancelled a quarter, half and three
// quarters into its longest step, and the time from the cancel to the job's
// answer is measured. Counters per phase: "<phase>_ms", how long the phase
// runs uncancelled, "<phase>_step_ms" its longest step, and
// "<phase>_cancel_ms" the slowest answer after a cancel (-1: the job
// answered something other than "cancelled"; -2: it left a file). No other
// program has a cancel to compare with; the target is about a second.
#include "bench_docs.h"
#include "codec/encode_pool.h"
#include "engine/engine.h"
#include "export/run.h"
#include "support/run.h"
#include "support/scan_pdf.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace qv;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// "Compressing image 2 of 4" -> "Compressing image".
std::string phase_of(const std::string& label) {
  const auto digit = label.find_first_of("0123456789");
  std::string p = label.substr(0, digit);
  while (!p.empty() && p.back() == ' ') p.pop_back();
  return p;
}

// Counter names: "Compressing image" -> "compressing_image".
std::string key_of(const std::string& phase) {
  std::string k;
  for (char c : phase) k += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '_';
  return k;
}

struct Outcome {
  std::string answer;  // "ok", "cancelled" or the error
  std::vector<std::pair<std::string, Clock::time_point>> labels;  // in order
  Clock::time_point start, cancelled_at, answered;
  bool cancel_sent = false;
};

// When to cancel: `delay` after `label` is reported.
struct CancelPoint {
  std::string label;
  Clock::duration delay;
};

Outcome run_once(engine::EngineHandle& engine, const exporter::ExportRequest& req,
                 const std::optional<CancelPoint>& cancel) {
  Outcome o;
  engine::JobControl job;
  std::mutex m;
  std::condition_variable changed;
  std::optional<Clock::time_point> seen;  // when the cancel's label was reported
  bool done = false;
  job.progress = [&](std::uint32_t, std::uint32_t, const std::string& label) {
    std::lock_guard lock(m);
    if (label == "Done") return;
    o.labels.emplace_back(label, Clock::now());
    if (cancel && !seen && label == cancel->label) {
      seen = Clock::now();
      changed.notify_all();
    }
  };
  o.start = Clock::now();
  std::thread timer;
  if (cancel) {
    timer = std::thread([&] {
      std::unique_lock lock(m);
      changed.wait(lock, [&] { return done || seen; });
      if (done || changed.wait_until(lock, *seen + cancel->delay, [&] { return done; })) return;
      o.cancelled_at = Clock::now();
      o.cancel_sent = true;
      job.cancel->store(true);
    });
  }
  auto r = engine.run_job<exporter::ExportResult>(
      engine::Queue::Interactive, job,
      [&](engine::EngineThread& e, const engine::JobControl& j) { return exporter::run(e, req, j); });
  {
    std::lock_guard lock(m);
    o.answered = Clock::now();
    done = true;
  }
  changed.notify_all();
  if (timer.joinable()) timer.join();
  o.answer = r ? "ok" : r.error();
  return o;
}

void measure(benchmark::State& state, const Bytes& pdf, exporter::ExportFormat format,
             const exporter::ExportOptions& options) {
  codec::set_encoder_threads(2);
  test::TempDir dir;
  const std::string in = dir.file("in.pdf");
  test::write_file(in, pdf);
  engine::EngineHandle engine = engine::EngineHandle::start();
  auto opened = engine.open(in, std::nullopt);
  if (!opened) return state.SkipWithError(opened.error().c_str());
  exporter::ExportRequest req;
  req.doc_id = opened->doc_id;
  req.format = format;
  req.options = options;
  req.session_bytes = pdf;
  const fs::path out_dir = dir.file("out");

  auto fresh_target = [&] {
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
    req.out_path = (out_dir / (std::string("out.") + exporter::format_name(format))).string();
  };
  for (auto _ : state) {
    fresh_target();
    const Outcome whole = run_once(engine, req, std::nullopt);
    if (whole.answer != "ok") return state.SkipWithError(whole.answer.c_str());
    state.counters["total_ms"] = ms(whole.answered - whole.start);
    // Per phase, in order: its span and its longest step.
    struct Phase {
      std::string name;
      Clock::time_point began, ended, step_began, step_ended;
      std::string step_label;
    };
    std::vector<Phase> phases;
    for (std::size_t i = 0; i < whole.labels.size(); ++i) {
      const auto& [label, at] = whole.labels[i];
      const Clock::time_point next = i + 1 < whole.labels.size() ? whole.labels[i + 1].second : whole.answered;
      const std::string name = phase_of(label);
      if (phases.empty() || phases.back().name != name) phases.push_back({name, at, next, at, next, label});
      Phase& p = phases.back();
      p.ended = next;
      if (next - at > p.step_ended - p.step_began) p.step_began = at, p.step_ended = next, p.step_label = label;
    }
    for (const Phase& p : phases) {
      const std::string key = key_of(p.name);
      state.counters[key + "_ms"] = ms(p.ended - p.began);
      state.counters[key + "_step_ms"] = ms(p.step_ended - p.step_began);
      // The slowest of a few cancels, at a quarter, half and three quarters
      // of the step.
      std::optional<double> slowest;
      for (int quarter = 1; quarter <= 3; ++quarter) {
        fresh_target();
        const Outcome cut = run_once(engine, req, CancelPoint{p.step_label, (p.step_ended - p.step_began) * quarter / 4});
        if (!cut.cancel_sent) continue;  // finished before the cancel: nothing measured
        const double answer =
            cut.answer != "cancelled" ? -1 : !fs::is_empty(out_dir) ? -2 : ms(cut.answered - cut.cancelled_at);
        if (answer < 0)
          std::fprintf(stderr, "%s: cancelled in \"%s\": answered %s%s\n", exporter::format_name(format),
                       p.name.c_str(), cut.answer.c_str(), answer == -2 ? ", a file left" : "");
        // A wrong answer outweighs any time.
        if (!slowest) slowest = answer;
        else if (answer < 0 || *slowest < 0) slowest = std::min(*slowest, answer);
        else slowest = std::max(*slowest, answer);
      }
      if (slowest) state.counters[key + "_cancel_ms"] = *slowest;
    }
  }
}

Bytes scans(int pages, int px_w, int px_h) {
  std::vector<test::ScanPage> specs;
  for (int i = 0; i < pages; ++i) specs.push_back({px_w, px_h, 612, 792, false, unsigned(i + 1)});
  return test::scan_pdf(specs);
}

// Four letter pages scanned at 300 dpi.
void BM_CancelOptimizeScan(benchmark::State& state) {
  exporter::ExportOptions o;
  measure(state, scans(4, 2550, 3300), exporter::ExportFormat::PdfOptimized, o);
}

// Two letter pages scanned at 600 dpi: one image takes longest.
void BM_CancelOptimizeLargeScan(benchmark::State& state) {
  exporter::ExportOptions o;
  measure(state, scans(2, 5100, 6600), exporter::ExportFormat::PdfOptimized, o);
}

// 2000 text pages: the structure is the long phase.
void BM_CancelOptimizeText(benchmark::State& state) {
  exporter::ExportOptions o;
  measure(state, bench::prose_document(2000), exporter::ExportFormat::PdfOptimized, o);
}

// Twelve text pages at 600 dpi: the encoders finish the last pages after
// the page loop.
void BM_CancelPng600(benchmark::State& state) {
  exporter::ExportOptions o;
  o.dpi = 600;
  measure(state, bench::prose_document(12), exporter::ExportFormat::Png, o);
}

// Fonts not embedded: every page is rasterised at 300 dpi.
void BM_CancelPdfARasterised(benchmark::State& state) {
  exporter::ExportOptions o;
  o.rasterize_unembeddable = true;
  measure(state, bench::prose_document(30), exporter::ExportFormat::PdfA, o);
}

}  // namespace

BENCHMARK(BM_CancelOptimizeScan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancelOptimizeLargeScan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancelOptimizeText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancelPng600)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancelPdfARasterised)->Iterations(1)->Unit(benchmark::kMillisecond);
