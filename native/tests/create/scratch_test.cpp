// Scratch files: private creation and the start-up sweep of dead processes' leftovers.
#include "create/scratch.h"

#include "support/pdf_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;
using namespace qv::create;

namespace {

// The id of a process that has ended.
pid_t dead_pid() {
  // The child leaves through _exit, so none of the test program's exit handlers or buffered output
  // run a second time. Waiting for it matters: until it is reaped, an ended child stays in the
  // process table as a zombie and its id still counts as in use.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

}  // namespace

TEST(CreateScratch, NamesCountUpInTheTemporaryFolder) {
  const std::string first = scratch_path();
  const std::string second = scratch_path();
  // The name holds this process's id, by which the sweep later tells whose file it is, and a
  // running number.
  const std::regex form(".*/qvpdf-webpdf-" + std::to_string(getpid()) + "-([0-9]+)\\.pdf");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_match(first, a, form)) << first;
  ASSERT_TRUE(std::regex_match(second, b, form)) << second;
  // Just the step between the two is fixed, since other tests in the same process may have taken
  // numbers before.
  EXPECT_EQ(std::stoull(b[1]), std::stoull(a[1]) + 1);
}

TEST(CreateScratch, PrivateFileIsNewAndNeverThroughALink) {
  qv::test::TempDir dir;
  const std::string path = dir.file("scratch.pdf");
  ASSERT_TRUE(create_private_file(path).ok());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(create_private_file(path).ok()) << "an existing file is refused";
  const std::string victim = dir.file("victim");
  qv::test::write_file(victim, {'k', 'e', 'e', 'p'});
  fs::create_symlink(victim, dir.file("planted.pdf"));
  EXPECT_FALSE(create_private_file(dir.file("planted.pdf")).ok());
  // Opening through the link and emptying the target would leave 0 bytes instead of 4.
  EXPECT_EQ(qv::test::read_file(victim).size(), 4u);
}

TEST(CreateScratch, SweepRemovesOnlyLeftoversOfEndedProcesses) {
  qv::test::TempDir dir;
  const std::string dead = std::to_string(dead_pid());
  const std::string self = std::to_string(getpid());
  // The parent is another process that is still running, so its file must stay although it is not
  // ours.
  const std::string live = std::to_string(getppid());
  const std::vector<std::string> gone = {"qvpdf-webpdf-" + dead + "-3.pdf", "qvpdf-jp2-" + dead + "-0.jp2",
                                         "qvpdf-capture-" + dead + "-2.png"};
  // Besides files of running processes, these are near misses: a counter with a letter, no
  // counter, a process id with a letter, an id beyond the 32-bit range and a foreign prefix. A
  // name must match in full before its file is removed.
  const std::vector<std::string> kept = {"qvpdf-webpdf-" + self + "-0.pdf", "qvpdf-webpdf-" + live + "-1.pdf",
                                         "qvpdf-capture-" + self + "-0.png",
                                         "qvpdf-webpdf-" + dead + "-3x.pdf", "qvpdf-webpdf-" + dead + ".pdf",
                                         "qvpdf-scan-12a", "qvpdf-webpdf-99999999999-1.pdf", "other-" + dead};
  for (const auto& name : gone) qv::test::write_file(dir.file(name), {'x'});
  for (const auto& name : kept) qv::test::write_file(dir.file(name), {'x'});
  // A scan folder holding a link to a file outside: the folder goes, the file stays.
  const std::string scan = dir.file("qvpdf-scan-" + dead);
  fs::create_directories(scan + "/inner");
  const std::string outside = dir.file("outside");
  qv::test::write_file(outside, {'o'});
  // The link lies one folder down, so the removal has to go deep and still delete the link itself
  // rather than what it points to.
  fs::create_symlink(outside, scan + "/inner/link");
  qv::test::write_file(scan + "/page.png", {'p'});

  sweep_orphaned_scratch(dir.path());

  for (const auto& name : gone) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.file(name))) << name;
  EXPECT_FALSE(fs::exists(scan));
  EXPECT_TRUE(fs::exists(outside));
  sweep_orphaned_scratch(dir.file("missing"));  // an unreadable folder is no error
}
