// create_pdf_from_capture on an Xvfb display, with maim as the tool.
#include "create/capture.h"
#include "create/commands/create_commands.h"
#include "create/scratch.h"

#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

using qv::create::CaptureKind;
using qv::test::error_of;

namespace {

// This process's capture scratch files left in the temporary directory.
std::vector<std::string> scratch_left() {
  // The dash after the pid is part of the prefix, so process 12 does not count the files of
  // process 123.
  const std::string prefix = "qvpdf-capture-" + std::to_string(getpid()) + "-";
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(g_get_tmp_dir()))
    if (e.path().filename().string().starts_with(prefix)) left.push_back(e.path().string());
  return left;
}

}  // namespace

TEST(Capture, TheScreenArrivesAsAPngOfItsSize) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  const auto reply = bridge.call("create_pdf_from_capture", R"({"kind":"screen"})");
  ASSERT_EQ(reply.kind, qv::lib::Reply::Kind::Json) << error_of(reply);
  ASSERT_EQ(reply.blobs.size(), 1u);
  qv::test::TempDir dir;
  qv::test::write_file(dir.file("screen.png"), reply.blobs[0]);
  // identify reads the written bytes independently and prints format and pixel size. The size is
  // that of the whole display, so the test display has to be 1280x1024.
  EXPECT_EQ(qv::test::run({"identify", "-format", "%m %wx%h", dir.file("screen.png")}).out, "PNG 1280x1024");
  // The picture travels in the reply as bytes, so its scratch file must be gone by the time the
  // reply is here.
  EXPECT_TRUE(scratch_left().empty());
}

TEST(Capture, RefusesAnUnknownKindBeforeRunningTheTool) {
  qv::test::Bridge bridge(qv::lib::register_create_commands, false);
  // Only the capital S differs from the accepted "screen": kinds are matched by exact case.
  const auto reply = bridge.call("create_pdf_from_capture", R"({"kind":"Screen"})");
  EXPECT_EQ(error_of(reply).rfind("invalid args `kind` for command `create_pdf_from_capture`: ", 0), 0u)
      << error_of(reply);
}

TEST(Capture, ToolCommandLines) {
  const std::string path = "/tmp/x.png";
  const std::vector<std::pair<CaptureKind, std::vector<std::string>>> cases = {
      {CaptureKind::Screen, {qv::create::kCaptureTool, "--format", "png", path}},
      {CaptureKind::Window, {qv::create::kCaptureTool, "--format", "png", "--select", path}},
      {CaptureKind::Selection, {qv::create::kCaptureTool, "--format", "png", "--select", path}},
  };
  // Window and Selection expect the same arguments, since both let the user pick with --select;
  // only Screen runs without it.
  for (const auto& [kind, argv] : cases) EXPECT_EQ(qv::create::capture_args(kind, path), argv) << int(kind);
}

TEST(Capture, FailuresAndCancelsLeaveNoScratchFile) {
  struct Case {
    const char* tool;
    CaptureKind kind;
    std::string error;  // empty: no picture and no error (cancelled)
  };
  // The doubled backslash leaves \n for the shell's printf to turn into a newline. The exit status
  // is 1, as in the failing script, so only this message on stderr tells a cancel from a failure.
  const std::string cancel = "printf 'Selection was cancelled by keystroke or right-click.\\n' >&2; exit 1";
  qv::test::TempDir dir;
  auto script = [&](const std::string& name, const std::string& body) {
    const std::string path = dir.file(name);
    qv::test::write_file(path, qv::Bytes(body.begin(), body.end()));
    chmod(path.c_str(), 0700);
    return path;
  };
  const std::string cancels = script("cancels", "#!/bin/sh\n" + cancel + "\n");
  const std::string fails = script("fails", "#!/bin/sh\necho 'cannot open display' >&2; exit 1\n");
  // Exit status 0 without a file also counts as no picture and no error, as the last case below
  // expects.
  const std::string writes_nothing = script("nothing", "#!/bin/sh\nexit 0\n");
  // The cases hold bare pointers into the script paths above, so those strings have to outlive
  // this table.
  const std::vector<Case> cases = {
      {cancels.c_str(), CaptureKind::Selection, ""},
      {cancels.c_str(), CaptureKind::Window, ""},
      // The whole screen has no selection to cancel.
      {cancels.c_str(), CaptureKind::Screen, qv::create::kCaptureFailed},
      {fails.c_str(), CaptureKind::Selection, qv::create::kCaptureFailed},
      {writes_nothing.c_str(), CaptureKind::Selection, ""},
  };
  for (const auto& c : cases) {
    const auto got = qv::create::run_capture(c.kind, c.tool);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.tool << ": " << got.error();
      EXPECT_FALSE(got->has_value()) << c.tool;
    } else {
      ASSERT_FALSE(got) << c.tool;
      EXPECT_EQ(got.error(), c.error) << c.tool;
    }
    EXPECT_TRUE(scratch_left().empty()) << c.tool;
  }
  // A tool that cannot be started has its own message, apart from kCaptureFailed, which stands for
  // a tool that ran and failed.
  const auto missing = qv::create::run_capture(CaptureKind::Screen, dir.file("no-such-tool"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Couldn't start the screen capture tool: ", 0), 0u) << missing.error();
  EXPECT_TRUE(scratch_left().empty());
}

TEST(Capture, NeverWritesThroughSomethingPlantedAtTheScratchPath) {
  // The next scratch name is the one after this one.
  const std::string seen = qv::create::capture_scratch_path();
  const auto dash = seen.rfind('-');
  // If the path seen ends in "-7.png", stoull reads 7 and stops at the dot, so the next path ends
  // in "-8.png". This holds only while nothing else in the process takes a scratch name in
  // between.
  const std::string next = seen.substr(0, dash + 1) + std::to_string(std::stoull(seen.substr(dash + 1)) + 1) + ".png";
  qv::test::TempDir dir;
  const std::string victim = dir.file("victim");
  qv::test::write_file(victim, {'k', 'e', 'e', 'p'});
  ASSERT_EQ(symlink(victim.c_str(), next.c_str()), 0);
  const auto got = qv::create::run_capture(CaptureKind::Screen);
  // The link is removed before the assertions, so a failed one cannot leave it in the temporary
  // directory.
  unlink(next.c_str());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), qv::create::kCaptureNoLocation);
  EXPECT_EQ(qv::test::read_file(victim), (qv::Bytes{'k', 'e', 'e', 'p'}));
}

// A selection still being made when the program ends is ended with it; the
// scratch file it leaves is the next start's to sweep.
TEST(Capture, AToolStillRunningEndsWithTheProgram) {
  qv::test::TempDir dir;
  const std::string pid_file = dir.file("tool.pid");
  const std::string tool = dir.file("selects");
  // The pid is written under another name and moved into place, so the file never exists half
  // written. exec keeps the shell's pid for sleep, so the number recorded is that of the process
  // to watch.
  const std::string body = "#!/bin/sh\necho $$ > " + pid_file + ".part && mv " + pid_file + ".part " + pid_file +
                           "\nexec sleep 300\n";
  qv::test::write_file(tool, qv::Bytes(body.begin(), body.end()));
  chmod(tool.c_str(), 0700);
  const pid_t program = fork();
  if (program == 0) {
    (void)qv::create::run_capture(CaptureKind::Selection, tool);
    // _exit ends the child without running destructors or exit handlers; a normal return would go
    // on through the test program and delete the folder the parent still uses.
    _exit(0);
  }
  ASSERT_TRUE(qv::test::spin_until([&] { return std::filesystem::exists(pid_file); }, std::chrono::seconds(60)));
  const qv::Bytes written = qv::test::read_file(pid_file);
  const pid_t selecting = pid_t(std::stol(std::string(written.begin(), written.end())));
  // SIGKILL cannot be handled, so the program gets no chance to stop the tool or delete its
  // scratch file itself.
  kill(program, SIGKILL);
  int status = 0;
  // Reaping the child frees its pid; until then it would still exist as a zombie when the sweep
  // runs.
  waitpid(program, &status, 0);
  // Gone, or a zombie waiting for its new parent to reap it.
  const auto ended = [&] {
    std::ifstream stat("/proc/" + std::to_string(selecting) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The state letter follows the command name, which stands in parentheses and may hold spaces
    // or parentheses itself, so the last one is the anchor. In "812 (sleep) Z 1" it is followed by
    // a space, then Z at close + 2.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  };
  EXPECT_TRUE(qv::test::spin_until(ended, std::chrono::seconds(30))) << "the capture tool outlived the program";
  if (!ended()) kill(selecting, SIGKILL);
  const auto left = [&] {
    // The scratch name carries the pid of the forked child that ran the capture, so scratch_left,
    // which looks for this process's pid, would not find it.
    const std::string prefix = "qvpdf-capture-" + std::to_string(program) + "-";
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(g_get_tmp_dir()))
      n += e.path().filename().string().starts_with(prefix);
    return n;
  };
  EXPECT_EQ(left(), 1u);
  qv::create::sweep_orphaned_scratch(g_get_tmp_dir());
  EXPECT_EQ(left(), 0u);
}
