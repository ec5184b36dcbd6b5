// A phone recording that reaches the process's file-size limit: the write fails instead of
// SIGXFSZ killing the program, the recording ends as Stop ends it and an alert says why and that
// what was recorded is kept; a start of the program with the limit still there says the recording
// is not finished yet, and one with room finishes it. The limit is set in a child process, which
// runs the flight screen headless with the program's recorder, then the program's starts; the test
// forks, so it must be the only test of its process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/Mp4Recorder.h"
#include "app/TopView.h"
#include "platform/AlertView.h"
#include "platform/Device.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/NavigationController.h"
#include "platform/Paths.h"
#include "platform/TestDriver.h"
#include "platform/UserDefaults.h"
#include "platform/Window.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/app/H264Clip.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogLines.h"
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

std::vector<fs::path> filesUnder(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.push_back(it->path());
  return out;
}

std::vector<fs::path> withExtension(const std::vector<fs::path>& files, const char* extension) {
  std::vector<fs::path> out;
  for (const fs::path& f : files)
    if (f.extension() == extension) out.push_back(f);
  return out;
}

// A start of the program in the child, as main makes it: the delegate's launch, then its loop
// until `done` (its recovery pass in the background has ended by then) or 20 s. The alerts shown
// then, "title\nmessage\n" each.
std::string startTheProgram(const std::function<bool()>& done) {
  std::string shown;
  {
    skyhop::AppDelegate app;
    EXPECT_TRUE(app.didFinishLaunchingWithOptions());
    platform::TestDriver drv(app.window.get());
    EXPECT_TRUE(drv.pumpUntil([&] { return done() && platform::GlobalQueue::pending() == 0; }, 20000))
        << "the start's recovery did not end as expected";
    drv.pumpFor(50);
    for (const auto* a : drv.findAll<platform::AlertView>()) shown += a->title() + "\n" + a->message() + "\n";
    app.window->setRootViewController(nullptr);
  }
  platform::MainQueue::drain();
  return shown;
}

// What main does first, then the flight, then a start with the limit still there and one with
// room: 0 when each went as expected. The alert the recording ended with, then those of the first
// start, go to `out` ("title\nmessage\n" each).
int runChild(const fs::path& home, int out) {
  std::string shown;
  auto end = [&](int code) {
    (void)!write(out, shown.data(), shown.size());
    return code;
  };
  rlimit room{};
  getrlimit(RLIMIT_FSIZE, &room);
  rlimit limit = room;
  limit.rlim_cur = kLimit;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return end(3);
  skyhop::mp4rec_ignore_file_size_signal();
  const std::string stopped = recordUntilTheLimit(home);
  if (stopped.empty() || testing::Test::HasFailure()) return end(4);
  shown = stopped + "\n";

  // The disk still full: the recording stays as it is, and an alert says so once the pass ends.
  const fs::path videos = home / "Documents" / "Video";
  auto leftAsTheyWere = [&](size_t recordings) {
    const std::vector<fs::path> files = filesUnder(videos);
    EXPECT_EQ(withExtension(files, ".recording").size(), recordings) << "a recording was not kept";
    EXPECT_TRUE(withExtension(files, ".mp4").empty());
    return !testing::Test::HasFailure();
  };
  {
    skyhop_test::LogLines log;
    shown += startTheProgram([&] { return log.Has("shown: Recording"); });
  }
  if (!leftAsTheyWere(1)) return end(5);
  // Two recordings left (a copy of the first beside it): one alert says it of both.
  const std::vector<fs::path> left = withExtension(filesUnder(videos), ".recording");
  fs::copy_file(left[0], left[0].parent_path() / ".copy.recording");
  {
    skyhop_test::LogLines log;
    shown += startTheProgram([&] { return log.Has("shown: Recording"); });
  }
  if (!leftAsTheyWere(2)) return end(5);

  // With room: the recordings are finished under their names and put in the album, and nothing is
  // said.
  if (setrlimit(RLIMIT_FSIZE, &room) != 0) return end(3);
  const std::string withRoom = startTheProgram([&] {
    const std::vector<fs::path> files = filesUnder(videos);
    return withExtension(files, ".recording").empty() && withExtension(files, ".mp4").size() == 2 &&
           withExtension(filesUnder(home / "Album"), ".mp4").size() == 2;
  });
  EXPECT_EQ(withRoom, "") << "a start that finished the recordings said something";
  return end(!testing::Test::HasFailure() ? 0 : 6);
}

}  // namespace

TEST(FileSizeLimit, ARecordingAtTheLimitEndsWithAnAlertAndAStartWithRoomFinishesIt) {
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

  std::vector<std::string> lines;
  for (size_t at = 0; at < shown.size();) {
    const size_t nl = shown.find('\n', at);
    if (nl == std::string::npos) break;
    lines.push_back(shown.substr(at, nl - at));
    at = nl + 1;
  }
  // The recording cannot be finished at the limit: its index is written after what reached it.
  const std::string tooLarge = std::strerror(EFBIG);
  ASSERT_EQ(lines.size(), 6u) << shown;
  EXPECT_EQ(lines[0], "Recording not finished");
  EXPECT_EQ(lines[1], tooLarge + ". What was recorded is kept and will be finished once there is room.");
  EXPECT_EQ(lines[2], "Recording not finished yet");
  EXPECT_EQ(lines[3], tooLarge + ". It is kept and will be tried again at the next start.");
  EXPECT_EQ(lines[4], "Recordings not finished yet");
  EXPECT_EQ(lines[5], tooLarge + ". They are kept and will be tried again at the next start.");

  // What reached the file is kept: finished by the start with room (and so is its copy).
  const std::vector<fs::path> files = filesUnder(home.path() / "Documents" / "Video");
  ASSERT_EQ(files.size(), 2u);
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.string());
    ASSERT_EQ(f.extension(), ".mp4");
    EXPECT_GT(fs::file_size(f), 0u);
    EXPECT_LE(fs::file_size(f), kLimit + 64 * 1024);
    const skyhop_test::Mp4Contents mp4 = skyhop_test::ReadMp4(f.string());
    EXPECT_TRUE(mp4.ok && !mp4.packets.empty() && !mp4.hasMovieExtends) << "not a finished recording";
  }
}
