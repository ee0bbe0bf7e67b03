// Hostile documents (a deep object chain, a page listed 65535 times, a
// 20000-deep /Pages chain, a 200 MiB content bomb, a Type 3 glyph that draws
// itself, a 2 GiB attachment, 2 GiB of colour operators, an image declaring
// 3.6 gigapixels) through each command that reads or rewrites them, on the
// bridge as the page sends them: time and the growth of the process's peak
// resident memory, beside MuPDF's own tools and qpdf on the same file.
//
// Counters, per command (render, layout, optimise, pdf_a): <cmd>_s,
// <cmd>_mb (peak growth) and <cmd>_ok (1 answered a result, 0 a refusal).
// Peers, each with its time, peak resident size and exit status (-1 =
// killed by a signal, -2 = stopped at the 60 s guard): draw (mutool draw of
// page 1, 1200 px wide, beside render), stext (mutool draw -F stext of page
// 1, beside layout), clean (mutool clean -gg, beside optimise) and qpdf
// (qpdf --object-streams=generate, beside pdf_a). x_<cmd> = ours over the
// peer's time; m_<cmd> = our peak growth over the peer's whole peak. Pictures declaring huge sizes go through image_to_png beside
// ImageMagick's convert.
#include "create/commands/create_commands.h"
#include "export/commands/export_commands.h"
#include "support/bridge_harness.h"
#include "support/hostile_pdf.h"
#include "support/pdf_builder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace qv;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The process's peak resident size in MiB; reset_peak() starts it again from now.
double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Measured {
  double seconds = 0;
  double mb = 0;
  int status = 0;  // ours: 1 result, 0 refusal; a peer's exit status
};

// A peer program's run: time, peak resident size, exit status. GNU time
// runs it, so that its peak is its own and not this process's at the fork.
Measured run_peer(const std::vector<std::string>& argv, const std::string& scratch) {
  const std::string peak_file = scratch + "/peer-peak";
  std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", peak_file};
  full.insert(full.end(), argv.begin(), argv.end());
  auto t = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    std::vector<char*> args;
    for (const std::string& a : full) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  bool guarded = false;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (seconds_since(t) > 60 && !guarded) {
      kill(-pid, SIGKILL);
      guarded = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Measured m;
  m.seconds = seconds_since(t);
  std::ifstream peak(peak_file);
  std::string line, last;
  while (std::getline(peak, line))
    if (!line.empty()) last = line;
  m.mb = last.empty() ? 0 : std::stod(last) / 1024.0;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  m.status = guarded ? -2 : code >= 128 ? -1 : code;
  return m;
}

void register_hostile(lib::CommandTable& table) {
  lib::register_export_commands(table);
  lib::register_create_commands(table);
}

// One command through the bridge, waited for without a guard.
Measured command(test::Bridge& bridge, const std::string& name, const std::string& args, const Bytes* blob) {
  reset_peak();
  const double before = peak_mb();
  auto t = Clock::now();
  test::Pending p = bridge.send(name, args, blob ? std::vector<Bytes>{*blob} : std::vector<Bytes>{});
  test::spin_until([&] { return p.done(); }, std::chrono::hours(1));
  Measured m{seconds_since(t), peak_mb() - before, p.reply->value().kind != lib::Reply::Kind::Error};
  return m;
}

void put(benchmark::State& state, const std::string& key, const Measured& m, const char* status_key) {
  state.counters[key + "_s"] = m.seconds;
  state.counters[key + "_mb"] = m.mb;
  state.counters[key + status_key] = m.status;
}

void hostile(benchmark::State& state, const std::function<Bytes()>& make) {
  const Bytes pdf = make();
  test::TempDir dir;
  const std::string in = dir.file("in.pdf");
  test::write_file(in, pdf);
  test::Bridge bridge(register_hostile);
  Measured render, layout, optimise, archival, draw, stext, clean, qpdf;
  for (auto _ : state) {
    test::Pending opened = bridge.send("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {pdf});
    test::spin_until([&] { return opened.done(); }, std::chrono::hours(1));
    const lib::Reply& r = opened.reply->value();
    if (r.kind != lib::Reply::Kind::Json) return state.SkipWithError(r.error.c_str());
    const std::string doc = std::to_string(Json::parse(r.json)["doc_id"].get<std::uint64_t>());
    render = command(bridge, "render_page", R"({"docId":)" + doc + R"(,"pageIndex":0,"widthPx":1200})", nullptr);
    layout = command(bridge, "get_text_layout", R"({"docId":)" + doc + R"(,"pageIndex":0,"epoch":1})", nullptr);
    optimise = command(bridge, "optimize_pdf_bytes", R"({"bytes":{"$qvbytes":0},"options":{}})", &pdf);
    archival = command(bridge, "export_document",
                       R"({"req":{"doc_id":)" + doc + R"(,"session_bytes":{"$qvbytes":0},"format":"pdf_a","options":{},"out_path":)" +
                           Json(dir.file("a.pdf")).dump() + "}}",
                       &pdf);
    (void)bridge.call("close_document", R"({"docId":)" + doc + "}");
    draw = run_peer({"mutool", "draw", "-w", "1200", "-o", dir.file("draw.png"), in, "1"}, dir.path());
    stext = run_peer({"mutool", "draw", "-F", "stext", "-o", dir.file("page.stext"), in, "1"}, dir.path());
    clean = run_peer({"mutool", "clean", "-gg", in, dir.file("mutool.pdf")}, dir.path());
    qpdf = run_peer({"qpdf", "--object-streams=generate", in, dir.file("qpdf.pdf")}, dir.path());
  }
  state.counters["file_kb"] = double(pdf.size()) / 1024.0;
  put(state, "render", render, "_ok");
  put(state, "layout", layout, "_ok");
  put(state, "optimise", optimise, "_ok");
  put(state, "pdf_a", archival, "_ok");
  put(state, "draw", draw, "_status");
  put(state, "stext", stext, "_status");
  put(state, "clean", clean, "_status");
  put(state, "qpdf", qpdf, "_status");
  auto ratio = [](const Measured& ours, const Measured& peer) { return ours.seconds / std::max(peer.seconds, 1e-6); };
  state.counters["x_render"] = ratio(render, draw);
  state.counters["x_layout"] = ratio(layout, stext);
  state.counters["x_optimise"] = ratio(optimise, clean);
  state.counters["x_pdf_a"] = ratio(archival, qpdf);
  auto memory = [](const Measured& ours, const Measured& peer) { return ours.mb / std::max(peer.mb, 1e-6); };
  state.counters["m_render"] = memory(render, draw);
  state.counters["m_layout"] = memory(layout, stext);
  state.counters["m_optimise"] = memory(optimise, clean);
  state.counters["m_pdf_a"] = memory(archival, qpdf);
}

// image_to_png on a PNG declaring `width` x `height` with `rows` rows of
// data, beside ImageMagick's convert on the same file. Counters: ours_s,
// ours_mb, ours_ok (0 when it answered a refusal), convert_s, convert_mb
// and its exit status, x_convert = ours over convert's time.
void declared_image(benchmark::State& state, std::uint32_t width, std::uint32_t height, std::uint32_t rows) {
  const Bytes png = test::declared_png(width, height, rows);
  test::TempDir dir;
  const std::string in = dir.file("in.png");
  test::write_file(in, png);
  test::Bridge bridge(register_hostile, false);
  Measured ours, convert;
  for (auto _ : state) {
    ours = command(bridge, "image_to_png", R"({"bytes":{"$qvbytes":0}})", &png);
    convert = run_peer({"convert", in, dir.file("out.png")}, dir.path());
  }
  state.counters["file_kb"] = double(png.size()) / 1024.0;
  put(state, "ours", ours, "_ok");
  put(state, "convert", convert, "_status");
  state.counters["x_convert"] = ours.seconds / std::max(convert.seconds, 1e-6);
}

// 3.6 gigapixels declared in a few hundred bytes: refused from the header.
void BM_HostileDeclaredImage(benchmark::State& s) { declared_image(s, 60000, 60000, 4); }
// 400 megapixels, under the limit, every row present: decoded a band at a time.
void BM_HostileLargestImage(benchmark::State& s) { declared_image(s, 20000, 20000, 20000); }

void BM_HostileDeepChain(benchmark::State& s) { hostile(s, [] { return test::deep_chain_pdf(120000); }); }
void BM_HostileRepeatedPage(benchmark::State& s) { hostile(s, [] { return test::repeated_page_pdf(65535); }); }
void BM_HostileDeepPages(benchmark::State& s) { hostile(s, [] { return test::deep_pages_pdf(20000); }); }
void BM_HostileContentBomb(benchmark::State& s) {
  hostile(s, [] { return test::content_bomb_pdf(200, "BT /F1 1 Tf 10 10 Td (AAAAAAAAAAAAAAAAAAAAAAAA) Tj ET\n"); });
}
void BM_HostileType3Loop(benchmark::State& s) { hostile(s, [] { return test::self_drawing_type3_pdf(); }); }
// An attached file that expands to 2 GiB.
void BM_HostileAttachmentBomb(benchmark::State& s) { hostile(s, [] { return test::attachment_bomb_pdf(2048); }); }
// Colour operators that draw nothing: no object or character count stops
// them, only the time limits.
void BM_HostileOperatorBomb(benchmark::State& s) { hostile(s, [] { return test::content_bomb_pdf(2000, "1 0 0 0 k\n"); }); }
// One picture of 60000 x 60000 grey samples, all present, in 6 KB.
void BM_HostileImageBomb(benchmark::State& s) { hostile(s, [] { return test::image_bomb_pdf(60000, 60000); }); }

}  // namespace

BENCHMARK(BM_HostileDeclaredImage)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileLargestImage)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileDeepChain)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileRepeatedPage)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileDeepPages)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileContentBomb)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileType3Loop)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileAttachmentBomb)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileOperatorBomb)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileImageBomb)->Iterations(1)->Unit(benchmark::kSecond);
