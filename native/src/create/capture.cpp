#include "create/capture.h"

#include "create/scratch.h"

#include <glib.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace qv::create {

std::string capture_scratch_path() {
  static std::atomic<std::uint64_t> counter{0};
  return numbered_scratch_path("qvpdf-capture", counter.fetch_add(1), ".png");
}

std::vector<std::string> capture_args(CaptureKind kind, const std::string& path) {
  std::vector<std::string> args = {kCaptureTool, "--format", "png"};
  if (kind != CaptureKind::Screen) args.push_back("--select");
  args.push_back(path);
  return args;
}

bool capture_cancelled(CaptureKind kind, const ToolExit& exit) {
  // maim answers 1 and this line when slop's selection is cancelled.
  return kind != CaptureKind::Screen && exit.exited_normally && exit.status == 1 &&
         exit.errors.find("Selection was cancelled") != std::string::npos;
}

namespace {

// In the tool's process: it ends when the program does, even while the
// user is still choosing what to capture.
void end_with_program(gpointer program) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != pid_t(GPOINTER_TO_INT(program))) ::_exit(127);
}

ToolExit run_tool(const std::vector<std::string>& argv, std::string& spawn_error) {
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  gchar* errors = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  ToolExit exit;
  // Standard input and output are the program's own; standard error is read
  // (and passed on) to tell a cancel from a failure.
  if (!g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_CHILD_INHERITS_STDIN, end_with_program,
                    GINT_TO_POINTER(::getpid()), nullptr, &errors, &wait_status, &error)) {
    spawn_error = error->message;
    g_error_free(error);
    return exit;
  }
  exit.errors = errors ? errors : "";
  g_free(errors);
  if (!exit.errors.empty()) std::fputs(exit.errors.c_str(), stderr);
  exit.exited_normally = WIFEXITED(wait_status);
  exit.status = exit.exited_normally ? WEXITSTATUS(wait_status) : -1;
  return exit;
}

std::optional<Bytes> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

Result<std::optional<Bytes>> run_capture(CaptureKind kind, const std::string& tool) {
  const std::string path = capture_scratch_path();
  if (!create_private_file(path)) return err(kCaptureNoLocation);
  auto argv = capture_args(kind, path);
  argv[0] = tool;
  std::string spawn_error;
  const ToolExit exit = run_tool(argv, spawn_error);
  if (!spawn_error.empty()) {
    ::unlink(path.c_str());
    return err("Couldn't start the screen capture tool: " + spawn_error);
  }
  auto bytes = read_whole(path);
  ::unlink(path.c_str());
  if (capture_cancelled(kind, exit)) return std::optional<Bytes>();
  if (!exit.exited_normally || exit.status != 0) return err(kCaptureFailed);
  // The tool ended well without writing anything: nothing was captured.
  if (!bytes || bytes->empty()) return std::optional<Bytes>();
  return std::optional<Bytes>(std::move(*bytes));
}

}  // namespace qv::create
