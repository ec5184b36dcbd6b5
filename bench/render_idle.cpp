// What drawing the screens costs: the real application (AppDelegate, main controller, window
// loop) in a window next to the same application --headless, in the same run, as CPU time per
// wall second of the whole process and of its main thread (the window loop and drawing):
//   logo screen, idle;
//   flight screen with 640x360 video at 25 fps from modsim (second family, loopback).
// The window runs on a virtual X display (Xvfb, started here when there is no DISPLAY) or on
// SDL's offscreen driver (--driver offscreen). Targets: idle logo <= 2% of a core; flight at the
// layout's 1x <= 15% and under twice the headless run.
//
// bench_render_idle [--seconds S] [--driver x11|offscreen] [--clip FILE.h264]
// Every module address is on loopback (127.0.0.217 and neighbours).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDelegate.h"
#include "app/KZDecode.h"
#include "app/LaunchOptions.h"
#include "platform/Application.h"
#include "platform/Paths.h"
#include "platform/Timer.h"

namespace fs = std::filesystem;

namespace {

// Measures what drawing costs by running the application in child processes of this same program.
// main reads the flags, finds or starts an X display (or picks the offscreen driver), starts
// modsim, and then runCase re-runs this binary with --child once per case, reading its stdout
// through a pipe. In the child, runChild starts the application and uses chained timers to open
// the flight screen, wait out a warm-up, sample CPU time, frames and pictures, and print one
// RESULT line before quitting. The parent parses that line into Figures, keyed "screen/headless"
// or "screen/windowN", and prints a table and the target checks. Each Child sends SIGTERM to its
// process and waits for it when it goes out of scope.
constexpr const char* kModuleHost = "127.0.0.217";  // modsim: the second family
constexpr const char* kFirstFamilyHost = "127.0.0.218";  // nothing listens: the first family never answers
constexpr const char* kThirdFamilyHost = "127.0.0.219";
constexpr double kWarmupSeconds = 3;

double monotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // A monotonic clock, so the wall span is not affected if the system clock is changed during a
  // run.
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // User plus system time of every thread in the process, so the process figure includes the SDK's
  // threads as well as drawing.
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
  timespec ts{};
  // CPU time of the calling thread only; called from the timer callbacks in runChild, so it counts
  // the thread those callbacks run on.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// ---- child: one run of the application ----

struct Sample {
  // A snapshot taken at the start and end of the measured span; RESULT divides each difference by
  // the wall difference.
  double wall = 0, cpu = 0, mainCpu = 0;
  uint64_t frames = 0, pictures = 0;
};

uint64_t picturesShown(skyhop::AppDelegate& d) {
  auto& mvc = d.mainViewController;
  // Returns 0 until the main controller and its decoder exist, so on the logo screen pictures/s
  // reads 0.
  return mvc && mvc->kzDecode ? mvc->kzDecode->picturesShown() : 0;
}

std::string rendererName() {
  // Window ID 1 is the first window SDL creates; the child is a fresh process with a single
  // window.
  SDL_Window* w = SDL_GetWindowFromID(1);  // the child's only window
  SDL_Renderer* r = w ? SDL_GetRenderer(w) : nullptr;
  SDL_RendererInfo info{};
  // Returns "-" when there is no window or renderer (headless), so the parent's %s still reads one
  // token.
  if (!r || SDL_GetRendererInfo(r, &info) != 0) return "-";
  return info.name;
}

int runChild(const std::string& screen, bool headless, int scale, double seconds, const std::string& home) {
  skyhop::LaunchOptions options;
  std::string error;
  // All three families are on loopback; the first family's address has no listener.
  if (!skyhop::parseLaunchOptions({"--second-family-host", kModuleHost, "--first-family-host", kFirstFamilyHost,
                                   "--third-family-host", kThirdFamilyHost, "--udp-control-port", "50000"},
                                  &options, &error)) {
    std::fprintf(stderr, "bench child: %s\n", error.c_str());
    return 2;
  }
  // Each case gets its own home folder (base/N from the parent), so state written by one run does
  // not carry into the next.
  platform::Paths::setHome(home);
  platform::ApplicationOptions app;
  app.headless = headless;
  app.layout = platform::LayoutClass::FourInch;
  app.windowScale = scale;
  skyhop::AppDelegate delegate;
  Sample start, end;
  bool measured = false;
  std::string renderer = "-", driverName = "-";
  // After launch: Enter (flight), a warm-up, then the measured span.
  platform::Timer::scheduled(0.2, false, [&](platform::Timer&) {
    if (screen == "flight" && delegate.mainViewController) delegate.mainViewController->TouchUpInside_Drone(nullptr);
    platform::Timer::scheduled(kWarmupSeconds, false, [&](platform::Timer&) {
      start = {monotonicSeconds(), processCpuSeconds(), threadCpuSeconds(), platform::Application::framesPresented(),
               picturesShown(delegate)};
      platform::Timer::scheduled(seconds, false, [&](platform::Timer&) {
        end = {monotonicSeconds(), processCpuSeconds(), threadCpuSeconds(), platform::Application::framesPresented(),
               picturesShown(delegate)};
        measured = true;
        // Only window runs query the renderer and driver; headless runs keep "-".
        if (!headless) {
          renderer = rendererName();
          if (const char* d = SDL_GetCurrentVideoDriver()) driverName = d;
        }
        if (delegate.mainViewController) delegate.mainViewController->TouchUpInside_Return(nullptr);
        platform::Application::requestQuit();
      });
    });
  });
  const int status = platform::Application::run(app, delegate);
  // A non-zero application status is passed on; a clean exit with no measurement reports 1, so the
  // parent counts the case as failed.
  if (status != 0 || !measured) return status ? status : 1;
  const double wall = end.wall - start.wall;
  // Each figure is a rate per wall second: 0.15 s of CPU over 10 s of wall time prints
  // cpu=0.01500, which is 1.5% of one core.
  std::printf("RESULT cpu=%.5f main=%.5f frames=%.2f pictures=%.2f renderer=%s driver=%s\n", (end.cpu - start.cpu) / wall,
              (end.mainCpu - start.mainCpu) / wall, (end.frames - start.frames) / wall,
              (end.pictures - start.pictures) / wall, renderer.c_str(), driverName.c_str());
  std::fflush(stdout);
  return 0;
}

// ---- parent ----

// A process this program started; stopped (SIGTERM, then waited for) when the owner goes.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }
  // Starts argv[0] with argv; the child's stdout goes to `outFd` when it is not -1.
  bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int outFd = -1,
             int keepFd = -1, int errFd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      for (const auto& [k, v] : env) {
        // An empty value unsets the variable in the child rather than setting it to an empty
        // string.
        if (v.empty()) unsetenv(k.c_str());
        else setenv(k.c_str(), v.c_str(), 1);
      }
      if (outFd >= 0) dup2(outFd, STDOUT_FILENO);
      if (errFd >= 0) dup2(errFd, STDERR_FILENO);
      // keepFd stays open so Xvfb can write to it; every other descriptor from 3 up goes, so the
      // child holds no stray copy of a parent pipe end, which would stop a reader from seeing
      // end-of-file.
      for (int fd = 3; fd < 256; ++fd)
        if (fd != keepFd) close(fd);
      execvp(args[0], args.data());
      // Reached only if exec fails; _exit skips the forked copy's atexit handlers and stdio
      // flushes.
      _exit(127);
    }
    return true;
  }
  // Waits for the end; its exit status, or -1.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // A child ended by a signal, such as the SIGTERM from stop, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    wait();
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

struct Figures {
  // cpu and main start at -1, so a failed case can be told apart from 0% use; main checks cpu < 0.
  double cpu = -1, main = -1, frames = 0, pictures = 0;
  std::string renderer, driver;
};

// Runs one case in a child process and reads its RESULT line.
Figures runCase(const std::string& self, const std::string& screen, bool headless, int scale, double seconds,
                const std::map<std::string, std::string>& env, const fs::path& home) {
  int pipeFds[2];
  // If the pipe cannot be made, the case gives default Figures, the same as a failed run.
  if (pipe(pipeFds) != 0) return {};
  std::vector<std::string> argv = {self, "--child", screen, "--seconds", std::to_string(seconds),
                                   "--scale", std::to_string(scale), "--home", home.string()};
  if (headless) argv.push_back("--headless");
  Child c;
  const bool started = c.start(argv, env, pipeFds[1]);
  // The parent closes its write end at once, so read returns 0 as soon as the child, then the only
  // holder, exits.
  close(pipeFds[1]);
  std::string out;
  char buf[4096];
  // Reads all of the child's output before waiting, so the child never blocks on a full pipe.
  for (ssize_t n; started && (n = read(pipeFds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  const int status = c.wait();
  Figures f;
  // Searching for "RESULT " skips any other output before that line.
  const auto at = out.find("RESULT ");
  if (status != 0 || at == std::string::npos) {
    std::fprintf(stderr, "bench_render_idle: %s %s run failed (status %d)\n", screen.c_str(),
                 headless ? "headless" : "window", status);
    return f;
  }
  char renderer[64] = "", driver[64] = "";
  // %63s keeps each name inside its 64-byte buffer; fields that fail to parse keep their Figures
  // defaults.
  std::sscanf(out.c_str() + at, "RESULT cpu=%lf main=%lf frames=%lf pictures=%lf renderer=%63s driver=%63s", &f.cpu,
              &f.main, &f.frames, &f.pictures, renderer, driver);
  f.renderer = renderer;
  f.driver = driver;
  return f;
}

// Starts Xvfb on a free display; returns the display (":N") or "" when it cannot.
std::string startXvfb(Child& xvfb) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  // Xvfb writes the display number and a newline to the descriptor given to -displayfd; this is
  // the write end kept open across exec.
  const std::string fd = std::to_string(fds[1]);
  const int devNull = open("/dev/null", O_WRONLY);
  const bool started =
      xvfb.start({"Xvfb", "-displayfd", fd, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {}, devNull, fds[1]);
  if (devNull >= 0) close(devNull);
  close(fds[1]);
  std::string number;
  if (started) {
    // Non-blocking reads let the loop check the 10 s deadline; when no data has arrived yet, it
    // sleeps 10 ms.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const double deadline = monotonicSeconds() + 10;
    char c;
    while (monotonicSeconds() < deadline) {
      const ssize_t n = read(fds[0], &c, 1);
      // A newline ends the number; a read of 0 means Xvfb closed the pipe without writing one.
      if (n == 1 && c == '\n') break;
      if (n == 1) number += c;
      else if (n == 0) break;
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  close(fds[0]);
  // Without a number, Xvfb is stopped and "" tells main to give up on x11.
  if (number.empty()) {
    xvfb.stop();
    return "";
  }
  return ":" + number;
}

bool haveProgram(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  // Walks the ':'-separated PATH entries; i <= size lets a final empty entry be reached, and empty
  // entries are skipped. For "/usr/bin::/bin", only /usr/bin and /bin are checked.
  for (size_t i = 0; i <= p.size();) {
    const size_t j = p.find(':', i);
    const std::string dir = p.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return false;
}

std::string pct(double share) {
  char b[32];
  // A share of 0.0153 prints as "  1.53%".
  std::snprintf(b, sizeof b, "%6.2f%%", share * 100);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::string child, home, driver, clip = std::string(SKYHOP_BENCH_CLIP_DIR) + "/clip-640x360.h264";
  double seconds = 10;
  int scale = 1;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--headless") headless = true;
    else if (a == "--child" && v) child = argv[++i];
    else if (a == "--home" && v) home = argv[++i];
    else if (a == "--seconds" && v) seconds = std::atof(argv[++i]);
    else if (a == "--scale" && v) scale = std::atoi(argv[++i]);
    else if (a == "--driver" && v) driver = argv[++i];
    else if (a == "--clip" && v) clip = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_render_idle [--seconds S] [--driver x11|offscreen] [--clip FILE.h264]\n");
      return 2;
    }
  }
  if (!child.empty()) {
    // Only the child silences stderr; its stdout stays the pipe the parent reads.
    std::freopen("/dev/null", "w", stderr);  // the application's logs
    return runChild(child, headless, scale, seconds, home);
  }
  // Also catches 0 from an unparsable --seconds value.
  if (!(seconds >= 1)) seconds = 1;

  const std::string clipDir = fs::path(clip).parent_path().string();
  const std::string script = std::string(SKYHOP_SOURCE_DIR) + "/tests/data/make-clips.sh";
  // The clip is generated only when it is missing; the script is given the clip's folder.
  if (!fs::exists(clip) && std::system((script + " '" + clipDir + "'").c_str()) != 0) {
    std::fprintf(stderr, "bench_render_idle: cannot generate %s\n", clip.c_str());
    return 1;
  }
  std::error_code ec;
  // The program's own path, so each case can re-run this binary with --child.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path base = fs::temp_directory_path() / ("skyhop-bench-render-" + std::to_string(getpid()));
  fs::create_directories(base, ec);

  // Where the window goes.
  Child xvfb;
  std::map<std::string, std::string> env = {{"SDL_AUDIODRIVER", "dummy"}};
  const char* display = std::getenv("DISPLAY");
  // By default x11 is used when a display exists or Xvfb is on PATH; otherwise offscreen.
  if (driver.empty()) driver = (display && *display) || haveProgram("Xvfb") ? "x11" : "offscreen";
  if (driver == "x11") {
    std::string d = display && *display ? display : "";
    // Xvfb is started only when DISPLAY is unset or empty; an existing display is used as it is.
    if (d.empty()) d = startXvfb(xvfb);
    if (d.empty()) {
      std::fprintf(stderr, "bench_render_idle: no X display (Xvfb failed); try --driver offscreen\n");
      return 1;
    }
    env["DISPLAY"] = d;
    env["SDL_VIDEODRIVER"] = "x11";
  } else {
    env["SDL_VIDEODRIVER"] = "offscreen";
  }

  Child module;
  const int devNull = open("/dev/null", O_WRONLY);
  // One modsim serves every case and is stopped after the last one; its output goes to /dev/null.
  const bool moduleStarted = module.start({MODSIM_PROGRAM, "--host", kModuleHost, "--clip", clip, "--fps", "25"}, {}, devNull, -1, devNull);
  if (devNull >= 0) close(devNull);
  if (!moduleStarted) {
    std::fprintf(stderr, "bench_render_idle: cannot start modsim\n");
    return 1;
  }
  // Gives modsim half a second to start before the first case connects.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  struct Case {
    const char* screen;
    bool headless;
    int scale;
  };
  const Case cases[] = {{"logo", true, 1}, {"logo", false, 1}, {"flight", true, 1}, {"flight", false, 1}, {"flight", false, 2}};
  std::map<std::string, Figures> got;
  int n = 0;
  for (const Case& c : cases) {
    // Keys look like "flight/window2"; headless keys carry no scale.
    const std::string key = std::string(c.screen) + (c.headless ? "/headless" : "/window" + std::to_string(c.scale));
    got[key] = runCase(self.string(), c.screen, c.headless, c.scale, seconds, env, base / std::to_string(n++));
  }
  module.stop();
  xvfb.stop();
  fs::remove_all(base, ec);

  std::printf("bench_render_idle: %.0f s per run, window on %s (%s renderer), 4-inch layout (568x320 points)\n",
              seconds, got["logo/window1"].driver.c_str(), got["logo/window1"].renderer.c_str());
  std::printf("%-22s %9s %9s %10s %10s\n", "case", "process", "main", "frames/s", "pictures/s");
  for (const Case& c : cases) {
    const std::string key = std::string(c.screen) + (c.headless ? "/headless" : "/window" + std::to_string(c.scale));
    const Figures& f = got[key];
    std::printf("%-22s %9s %9s %10.1f %10.1f\n", key.c_str(), pct(f.cpu).c_str(), pct(f.main).c_str(), f.frames,
                f.pictures);
  }
  const Figures& lh = got["logo/headless"];
  const Figures& lw = got["logo/window1"];
  const Figures& fh = got["flight/headless"];
  const Figures& fw = got["flight/window1"];
  const Figures& f2 = got["flight/window2"];
  // The 2x case is optional; the other four must all have succeeded.
  if (lh.cpu < 0 || lw.cpu < 0 || fh.cpu < 0 || fw.cpu < 0) return 1;
  // The headless logo run is the baseline: window 3.1% minus headless 2.0% means the window adds
  // 1.1%.
  const double logoWindowCost = lw.cpu - lh.cpu;
  // The headless run has no window at all: what it costs is the rest of the application (the
  // device SDK's threads, the manage thread), which the window run has as well.
  std::printf("logo idle: window run %s of a core, headless %s; the window adds %s (its main thread %s)\n",
              pct(lw.cpu).c_str(), pct(lh.cpu).c_str(), pct(logoWindowCost).c_str(), pct(lw.main).c_str());
  // The window's own target needs both the added cost and its main thread within 2%.
  std::printf("  -> target <= 2%%: window's own cost %s, whole process %s\n",
              logoWindowCost <= 0.02 && lw.main <= 0.02 ? "met" : "MISSED", lw.cpu <= 0.02 ? "met" : "MISSED");
  // The window/headless ratio is guarded against a headless figure of 0.
  std::printf("flight 1x: window %s of a core -> target <= 15%%: %s; window/headless %.2f -> target < 2: %s\n",
              pct(fw.cpu).c_str(), fw.cpu <= 0.15 ? "met" : "MISSED", fh.cpu > 0 ? fw.cpu / fh.cpu : 0,
              fh.cpu > 0 && fw.cpu / fh.cpu < 2 ? "met" : "MISSED");
  if (f2.cpu >= 0)
    std::printf("flight 2x: window %s of a core, window/headless %.2f, 2x/1x %.2f\n", pct(f2.cpu).c_str(),
                fh.cpu > 0 ? f2.cpu / fh.cpu : 0, fw.cpu > 0 ? f2.cpu / fw.cpu : 0);
  return 0;
}
