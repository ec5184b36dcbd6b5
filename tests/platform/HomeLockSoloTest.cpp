// The home folder's lock between processes. The tests fork, so they run in a process of their
// own (no other thread may exist at a fork).
#include "platform/HomeLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FifoRead.h"
#include "tests/support/OwnerAccessOnly.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using platform::HomeLock;
using Result = HomeLock::Result;

namespace {

// A child that takes the lock of `home` `takes` times, writes each result (a byte each) and then
// lives until it is killed (or 30 s have passed). Every take is in a child, so that a take that
// waits is cut short by the deadline. Its pid, or -1 (the child killed) when it did not say all
// within 20 s; the results in *results.
pid_t childTakingTheLock(const fs::path& home, int takes, std::vector<Result>* results) {
  int readFd = -1;
  const pid_t pid = skyhop_test::forkWithPipe(
      [&](int out) {
        for (int i = 0; i < takes; ++i) {
          const char r = static_cast<char>(HomeLock::take(home).result);
          if (::write(out, &r, 1) != 1) return 1;
        }
        for (int i = 0; i < 3000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return 0;
      },
      &readFd);
  if (pid <= 0) return -1;
  std::vector<char> said(static_cast<size_t>(takes), -1);
  const bool inTime = skyhop_test::readWithin(readFd, said.data(), said.size(), 20000);
  ::close(readFd);
  results->clear();
  for (const char r : said) results->push_back(static_cast<Result>(r));
  if (!inTime) {
    ::kill(pid, SIGKILL);  // the child this test started, pid checked positive above
    int status = 0;
    skyhop_test::waitChild(pid, 20000, &status);
    return -1;
  }
  return pid;
}

// Ends a child of this test at once, as a crash would.
void killChild(pid_t pid) {
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_TRUE(skyhop_test::waitChild(pid, 20000, &status));
  EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace

// One process holds the lock: another is told so at once, without waiting, and so is a second
// take in the holder (the lock is the open file's); killed, the holder leaves the lock file
// behind and the lock free, so the next takes it and holds it against the one after.
TEST(HomeLock, AHomeHeldByOneProcessIsRefusedToAnotherUntilTheFirstEndsEvenByAKill) {
  ASSERT_EQ(skyhop_test::threadsOfThisProcess(), 1) << "the fork needs a process of one thread";
  skyhop_test::TempDir home;
  std::vector<Result> r;
  const pid_t first = childTakingTheLock(home.path(), 2, &r);
  ASSERT_GT(first, 0) << "the first did not say (its second take waited)";
  EXPECT_EQ(r, (std::vector<Result>{Result::Held, Result::InUse}));
  const pid_t second = childTakingTheLock(home.path(), 1, &r);
  EXPECT_GT(second, 0) << "the second waited for the lock";
  EXPECT_EQ(r, std::vector<Result>{Result::InUse});
  if (second > 0) killChild(second);
  const HomeLock refused = HomeLock::take(home.path());  // would wait, as the child's did, if it waited
  EXPECT_EQ(refused.result, Result::InUse);
  EXPECT_EQ(refused.file, home.path() / "home.lock");
  EXPECT_EQ(refused.reason, "held by another process");
  killChild(first);
  ASSERT_TRUE(fs::is_regular_file(home.path() / "home.lock")) << "the killed process's file is gone";
  const pid_t third = childTakingTheLock(home.path(), 1, &r);
  ASSERT_GT(third, 0);
  EXPECT_EQ(r, std::vector<Result>{Result::Held}) << "a killed holder's lock file blocks";
  const pid_t fourth = childTakingTheLock(home.path(), 1, &r);
  EXPECT_EQ(r, std::vector<Result>{Result::InUse});
  if (fourth > 0) killChild(fourth);
  killChild(third);
}

// What holds the lock file's name. Only a regular file is locked: one left by an earlier run is
// locked as it is, a missing one is made (0600, empty); a link (to a file or to nothing) is never
// followed, a FIFO never waited on, and neither is locked. A home where the file cannot be made
// cannot be locked.
TEST(HomeLock, OnlyARegularFileIsLockedAndALinkIsNeverFollowed) {
  skyhop_test::TempDir dir;
  const fs::path target = dir.path() / "target";
  struct Row {
    const char* what;
    std::function<void(const fs::path& lock)> make;
    Result result;
    std::string reason;
  };
  const Row rows[] = {
      {"nothing", [](const fs::path&) {}, Result::Held, ""},
      {"a file an earlier run left", [](const fs::path& l) { std::ofstream(l) << "left\n"; }, Result::Held, ""},
      {"a link to a regular file",
       [&](const fs::path& l) {
         std::ofstream(target) << "someone's\n";
         fs::create_symlink(target, l);
       },
       Result::NotAFile, "a link, not a regular file"},
      {"a link to nothing", [&](const fs::path& l) { fs::create_symlink(target, l); }, Result::NotAFile,
       "a link, not a regular file"},
      {"a FIFO", [](const fs::path& l) { ASSERT_EQ(::mkfifo(l.c_str(), 0600), 0); }, Result::NotAFile,
       "not a regular file"},
      {"a folder", [](const fs::path& l) { fs::create_directory(l); }, Result::NotAFile,
       "a folder, not a regular file"},
      {"a socket",
       [](const fs::path& l) {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::strncpy(a.sun_path, l.c_str(), sizeof a.sun_path - 1);
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
         ::close(s);
       },
       Result::NotAFile, "not a regular file"},
      {"a read-only home", [](const fs::path& l) { fs::permissions(l.parent_path(), fs::perms::owner_read | fs::perms::owner_exec); },
       Result::NotLockable, std::strerror(EACCES)},
      {"no home", [](const fs::path& l) { fs::remove(l.parent_path()); }, Result::NotLockable, std::strerror(ENOENT)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(target);
    const fs::path home = dir.path() / "home";
    std::error_code ec;
    fs::permissions(home, fs::perms::owner_all, ec);
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path lockFile = home / "home.lock";
    r.make(lockFile);
    if (testing::Test::HasFatalFailure()) return;
    const std::string targetBefore = skyhop_test::readText(target);
    HomeLock lock;
    {
      skyhop_test::OwnerAccessOnly asOwner;  // a read-only home refuses root too
      EXPECT_TRUE(skyhop_test::endsWithoutAWriter(lockFile, [&] { lock = HomeLock::take(home); }))
          << "the take waited";
    }
    EXPECT_EQ(lock.result, r.result);
    EXPECT_EQ(lock.reason, r.reason);
    EXPECT_EQ(lock.file, lockFile);
    EXPECT_EQ(skyhop_test::readText(target), targetBefore) << "the link was followed";
    EXPECT_EQ(fs::exists(target), !targetBefore.empty()) << "the link was followed";
    if (r.result == Result::Held) {
      struct stat st {};
      ASSERT_EQ(::lstat(lockFile.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      if (std::string(r.what) == "nothing") {
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
      } else {
        EXPECT_EQ(skyhop_test::readText(lockFile), "left\n") << "a file left was changed";
      }
    }
    fs::permissions(home, fs::perms::owner_all, ec);
  }
}
