// The atomic document writer under failure and crashes, and the host file
// services, alone and through their commands.
#include "lib/host/file_services.h"
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "util/atomic_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv;
using test::error_of;
using test::json_of;
namespace fs = std::filesystem;

namespace {

// Forks, signals, resource limits and planted files drive the atomic document writer into
// failures, after which file bytes, permission bits and sorted folder listings are compared with
// what must remain. The AtomicSave tests call the writer directly in a temporary folder; the
// others call the host file services as functions, or by command name through a Bridge with JSON
// arguments. Steps that would cripple the test process, such as a file size limit or a change of
// user, run in a forked child that sends its result back as text. The listings matter because a
// save goes through a temporary beside its target, and a leftover shows as an extra name.
Bytes filled(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

// stat follows links, so a link answers with its target's permission bits.
mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs f in a child process and answers the text it wrote.
std::string in_child(const std::function<std::string()>& f) {
  // The child works on a copy of memory, so its result has to come back through a pipe.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string text = f();
    (void)!write(fds[1], text.data(), text.size());
    // _exit skips destructors and exit handlers, so the child neither tears down its copy of the
    // fixture nor flushes inherited output a second time.
    _exit(0);
  }
  // While the parent holds a write end, read would never report the end and the loop below would
  // hang.
  close(fds[1]);
  std::string text;
  char buf[512];
  // Drains the pipe before waiting: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // False when a signal ended the child, which an empty text alone would not explain.
  EXPECT_TRUE(WIFEXITED(status));
  return text;
}

// Gives both outcomes as text, so a failed comparison prints the actual error.
std::string error_text(const Status& s) { return s.ok() ? "ok" : s.error(); }

class AtomicSave : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Built from dir, which must stay declared before it. The file itself does not exist yet.
  std::string target = dir.file("doc.pdf");
};

TEST_F(AtomicSave, ReplacesTheFileAndKeepsItsMode) {
  // The mask is fixed so that the expected 0644 does not depend on the environment. It belongs to
  // the whole process and is put back below.
  mode_t old_mask = umask(022);
  ASSERT_TRUE(write_document_atomic(target, filled(10, 'a')).ok());
  EXPECT_EQ(test::read_file(target), filled(10, 'a'));
  EXPECT_EQ(mode_of(target), 0644u);  // a new file: 0666 less the mask

  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(write_document_atomic(target, filled(20, 'b')).ok());
  EXPECT_EQ(test::read_file(target), filled(20, 'b'));
  // Under this mask a plain new file would have 0644, so 0600 shows that the mode came from the
  // replaced file.
  EXPECT_EQ(mode_of(target), 0600u);

  // A write-protected file in a writable directory is replaced, still protected.
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  // Empty content is a valid save and leaves a file of length zero.
  ASSERT_TRUE(write_document_atomic(target, Bytes{}).ok());
  EXPECT_EQ(test::read_file(target), Bytes{});
  EXPECT_EQ(mode_of(target), 0444u);
  umask(old_mask);

  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.pdf"});
}

TEST_F(AtomicSave, WritesThroughSymbolicLinks) {
  fs::create_directory(dir.file("real"));
  std::string real = dir.file("real/doc.pdf");
  test::write_file(real, filled(5, 'o'));
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  // The link text is resolved from the link's own folder, not from the working directory.
  ASSERT_EQ(symlink("real/doc.pdf", target.c_str()), 0);  // relative
  std::string second = dir.file("second.pdf");
  ASSERT_EQ(symlink(target.c_str(), second.c_str()), 0);  // a link to the link

  ASSERT_TRUE(write_document_atomic(second, filled(7, 'n')).ok());
  // Renaming over the link's own path would turn it into a regular file and leave the real
  // document with its old bytes.
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_TRUE(fs::is_symlink(second));
  EXPECT_EQ(test::read_file(real), filled(7, 'n'));
  EXPECT_EQ(mode_of(real), 0600u);
  EXPECT_EQ(names_in(dir.file("real")), std::vector<std::string>{"doc.pdf"});

  // A dangling link gets its target made.
  std::string dangling = dir.file("dangling.pdf");
  ASSERT_EQ(symlink(dir.file("real/new.pdf").c_str(), dangling.c_str()), 0);
  ASSERT_TRUE(write_document_atomic(dangling, filled(3, 'd')).ok());
  EXPECT_EQ(test::read_file(dir.file("real/new.pdf")), filled(3, 'd'));

  std::string loop = dir.file("loop.pdf");
  // A link to itself never resolves, so the save must end with an error and not loop.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  EXPECT_EQ(error_text(write_document_atomic(loop, Bytes{1})),
            "could not create temp file: Too many levels of symbolic links (os error 40)");
}

TEST_F(AtomicSave, NeverFollowsOrTruncatesAPlantedTemporary) {
  // Links planted under the names the next saves of this process would use.
  std::string victim = dir.file("victim");
  test::write_file(victim, filled(4, 'v'));
  // Covers the numbers 0 to 49, so a save that picks one of them finds a link where it wants to
  // create its temporary.
  for (int n = 0; n < 50; ++n) {
    std::string name = target + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".qvpdf.tmp";
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
  }
  ASSERT_TRUE(write_document_atomic(target, filled(9, 's')).ok());
  EXPECT_EQ(test::read_file(target), filled(9, 's'));
  // Had a link been followed, the nine new bytes would be here.
  EXPECT_EQ(test::read_file(victim), filled(4, 'v'));
}

TEST_F(AtomicSave, AFailingWriteLeavesTheTargetAndNoTemporary) {
  test::write_file(target, filled(10, 'a'));
  std::string text = in_child([&] {
    // By default this signal kills the process. Ignored, it lets the write fail with error 27, so
    // the writer's own cleanup runs.
    signal(SIGXFSZ, SIG_IGN);
    // The save is 65536 bytes, 16 times the limit, so it must fail partway. The limit covers the
    // whole process, hence the child.
    struct rlimit limit = {4096, 4096};  // the disk is full after 4 KiB
    setrlimit(RLIMIT_FSIZE, &limit);
    return error_text(write_document_atomic(target, filled(65536, 'b')));
  });
  EXPECT_EQ(text, "could not write temp file: File too large (os error 27)");
  EXPECT_EQ(test::read_file(target), filled(10, 'a'));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.pdf"});
}

TEST_F(AtomicSave, AStoppedWriteLeavesTheTargetAndNoTemporary) {
  // Set before the call, so the save must notice it whether the target exists or, as with fresh,
  // does not.
  std::atomic<bool> stop = true;
  const std::string fresh = dir.file("new.pdf");
  test::write_file(target, filled(10, 'a'));
  EXPECT_EQ(error_text(write_document_atomic(target, filled(65536, 'b'), stop)), kWriteStopped);
  EXPECT_EQ(error_text(write_document_atomic(fresh, filled(65536, 'b'), stop)), kWriteStopped);
  EXPECT_EQ(test::read_file(target), filled(10, 'a'));
  // fresh must be absent as well: a stopped save creates no document.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.pdf"});
  // The same flag, now cleared, lets the same save through.
  stop = false;
  ASSERT_TRUE(write_document_atomic(target, filled(65536, 'b'), stop).ok());
  EXPECT_EQ(test::read_file(target), filled(65536, 'b'));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.pdf"});
}

TEST_F(AtomicSave, AReadOnlyDirectoryRefusesTheTemporary) {
  std::string ro = dir.file("ro");
  fs::create_directory(ro);
  std::string inside = ro + "/doc.pdf";
  test::write_file(inside, filled(10, 'a'));
  // Entering and listing stay allowed, but no entry can be created.
  ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
  // The child may become another user, who must be able to pass through this folder to reach the
  // inner one.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // A dropped user cannot be taken back, so this needs a child. The group changes first, because
  // after setuid the process may no longer change it. If either step fails, "no user" comes back
  // and the comparison fails.
  std::string text = in_child([&] {
    // The superuser writes anywhere: save as an ordinary user instead.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("no user");
    return error_text(write_document_atomic(inside, filled(20, 'b')));
  });
  EXPECT_EQ(text, "could not create temp file: Permission denied (os error 13)");
  EXPECT_EQ(test::read_file(inside), filled(10, 'a'));
  EXPECT_EQ(names_in(ro), std::vector<std::string>{"doc.pdf"});
  // Without write permission on the folder, an ordinary user could not delete the file inside it.
  chmod(ro.c_str(), 0755);
}

TEST_F(AtomicSave, AFailedRenameRemovesItsTemporary) {
  // A directory at the target lets the temporary be written and fails only the rename, so the
  // cleanup after a late failure is what gets tested.
  fs::create_directory(target);
  EXPECT_EQ(error_text(write_document_atomic(target, Bytes{1})),
            "could not rename temp file into place: Is a directory (os error 21)");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.pdf"});
  EXPECT_EQ(error_text(write_document_atomic(dir.file("no/such/dir.pdf"), Bytes{1})),
            "could not create temp file: No such file or directory (os error 2)");
}

TEST_F(AtomicSave, AProcessKilledMidSaveLeavesTheOldOrTheNewFile) {
  // The three contents differ in both length and byte, so a truncated or mixed file equals none of
  // them.
  const Bytes old_bytes = filled(300'000, 'o');
  const Bytes new_a = filled(200'000, 'a');
  const Bytes new_b = filled(400'000, 'b');
  // The fixed seed repeats the same delays, though where each kill lands still depends on the
  // machine.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 40'000);
  int kept_old = 0, replaced = 0;
  for (int round = 0; round < 200; ++round) {
    // Every round starts from the old bytes, so finding them later means that no rename had
    // happened.
    ASSERT_TRUE(write_document_atomic(target, old_bytes).ok());
    pid_t pid = fork();
    // The child never leaves this branch; what follows runs in the parent alone.
    if (pid == 0) {
      // Saves until killed.
      for (int i = 0;; ++i) (void)write_document_atomic(target, i % 2 ? new_b : new_a);
    }
    usleep(useconds_t(delay_us(random)));
    kill(pid, SIGKILL);
    // kill only sends the signal. Waiting ensures that the child has stopped touching the folder
    // before it is read.
    waitpid(pid, nullptr, 0);
    Bytes now = test::read_file(target);
    ASSERT_TRUE(now == old_bytes || now == new_a || now == new_b) << "round " << round << ": " << now.size() << " bytes";
    (now == old_bytes ? kept_old : replaced)++;
    // The killed save may leave its temporary; nothing else.
    for (const auto& name : names_in(dir.path())) {
      if (name == "doc.pdf") continue;
      ASSERT_TRUE(name.ends_with(".qvpdf.tmp")) << name;
      // Removed so that the next round starts without this round's leftovers.
      fs::remove(dir.file(name));
    }
  }
  // Kills landed both before the first rename and after.
  EXPECT_GT(kept_old, 0);
  // If all kills fell on one side of the first rename, the rounds would prove only half of the
  // claim.
  EXPECT_GT(replaced, 0);
}

// Names up to the folder's limit of 255 bytes save and sweep like short ones:
// the temporary's name is cut to fit, at a character's edge, and a save
// killed under such a name leaves a temporary the next save removes.
TEST_F(AtomicSave, NamesUpToTheFoldersLimitSaveAndTheirTemporariesAreSwept) {
  // Grows while one more character and ".pdf" still fit: it stops at 83 characters, 249 bytes,
  // because 249 + 3 + 4 is 256. The full name has 253 bytes.
  std::string cjk;
  while (cjk.size() + 3 + 4 <= 255) cjk += "\xe6\x96\x87";  // 文, three bytes
  struct Case {
    const char* what;
    std::string name;
  };
  // A temporary's name adds at least 14 bytes, the length of ".1.0.qvpdf.tmp". Uncut, the 250-byte
  // name would need 264, over the limit of 255.
  const std::vector<Case> cases = {
      {"236 bytes", std::string(232, 'a') + ".pdf"},
      {"250 bytes", std::string(246, 'b') + ".pdf"},
      {"255 bytes", std::string(251, 'c') + ".pdf"},
      {"CJK characters", cjk + ".pdf"},
  };
  // Large enough that a kill has a fair chance of landing during the write.
  const Bytes big = filled(2'000'000, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(c.name);
    ASSERT_LE(c.name.size(), 255u);
    ASSERT_TRUE(write_document_atomic(path, filled(10, 'a')).ok());
    EXPECT_EQ(test::read_file(path), filled(10, 'a'));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{c.name});

    // Saves killed until one leaves its temporary behind.
    std::string left;
    // Ends at the first leftover. The delay cycles from 2 ms to 11.5 ms in steps of 0.5 ms, so
    // that some kill falls inside a save on machines of different speed.
    for (int round = 0; round < 200 && left.empty(); ++round) {
      pid_t pid = fork();
      if (pid == 0)
        for (;;) (void)write_document_atomic(path, big);
      usleep(useconds_t(2000 + 500 * (round % 20)));
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      for (const auto& name : names_in(dir.path()))
        if (name != c.name) left = name;
    }
    ASSERT_FALSE(left.empty());
    EXPECT_LE(left.size(), 255u);
    ASSERT_TRUE(left.ends_with(".qvpdf.tmp")) << left;
    // "<stem>.<pid>.<n>.qvpdf.tmp", the stem whole characters of the name.
    std::string stem = left.substr(0, left.size() - std::string(".qvpdf.tmp").size());
    // The first cut drops the number and the second the process id: "doc.pdf.123.4" becomes
    // "doc.pdf.123", then "doc.pdf". Searching from the end is needed because the stem may contain
    // dots itself.
    stem.resize(stem.rfind('.'));
    stem.resize(stem.rfind('.'));
    EXPECT_FALSE(stem.empty());
    EXPECT_EQ(c.name.compare(0, stem.size(), stem), 0) << left;
    // At most 241 bytes remain for the stem, so ".pdf" is cut off and only three-byte characters
    // are left. A remainder would mean that one was split.
    if (c.name == cases.back().name) EXPECT_EQ(stem.size() % 3, 0u) << left;

    // This save runs in a living process and has to remove the killed one's temporary, whatever
    // its cut name.
    ASSERT_TRUE(write_document_atomic(path, filled(20, 'b')).ok());
    EXPECT_EQ(test::read_file(path), filled(20, 'b'));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{c.name});
    // The next case expects its own name alone in the folder.
    fs::remove(path);
  }
}

// A name longer than its folder takes is refused for the name, before any
// temporary is made, by every kind of atomic write; nothing is left behind.
TEST_F(AtomicSave, ANameLongerThanTheFolderTakesIsRefusedForTheName) {
  // 252 + 4 is 256 bytes, one over the limit.
  const std::string path = dir.file(std::string(252, 'l') + ".pdf");
  const std::string expected = "the file name is too long: it has 256 bytes, and its folder takes at most 255";
  // Passing a flag selects the overload that can be stopped; it stays false, so only the name can
  // cause the refusal.
  const std::atomic<bool> stop{false};
  EXPECT_EQ(error_text(write_document_atomic(path, filled(10, 'a'))), expected);
  EXPECT_EQ(error_text(write_document_atomic(path, filled(10, 'a'), stop)), expected);
  EXPECT_EQ(error_text(write_new_document_atomic(path, filled(10, 'a'))), expected);
  EXPECT_EQ(error_text(write_private_file_atomic(path, filled(10, 'a'))), expected);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// A save killed with its process leaves its temporary beside the document;
// the next save or open in that folder removes what ended processes left,
// and nothing else.
TEST_F(AtomicSave, TemporariesOfEndedProcessesGoAtTheNextSaveOrOpen) {
  // Yields the id of a process that has ended. The wait matters, since an unreaped child still
  // holds its id and would look alive.
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string self = std::to_string(getpid());
  // The second name belongs to another document: the sweep covers the folder, not just the file
  // being saved.
  const std::vector<std::string> gone = {"doc.pdf." + dead + ".3.qvpdf.tmp", "other file.pdf." + dead + ".0.qvpdf.tmp"};
  // Each name misses one condition: the process still runs, the number is absent, the suffix is
  // different, or, for the last, the entry is a symbolic link and not a regular file.
  const std::vector<std::string> kept = {"doc.pdf." + self + ".99.qvpdf.tmp",  // this process's own
                                         "doc.pdf.1.0.qvpdf.tmp",             // a process that runs
                                         "doc.pdf." + dead + ".qvpdf.tmp",    // not a temporary's name
                                         "notes." + dead + ".0.txt", "link.pdf." + dead + ".0.qvpdf.tmp"};
  auto plant = [&] {
    for (const auto& name : gone) test::write_file(dir.file(name), filled(10, 'x'));
    for (const auto& name : kept) {
      // Creating a link fails if the name is taken, so expect_swept has to remove the kept entries
      // before the second plant.
      if (name.starts_with("link")) fs::create_symlink(dir.file("doc.pdf"), dir.file(name));
      else test::write_file(dir.file(name), filled(10, 'x'));
    }
  };
  auto expect_swept = [&] {
    // symlink_status looks at the entry itself. Following the link would test doc.pdf instead.
    for (const auto& name : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file(name)))) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(dir.file(name)))) << name;
    for (const auto& name : kept) fs::remove(dir.file(name));
  };
  plant();
  // A real PDF, because open_document has to open this same file afterwards.
  ASSERT_TRUE(write_document_atomic(target, test::make_pdf({test::text_page("Saved")})).ok());
  expect_swept();

  plant();
  test::Bridge bridge;
  // Opening must sweep as well, although it writes no document.
  lib::Reply opened = bridge.call("open_document", R"({"path":)" + Json(target).dump() + "}");
  ASSERT_EQ(opened.kind, lib::Reply::Kind::Json) << error_of(opened);
  expect_swept();
}

TEST(FileServices, ReadSizeMetadataAndExistence) {
  test::TempDir dir;
  std::string file = dir.file("a.pdf");
  test::write_file(file, filled(1234, 'x'));
  const std::string missing = dir.file("missing.pdf");
  const std::string enoent = "No such file or directory (os error 2)";

  EXPECT_EQ(*lib::read_document_bytes(file), filled(1234, 'x'));
  EXPECT_EQ(lib::read_document_bytes(missing).error(), enoent);
  EXPECT_EQ(lib::read_document_bytes(dir.path()).error(), "Is a directory (os error 21)");
  EXPECT_EQ(*lib::file_size(file), 1234u);
  EXPECT_EQ(lib::file_size(missing).error(), enoent);
  EXPECT_EQ(lib::file_metadata(missing).error(), enoent);

  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  auto m = *lib::file_metadata(file);
  EXPECT_EQ(m.size_bytes, 1234u);
  ASSERT_TRUE(m.modified_ms);
  // Nanoseconds are cut to whole milliseconds: 5 s and 1,999,999 ns give 5001.
  EXPECT_EQ(*m.modified_ms, std::uint64_t(st.st_mtim.tv_sec) * 1000 + std::uint64_t(st.st_mtim.tv_nsec) / 1000000);
  Json j = lib::to_json(m);
  // The order of keys is part of the result: sorted by name, createdMs would come first.
  EXPECT_EQ(j.begin().key(), "sizeBytes");
  EXPECT_EQ(std::next(j.begin()).key(), "createdMs");
  EXPECT_EQ(std::next(j.begin(), 2).key(), "modifiedMs");
  // Not every file system records a creation time, so null is accepted.
  EXPECT_TRUE(j["createdMs"].is_null() || j["createdMs"].is_number_unsigned());
  EXPECT_EQ(lib::to_json(lib::FileMetadata{5, std::nullopt, 7}).dump(), R"({"sizeBytes":5,"createdMs":null,"modifiedMs":7})");

  std::string dangling = dir.file("dangling");
  ASSERT_EQ(symlink(missing.c_str(), dangling.c_str()), 0);
  EXPECT_TRUE(lib::path_exists(file));
  EXPECT_TRUE(lib::path_exists(dir.path()));
  EXPECT_FALSE(lib::path_exists(missing));
  // Existence follows the link, so one with a missing target counts as absent.
  EXPECT_FALSE(lib::path_exists(dangling));
}

TEST(FileServices, BookmarksResolveBackToTheFile) {
  test::TempDir dir;
  std::string file = dir.file("b.pdf");
  test::write_file(file, filled(3, 'x'));
  auto bookmark = lib::make_security_bookmark(file);
  ASSERT_TRUE(bookmark.ok());
  EXPECT_EQ(bookmark->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  // Compared with the canonical path, since the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(*lib::resolve_security_bookmark(*bookmark), fs::canonical(file).string());
  // Using the right alphabet is not enough to make a bookmark.
  EXPECT_FALSE(lib::resolve_security_bookmark("bm90IGEgYm9va21hcms=").ok());

  std::string missing = dir.file("gone.pdf");
  EXPECT_EQ(lib::make_security_bookmark(missing).error(),
            "could not create bookmark for " + missing + ": No such file or directory (os error 2)");
  EXPECT_FALSE(lib::get_hostname().empty());
}

TEST(FileCommands, AnswerThroughTheBridge) {
  test::TempDir dir;
  test::Bridge bridge({}, false);
  std::string path = dir.file("c.pdf");
  // dump adds quotes and escapes, so the path can be spliced into the argument text.
  const std::string p = Json(path).dump();
  Bytes doc = test::make_pdf({test::text_page("c")});

  // {"$qvbytes":0} stands for the first blob passed beside the JSON; the read below answers in the
  // same form. The unusable bookmark text does not stop the save.
  EXPECT_EQ(json_of(bridge.call("save_document", R"({"path":)" + p + R"(,"bytes":{"$qvbytes":0},"bookmark":"junk"})", {doc})),
            "null");
  lib::Reply read = bridge.call("read_document_bytes", R"({"path":)" + p + R"(,"bookmark":null})");
  ASSERT_EQ(read.kind, lib::Reply::Kind::Json);
  EXPECT_EQ(read.json, R"({"$qvbytes":0})");
  ASSERT_EQ(read.blobs.size(), 1u);
  EXPECT_EQ(read.blobs[0], doc);
  EXPECT_EQ(json_of(bridge.call("file_size", R"({"path":)" + p + "}")), std::to_string(doc.size()));
  EXPECT_EQ(json_of(bridge.call("path_exists", R"({"path":)" + p + "}")), "true");
  EXPECT_EQ(json_of(bridge.call("path_exists", R"({"path":"/no/such"})")), "false");
  // rfind from position 0 is a prefix test; it stops before the creation time, whose value varies.
  EXPECT_EQ(json_of(bridge.call("file_metadata", R"({"path":)" + p + "}")).rfind(
                R"({"sizeBytes":)" + std::to_string(doc.size()) + R"(,"createdMs":)", 0),
            0u);
  EXPECT_EQ(bridge.call("make_security_bookmark", R"({"path":)" + p + R"(,"bookmark":1})").kind, lib::Reply::Kind::Json);
  // The argument text is not even JSON, yet the command answers, as it takes no arguments.
  EXPECT_EQ(json_of(bridge.call("get_hostname", "ignored")), Json(lib::get_hostname()).dump());

  EXPECT_EQ(error_of(bridge.call("read_document_bytes", R"({"path":"/no/such.pdf"})")),
            "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(bridge.call("save_document", R"({"path":"/no/such/dir.pdf","bytes":[1,2]})")),
            "could not create temp file: No such file or directory (os error 2)");
  // Bytes may also come as an array of numbers, each from 0 to 255. One bad element refuses the
  // call before the file is touched, as the last check confirms.
  EXPECT_EQ(error_of(bridge.call("save_document", R"({"path":)" + p + R"(,"bytes":[1,256]})")),
            "invalid args `bytes` for command `save_document`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(error_of(bridge.call("file_size", R"({"path":)" + p + R"(,"bookmark":false})")),
            "invalid args `bookmark` for command `file_size`: invalid type: boolean `false`, expected a string");
  EXPECT_EQ(test::read_file(path), doc);
}

// A file written as new never replaces what is at its path, a dangling link
// included, and leaves no temporary behind.
TEST(FileCommands, SaveAsNewNeverReplaces) {
  test::TempDir dir;
  test::Bridge bridge({}, false);
  const std::string fresh = dir.file("fresh.pdf"), taken = dir.file("taken.pdf"), dangling = dir.file("dangling.pdf");
  test::write_file(taken, filled(4, 'o'));
  // The name is taken although following it finds nothing, so a plain existence test would call
  // this path free.
  fs::create_symlink(dir.file("nowhere.pdf"), dangling);
  auto save_new = [&](const std::string& path) {
    return bridge.call("save_document", R"({"path":)" + Json(path).dump() + R"(,"bytes":[7,7],"createNew":true})");
  };
  EXPECT_EQ(json_of(save_new(fresh)), "null");
  EXPECT_EQ(test::read_file(fresh), filled(2, 7));
  // The second call meets the file made by the first.
  EXPECT_EQ(error_of(save_new(fresh)), "file already exists");
  EXPECT_EQ(error_of(save_new(taken)), "file already exists");
  EXPECT_EQ(error_of(save_new(dangling)), "file already exists");
  EXPECT_EQ(test::read_file(taken), filled(4, 'o'));
  // The save did not go through the link to create its target either.
  EXPECT_FALSE(fs::exists(dir.file("nowhere.pdf")));
  // Without the flag the same path is replaced as before.
  EXPECT_EQ(json_of(bridge.call("save_document", R"({"path":)" + Json(taken).dump() + R"(,"bytes":[1],"createNew":false})")), "null");
  EXPECT_EQ(test::read_file(taken), filled(1, 1));
  // fresh, taken and the link itself; a leftover temporary would make four.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(FileServices, OnlyRegularFilesAreReadOrWritten) {
  test::TempDir dir;
  const std::string file = dir.file("a.pdf"), fifo = dir.file("pipe"), to_fifo = dir.file("link-to-pipe"),
                    to_file = dir.file("link-to-a.pdf");
  test::write_file(file, filled(300, 'a'));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, to_fifo);
  fs::create_symlink(file, to_file);

  // A FIFO without a writer and an endless device answer at once.
  for (const std::string& path : {fifo, to_fifo, std::string("/dev/zero")}) {
    // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
    // the test here.
    auto r = lib::read_document_bytes(path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), "not a regular file") << path;
  }
  EXPECT_EQ(*lib::read_document_bytes(to_file), filled(300, 'a'));

  // A save never replaces a FIFO with a file, through a link or not.
  for (const std::string& path : {fifo, to_fifo}) {
    auto saved = write_document_atomic(path, filled(10, 'b'));
    ASSERT_FALSE(saved.ok()) << path;
    EXPECT_EQ(saved.error(), "not a regular file") << path;
    struct stat st;
    // Looks at the FIFO itself in both rounds, also when the save went through the link.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << path;
  }
  ASSERT_TRUE(write_document_atomic(to_file, filled(20, 'c')).ok());
  EXPECT_EQ(test::read_file(file), filled(20, 'c'));
  // The file, the FIFO and the two links, with no temporary among them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

TEST(FileServices, PathsAreAbsoluteAndWhole) {
  test::Bridge bridge({}, false);
  test::TempDir dir;
  const std::string file = dir.file("x.pdf");
  test::write_file(file, filled(8, 'x'));
  // The explicit length keeps the NUL, at which a plain literal would end. Read as a C string the
  // path would stop at x.pdf, which exists, so a command that lost the tail would act on the wrong
  // file.
  const std::string cut = Json(file + std::string("\0.txt", 5)).dump();
  const std::string reason = ": invalid value: string " + cut + ", expected an absolute path with no NUL character";
  for (const char* command : {"read_document_bytes", "file_size", "file_metadata", "path_exists"})
    EXPECT_EQ(error_of(bridge.call(command, R"({"path":)" + cut + "}")),
              std::string("invalid args `path` for command `") + command + "`" + reason);
  EXPECT_EQ(error_of(bridge.call("save_document", R"({"path":)" + cut + R"(,"bytes":[1]})")),
            "invalid args `path` for command `save_document`" + reason);
  EXPECT_EQ(error_of(bridge.call("read_document_bytes", R"({"path":"x.pdf"})")),
            "invalid args `path` for command `read_document_bytes`: invalid value: string \"x.pdf\", expected an "
            "absolute path with no NUL character");
  // The refused save would have left one byte here.
  EXPECT_EQ(test::read_file(file), filled(8, 'x'));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
