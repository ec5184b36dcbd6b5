// KZ47Control against the simulated first-family module on loopback, with the SDK's own
// process-wide manager (this binary is its own process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/FrameInfo.h"
#include "DEV_Net_SDK/NotifyMessage.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/UdpPortPool.h"
#include "app/Endpoints.h"
#include "app/FrameQueue.h"
#include "app/KZ47Control.h"
#include "app/Settings.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"
#include "tools/modsim/first/FirstFamilyMedia.h"
#include "tools/modsim/first/FirstFamilyModule.h"

namespace {

using skyhop::KZ47Control;
using Clock = std::chrono::steady_clock;

bool Eventually(const std::function<bool()>& cond, int ms = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

modsim::ModuleKey KeyOf(const char* text) {
  modsim::ModuleKey k{};
  std::memcpy(k.data(), text, 16);
  return k;
}

const uint8_t kControlFrame[8] = {0x66, 0x80, 0x80, 0x00, 0x80, 0x00, 0x80, 0x99};

// Sends the fixed control frame on every command tick, as the main controller does.
struct Delegate : skyhop::Func47Delegate {
  std::atomic<KZ47Control*> control{nullptr};
  std::atomic<int> ticks{0};
  std::atomic<int> frames{0};
  std::atomic<int> snaps{0};
  std::atomic<int> records{0};
  std::atomic<bool> sendFrames{true};
  void DidUdpToUartTimer47() override {
    ++ticks;
    if (KZ47Control* c = control.load(); c != nullptr && sendFrames.load()) c->SendUartData(kControlFrame, 8);
  }
  void DidFrameData47(const uint8_t*, int) override { ++frames; }
  void DidKeySnap47() override { ++snaps; }
  void DidKeyRecord47() override { ++records; }
};

// Log lines, collected from any thread.
struct LogLines {
  std::mutex lock;
  std::vector<std::string> lines;
  LogLines() {
    platform::setLogSink([this](const std::string& s) {
      std::lock_guard<std::mutex> g(lock);
      lines.push_back(s);
    });
  }
  ~LogLines() { platform::setLogSink({}); }
  bool Has(const std::string& needle) {
    std::lock_guard<std::mutex> g(lock);
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
};

class KZ47ControlTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    devnet::SdkSettings& s = devnet::sdkSettings();
    s.connectTimeoutMs = 300;
    s.replyTimeoutMs = 300;
    s.frameBodyTimeoutMs = 300;
    s.notifyPollMs = 20;
    s.reconnectIntervalMs = 60;
    const uint16_t base = static_cast<uint16_t>(10000 + (getpid() % 300) * 100);
    s.udpBasePortDev61 = base;
    s.udpBasePortDev62 = base;
    s.udpBasePortDev81 = base;
    devnet::sdkTuning().udpPortBase = static_cast<uint16_t>(60000 - (getpid() % 80) * 64);
  }

  void SetUp() override {
    platform::Paths::setHome(home.str());
    platform::UserDefaults::reopenStandardForTests();
    queue = skyhop::queue_init(60);
  }

  void TearDown() override {
    control.reset();
    module.reset();
    media.reset();
    skyhop::queue_drain_frames(queue);
    skyhop::queue_destroy(queue);
  }

  // A Dev62 module on its own loopback address that decrypts with `key` (so it understands only
  // the account whose key that is) and streams `frames` numbered 1, 2, ... every 40 ms.
  void StartModule(const char* key, const std::string& host, int frameCount = 200,
                   std::function<bool(const modsim::WirePacket&)> ignore = {}) {
    modsim::FirstFamilyMedia::Options mo;
    mo.host = host;
    mo.key = KeyOf(key);
    for (int i = 0; i < frameCount; ++i) {
      modsim::MediaFrame f;
      f.type = i % 10 == 0 ? 0xA1 : 0xA0;
      f.frameNum = static_cast<uint8_t>(i + 1);
      f.pts = 1000000 + static_cast<uint64_t>(i) * 40000;
      f.width = 320;
      f.height = 240;
      f.data = {0, 0, 0, 1, 0x65, static_cast<uint8_t>(i), 0x11, 0x22};
      mo.frames.push_back(f);
    }
    mo.frameIntervalMs = 40;
    media = std::make_unique<modsim::FirstFamilyMedia>(mo);
    modsim::FirstFamilyModule::Options o;
    o.host = host;
    o.key = KeyOf(key);
    modsim::FirstFamilyMedia* m = media.get();
    o.handler = [m, ignore](int fd, std::mutex& lock, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
      if (ignore && ignore(q)) return true;  // no answer
      return m->Handle(fd, lock, q, stop);
    };
    module = std::make_unique<modsim::FirstFamilyModule>(o);
    ASSERT_TRUE(module->Start());
    skyhop::endpoints().firstFamilyHost = host;
    skyhop::endpoints().firstFamilyPort = module->port();
  }

  void MakeControl(skyhop::KZ47SdkCalls calls = Listing()) {
    control = std::make_unique<KZ47Control>(queue, &delegate, skyhop::KZ47Accounts(), calls);
    delegate.control.store(control.get());
    devnet::sdkSettings().heartbeatIntervalMs = 30;  // the controller asks for 1000 ms
  }

  // The manage thread's first-family step, every 150 ms, until cond() or the deadline.
  bool ManageUntil(const std::function<bool()>& cond, int ms = 15000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (control->Login() == 1) {
        control->StartRealplay();
        control->initSerial();
      }
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return cond();
  }

  // The real SDK calls except the user list, which answers one record of attribute 0 (the
  // simulated module's list is not served by every SDK build).
  static skyhop::KZ47SdkCalls Listing() {
    skyhop::KZ47SdkCalls c;
    c.GetUserList = [](DEVNET_DeviceHandle, devnet::UserRecord* records) {
      std::memset(records, 0, KZ47Control::kUserRecords * KZ47Control::kUserRecordSize);
      return 1;
    };
    return c;
  }

  skyhop_test::TempDir home;
  skyhop::FrameQueue* queue = nullptr;
  Delegate delegate;
  std::unique_ptr<modsim::FirstFamilyMedia> media;
  std::unique_ptr<modsim::FirstFamilyModule> module;
  std::unique_ptr<KZ47Control> control;
};

TEST_F(KZ47ControlTest, FirstLoginWaitsAtLeast501MsAfterCreation) {
  StartModule("9517538642086420", "127.0.0.61");
  const auto created = Clock::now();
  MakeControl();
  EXPECT_EQ(control->Login(), 0);
  EXPECT_EQ(module->Requests().size(), 0u);
  ASSERT_TRUE(Eventually([&] { return control->Login() == 1; }));
  EXPECT_GE(Clock::now() - created, std::chrono::milliseconds(501));
  EXPECT_TRUE(control->loggedIn());
}

TEST_F(KZ47ControlTest, PrimaryThenFallbackAccountSetsPermission) {
  struct Case {
    const char* moduleKey;
    int permissionBefore;
    int permissionAfter;
  };
  const Case cases[] = {
      {"9517538642086420", 1, 0},  // primary accepted: no drawn path
      {"9517538642086420", 0, 0},
      {"907talvoruns5081", 0, 1},  // only the fallback: drawn path allowed
      {"907talvoruns5081", 1, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    StartModule(c.moduleKey, "127.0.0." + std::to_string(62 + n++));
    skyhop::g_permission.store(c.permissionBefore);
    platform::UserDefaults::standard().setInteger(c.permissionBefore, skyhop::kPermissionFlagKey);
    MakeControl();
    ASSERT_TRUE(ManageUntil([&] { return control->loggedIn(); }));
    EXPECT_EQ(skyhop::g_permission.load(), c.permissionAfter);
    platform::UserDefaults::reopenStandardForTests();
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey(skyhop::kPermissionFlagKey), c.permissionAfter);
    control.reset();
    module.reset();
    media.reset();
  }
}

TEST_F(KZ47ControlTest, BothAccountsRefusedLeavesLoggedOutAndRetriesAfter501Ms) {
  // Keyed for the fallback account, whose login requests get no answer: the primary fails on
  // the key, the fallback on the reply time-out.
  StartModule("907talvoruns5081", "127.0.0.70", 0, [](const modsim::WirePacket& q) { return q.user == "talvoguard"; });
  MakeControl();
  auto fallbackTries = [&] {
    size_t n = 0;
    for (const auto& r : module->Requests()) n += r.packet.user == "talvoguard";
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return control->Login() == 0 && fallbackTries() > 0; }));
  const auto ended = Clock::now();
  const size_t tries = fallbackTries();
  EXPECT_FALSE(control->loggedIn());
  EXPECT_EQ(control->Login(), 0);  // within the guard: nothing sent
  EXPECT_EQ(fallbackTries(), tries);
  ASSERT_TRUE(Eventually([&] {
    control->Login();
    return fallbackTries() > tries;
  }));
  EXPECT_GE(Clock::now() - ended, std::chrono::milliseconds(501));
  EXPECT_FALSE(control->loggedIn());
}

TEST_F(KZ47ControlTest, LiveFramesReachTheQueueAndTheDelegate) {
  StartModule("9517538642086420", "127.0.0.71");
  MakeControl();
  ASSERT_TRUE(ManageUntil([&] { return control->playing(); }));
  ASSERT_TRUE(Eventually([&] { return skyhop::queue_count(queue) >= 3; }));
  auto* item = static_cast<skyhop::FrameItem*>(skyhop::queue_pop(queue));
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->size, 8u);
  EXPECT_EQ(item->data[4], 0x65);
  EXPECT_EQ(item->data[8], 0);  // padding
  skyhop::frame_item_free(item);
  EXPECT_GT(delegate.frames.load(), 0);
  EXPECT_EQ(control->getFrameRate(), 25);  // frames 40 ms apart
}

TEST_F(KZ47ControlTest, ControlFramesReachTheSerialPortEvery50Ms) {
  StartModule("9517538642086420", "127.0.0.72");
  MakeControl();
  ASSERT_TRUE(ManageUntil([&] { return control->serialOpen(); }));
  EXPECT_TRUE(control->cmdThreadRunning());
  ASSERT_TRUE(media->WaitForSerial(2, 10000));
  const size_t first = media->SerialReceived().size();
  const auto start = Clock::now();
  ASSERT_TRUE(media->WaitForSerial(first + 6, 10000));
  // Six more frames take at least five full periods (less scheduling slack).
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(5 * 45));
  for (const auto& d : media->SerialReceived()) ASSERT_EQ(std::vector<uint8_t>(d.begin(), d.end()),
                                                         std::vector<uint8_t>(kControlFrame, kControlFrame + 8));
}

TEST_F(KZ47ControlTest, NoSerialChannelWhenTheUserListFailsOrTheAttributeIsTwoOrMore) {
  struct Case {
    int result;
    uint8_t attribute;
  };
  const Case cases[] = {{0, 0}, {1, 2}, {1, 7}};
  static thread_local Case current;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    StartModule("9517538642086420", "127.0.0." + std::to_string(73 + n++));
    current = c;
    skyhop::KZ47SdkCalls calls;
    calls.GetUserList = [](DEVNET_DeviceHandle, devnet::UserRecord* records) {
      auto* bytes = reinterpret_cast<uint8_t*>(records);
      bytes[65] = current.attribute;
      return current.result;
    };
    MakeControl(calls);
    ASSERT_TRUE(ManageUntil([&] { return control->playing(); }));
    for (int i = 0; i < 3; ++i) control->initSerial();
    EXPECT_FALSE(control->serialOpen());
    EXPECT_FALSE(control->cmdThreadRunning());
    control.reset();
    module.reset();
    media.reset();
  }
}

TEST_F(KZ47ControlTest, LogoutClosesEverythingAndStopsTheCommandThread) {
  StartModule("9517538642086420", "127.0.0.76");
  MakeControl();
  ASSERT_TRUE(ManageUntil([&] { return control->serialOpen(); }));
  control->Logout();
  EXPECT_FALSE(control->loggedIn());
  EXPECT_FALSE(control->playing());
  EXPECT_FALSE(control->serialOpen());
  ASSERT_TRUE(Eventually([&] { return !control->cmdThreadRunning(); }, 5000));
  const int ticks = delegate.ticks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(delegate.ticks.load(), ticks);
  // A second logout finds nothing to do.
  control->Logout();
}

TEST_F(KZ47ControlTest, DeviceLostTearsDownAndTheNextStepsReconnect) {
  StartModule("9517538642086420", "127.0.0.77");
  MakeControl();
  ASSERT_TRUE(ManageUntil([&] { return control->serialOpen(); }));
  module->SetHeartbeatSilent(true);
  ASSERT_TRUE(Eventually([&] { return !control->loggedIn(); }, 15000));
  EXPECT_FALSE(control->playing());
  EXPECT_FALSE(control->serialOpen());
  module->SetHeartbeatSilent(false);
  const size_t before = media->SerialReceived().size();
  ASSERT_TRUE(ManageUntil([&] { return control->serialOpen(); }));
  EXPECT_TRUE(media->WaitForSerial(before + 2, 10000));
  // Logout after a loss still stops the command thread.
  control->Logout();
  EXPECT_TRUE(Eventually([&] { return !control->cmdThreadRunning(); }, 5000));
}

}  // namespace
