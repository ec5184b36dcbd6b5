#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The program next to this test binary's build folder: <build>/app/skyhop.
fs::path skyhopBinary() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path().parent_path().parent_path() / "app" / "skyhop";
}

}  // namespace

TEST(SkyhopProgram, StartsHeadlessStaysUpAndEndsCleanlyOnASignal) {
  const fs::path bin = skyhopBinary();
  if (!fs::exists(bin)) GTEST_SKIP() << bin << " is not built";
  skyhop_test::TempDir home;
  const std::string binText = bin.string(), homeText = home.str();  // no allocation after fork
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(binText.c_str(), "skyhop", "--headless", "--home", homeText.c_str(), "--second-family-host", "127.0.0.2",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  // Up once its settings folder exists (signals are routed by then); a slow start (a sanitizer
  // build on a busy machine) is waited out rather than killed by the default action.
  bool up = false;
  for (int waited = 0; waited < 20000 && !up; waited += 10) {
    ASSERT_FALSE(skyhop_test::waitChild(pid, 0, &status)) << "ended early with status " << status;
    up = fs::is_directory(home.path() / "Preferences");
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(up);
  EXPECT_FALSE(skyhop_test::waitChild(pid, 1000, &status)) << "ended early with status " << status;
  kill(pid, SIGTERM);
  ASSERT_TRUE(skyhop_test::waitChild(pid, 20000, &status)) << "did not end after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_directory(home.path() / "Preferences"));
}

// Standard output into a file: the lines printed before a kill are in it.
TEST(SkyhopProgram, LogLinesSurviveAKill) {
  const fs::path bin = skyhopBinary();
  if (!fs::exists(bin)) GTEST_SKIP() << bin << " is not built";
  skyhop_test::TempDir home;
  const std::string binText = bin.string(), homeText = home.str(), outText = (home.path() / "stdout.txt").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = open(outText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    execl(binText.c_str(), "skyhop", "--headless", "--home", homeText.c_str(), "--second-family-host", "127.0.0.2",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  auto printed = [&] {
    std::ifstream in(outText);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  int status = 0;
  // "initTHR" is printed once the application is active; a few short lines, far below a buffer.
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended && printed().find("initTHR\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    ended = skyhop_test::waitChild(pid, 0, &status);
  ASSERT_FALSE(ended) << "ended early with status " << status;
  kill(pid, SIGKILL);  // our own child, not yet reaped
  ASSERT_TRUE(skyhop_test::waitChild(pid, 20000, &status));
  EXPECT_NE(printed().find("initTHR\n"), std::string::npos) << printed();
}

TEST(SkyhopProgram, RefusesABadCommandLine) {
  const fs::path bin = skyhopBinary();
  if (!fs::exists(bin)) GTEST_SKIP() << bin << " is not built";
  const std::string binText = bin.string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(binText.c_str(), "skyhop", "--layout", "tv", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_TRUE(skyhop_test::waitChild(pid, 20000, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}
