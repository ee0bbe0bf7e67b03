#include "export/commands/export_commands.h"

#include "export/commands/export_args.h"
#include "engine/engine_thread.h"
#include "export/archival.h"
#include "export/optimize.h"
#include "export/run.h"
#include "export/thumbs_embed.h"

#include "engine/mupdf.h"
#include "engine/render_budget.h"
#include "util/stack_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace qv::lib {

namespace {

// The progress and cancel of a job holding the export slot: progress goes
// out as "export-progress", posted to the main loop by the sink, so the job
// never waits for it.
engine::JobControl export_job(Call& c, std::shared_ptr<std::atomic<bool>> cancel) {
  engine::JobControl job;
  job.cancel = std::move(cancel);
  EventSink* events = &c.events();
  job.progress = [events](std::uint32_t done, std::uint32_t total, const std::string& label) {
    Json p = Json::object();
    p["done"] = done;
    p["total"] = total;
    p["label"] = label;
    events->emit("main", "export-progress", std::move(p));
  };
  return job;
}

// Lowers the calling thread's priority, so that the engine drawing the
// pages on screen goes first when the processors are busy.
void yield_to_interactive_work() { setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10); }

// Runs a job on the calling thread under the job's budget, which the page
// workers it starts carry too: the budget's reason when it stopped the job.
template <typename T>
Result<T> budgeted(const engine::JobControl& job, std::size_t input_bytes, const std::function<Result<T>()>& work) {
  engine::JobBudget budget(job.cancel, engine::job_memory(input_bytes));
  Result<T> r = work();
  if (!r) {
    if (std::string why = budget.stopped(); !why.empty())
      return Error{why == "cancelled" ? why : r.error() + " (" + why + ")"};
  }
  return r;
}

// The same with a library context of its own.
template <typename T>
Result<T> under_budget(const engine::JobControl& job, std::size_t input_bytes, const char* no_context,
                       const std::function<Result<T>(fz_context*)>& work) {
  mu::Context ctx = mu::Context::clone_for_thread();
  if (!ctx) return Error{no_context};
  return budgeted<T>(job, input_bytes, [&] { return work(ctx.get()); });
}

// The job's progress, silent once it is cancelled: its answer is no longer
// awaited, and whoever listened may be gone.
engine::JobControl detachable(engine::JobControl job) {
  auto emit = std::move(job.progress);
  auto cancel = job.cancel;
  job.progress = [emit, cancel](std::uint32_t done, std::uint32_t total, const std::string& label) {
    if (emit && !cancel->load()) emit(done, total, label);
  };
  return job;
}

}  // namespace

void register_export_commands(CommandTable& table) {
  table.add({"export_document", Lane::Async, "export task failed: "}, [](Call& c) {
    // Claimed before the request is read, so a cancel sent meanwhile is this job's.
    auto claim = c.states().export_state.claim();
    if (!claim) throw CallError("An export is already running");
    auto req = std::make_shared<const exporter::ExportRequest>(c.arg<exporter::ExportRequest>("req"));
    const engine::JobControl job = detachable(export_job(c, claim->job()->cancel));
    const std::size_t input = req->session_bytes ? req->session_bytes->size() : 0;
    // Cancel answers at once; the job then ends by itself.
    if (exporter::works_on_session_bytes(req->format)) {
      // A PDF made from the session bytes alone is made beside the engine,
      // as an optimisation is, and the engine goes on serving the open documents.
      auto result = engine::run_cancellable<exporter::ExportResult>(job.cancel, [req, job, input] {
        yield_to_interactive_work();
        return under_budget<exporter::ExportResult>(
            job, input, "export: the library context cannot be created",
            [&](fz_context* ctx) { return exporter::run_beside_engine(ctx, *req, job); });
      });
      if (result)
        (void)c.engine().run<bool>(engine::Queue::Interactive, [req](engine::EngineThread& e) -> Result<bool> {
          exporter::adopt_written(e, *req);
          return true;
        });
      return answer(std::move(result), [](const exporter::ExportResult& r) { return json_reply(exporter::to_json(r)); });
    }
    const engine::EngineHandle engine = c.engine();
    if (exporter::draws_beside_engine(req->format)) {
      // The engine only hands out the pages; its page workers draw them,
      // behind the visible pages in the processor's eyes, each under the
      // job's budget.
      auto result = engine::run_cancellable<exporter::ExportResult>(
          job.cancel, [engine, req, job, input]() -> Result<exporter::ExportResult> {
            auto prepared = engine.run<exporter::PreparedExport>(
                engine::Queue::Interactive, [&](engine::EngineThread& e) -> Result<exporter::PreparedExport> {
                  if (job.cancelled()) return Error{"cancelled"};
                  return exporter::prepare_beside_engine(e, *req);
                });
            if (!prepared) return Error{prepared.error()};
            yield_to_interactive_work();
            return budgeted<exporter::ExportResult>(job, input, [&] { return (*prepared)(job); });
          });
      return answer(std::move(result), [](const exporter::ExportResult& r) { return json_reply(exporter::to_json(r)); });
    }
    auto result = engine::run_cancellable<exporter::ExportResult>(job.cancel, [engine, req, job, input] {
      return engine.run_job<exporter::ExportResult>(
          engine::Queue::Interactive, job,
          [req, input](engine::EngineThread& e, const engine::JobControl& control) -> Result<exporter::ExportResult> {
            // A cancel that came while the job waited its turn stops it before it starts.
            if (control.cancelled()) return Error{"cancelled"};
            return budgeted<exporter::ExportResult>(control, input, [&] { return exporter::run(e, *req, control); });
          });
    });
    return answer(std::move(result), [](const exporter::ExportResult& r) { return json_reply(exporter::to_json(r)); });
  });
  table.add({"archival_preflight", Lane::Async, "archival pre-flight task failed: "}, [](Call& c) {
    auto bytes = c.arg<Bytes>("sessionBytes");
    auto result = c.engine().run<exporter::archival::Preflight>(
        engine::Queue::Interactive, [bytes = std::move(bytes)](engine::EngineThread& e) {
          engine::JobBudget budget(nullptr, engine::job_memory(bytes.size()));
          return exporter::archival::preflight(e.ctx(), bytes);
        });
    return answer(std::move(result),
                  [](const exporter::archival::Preflight& p) { return json_reply(exporter::archival::to_json(p)); });
  });
  table.add({"optimize_pdf_bytes", Lane::Async, "optimize task failed: "}, [](Call& c) {
    // A job like an export: it holds the export slot, reports its progress
    // and stops at cancel_export (claimed before its bytes are read).
    auto claim = c.states().export_state.claim();
    if (!claim) throw CallError("An export is already running");
    auto bytes = std::make_shared<const Bytes>(c.arg<Bytes>("bytes"));
    auto options = c.arg<exporter::OptimizeOptions>("options");
    const engine::JobControl job = detachable(export_job(c, claim->job()->cancel));
    // It works on its own copy of the bytes, so it runs beside the engine,
    // behind the visible pages in the processor's eyes, and the engine goes
    // on serving the open documents meanwhile.
    auto result = engine::run_cancellable<Bytes>(job.cancel, [bytes, options, job]() -> Result<Bytes> {
      yield_to_interactive_work();
      if (job.cancelled()) return Error{"cancelled"};
      return under_budget<Bytes>(job, bytes->size(), "optimize: the library context cannot be created",
                                 [&](fz_context* ctx) { return exporter::optimize::optimize(ctx, *bytes, options, job); });
    });
    return answer(std::move(result), raw_reply);
  });
  table.add({"embed_page_thumbnails", Lane::Async, "embed thumbnails task failed: "}, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    auto remove = c.arg<bool>("remove");
    // Works on its own copy of the bytes beside the engine, as optimising
    // does, within a job's memory.
    Result<Bytes> result = Error{"Could not parse PDF: the library context cannot be created"};
    run_with_stack(kDeepStack, [&] {
      yield_to_interactive_work();
      result = under_budget<Bytes>({}, bytes.size(), "Could not parse PDF: the library context cannot be created",
                                   [&](fz_context* ctx) {
                                     return exporter::thumbs_embed::embed_thumbnails(ctx, bytes, remove);
                                   });
    });
    return answer(std::move(result), raw_reply);
  });
}

}  // namespace qv::lib

namespace qv::exporter {

void attach(lib::StartupHooks& hooks) {
  hooks.command_areas.push_back(lib::register_export_commands);
}

}  // namespace qv::exporter
