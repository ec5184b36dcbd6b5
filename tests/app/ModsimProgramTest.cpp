#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/FirstFamilyClient.h"
#include "tests/app/H264Units.h"
#include "tests/app/StuckStreamClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The program beside this test binary's build folder: <build>/tools/modsim/modsim.
fs::path modsimBinary() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path().parent_path().parent_path() / "tools" / "modsim" / "modsim";
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts modsim with `args` on 127.0.0.97 (any free ports), its standard error going to a file
// of its own in `dir` (in *err); the child's pid, or -1.
pid_t startModsim(const std::vector<std::string>& args, const fs::path& dir, fs::path* err) {
  static int run = 0;
  *err = dir / ("stderr-" + std::to_string(++run) + ".txt");
  std::vector<std::string> argv = {"modsim", "--host", "127.0.0.97", "--stream-port", "0", "--command-port", "0",
                                   "--control-port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const std::string bin = modsimBinary().string(), errText = err->string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(errText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
    execv(bin.c_str(), cargv.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `ms` for modsim's standard error to hold `until`; false at the deadline or when the
// child has ended (reaped then, with *ended set).
bool waitForLine(pid_t pid, const fs::path& err, const std::string& until, int ms, bool* ended) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (readAll(err).find(until) == std::string::npos) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      *ended = true;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs modsim with `args` until its standard error holds `until` or 10 s passed, then ends it;
// returns what it printed there.
std::string runModsim(const std::vector<std::string>& args, const std::string& until, const fs::path& dir) {
  fs::path err;
  const pid_t pid = startModsim(args, dir, &err);
  if (pid <= 0) return "fork failed";
  bool ended = false;
  waitForLine(pid, err, until, 10000, &ended);
  if (!ended) {
    int status = 0;
    kill(pid, SIGTERM);  // our own child, not yet reaped
    waitpid(pid, &status, 0);
  }
  return readAll(err);
}

// Without --fps the second family streams at the rate the application records it at for the
// clip's width; --fps still sets it. Its card's recordings last as long as the clip at that rate.
TEST(ModsimProgram, SecondFamilyStreamsAtTheRecordingRateOfItsClip) {
  if (!fs::exists(modsimBinary())) GTEST_SKIP() << modsimBinary() << " is not built";
  skyhop_test::TempDir dir;
  skyhop_test::SpsFields hd;
  hd.widthMbsMinus1 = 79;
  hd.heightUnitsMinus1 = 44;
  const fs::path hdClip = dir.path() / "hd.h264";
  {
    const auto bytes = skyhop_test::Concat({skyhop_test::MakeSps(hd), skyhop_test::MakeSlice(true, 3, 0)});
    std::ofstream(hdClip, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
  }
  const std::string clips = SKYHOP_CLIP_DIR;
  struct Case {
    std::vector<std::string> args;
    std::string rate, card;
  };
  const Case cases[] = {
      {{"--clip", clips + "/clip-640x360.h264"}, "(50 frames at 15.0 fps)", "card: 2 recordings of 4 s\n"},
      {{"--clip", clips + "/clip-320x240.h264"}, "(50 frames at 15.0 fps)", "card: 2 recordings of 4 s\n"},
      {{"--clip", clips + "/clip-320x240.h264", "--fps", "25"}, "(50 frames at 25.0 fps)", "card: 2 recordings of 2 s\n"},
      {{"--clip", hdClip.string()}, "(1 frames at 20.0 fps)", "card: 2 recordings of 1 s\n"},
      {{"--clip", hdClip.string(), "--fps", "25"}, "(1 frames at 25.0 fps)", "card: 2 recordings of 1 s\n"},
  };
  for (const Case& c : cases) {
    const std::string out = runModsim(c.args, "fps)", dir.path());
    EXPECT_NE(out.find(c.rate), std::string::npos) << c.args[1] << ":\n" << out;
    EXPECT_NE(out.find(c.card), std::string::npos) << c.args[1] << ":\n" << out;
  }
}

// Starts modsim with `args`, reads the port its stderr names after `portLabel`, makes a client of it
// there with `stuckClient` (one that reads nothing) and, once modsim says a send waits on that
// client, checks that SIGTERM ends modsim within 2 s with status 0. The child is ended in any case.
void ExpectEndsOnSigtermWhileAClientReadsNothing(const std::vector<std::string>& args, const std::string& portLabel,
                                                 const std::function<int(uint16_t port)>& stuckClient) {
  skyhop_test::TempDir dir;
  fs::path err;
  const pid_t pid = startModsim(args, dir.path(), &err);
  ASSERT_GT(pid, 0);
  bool reaped = false;  // set as soon as the child is
  int status = 0;
  bool waiting = false, endedInTime = false;
  if (waitForLine(pid, err, portLabel, 10000, &reaped)) {
    const std::string out = readAll(err);
    skyhop_test::StuckStreamClient stuck(stuckClient(
        static_cast<uint16_t>(std::stoi(out.substr(out.find(portLabel) + portLabel.size())))));
    waiting = stuck.fd >= 0 && waitForLine(pid, err, "has taken no byte", 15000, &reaped);
    if (waiting) {
      kill(pid, SIGTERM);  // our own child, not yet reaped
      reaped = endedInTime = skyhop_test::waitChild(pid, 2000, &status);
    }
    if (!reaped) {
      stuck.Close();  // a send waiting for the client fails: modsim can end
      reaped = skyhop_test::waitChild(pid, 5000, &status);
    }
  }
  if (!reaped) {
    kill(pid, SIGKILL);  // our own child, not yet reaped
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(waiting) << "modsim's sender never waited on the client:\n" << readAll(err);
  EXPECT_TRUE(endedInTime) << "modsim went on 2 s after SIGTERM:\n" << readAll(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(err);
}

// SIGTERM ends modsim within 2 s while its stream sender waits on a client that reads nothing.
TEST(ModsimProgram, EndsOnSigtermWhileAStreamClientReadsNothing) {
  if (!fs::exists(modsimBinary())) GTEST_SKIP() << modsimBinary() << " is not built";
  ExpectEndsOnSigtermWhileAClientReadsNothing(
      {"--clip", std::string(SKYHOP_CLIP_DIR) + "/clip-640x360.h264", "--speed", "0"}, ", stream ",
      [](uint16_t port) { return skyhop_test::StreamClient("127.0.0.97", port, 4096); });
}

// The same with the first family's live view: a client that logs in, starts it and reads nothing.
TEST(ModsimProgram, EndsOnSigtermWhileAFirstFamilyLiveViewClientReadsNothing) {
  if (!fs::exists(modsimBinary())) GTEST_SKIP() << modsimBinary() << " is not built";
  ExpectEndsOnSigtermWhileAClientReadsNothing(
      {"--clip", std::string(SKYHOP_CLIP_DIR) + "/clip-640x360.h264", "--first-family", "dev62", "--first-port", "0",
       "--no-second-family", "--fps", "1000"},
      "first family (dev62) on 127.0.0.97, port ",
      [](uint16_t port) { return skyhop_test::FirstFamilyLiveView("127.0.0.97", port, 4096); });
}

}  // namespace
