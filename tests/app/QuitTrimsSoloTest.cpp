// Trims moved on the flight screen and then the program quit (window close, Ctrl+Q, SIGTERM,
// SIGHUP): with "trimparam_save_Flag" on, the next start reads the moved trims, with it off the
// stored ones; on a full disk (the child's file-size limit) the stored ones, and the quit logs
// why, as no alert can show any more. Each run is a child process that does what main does (the
// signal routing first) and drives the program's delegate in a window (SDL's dummy driver). The
// test forks, so it must be the only test of its process (no other thread may exist at a fork).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <SDL.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/LogoView.h"
#include "app/QuitSignals.h"
#include "app/Settings.h"
#include "app/SetupVC.h"
#include "app/TopView.h"
#include "app/TrimView.h"
#include "platform/Application.h"
#include "platform/Log.h"
#include "platform/NavigationController.h"
#include "platform/Paths.h"
#include "platform/TestDriver.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"
#include "tests/app/TimedSteps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

enum class QuitWay { WindowClose, CtrlQ, Sigterm, Sighup };
// Where the program is when it quits: the flight screen, the photo gallery opened from it, or the
// settings screen over the logo screen after Return and the trims' reset there.
enum class Place { Flight, Gallery, SettingsAfterReset };

const char* name(QuitWay w) {
  switch (w) {
    case QuitWay::WindowClose: return "window close";
    case QuitWay::CtrlQ: return "Ctrl+Q";
    case QuitWay::Sigterm: return "SIGTERM";
    case QuitWay::Sighup: return "SIGHUP";
  }
  return "?";
}

const char* name(Place p) {
  switch (p) {
    case Place::Flight: return "flight screen";
    case Place::Gallery: return "gallery";
    case Place::SettingsAfterReset: return "settings after Return and reset";
  }
  return "?";
}

struct Trims {
  int64_t rudder, aileron, elevator;
  bool operator==(const Trims& o) const { return rudder == o.rudder && aileron == o.aileron && elevator == o.elevator; }
};

std::ostream& operator<<(std::ostream& os, const Trims& t) {
  return os << "{" << t.rudder << ", " << t.aileron << ", " << t.elevator << "}";
}

constexpr Trims kStored{6, -10, 20};
constexpr int kRudderPlusPresses = 4;  // two steps a press
constexpr int kElevatorMinusPresses = 1;

Trims storedTrims(const platform::UserDefaults& store) {
  return {store.integerForKey(skyhop::kRudderTrimValueKey), store.integerForKey(skyhop::kAileronTrimValueKey),
          store.integerForKey(skyhop::kElevatorTrimValueKey)};
}

// The program's delegate: Enter, Control on, the trim bars checked against `start` and moved,
// then `place` reached; then `quit` runs once on the main thread and the loop goes on until it
// ends. Each wait has a deadline; a missed one fails and quits.
class TrimFlight : public skyhop::AppDelegate {
 public:
  TrimFlight(Place place, Trims start, std::function<void()> quit)
      : place_(place), start_(start), quit_(std::move(quit)) {}

  bool didFinishLaunchingWithOptions() override {
    const bool ok = AppDelegate::didFinishLaunchingWithOptions();
    platform::Timer::scheduled(0.01, true, [this](platform::Timer& t) { turn(t); });
    return ok;
  }
  bool reachedQuit() const { return reached_; }

 private:
  void turn(platform::Timer& t) {
    skyhop::MainViewController& mvc = *mainViewController;
    platform::TestDriver drv(window.get());
    auto press = [&](platform::Button* b, int times) {
      for (int i = 0; i < times; ++i) EXPECT_TRUE(drv.press(b));
    };
    auto top = [&] { return navigationController->topViewController(); };
    std::vector<skyhop_test::TimedStep> steps = {
        {"the logo screen", [] { return true; }, [&] { press(mvc.logoView->btnEnter.get(), 1); }},
        {"the flight screen", [&] { return mvc.view_state.load() == skyhop::kViewFlight; },
         [&] { press(mvc.topView->btnControl.get(), 1); }},
        {"the trims shown", [&] { return drv.isOnScreen(mvc.rudderTrim.get()); },
         [&] {
           EXPECT_EQ((Trims{mvc.GetRudderTrimValue(), mvc.GetAileronTrimValue(), mvc.GetElevatorTrimValue()}), start_);
           press(mvc.rudderTrim->addButton(), kRudderPlusPresses);
           press(mvc.elevatorTrim->subButton(), kElevatorMinusPresses);
         }},
    };
    if (place_ == Place::Gallery) {
      steps.push_back({"the trims moved", [] { return true; }, [&] { press(mvc.topView->btnGallery.get(), 1); }});
      steps.push_back({"the gallery's choice", [&] { return mvc.view_state.load() == skyhop::kViewPlaybackSelect; },
                       [&] { press(mvc.btnGalleryPhoto.get(), 1); }});
      steps.push_back({"the photo gallery", [&] { return top() != &mvc; }, [] {}});
    } else if (place_ == Place::SettingsAfterReset) {
      steps.push_back({"the trims moved", [] { return true; }, [&] { press(mvc.topView->btnReturn.get(), 1); }});
      steps.push_back({"the logo screen again", [&] { return mvc.view_state.load() == skyhop::kViewLogo; },
                       [&] { press(mvc.logoView->btnSetup.get(), 1); }});
      steps.push_back({"the settings screen", [&] { return dynamic_cast<skyhop::SetupVC*>(top()) != nullptr; },
                       [&] {
                         auto* setup = dynamic_cast<skyhop::SetupVC*>(top());
                         setup->didSelectRowAtIndexPath(setup->tableView.get(), {0, 1});  // "resetParameters"
                       }});
    }
    steps.push_back({"the place to quit from", [] { return true; },
                     [&] {
                       reached_ = true;
                       quit_();
                     }});
    steps_.turn(t, steps);
  }

  Place place_;
  Trims start_;
  std::function<void()> quit_;
  skyhop_test::TimedSteps steps_;
  bool reached_ = false;
};

void pushEvent(SDL_Event e) { SDL_PushEvent(&e); }

// Failures of the running test so far; a child compares it with its start, as it inherits the
// failures of the rows before it.
int failuresSoFar() {
  const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
  int n = 0;
  for (int i = 0; i < result->total_part_count(); ++i) n += result->GetTestPartResult(i).failed() ? 1 : 0;
  return n;
}

// The child: what main does, then the flight until the quit. The window's ways of quitting are
// pushed as the window would send them; for a signal it writes 'Q' to `out` and waits for it. On
// a full disk no file can grow beyond a few bytes, and the log's "quit: " lines go to `out` too.
int runChild(const std::string& home, QuitWay way, Place place, Trims start, bool fullDisk, int out) {
  const int failuresBefore = failuresSoFar();
  std::optional<skyhop_test::FileSizeLimit> full;
  if (fullDisk) {
    full.emplace(8);
    platform::setLogSink([out](const std::string& line) {
      if (line.rfind("quit: ", 0) != 0) return;
      const std::string l = line + "\n";
      (void)!write(out, l.data(), l.size());
    });
  }
  skyhop::QuitSignals quitSignals;
  platform::Paths::setHome(home);
  platform::UserDefaults::reopenStandardForTests();
  int status = 0;
  bool reached = false;
  {
    TrimFlight app(place, start, [way, out] {
      SDL_Event e{};
      switch (way) {
        case QuitWay::WindowClose:
          e.type = SDL_QUIT;  // what the window's close button sends
          pushEvent(e);
          break;
        case QuitWay::CtrlQ:
          e.type = SDL_KEYDOWN;
          e.key.state = SDL_PRESSED;
          e.key.keysym.sym = SDLK_q;
          e.key.keysym.scancode = SDL_SCANCODE_Q;
          e.key.keysym.mod = KMOD_LCTRL;
          pushEvent(e);
          break;
        case QuitWay::Sigterm:
        case QuitWay::Sighup: (void)!write(out, "Q", 1); break;
      }
    });
    status = platform::Application::run(platform::ApplicationOptions{}, app);
    reached = app.reachedQuit();
  }
  return status == 0 && reached && failuresSoFar() == failuresBefore ? 0 : 4;
}

bool readByteWithin(int fd, int ms) {
  pollfd pfd{fd, POLLIN, 0};
  char c = 0;
  return poll(&pfd, 1, ms) == 1 && read(fd, &c, 1) == 1;
}

// Stores "trimparam_save_Flag" = `keep` and kStored, runs the child (which starts with them, or
// with 0 when not kept) until it quits `way` from `place` and checks the trims stored at its end
// and, on a full disk, the quit's line that says they were not saved.
void quitAfterMovingTrims(QuitWay way, Place place, bool keep, const Trims& expected, bool fullDisk) {
  skyhop_test::TempDir home;
  const fs::path file = home.path() / "Preferences" / "UserDefaults.txt";
  {
    fs::create_directories(file.parent_path());
    platform::UserDefaults store(file);
    store.setInteger(keep ? 1 : 0, skyhop::kTrimSaveFlagKey);
    store.setInteger(kStored.rudder, skyhop::kRudderTrimValueKey);
    store.setInteger(kStored.aileron, skyhop::kAileronTrimValueKey);
    store.setInteger(kStored.elevator, skyhop::kElevatorTrimValueKey);
  }
  const std::string homeText = home.str();
  const Trims start = keep ? kStored : Trims{0, 0, 0};
  int readFd = -1;
  const pid_t pid =
      skyhop_test::forkWithPipe([&](int out) { return runChild(homeText, way, place, start, fullDisk, out); }, &readFd);
  ASSERT_GT(pid, 0) << "no child: run this test alone, the child is forked";
  bool signalled = true;
  if (way == QuitWay::Sigterm || way == QuitWay::Sighup) {
    signalled = readByteWithin(readFd, 60000);
    if (signalled) {
      EXPECT_EQ(kill(pid, way == QuitWay::Sigterm ? SIGTERM : SIGHUP), 0);  // our own child, not reaped yet
    }
  }
  if (!fullDisk) close(readFd);  // the child writes no more
  int status = 0;
  if (!signalled || !skyhop_test::waitChild(pid, 60000, &status)) {
    kill(pid, SIGKILL);  // still our unreaped child
    skyhop_test::waitChild(pid, 5000, &status);
    if (fullDisk) close(readFd);
    FAIL() << (signalled ? "the child did not end" : "the child never reached the place to quit from");
  }
  if (fullDisk) {
    std::string lines;
    char buf[512];
    for (ssize_t n; (n = read(readFd, buf, sizeof buf)) > 0;) lines.append(buf, static_cast<size_t>(n));
    close(readFd);
    EXPECT_EQ(lines.rfind("quit: Trims not saved: ", 0), 0u) << lines;
    EXPECT_NE(lines.find(std::string(": ") + std::strerror(EFBIG) + "\n"), std::string::npos) << lines;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(storedTrims(platform::UserDefaults(file)), expected);
}

}  // namespace

TEST(QuitTrims, TheQuitKeepsTheMovedTrimsOnlyWithTheSettingOnAndOffTheLogoScreen) {
  // On: the stored trims are the start's and move with the presses. Off: the start's are 0 and
  // the stored ones stay. The settings screen's reset after Return leaves 0 on the store. On a
  // full disk the stored ones stay, kept or not.
  const Trims moved{kStored.rudder + 2 * kRudderPlusPresses, kStored.aileron,
                    kStored.elevator - 2 * kElevatorMinusPresses};
  struct Row {
    QuitWay way;
    Place place;
    bool keep;
    Trims expected;
    bool fullDisk = false;
  } rows[] = {
      {QuitWay::WindowClose, Place::Flight, true, moved},  {QuitWay::WindowClose, Place::Flight, false, kStored},
      {QuitWay::CtrlQ, Place::Flight, true, moved},        {QuitWay::CtrlQ, Place::Flight, false, kStored},
      {QuitWay::Sigterm, Place::Flight, true, moved},      {QuitWay::Sigterm, Place::Flight, false, kStored},
      {QuitWay::Sighup, Place::Flight, true, moved},       {QuitWay::Sighup, Place::Flight, false, kStored},
      {QuitWay::CtrlQ, Place::Gallery, true, moved},       {QuitWay::Sigterm, Place::Gallery, true, moved},
      {QuitWay::WindowClose, Place::Gallery, false, kStored},
      {QuitWay::Sighup, Place::SettingsAfterReset, true, Trims{0, 0, 0}},
      {QuitWay::WindowClose, Place::Flight, true, kStored, true},
      {QuitWay::Sigterm, Place::Gallery, true, kStored, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(name(r.way)) + " from the " + name(r.place) + (r.keep ? ", kept" : ", not kept") +
                 (r.fullDisk ? ", disk full" : ""));
    quitAfterMovingTrims(r.way, r.place, r.keep, r.expected, r.fullDisk);
  }
}
