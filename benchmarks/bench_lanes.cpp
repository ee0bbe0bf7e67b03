// The dispatcher's lanes as the main loop sees them: a visible-page render
// sent behind a page-by-page search, and how long the main loop stands still
// while a 100 MB document is protected or unprotected.
#include "bench_docs.h"
#include "engine/commands/engine_commands.h"
#include "lib/bridge/dispatcher.h"
#include "security/commands/security_commands.h"
#include "security/encrypt.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// One dispatcher with the surface's commands and its engine, on the default
// main context.
struct Rig {
  struct NoEvents : lib::EventSink {
    void emit(std::string_view, std::string_view, Json) override {}
  };
  lib::ManagedStates states;
  NoEvents events;
  std::optional<lib::Dispatcher> dispatcher;

  Rig() {
    lib::CommandTable table;
    lib::register_engine_commands(table);
    lib::register_read_commands(table);
    lib::register_security_commands(table);
    states.engine.set(engine::EngineHandle::start());
    dispatcher.emplace(std::move(table), states, events);
  }

  using Slot = std::shared_ptr<std::optional<lib::Reply>>;
  Slot send(const std::string& command, const std::string& args, std::vector<Bytes> blobs = {}) {
    auto slot = std::make_shared<std::optional<lib::Reply>>();
    dispatcher->invoke({command, args, std::move(blobs), "main", ""}, [slot](lib::Reply r) { *slot = std::move(r); });
    return slot;
  }
  static void wait(const Slot& slot) {
    while (!*slot) g_main_context_iteration(nullptr, TRUE);
  }
  lib::Reply call(const std::string& command, const std::string& args, std::vector<Bytes> blobs = {}) {
    Slot slot = send(command, args, std::move(blobs));
    wait(slot);
    return std::move(**slot);
  }
};

Rig& rig() {
  static Rig* r = new Rig;  // lives to the end of the process, like the program's
  return *r;
}

std::string open_prose(int pages, benchmark::State& state) {
  lib::Reply opened = rig().call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {bench::prose_document(pages)});
  if (opened.kind != lib::Reply::Kind::Json) {
    state.SkipWithError(opened.error.c_str());
    return "";
  }
  return std::to_string(Json::parse(opened.json)["doc_id"].get<std::uint64_t>());
}

std::string render_args(const std::string& doc) {
  return R"({"docId":)" + doc + R"(,"pageIndex":3,"widthPx":1275})";
}

// 200 search_page (one a page), then render_page of a visible page: the
// time from sending the render to its reply, and how many searches had
// been answered by then.
void BM_RenderBehind200Searches(benchmark::State& state) {
  std::string doc = open_prose(200, state);
  if (doc.empty()) return;
  double answered_before = 0;
  for (auto _ : state) {
    std::vector<Rig::Slot> searches;
    for (int page = 0; page < 200; ++page)
      searches.push_back(rig().send("search_page", R"({"docId":)" + doc + R"(,"pageIndex":)" +
                                                       std::to_string(page) +
                                                       R"(,"query":"lazy dog","opts":{"matchCase":false,"wholeWord":false}})"));
    Clock::time_point sent = Clock::now();
    Rig::Slot render = rig().send("render_page", render_args(doc));
    Rig::wait(render);
    state.SetIterationTime(ms_since(sent) / 1000);
    if ((*render)->kind != lib::Reply::Kind::Raw) state.SkipWithError("the render failed");
    answered_before += double(std::count_if(searches.begin(), searches.end(), [](auto& s) { return s->has_value(); }));
    for (auto& s : searches) Rig::wait(s);
  }
  state.counters["searches_answered_first"] = answered_before / double(state.iterations());
  (void)rig().call("close_document", R"({"docId":)" + doc + "}");
}
BENCHMARK(BM_RenderBehind200Searches)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The same render with nothing queued, for comparison.
void BM_RenderAlone(benchmark::State& state) {
  std::string doc = open_prose(200, state);
  if (doc.empty()) return;
  for (auto _ : state) {
    lib::Reply r = rig().call("render_page", render_args(doc));
    if (r.kind != lib::Reply::Kind::Raw) state.SkipWithError("the render failed");
  }
  (void)rig().call("close_document", R"({"docId":)" + doc + "}");
}
BENCHMARK(BM_RenderAlone)->Unit(benchmark::kMillisecond)->Iterations(10);

// The longest time the main loop cannot turn while one command is served:
// a 1 ms timer measures the gaps between its turns, from just before the
// command is invoked to its reply.
double worst_stall_ms(const std::string& command, const std::string& args, const Bytes& bytes, bool& ok) {
  struct Watch {
    Clock::time_point last = Clock::now();
    double worst = 0;
    void tick() {
      worst = std::max(worst, ms_since(last));
      last = Clock::now();
    }
  } watch;
  GSource* timer = g_timeout_source_new(1);
  g_source_set_callback(
      timer, [](gpointer p) -> gboolean {
        static_cast<Watch*>(p)->tick();
        return G_SOURCE_CONTINUE;
      },
      &watch, nullptr);
  std::vector<Bytes> arriving;
  arriving.push_back(bytes);  // as the transport hands it over
  g_source_attach(timer, nullptr);
  watch.last = Clock::now();
  Rig::Slot reply = rig().send(command, args, std::move(arriving));
  Rig::wait(reply);
  watch.tick();
  g_source_destroy(timer);
  g_source_unref(timer);
  ok = (*reply)->kind == lib::Reply::Kind::Json;
  return watch.worst;
}

const char* kProtect =
    R"({"bytes":{"$qvbytes":0},"params":{"userPassword":"pw","ownerPassword":"owner",)"
    R"("permissions":{"printing":"none","changes":"none","copyContent":false,"accessibility":true},"method":"aes256"}})";

void stall_benchmark(benchmark::State& state, const std::string& command, const std::string& args,
                     const Bytes& bytes) {
  double worst = 0;
  for (auto _ : state) {
    bool ok = false;
    worst = std::max(worst, worst_stall_ms(command, args, bytes, ok));
    if (!ok) state.SkipWithError((command + " failed").c_str());
  }
  state.counters["main_loop_stall_ms"] = worst;
}

void BM_MainLoopStallEncrypt100MB(benchmark::State& state) {
  stall_benchmark(state, "encrypt_pdf_bytes", kProtect, bench::document_100mb());
}
BENCHMARK(BM_MainLoopStallEncrypt100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MainLoopStallDecrypt100MB(benchmark::State& state) {
  static const Bytes locked = [] {
    security::encrypt::EncryptionParams params;
    params.user_password = "pw";
    params.owner_password = "owner";
    params.method = security::encrypt::EncryptionMethod::Aes256;
    auto out = security::encrypt::encrypt_bytes(bench::document_100mb(), params);
    return out ? *out : Bytes{};
  }();
  stall_benchmark(state, "decrypt_document_bytes", R"({"bytes":{"$qvbytes":0},"password":"pw"})", locked);
}
BENCHMARK(BM_MainLoopStallDecrypt100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
