// SIGTERM, SIGINT or SIGHUP to a child process that runs the program's delegate, loop and signal routing while the
// phone records a simulated second-family module: the quit finishes the recording. The test
// forks, so it must be the only test of its process (no other thread may exist at the fork).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/QuitSignals.h"
#include "platform/Application.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "tests/app/QuitRecording.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace {

// The child: what main does (the signal routing first), flying and recording until a stop
// signal ends the loop. Writes 'R' once recording, then the frames recorded after the quit.
int runChild(const std::string& home, int out) {
  skyhop::QuitSignals quitSignals;
  platform::Paths::setHome(home);
  platform::UserDefaults::reopenStandardForTests();
  auto module = skyhop_test::startRecordingModule("127.0.0.132");
  if (!module) return 3;
  int status = 0;
  uint64_t fed = 0;
  bool reached = false;
  {
    skyhop_test::RecordingFlight app(40, [out] { (void)!write(out, "R", 1); });
    platform::ApplicationOptions options;
    options.headless = true;
    status = platform::Application::run(options, app);
    fed = app.fed();
    reached = app.reachedRecording();
  }
  (void)!write(out, &fed, sizeof fed);
  return status == 0 && reached && !testing::Test::HasFailure() ? 0 : 4;
}

// Forks the child, signals it with `sig` once it records and checks what it left.
void quitRecordingChildWith(int sig) {
  skyhop_test::TempDir home;
  const std::string homeText = home.str();
  int readFd = -1;
  const pid_t pid = skyhop_test::forkWithPipe([&](int out) { return runChild(homeText, out); }, &readFd);
  ASSERT_GT(pid, 0) << "no child: run this test alone, the child is forked";
  char ready = 0;
  const bool recording = skyhop_test::readWithin(readFd, &ready, 1, 60000);
  ASSERT_EQ(kill(pid, sig), 0);  // our own child, not reaped yet
  const auto signalled = std::chrono::steady_clock::now();
  int status = 0;
  if (!skyhop_test::waitChild(pid, 30000, &status)) {
    kill(pid, SIGKILL);  // still our unreaped child
    skyhop_test::waitChild(pid, 5000, &status);
    FAIL() << "no end after the signal";
  }
  const auto quitMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count();
  uint64_t fed = 0;
  const bool reported = skyhop_test::readWithin(readFd, &fed, sizeof fed, 1000);
  close(readFd);
  ASSERT_TRUE(recording) << "the child never recorded";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(reported);
  std::printf("%s with a recording open: %lld ms to the end of the process\n", strsignal(sig),
              static_cast<long long>(quitMs));
  skyhop_test::expectCompleteRecordingInAlbum(home.path(), fed);
}

}  // namespace

TEST(QuitSignal, SigtermSigintOrSighupDuringARecordingLeavesACompleteFileInTheAlbum) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    quitRecordingChildWith(sig);
  }
}
