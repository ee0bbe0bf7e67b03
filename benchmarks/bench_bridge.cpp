// The bridge's codec and a 100 MB document crossing the dispatcher:
// decoding byte arguments (blob and JSON numbers), encoding replies, and
// reload_document end to end with its peak memory.
#include "engine/commands/engine_commands.h"
#include "lib/bridge/dispatcher.h"
#include "bench_docs.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <fstream>
#include <optional>
#include <string>

using namespace qv;

namespace {

using bench::document_100mb;
using bench::kMB;

// Resident and peak resident memory (kB), and a reset of the peak.
std::size_t status_kb(const char* key) {
  // The key carries its colon and must start the line. From "VmRSS:   123456 kB" the rest after
  // the key goes to stoul, which skips the blanks and stops at " kB", giving 123456.
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(std::string(key).size()));
  // No line starts with the key.
  return 0;
}
// On Linux, writing 5 sets the peak (VmHWM) back to the current resident size, so a later reading
// shows only what happened since.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Reads the `bytes` argument as a command would.
std::size_t decode_bytes(std::string_view args, std::vector<Bytes>& blobs) {
  // The blobs go in beside the text because an argument such as {"$qvbytes":0} holds only an index
  // into them, not the bytes.
  lib::Args parsed = lib::Args::parse(args, std::move(blobs));
  Json* node = parsed.find("bytes");
  Bytes b = lib::decode<Bytes>(*node);
  std::size_t n = b.size();
  // A moved-from vector holds an unspecified state, so it is emptied first; the buffer pushed next
  // is then surely blob 0, the one the next round's arguments name.
  blobs.clear();
  blobs.push_back(std::move(b));  // handed back for the next round, uncopied
  return n;
}

// The document is copied once, into the vector, before the loop. After that the same buffer goes
// round through decode_bytes, so no round pays for a 100 MB copy.
void BM_DecodeBytesBlob(benchmark::State& state) {
  std::vector<Bytes> blobs{document_100mb()};
  for (auto _ : state) benchmark::DoNotOptimize(decode_bytes(R"({"docId":1,"bytes":{"$qvbytes":0}})", blobs));
  state.SetBytesProcessed(std::int64_t(state.iterations() * document_100mb().size()));
}
BENCHMARK(BM_DecodeBytesBlob)->Unit(benchmark::kMillisecond);

void BM_DecodeBytesAsNumbers(benchmark::State& state) {
  const Bytes& doc = document_100mb();
  std::string text = R"({"docId":1,"bytes":[)";
  // A byte takes at most three digits and a comma ("255,"), so four characters each is enough to
  // keep the text from being reallocated while it grows.
  text.reserve(doc.size() * 4);
  for (std::uint8_t b : doc) text += std::to_string(b) + ",";
  // Turns the comma after the last number into the closing bracket; this relies on the document
  // having at least one byte.
  text.back() = ']';
  text += "}";
  for (auto _ : state) {
    // Empty in each round, since the bytes stand in the text itself. decode_bytes leaves its
    // result in here, and it is freed at the end of the round.
    std::vector<Bytes> none;
    benchmark::DoNotOptimize(decode_bytes(text, none));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * doc.size()));
  state.counters["text_MB"] = double(text.size()) / kMB;
}
BENCHMARK(BM_DecodeBytesAsNumbers)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_EncodeBytesReply(benchmark::State& state) {
  Bytes doc = document_100mb();
  for (auto _ : state) {
    lib::Reply r = lib::bytes_reply(std::move(doc));
    // Takes the buffer back out of the reply, so the next round has a full document to move in
    // again without copying it.
    doc = std::move(r.blobs[0]);
    benchmark::DoNotOptimize(r.json);
  }
}
BENCHMARK(BM_EncodeBytesReply)->Unit(benchmark::kMicrosecond);

// 10,000 search-hit-like records.
Json ten_thousand_records() {
  Json list = Json::array();
  // Forty records to a page, on pages 0 to 249. Record 85, for example, is on page 2 in row 5,
  // with x = 72.5 + 1 = 73.5 and y = 100.25 + 5 * 14.1 = 170.75.
  for (int i = 0; i < 10000; ++i) {
    list.push_back(Json{{"page_index", i / 40},
                        {"rects", Json::array({Json{{"x_pts", json_f32(72.5f + i % 7)},
                                                    {"y_pts", json_f32(100.25f + float(i % 40) * 14.1f)},
                                                    {"w_pts", json_f32(31.7f)},
                                                    {"h_pts", json_f32(11.9f)}}})},
                        {"text", "match " + std::to_string(i)}});
  }
  return list;
}

void BM_EncodeJsonReply10k(benchmark::State& state) {
  Json list = ten_thousand_records();
  std::size_t size = 0;
  for (auto _ : state) {
    lib::Reply r = lib::json_reply(list);
    size = r.json.size();
    benchmark::DoNotOptimize(r.json.data());
  }
  state.counters["reply_kB"] = double(size) / 1000;
}
BENCHMARK(BM_EncodeJsonReply10k)->Unit(benchmark::kMillisecond);

struct Rect {
  float x, y, w, h;
};
struct Hit {
  std::uint16_t page;
  std::vector<Rect> rects;
  std::string text;
};

}  // namespace

// A specialisation has to be declared outside the unnamed namespace, in one that encloses qv::lib,
// and before the first decode that needs it. That is why the namespace is closed above and opened
// again below.
template <>
struct qv::lib::Decode<Rect> {
  static Rect read(Json& v) {
    RecordReader r(v, "MatchRect", {"x_pts", "y_pts", "w_pts", "h_pts"});
    // The values fill Rect by position, so their order here must stay that of its members x, y, w,
    // h.
    return {r.required<float>("x_pts"), r.required<float>("y_pts"), r.required<float>("w_pts"),
            r.required<float>("h_pts")};
  }
};

template <>
struct qv::lib::Decode<Hit> {
  static Hit read(Json& v) {
    RecordReader r(v, "Hit", {"page_index", "rects", "text"});
    return {r.required<std::uint16_t>("page_index"), r.required<std::vector<Rect>>("rects"),
            r.required<std::string>("text")};
  }
};

namespace {

void BM_DecodeJsonList10k(benchmark::State& state) {
  // The text is made once, outside the loop; each round then parses it afresh, so the time covers
  // both the JSON parse and the decoding into Hit records.
  std::string text = Json{{"hits", ten_thousand_records()}}.dump();
  for (auto _ : state) {
    lib::Args args = lib::Args::parse(text, {});
    auto hits = lib::decode<std::vector<Hit>>(*args.find("hits"));
    benchmark::DoNotOptimize(hits.data());
  }
  state.counters["args_kB"] = double(text.size()) / 1000;
}
BENCHMARK(BM_DecodeJsonList10k)->Unit(benchmark::kMillisecond);

// reload_document of a 100 MB document through the dispatcher: decode,
// engine reload, reply, as the main loop sees it.
void BM_Reload100MBThroughDispatcher(benchmark::State& state) {
  // States, events and dispatcher are static because the library may call this function more than
  // once, and the engine is then started only the first time. The dispatcher is declared last, so
  // it is destroyed before the two objects it was given.
  static lib::ManagedStates states;
  struct NoEvents : lib::EventSink {
    void emit(std::string_view, std::string_view, Json) override {}
  };
  static NoEvents events;
  static std::optional<lib::Dispatcher> dispatcher;
  if (!dispatcher) {
    lib::CommandTable table;
    lib::register_engine_commands(table);
    states.engine.set(engine::EngineHandle::start());
    dispatcher.emplace(std::move(table), states, events);
  }
  const Bytes& doc = document_100mb();
  // Makes a blocking call out of invoke: the callback stores the reply, and the default GLib main
  // context is iterated until it is there. The callback refers to the local `reply`, so the lambda
  // must not return before it has run.
  auto call = [&](const std::string& command, const std::string& args, std::vector<Bytes> blobs) {
    std::optional<lib::Reply> reply;
    dispatcher->invoke({command, args, std::move(blobs), "main", ""}, [&](lib::Reply r) { reply = std::move(r); });
    while (!reply) g_main_context_iteration(nullptr, TRUE);
    return std::move(*reply);
  };
  lib::Reply opened = call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {doc});
  if (opened.kind != lib::Reply::Kind::Json) {
    state.SkipWithError(opened.error.c_str());
    return;
  }
  std::string id = std::to_string(Json::parse(opened.json)["doc_id"].get<std::uint64_t>());
  double worst_extra = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The order matters: the resident size is read and the peak reset before the document is
    // copied, so the arriving bytes count towards the extra memory. All of this happens with the
    // timer paused.
    std::size_t before = status_kb("VmRSS:");
    reset_peak();
    std::vector<Bytes> arriving;
    arriving.push_back(doc);  // as the transport hands it over
    state.ResumeTiming();
    lib::Reply r = call("reload_document", R"({"docId":)" + id + R"(,"bytes":{"$qvbytes":0}})", std::move(arriving));
    state.PauseTiming();
    if (r.kind != lib::Reply::Kind::Json) state.SkipWithError(r.error.c_str());
    // Keeps the worst round, not the mean.
    worst_extra = std::max(worst_extra, double(status_kb("VmHWM:") - before) * 1000 / double(doc.size()));
    state.ResumeTiming();
  }
  state.counters["doc_MB"] = double(doc.size()) / kMB;
  // Peak resident memory above the state before the bytes arrived, in document sizes.
  state.counters["peak_extra_x_doc"] = worst_extra;
  (void)call("close_document", R"({"docId":)" + id + "}", {});
}
BENCHMARK(BM_Reload100MBThroughDispatcher)->Unit(benchmark::kMillisecond)->Iterations(5);

// The engine's own part of it, for comparison.
void BM_Reload100MBEngineOnly(benchmark::State& state) {
  // Calls the engine's reload directly, with no argument decoding, dispatcher or encoded reply;
  // the difference from the benchmark above is what those add.
  auto engine = engine::EngineHandle::start();
  const Bytes& doc = document_100mb();
  auto info = engine.open_document_bytes(doc, std::nullopt);
  for (auto _ : state) {
    state.PauseTiming();
    // The reload is handed a buffer of its own, so the copy is made while the timer is paused.
    Bytes copy = doc;
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine.reload(info->doc_id, std::move(copy)));
  }
}
BENCHMARK(BM_Reload100MBEngineOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
