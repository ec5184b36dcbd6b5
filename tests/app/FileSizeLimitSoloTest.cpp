// A phone recording that reaches the process's file-size limit: the write fails instead of
// SIGXFSZ killing the program, the recording ends as Stop ends it and an alert says why. The
// limit is set in a child process, which runs the flight screen headless with the program's
// recorder; the test forks, so it must be the only test of its process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/Mp4Recorder.h"
#include "app/RecordingRecovery.h"
#include "app/TopView.h"
#include "platform/AlertView.h"
#include "platform/Device.h"
#include "platform/MainQueue.h"
#include "platform/NavigationController.h"
#include "platform/Paths.h"
#include "platform/TestDriver.h"
#include "platform/UserDefaults.h"
#include "platform/Window.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr rlim_t kLimit = 96 * 1024;
constexpr int kChildDeadlineMs = 60000;

// The child's flight screen, headless with the program's recorder: records the clip over and
// over until the recording ends by itself. The alert shown then as "title\nmessage", or empty.
std::string recordUntilTheLimit(const fs::path& home) {
  platform::MainQueue::setMainThread();
  platform::Device::configure(platform::LayoutClass::ThreeAndHalfInch);
  platform::Paths::setHome(home.string());
  platform::UserDefaults::reopenStandardForTests();
  auto win = std::make_shared<platform::Window>(platform::Device::mainScreenBounds());
  win->makeKeyAndVisible();
  platform::TestDriver drv(win.get());
  skyhop::MainViewController::registerNib();
  auto mvc = platform::ViewController::instantiateAs<skyhop::MainViewController>("MainViewController");
  auto nav = std::make_shared<platform::NavigationController>(mvc);
  nav->setNavigationBarHidden(true);
  win->setRootViewController(nav);
  std::string shown;
  [&] {
    ASSERT_TRUE(drv.press(mvc->logoView->btnEnter.get()));
    mvc->g_connect = skyhop::kConnectFirstFamily;
    ASSERT_TRUE(drv.press(mvc->topView->btnVideo.get()));
    ASSERT_TRUE(drv.pumpUntil([&] { return mvc->record_finished.load() && mvc->recVideoFlag.load(); }, 10000));
    const auto units = skyhop_test::clipUnits("320x240");
    ASSERT_FALSE(units.empty());
    for (int round = 0; round < 40 && mvc->recVideoFlag.load(); ++round) {
      for (const auto& u : units) mvc->DidFrameData47(u.data(), static_cast<int>(u.size()));
      platform::MainQueue::drain();
    }
    ASSERT_TRUE(drv.pumpUntil(
        [&] {
          return mvc->record_finished.load() && !mvc->recVideoFlag.load() &&
                 !drv.findAll<platform::AlertView>().empty() && mvc->topView->lblRecordTime->hidden();
        },
        10000))
        << "the recording did not end by itself, with its timer hidden and an alert";
    const auto alerts = drv.findAll<platform::AlertView>();
    shown = alerts.front()->title() + "\n" + alerts.front()->message();
  }();
  drv.pumpUntil([&] { return mvc->record_finished.load(); }, 10000);
  win->setRootViewController(nullptr);
  nav.reset();
  mvc.reset();
  win->removeFromSuperview();
  platform::MainQueue::drain();
  return shown;
}

// What main does first, then the flight: 0 when the recording ended with an alert, which goes to
// `out`.
int runChild(const fs::path& home, int out) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = kLimit;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
  skyhop::mp4rec_ignore_file_size_signal();
  const std::string shown = recordUntilTheLimit(home);
  (void)!write(out, shown.data(), shown.size());
  return !shown.empty() && !testing::Test::HasFailure() ? 0 : 4;
}

std::vector<fs::path> filesUnder(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.push_back(it->path());
  return out;
}

}  // namespace

TEST(FileSizeLimit, ARecordingAtTheLimitEndsWithAnAlertAndTheProgramGoesOn) {
  ASSERT_EQ(skyhop_test::threadsOfThisProcess(), 1) << "the fork needs a process of one thread";
  skyhop_test::TempDir home;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(nullptr);  // the child must not print what this process has buffered
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::exit(runChild(home.path(), fds[1]));  // as main returns: static owners join their threads
  }
  ASSERT_GT(pid, 0);
  close(fds[1]);
  int status = 0;
  const bool ended = skyhop_test::waitChild(pid, kChildDeadlineMs, &status);
  if (!ended && pid > 0) {
    kill(pid, SIGKILL);  // the child this test started
    waitpid(pid, &status, 0);
  }
  std::string shown;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  ASSERT_TRUE(ended) << "the child did not end";
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by " << strsignal(WTERMSIG(status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const size_t nl = shown.find('\n');
  ASSERT_NE(nl, std::string::npos) << shown;
  const std::string title = shown.substr(0, nl), message = shown.substr(nl + 1);
  EXPECT_TRUE(title == "Recording stopped" || title == "Recording not finished") << title;
  EXPECT_EQ(message, std::strerror(EFBIG));

  // What reached the file is kept: finished, or left for the recovery at the next start.
  std::vector<fs::path> finished, left;
  for (const fs::path& f : filesUnder(home.path() / "Documents" / "Video")) {
    if (f.extension() == ".mp4") finished.push_back(f);
    if (f.extension() == ".recording") left.push_back(f);
  }
  ASSERT_EQ(finished.size() + left.size(), 1u);
  if (!left.empty()) {
    EXPECT_EQ(title, "Recording not finished");
    std::string placed;
    ASSERT_EQ(skyhop::RecoverRecording(left[0].string(), &placed), skyhop::RecoveryResult::Recovered);
    finished.push_back(placed);
  }
  EXPECT_GT(fs::file_size(finished[0]), 0u);
  EXPECT_LE(fs::file_size(finished[0]), kLimit + 64 * 1024);
}
