#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/H264Units.h"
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

// Runs modsim with `args` on 127.0.0.97 (any free ports) until its standard error holds `until`
// or 10 s passed, then ends it; returns what it printed there.
std::string runModsim(const std::vector<std::string>& args, const std::string& until, const fs::path& dir) {
  static int run = 0;
  const fs::path err = dir / ("stderr-" + std::to_string(++run) + ".txt");  // a file of its own per run
  std::vector<std::string> argv = {"modsim", "--host", "127.0.0.97", "--stream-port", "0", "--command-port", "0",
                                   "--control-port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const std::string bin = modsimBinary().string(), errText = err.string();
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    const int fd = open(errText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
    execv(bin.c_str(), cargv.data());
    _exit(127);
  }
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (readAll(err).find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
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

}  // namespace
