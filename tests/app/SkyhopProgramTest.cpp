#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

// Starts `argv` (argv[0] a path) with exactly `env`, stdout to `outFile` and stderr to `errFile`
// (/dev/null when empty). Everything is prepared before the fork: the child only redirects and
// execs.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& errFile,
            const std::string& outFile = "", bool ownerAccessOnly = false) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* err = errFile.empty() ? "/dev/null" : errFile.c_str();
  const char* outName = outFile.empty() ? "/dev/null" : outFile.c_str();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outName, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || errFd < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0) _exit(126);
    // A program run as root gets from a file's mode what its owner gets and no more: the
    // capabilities that override it leave its bounding set (not raised again at the exec).
    if (ownerAccessOnly && geteuid() == 0 &&
        (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 || prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
      _exit(125);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Ends our own child `pid` (positive, not reaped): SIGTERM, then SIGKILL when it lingers.
void endChild(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  kill(pid, SIGTERM);
  if (!skyhop_test::waitChild(pid, 5000, &status)) {
    kill(pid, SIGKILL);
    skyhop_test::waitChild(pid, 5000, &status);
  }
}

// A virtual X display of this test's own, on the first free display number; ended with the object.
class Xvfb {
 public:
  Xvfb() {
    const fs::path bin = "/usr/bin/Xvfb";
    if (!fs::exists(bin)) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = spawn({bin.string(), "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                 {}, "");
    close(fds[1]);
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (char c = 0; pid_ > 0 && c != '\n';) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd pfd{fds[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) != 1 || read(fds[0], &c, 1) != 1) break;
      if (c >= '0' && c <= '9') number += c;
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() { endChild(pid_); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // ":N", or empty when Xvfb is missing or did not come up.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A display number nothing serves: no socket and no lock of an X server.
std::string deadDisplay() {
  for (int n = 700; n < 800; ++n) {
    const std::string d = std::to_string(n);
    if (!fs::exists("/tmp/.X11-unix/X" + d) && !fs::exists("/tmp/.X" + d + "-lock")) return ":" + d;
  }
  return ":799";
}

// SDL would pick its console driver ahead of the fallbacks where a DRM device can be opened.
bool drmDeviceOpens() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/dev/dri", ec)) {
    if (e.path().filename().string().rfind("card", 0) != 0) continue;
    const int fd = open(e.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return true;
    }
  }
  return false;
}

// The environment of a run: only `extra` besides a home and a cache in `user`, silent audio, the
// resources and the sanitizers' options (without the leak check when `sdlLibrariesKeepMemory`:
// the libraries SDL loads for a window keep allocations to the end).
std::vector<std::string> programEnv(const fs::path& user, const std::vector<std::string>& extra,
                                    bool sdlLibrariesKeepMemory) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + user.string(), "XDG_CACHE_HOME=" + user.string(),
                                  "SDL_AUDIODRIVER=dummy"};
  for (const char* pass : {"SKYHOP_RESOURCES", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = asan ? asan : "";
  if (sdlLibrariesKeepMemory) asanOptions += asanOptions.empty() ? "detect_leaks=0" : ":detect_leaks=0";
  if (!asanOptions.empty()) env.push_back("ASAN_OPTIONS=" + asanOptions);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace

// The environment of each run holds only what a row gives (no DISPLAY, WAYLAND_DISPLAY,
// XDG_RUNTIME_DIR or SDL_VIDEODRIVER of this test's own) besides a home and a cache inside a folder
// of the test's, silent audio, the resources and the sanitizers' options.
TEST(SkyhopProgram, WithoutADisplayEndsAtOnceUnlessHeadlessOrAVideoDriverIsChosen) {
  const fs::path bin = skyhopBinary();
  if (!fs::exists(bin)) GTEST_SKIP() << bin << " is not built";
  Xvfb xvfb;
  const std::string noDisplayLine = "skyhop: no display found; --headless runs without one\n";
  // Under AddressSanitizer the libraries that SDL loads for the offscreen driver's window (EGL)
  // and once it tries the X11 driver (D-Bus) keep allocations to the end, which LeakSanitizer
  // reports: those rows run without the leak check, the others with it.
  struct Row {
    const char* what;
    std::vector<std::string> args, env;
    bool runs;
    bool sdlLibrariesKeepMemory;
  } rows[] = {
      {"no display", {}, {}, false, false},
      {"DISPLAY names no server", {}, {"DISPLAY=" + deadDisplay()}, false, true},
      {"--headless", {"--headless"}, {}, true, false},
      {"SDL_VIDEODRIVER=offscreen", {}, {"SDL_VIDEODRIVER=offscreen"}, true, true},
      {"SDL_VIDEODRIVER=dummy", {}, {"SDL_VIDEODRIVER=dummy"}, true, false},
      {"DISPLAY of a started Xvfb", {}, {"DISPLAY=" + xvfb.display()}, true, true},
  };
  std::string skipped;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (!r.runs && drmDeviceOpens()) {
      skipped += std::string(r.what) + ": a DRM device opens here, SDL would use it; ";
      continue;
    }
    if (r.env == std::vector<std::string>{"DISPLAY="}) {
      skipped += std::string(r.what) + ": Xvfb did not start; ";
      continue;
    }
    skyhop_test::TempDir dir;
    const fs::path home = dir.path() / "home", user = dir.path() / "user", err = dir.path() / "stderr.txt";
    fs::create_directories(user);
    std::vector<std::string> argv = {bin.string(),       "--home",           home.string(), "--second-family-host",
                                      "127.0.0.2",        "--first-family-host", "127.0.0.3",  "--third-family-host",
                                      "127.0.0.4"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const std::vector<std::string> env = programEnv(user, r.env, r.sdlLibrariesKeepMemory);
    const pid_t pid = spawn(argv, env, err.string());
    ASSERT_GT(pid, 0);
    int status = 0;
    if (!r.runs) {
      const bool ended = skyhop_test::waitChild(pid, 20000, &status);
      if (!ended) endChild(pid);
      ASSERT_TRUE(ended) << "still running";
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 1);
      const std::string said = skyhop_test::readText(err);
      EXPECT_NE(said.find(noDisplayLine), std::string::npos) << said;
      EXPECT_FALSE(fs::exists(home)) << "nothing is made before the check";
      EXPECT_TRUE(fs::is_empty(user));
      continue;
    }
    // Up once its settings folder exists: past the check and launching.
    bool up = false, ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!up && !ended && std::chrono::steady_clock::now() < deadline) {
      ended = skyhop_test::waitChild(pid, 0, &status);
      up = fs::is_directory(home / "Preferences");
    }
    if (!ended) {
      kill(pid, SIGTERM);  // our own child, not reaped yet
      ended = skyhop_test::waitChild(pid, 20000, &status);
      if (!ended) endChild(pid);
    }
    EXPECT_TRUE(up) << skyhop_test::readText(err);
    ASSERT_TRUE(ended) << "did not end after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << skyhop_test::readText(err);
    EXPECT_EQ(skyhop_test::readText(err).find(noDisplayLine), std::string::npos);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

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

// A settings file that is a FIFO no one writes: the start does not wait on it (the application
// becomes active, which prints "initTHR"), the log says it was read as empty, SIGTERM ends the
// program, and the FIFO is left as it was.
TEST(SkyhopProgram, ASettingsFileThatIsAFifoHoldsUpNeitherTheStartNorTheQuit) {
  const fs::path bin = skyhopBinary();
  if (!fs::exists(bin)) GTEST_SKIP() << bin << " is not built";
  skyhop_test::TempDir dir;
  const fs::path home = dir.path() / "home", settings = home / "Preferences" / "UserDefaults.txt";
  fs::create_directories(settings.parent_path());
  ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
  const std::string binText = bin.string(), homeText = home.string();
  const std::string outText = (dir.path() / "stdout.txt").string(), errText = (dir.path() / "stderr.txt").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = open(outText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
    execl(binText.c_str(), "skyhop", "--headless", "--home", homeText.c_str(), "--second-family-host", "127.0.0.2",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  bool ended = false, active = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ended && !active && std::chrono::steady_clock::now() < deadline) {
    ended = skyhop_test::waitChild(pid, 0, &status);
    active = skyhop_test::readText(outText).find("initTHR\n") != std::string::npos;
  }
  EXPECT_TRUE(active) << "the start waits on the settings file";
  if (!ended) {
    kill(pid, SIGTERM);  // our own child, not reaped yet
    ended = skyhop_test::waitChild(pid, 20000, &status);
    if (!ended) endChild(pid);
  }
  ASSERT_TRUE(ended) << "did not end after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(skyhop_test::readText(errText).find("UserDefaults: cannot read " + settings.string() +
                                                ": not a regular file; reading it as empty\n"),
            std::string::npos)
      << skyhop_test::readText(errText);
  struct stat st {};
  ASSERT_EQ(lstat(settings.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the settings file was not left in place";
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

namespace {

// Every name under `dir` with its kind, size and change time: what a run may have touched.
std::string treeOf(const fs::path& dir) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    out += fs::relative(it->path(), dir).string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) +
           " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "\n";
  }
  return out;
}

// Waits up to `ms` for `file` to hold `text` while the child `pid` runs; false when it ended first
// (its status in *status) or the time ran out.
bool waitForText(pid_t pid, const fs::path& file, const std::string& text, int ms, int* status, bool* ended) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  *ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (skyhop_test::readText(file).find(text) != std::string::npos) return true;
    if ((*ended = skyhop_test::waitChild(pid, 0, status))) return skyhop_test::readText(file).find(text) != std::string::npos;
  }
  return false;
}

int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

// Two copies of the program on one home. The second says so (a plain line naming the home and
// its "shown:" line on stderr; with a display also in its alert, until it is closed) and ends
// with status 1, touching nothing in the home; the first runs on with its settings as they were.
// Killed, the first leaves the lock free: a copy started then runs.
TEST(SkyhopProgram, ASecondCopyOnAHomeInUseSaysSoAndDoesNotStart) {
  const fs::path bin = skyhopBinary();
  if (!fs::exists(bin)) GTEST_SKIP() << bin << " is not built";
  skyhop_test::TempDir dir;
  const fs::path home = dir.path() / "home", user = dir.path() / "user";
  fs::create_directories(user);
  fs::create_directories(home / "Preferences");
  const fs::path settings = home / "Preferences" / "UserDefaults.txt";
  const std::string stored = "# user defaults\nHighLimited_Flag=1\nrudderTrimValue=5\ntrimparam_save_Flag=1\n";
  { std::ofstream(settings) << stored; }
  const std::vector<std::string> argv = {bin.string(),        "--home",           home.string(),
                                          "--second-family-host", "127.0.0.2",      "--first-family-host",
                                          "127.0.0.3",          "--third-family-host", "127.0.0.4"};
  auto headless = argv;
  headless.push_back("--headless");
  const std::vector<std::string> env = programEnv(user, {}, false);
  auto run = [&](const std::vector<std::string>& args, const std::vector<std::string>& e, const std::string& name) {
    return spawn(args, e, (dir.path() / (name + ".err")).string(), (dir.path() / (name + ".out")).string());
  };
  auto stopped = [&](pid_t pid, int signal) {
    int status = 0;
    if (pid <= 0) return -1;
    kill(pid, signal);  // our own child, not reaped yet
    if (!skyhop_test::waitChild(pid, 20000, &status)) {
      endChild(pid);
      return -1;
    }
    return status;
  };

  const pid_t first = run(headless, env, "first");
  ASSERT_GT(first, 0);
  int status = 0;
  bool ended = false;
  if (!waitForText(first, dir.path() / "first.out", "initTHR\n", 20000, &status, &ended)) {
    if (!ended) stopped(first, SIGKILL);
    FAIL() << "the first copy did not come up: " << skyhop_test::readText(dir.path() / "first.err");
  }
  const std::string before = treeOf(home);

  const std::string line = "skyhop: the home folder " + home.string() + " is in use by another copy of skyhop (" +
                           (home / "home.lock").string() + " is locked); this one does not start\n";
  const std::string shown = "shown: skyhop is already running: Another copy of skyhop uses the home folder " +
                            home.string() + ". This one does not start, so that the two do not undo each other's "
                                            "settings. Close the other copy, or start this one with another --home.\n";
  {
    SCOPED_TRACE("headless");
    const pid_t second = run(headless, env, "second");
    ASSERT_GT(second, 0);
    const bool secondEnded = skyhop_test::waitChild(second, 20000, &status);
    if (!secondEnded) stopped(second, SIGKILL);
    ASSERT_TRUE(secondEnded) << "the second copy runs";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = skyhop_test::readText(dir.path() / "second.err");
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_NE(said.find(shown), std::string::npos) << said;
    EXPECT_EQ(countOf(said, "shown: "), 1) << said;
    EXPECT_EQ(skyhop_test::readText(dir.path() / "second.out").find("initTHR"), std::string::npos);
  }
  Xvfb xvfb;
  if (!xvfb.display().empty()) {
    SCOPED_TRACE("with a display");
    // SDL's software renderer: the threads of the system's GL rasterizer (a library not built with
    // the sanitizers) are then never started.
    const pid_t second =
        run(argv, programEnv(user, {"DISPLAY=" + xvfb.display(), "SDL_RENDER_DRIVER=software"}, true), "windowed");
    ASSERT_GT(second, 0);
    const fs::path err = dir.path() / "windowed.err";
    const bool said = waitForText(second, err, "shown: ", 20000, &status, &ended);
    EXPECT_TRUE(said) << skyhop_test::readText(err);
    // Up with its alert until that is closed: a second after it, still there.
    if (!ended) ended = skyhop_test::waitChild(second, 1000, &status);
    EXPECT_FALSE(ended) << "ended before its alert was closed, status " << status;
    if (!ended) status = stopped(second, SIGTERM);  // as closing its window does
    const std::string text = skyhop_test::readText(err);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_NE(text.find(shown), std::string::npos) << text;
    EXPECT_EQ(countOf(text, "shown: "), 1) << text;
  }
  EXPECT_EQ(treeOf(home), before) << "a copy that did not start touched the home";
  EXPECT_EQ(skyhop_test::readText(settings), stored);
  EXPECT_FALSE(skyhop_test::waitChild(first, 0, &status)) << "the first copy ended, status " << status;

  // Killed as by a crash: its lock goes with it, the file stays.
  status = stopped(first, SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_TRUE(fs::is_regular_file(home / "home.lock"));
  const pid_t third = run(headless, env, "third");
  ASSERT_GT(third, 0);
  const bool up = waitForText(third, dir.path() / "third.out", "initTHR\n", 20000, &status, &ended);
  if (!ended) status = stopped(third, SIGTERM);
  EXPECT_TRUE(up) << skyhop_test::readText(dir.path() / "third.err");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << skyhop_test::readText(dir.path() / "third.err");
  EXPECT_EQ(skyhop_test::readText(dir.path() / "third.err").find("in use"), std::string::npos);
  EXPECT_EQ(skyhop_test::readText(settings), stored);
}

// What holds the lock file's name decides the start: a link (or anything but a regular file) is
// not followed and the program does not start, saying so and touching nothing; a home where the
// lock file cannot be made is used without the lock, and the start screen says so.
TEST(SkyhopProgram, ALockFileThatIsNoFileStopsTheStartAndAnUnlockableHomeIsUsedWithAWarning) {
  const fs::path bin = skyhopBinary();
  if (!fs::exists(bin)) GTEST_SKIP() << bin << " is not built";
  skyhop_test::TempDir dir;
  const fs::path home = dir.path() / "home", user = dir.path() / "user", target = dir.path() / "target";
  fs::create_directories(user);
  for (const char* sub : {"Preferences", "Documents", "Album"}) fs::create_directories(home / sub);
  const fs::path lockFile = home / "home.lock";
  const std::vector<std::string> argv = {bin.string(),        "--home",           home.string(),
                                          "--second-family-host", "127.0.0.2",      "--first-family-host",
                                          "127.0.0.3",          "--third-family-host", "127.0.0.4",
                                          "--headless"};
  const fs::path out = dir.path() / "out", err = dir.path() / "err";
  int status = 0;
  bool ended = false;
  {
    SCOPED_TRACE("a link");
    fs::create_symlink(target, lockFile);
    const std::string before = treeOf(home);
    const pid_t pid = spawn(argv, programEnv(user, {}, false), err.string(), out.string());
    ASSERT_GT(pid, 0);
    const bool done = skyhop_test::waitChild(pid, 20000, &status);
    if (!done) endChild(pid);
    ASSERT_TRUE(done) << "it started";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = skyhop_test::readText(err);
    EXPECT_NE(said.find("skyhop: cannot lock the home folder " + home.string() + ": " + lockFile.string() +
                        " is a link, not a regular file; not starting\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("shown: Home folder cannot be locked: " + lockFile.string() +
                        ": a link, not a regular file. skyhop needs this name for the lock that keeps a second copy "
                        "off the home folder. Remove what is there, or start with another --home.\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(countOf(said, "shown: "), 1) << said;
    EXPECT_FALSE(fs::exists(target)) << "the link was followed";
    EXPECT_EQ(treeOf(home), before);
    fs::remove(lockFile);
  }
  {
    SCOPED_TRACE("a home where the lock file cannot be made");
    fs::permissions(home, fs::perms::owner_read | fs::perms::owner_exec);
    const pid_t pid = spawn(argv, programEnv(user, {}, false), err.string(), out.string(), true);
    ASSERT_GT(pid, 0);
    const bool warned = waitForText(pid, err, "shown: Home folder not locked", 20000, &status, &ended);
    const bool up = skyhop_test::readText(out).find("initTHR\n") != std::string::npos ||
                    waitForText(pid, out, "initTHR\n", 20000, &status, &ended);
    if (!ended) {
      kill(pid, SIGTERM);  // our own child, not reaped yet
      ended = skyhop_test::waitChild(pid, 20000, &status);
      if (!ended) endChild(pid);
    }
    fs::permissions(home, fs::perms::owner_all);
    EXPECT_TRUE(warned);
    EXPECT_TRUE(up) << "it did not start";
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string said = skyhop_test::readText(err);
    const std::string why = std::strerror(EACCES);
    EXPECT_NE(said.find("skyhop: cannot lock the home folder " + home.string() + ": " + lockFile.string() + ": " + why +
                        "; starting without the lock: a second copy on this home would not be stopped\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("shown: Home folder not locked: " + lockFile.string() + ": " + why +
                        ". A second copy of skyhop started on this home folder would not be stopped.\n"),
              std::string::npos)
        << said;
    EXPECT_FALSE(fs::exists(lockFile));
  }
}
