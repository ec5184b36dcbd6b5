/*
 * Support for the tests that quit during a phone recording. startRecordingModule starts a
 * simulated second-family module and points the program's endpoints at it. RecordingFlight
 * installs CountingModules at launch, then on a 10 ms timer steps through Enter, the connection
 * and Record until enough frames are counted. CountingModules passes every recorder input to the
 * real modules and counts the units taken, using atomics because stream threads write the count
 * while the main thread reads it. expectCompleteRecordingInAlbum then checks the finished file
 * against that count.
 */
#include "tests/app/QuitRecording.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/AvcParser.h"
#include "app/Endpoints.h"
#include "app/LogoView.h"
#include "app/TalvoClient.h"
#include "app/TopView.h"
#include "camlink/Endpoints.h"
#include "platform/TestDriver.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/app/H264Clip.h"

namespace skyhop_test {

namespace fs = std::filesystem;

namespace {

// The simulated module stamps its frames 40 ms apart.
constexpr int64_t kTicksPerFrameAt25 = 90000 / 25;

// A missing or unreadable directory ends the walk without throwing and yields what was found,
// possibly nothing, which the callers' count assertions then catch. The extension is compared with
// its dot.
std::vector<fs::path> filesUnder(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && it->path().extension() == extension) out.push_back(it->path());
  return out;
}

}  // namespace

int CountingModules::mp4rec_input(const uint8_t* bytes, int32_t length, int kind) {
  // Both input paths forward first and count only what the real recorder reports it took.
  return count(bytes, length, kind, ConnectedModules::mp4rec_input(bytes, length, kind));
}

int CountingModules::mp4rec_input_at(const uint8_t* bytes, int32_t length, int kind, uint64_t microseconds) {
  return count(bytes, length, kind, ConnectedModules::mp4rec_input_at(bytes, length, kind, microseconds));
}

int CountingModules::count(const uint8_t* bytes, int32_t length, int kind, int taken) {
  // Only units taken (result 1) of kind 0 with bytes count. Counting starts at the first taken
  // unit whose NAL type is 7 and, from then on, every taken unit of that kind adds one.
  if (taken == 1 && kind == 0 && length > 0) {
    if (!counting_.load() && skyhop::avc_nal_type(bytes, static_cast<size_t>(length)) == 7) counting_.store(true);
    if (counting_.load()) fed_.fetch_add(1);
  }
  return taken;
}

std::unique_ptr<modsim::SecondModule> startRecordingModule(const std::string& host) {
  // The client's timeouts are shortened before the module starts.
  skyhop::talvo_timeouts() = skyhop::TalvoTimeouts{1000, 1500, 1500, 1000};
  modsim::SecondModule::Options mo;
  mo.host = host;
  mo.clip = clipUnits("640x360");
  mo.sdcard = 0;  // no card: Record records on the phone
  auto module = std::make_unique<modsim::SecondModule>(std::move(mo));
  // On a failed start the endpoints are left untouched and the caller gets nullptr.
  if (!module->start()) return nullptr;
  skyhop::endpoints().secondFamilyHost = host;
  skyhop::endpoints().secondFamilyStreamPort = module->streamPort();
  skyhop::endpoints().secondFamilyCommandPort = module->commandPort();
  camlink::endpoints().udpToUartHost = host;
  camlink::endpoints().udpToUartPort = module->controlPort();
  return module;
}

RecordingFlight::RecordingFlight(uint32_t frames, std::function<void()> whileRecording)
    : frames_(frames), whileRecording_(std::move(whileRecording)) {}

bool RecordingFlight::didFinishLaunchingWithOptions() {
  const bool ok = AppDelegate::didFinishLaunchingWithOptions();
  // Before any stream thread calls into the recorder.
  auto counter = std::make_unique<CountingModules>(*mainViewController);
  // The raw pointer stays valid as long as mainViewController->modules owns the counter.
  counter_ = counter.get();
  mainViewController->modules = std::move(counter);
  // Repeats every 10 ms for the rest of the loop; each tick advances the steps.
  platform::Timer::scheduled(0.01, true, [this](platform::Timer& t) { turn(t); });
  return ok;
}

void RecordingFlight::turn(platform::Timer& t) {
  skyhop::MainViewController& mvc = *mainViewController;
  platform::TestDriver drv(window.get());
  steps_.turn(t, {
      {"the logo screen", [] { return true; }, [&] { EXPECT_TRUE(drv.press(mvc.logoView->btnEnter.get())); }},
      {"the second family connected", [&] { return mvc.g_connect.load() == skyhop::kConnectSecondFamily; },
       [&] { EXPECT_TRUE(drv.press(mvc.topView->btnVideo.get())); }},
      {"frames recorded", [&] { return mvc.recVideoFlag.load() && fed() >= frames_; },
       [&] {
         // Set before the callback, so the flag holds even if the callback ends the loop.
         reached_ = true;
         whileRecording_();
       }},
  });
}

void expectCompleteRecordingInAlbum(const fs::path& home, uint64_t fed) {
  const std::vector<fs::path> recordings = filesUnder(home / "Documents" / "Video", ".mp4");
  ASSERT_EQ(recordings.size(), 1u);
  const fs::path& file = recordings[0];
  ASSERT_GT(fed, 0u);
  const Mp4Contents mp4 = ReadMp4(file.string());
  ASSERT_TRUE(mp4.ok) << file << " does not read back";
  EXPECT_EQ(mp4.videoStreams, 1);
  // Every frame counted must be a packet in the file, and the first packet must be a key frame.
  ASSERT_EQ(mp4.packets.size(), fed) << "frames in the file against frames recorded";
  EXPECT_TRUE(mp4.packets.front().key);
  const Mp4Packet& last = mp4.packets.back();
  // The 40 ms stamps give 3600 ticks per frame, so 40 frames must end at tick 144000.
  EXPECT_EQ(last.dts + last.duration, static_cast<int64_t>(fed) * kTicksPerFrameAt25) << "the frames' own time";

  const std::vector<fs::path> album = filesUnder(home / "Album", ".mp4");
  ASSERT_EQ(album.size(), 1u);
  EXPECT_EQ(album[0].filename(), file.filename());
  // The album copy must have the same name and the same bytes as the file in Documents/Video.
  EXPECT_EQ(ReadFile(album[0].string()), ReadFile(file.string())) << "the album holds the finished file";
}

}  // namespace skyhop_test
