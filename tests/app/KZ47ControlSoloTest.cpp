// KZ47Control against the simulated first-family module on loopback, with the SDK's own
// process-wide manager (this binary is its own process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameInfo.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/NotifyMessage.h"
#include "DEV_Net_SDK/RecordSearch.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/UdpPortPool.h"
#include "app/Endpoints.h"
#include "app/FrameQueue.h"
#include "app/KZ47Control.h"
#include "app/Settings.h"
#include "platform/Jpeg.h"
#include "platform/MainQueue.h"
#include "platform/NoReplaceRename.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "tests/app/FirstFamilySdk.h"
#include "tests/support/LogLines.h"
#include "tests/support/TempDir.h"
#include "tools/modsim/first/FirstFamilyMedia.h"
#include "tools/modsim/first/FirstFamilyModule.h"
#include "tests/support/WaitFor.h"

namespace {

using skyhop_test::KeyOf;

using skyhop::KZ47Control;
using Clock = std::chrono::steady_clock;

const uint8_t kControlFrame[8] = {0x66, 0x80, 0x80, 0x00, 0x80, 0x00, 0x80, 0x99};

// Sends the fixed control frame on every command tick, as the main controller does.
struct Delegate : skyhop::Func47Delegate {
  std::atomic<KZ47Control*> control{nullptr};
  std::atomic<int> ticks{0};
  std::atomic<int> frames{0};
  std::atomic<int> snaps{0};
  std::atomic<int> records{0};
  std::atomic<bool> sendFrames{true};
  std::mutex m;
  std::vector<uint64_t> stamps;  // of the frames handed on, in microseconds
  // The word asked before each login attempt, live view and serial channel (test thread; unset:
  // yes), and whether live frames are taken.
  std::function<bool(skyhop::Start47)> mayStart;
  std::atomic<bool> mayQueue{true};
  bool MayStart47(skyhop::Start47 what) override { return !mayStart || mayStart(what); }
  bool MayQueueFrame47() override { return mayQueue.load(); }
  void DidUdpToUartTimer47() override {
    ++ticks;
    if (KZ47Control* c = control.load(); c != nullptr && sendFrames.load()) c->SendUartData(kControlFrame, 8);
  }
  void DidFrameData47(const uint8_t*, int) override { ++frames; }
  void DidStampedFrameData47(const uint8_t* data, int length, uint64_t microseconds) override {
    {
      std::lock_guard<std::mutex> lock(m);
      stamps.push_back(microseconds);
    }
    Func47Delegate::DidStampedFrameData47(data, length, microseconds);
  }
  std::vector<uint64_t> Stamps() {
    std::lock_guard<std::mutex> lock(m);
    return stamps;
  }
  void DidKeySnap47() override { ++snaps; }
  void DidKeyRecord47() override { ++records; }
};

using skyhop_test::LogLines;

class KZ47ControlTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { skyhop_test::UseQuickFirstFamilySdk(300, 300); }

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

  // The manage thread's first-family step, as its pass makes it.
  void ManageStep() {
    control->Login();
    control->initSerial();
    control->StartRealplay();
    control->forceSerialSettings();
  }

  // The step every 150 ms, until cond() or the deadline.
  bool ManageUntil(const std::function<bool()>& cond, int ms = 15000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      ManageStep();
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
  ASSERT_TRUE(skyhop_test::waitFor([&] { return control->Login() == 1; }));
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
  ASSERT_TRUE(skyhop_test::waitFor([&] { return control->Login() == 0 && fallbackTries() > 0; }));
  const auto ended = Clock::now();
  const size_t tries = fallbackTries();
  EXPECT_FALSE(control->loggedIn());
  EXPECT_EQ(control->Login(), 0);  // within the guard: nothing sent
  EXPECT_EQ(fallbackTries(), tries);
  ASSERT_TRUE(skyhop_test::waitFor([&] {
    control->Login();
    return fallbackTries() > tries;
  }));
  EXPECT_GE(Clock::now() - ended, std::chrono::milliseconds(501));
  EXPECT_FALSE(control->loggedIn());
}

// Each login attempt, live view and serial channel starts only with the delegate's word: a
// fallback attempt it refuses after the primary one failed is not made, and a login it allows
// opens neither a live view nor a serial channel it refuses.
TEST_F(KZ47ControlTest, NothingStartsThatTheDelegateRefuses) {
  StartModule("907talvoruns5081", "127.0.0.86");  // only the fallback account logs in
  MakeControl();
  auto fallbackTries = [&] {
    size_t n = 0;
    for (const auto& r : module->Requests()) n += r.packet.user == "talvoguard";
    return n;
  };
  int loginsAsked = 0;
  delegate.mayStart = [&](skyhop::Start47 what) { return what == skyhop::Start47::Login && loginsAsked++ == 0; };
  ASSERT_TRUE(skyhop_test::waitFor([&] { return control->Login() == 0 && loginsAsked >= 2; }));
  EXPECT_FALSE(control->loggedIn());
  EXPECT_EQ(fallbackTries(), 0u);

  delegate.mayStart = [](skyhop::Start47 what) { return what == skyhop::Start47::Login; };
  ASSERT_TRUE(ManageUntil([&] { return control->loggedIn(); }));
  ManageUntil([] { return false; }, 1000);  // several more steps
  EXPECT_FALSE(control->playing());
  EXPECT_FALSE(control->serialOpen());
  EXPECT_EQ(media->StreamsStarted(), 0);

  delegate.mayStart = {};
  ASSERT_TRUE(ManageUntil([&] { return control->playing() && control->serialOpen(); }));
}

TEST_F(KZ47ControlTest, LiveFramesReachTheQueueAndTheDelegate) {
  StartModule("9517538642086420", "127.0.0.71");
  MakeControl();
  ASSERT_TRUE(ManageUntil([&] { return control->playing(); }));
  ASSERT_TRUE(skyhop_test::waitFor([&] { return skyhop::queue_count(queue) >= 3; }));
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
  // The sixth frame after the last one counted is due six periods after it; counted from before
  // the next one came (which may have come up to a period late), more than four periods pass.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(4 * 50));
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
    for (int i = 0; i < 3; ++i) ManageStep();
    EXPECT_FALSE(control->serialOpen());
    EXPECT_FALSE(control->cmdThreadRunning());
    EXPECT_EQ(module->CountRequests(3, 35), 0u) << "nor are the serial port's settings read";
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
  ASSERT_TRUE(skyhop_test::waitFor([&] { return !control->cmdThreadRunning(); }, 5000));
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
  ASSERT_TRUE(skyhop_test::waitFor([&] { return !control->loggedIn(); }, 15000));
  EXPECT_FALSE(control->playing());
  EXPECT_FALSE(control->serialOpen());
  module->SetHeartbeatSilent(false);
  const size_t before = media->SerialReceived().size();
  ASSERT_TRUE(ManageUntil([&] { return control->serialOpen(); }));
  EXPECT_TRUE(media->WaitForSerial(before + 2, 10000));
  // Logout after a loss still stops the command thread.
  control->Logout();
  EXPECT_TRUE(skyhop_test::waitFor([&] { return !control->cmdThreadRunning(); }, 5000));
}

// A link the module cuts (notify code 4) is restored by the SDK with live view but without the
// serial channel, which is not kept across a cut: the controller opens a new one.
TEST_F(KZ47ControlTest, SerialChannelIsReopenedAfterTheLinkIsRestored) {
  StartModule("9517538642086420", "127.0.0.78", 2000);
  MakeControl();
  ASSERT_TRUE(ManageUntil([&] { return control->serialOpen(); }));
  ASSERT_TRUE(media->WaitForSerial(2, 10000));
  ASSERT_TRUE(module->WaitForConnections(modsim::ConnectionRole::Notify, 1, 5000));
  LogLines log;
  ASSERT_TRUE(module->PushNotify(4, 0, {}));
  ASSERT_TRUE(skyhop_test::waitFor([&] { return log.Has("fNotifyCB=13 btChannel=0 btFlag=1"); }, 10000));
  EXPECT_TRUE(control->loggedIn());
  const size_t before = media->SerialReceived().size();
  ASSERT_TRUE(ManageUntil([&] { return media->SerialReceived().size() >= before + 3; }));
  EXPECT_TRUE(control->serialOpen());
}

// Notify code 1: the module logged us out and the SDK releases the device; the controller drops
// every handle and the next steps log in again.
TEST_F(KZ47ControlTest, LoggedOutByTheModuleLogsInAgain) {
  StartModule("9517538642086420", "127.0.0.79", 2000);
  MakeControl();
  ASSERT_TRUE(ManageUntil([&] { return control->serialOpen(); }));
  ASSERT_TRUE(module->WaitForConnections(modsim::ConnectionRole::Notify, 1, 5000));
  ASSERT_TRUE(module->PushNotify(1, 0, {}));
  ASSERT_TRUE(skyhop_test::waitFor([&] { return !control->loggedIn(); }, 10000));
  EXPECT_FALSE(control->playing());
  EXPECT_FALSE(control->serialOpen());
  const size_t before = media->SerialReceived().size();
  ASSERT_TRUE(ManageUntil([&] { return media->SerialReceived().size() >= before + 3; }));
  EXPECT_TRUE(control->playing());
}

// Scripted SDK calls for the unit tests below (one test at a time in this binary).
struct Script {
  int devShotResult = 1;
  std::vector<uint8_t> picture;
  uint32_t reportedLength = 0;  // when not 0, the length the shot claims
  int mirrorResult = 1;
  int saveCalls = 0;
  std::vector<int> mirrorModes;
  int failedReads = 0;  // reads of the serial settings that fail before they succeed
  int configReads = 0;
  int readsWithoutChannel = 0;  // reads while `control` had no serial channel open
  int readsWithoutLiveView = 0;  // reads while `control` had no live view
  int setResult = 1;             // what a set answers (0: refused, with a receive time-out)
  int saveResult = 1;            // what a save answers (0: refused, with a receive time-out)
  KZ47Control* control = nullptr;
  uint8_t config[16] = {};
  int setCalls = 0;
  uint8_t written[16] = {};
  std::vector<std::string> order;
  std::vector<uint8_t> downloadRequest;
  int downloadDataType = -1;
  devnet::RealDataCallBack downloadCallback = nullptr;
  void* downloadUser = nullptr;
  int downloadsStarted = 0;
  std::vector<DEVNET_StreamHandle> downloadsStopped;
};
Script g_script;

skyhop::KZ47SdkCalls ScriptedCalls() {
  skyhop::KZ47SdkCalls c;
  c.GetUserList = [](DEVNET_DeviceHandle, devnet::UserRecord* records) {
    std::memset(records, 0, KZ47Control::kUserRecords * KZ47Control::kUserRecordSize);
    return 1;
  };
  c.DevShot = [](DEVNET_DeviceHandle, uint32_t, int flag, uint8_t* buffer, uint32_t* length) {
    if (g_script.devShotResult == 0 || flag != 0 || *length != KZ47Control::kSnapshotBuffer) return 0;
    std::memcpy(buffer, g_script.picture.data(), std::min<size_t>(g_script.picture.size(), *length));
    *length = g_script.reportedLength != 0 ? g_script.reportedLength : static_cast<uint32_t>(g_script.picture.size());
    return 1;
  };
  c.MirrorCtrl = [](DEVNET_DeviceHandle, uint8_t mode) {
    g_script.mirrorModes.push_back(mode);
    g_script.order.push_back("mirror");
    return g_script.mirrorResult;
  };
  c.StartRecDownload = [](DEVNET_DeviceHandle, devnet::DownloadRequest* request, int dataType,
                          devnet::RealDataCallBack callback, void* user) -> DEVNET_StreamHandle {
    const auto* bytes = reinterpret_cast<const uint8_t*>(request);
    g_script.downloadRequest.assign(bytes, bytes + sizeof *request);
    g_script.downloadDataType = dataType;
    g_script.downloadCallback = callback;
    g_script.downloadUser = user;
    // Distinct fake handles, never dereferenced.
    return reinterpret_cast<DEVNET_StreamHandle>(static_cast<uintptr_t>(0x1000 + 16 * ++g_script.downloadsStarted));
  };
  c.StopRecDownload = [](DEVNET_StreamHandle h) {
    g_script.downloadsStopped.push_back(h);
    return 1;
  };
  c.SaveConfig = [](DEVNET_DeviceHandle) {
    ++g_script.saveCalls;
    g_script.order.push_back("save");
    if (g_script.saveResult == 0) devnet::SetLastError(devnet::kErrRecvTimeout);
    return g_script.saveResult;
  };
  c.GetDevConfig = [](DEVNET_DeviceHandle, int type, int channel, void* buffer, int size, int* returned) {
    if (type != 12 || channel != 0 || size < 16) return 0;
    ++g_script.configReads;
    if (g_script.control != nullptr && !g_script.control->serialOpen()) ++g_script.readsWithoutChannel;
    if (g_script.control != nullptr && !g_script.control->playing()) ++g_script.readsWithoutLiveView;
    if (g_script.failedReads > 0) {
      --g_script.failedReads;
      return 0;
    }
    std::memcpy(buffer, g_script.config, 16);
    *returned = 16;
    return 1;
  };
  c.SetDevConfig = [](DEVNET_DeviceHandle, int type, int, void* buffer, int size) {
    if (type != 12 || size != 16) return 0;
    ++g_script.setCalls;
    std::memcpy(g_script.written, buffer, 16);
    g_script.order.push_back("set");
    if (g_script.setResult == 0) {
      devnet::SetLastError(devnet::kErrRecvTimeout);
      return 0;
    }
    std::memcpy(g_script.config, buffer, 16);  // the module keeps it
    return 1;
  };
  return c;
}

void PutConfig(uint8_t* c, int32_t baud, int32_t data, int32_t stop, uint8_t parity, uint8_t flow) {
  std::memcpy(c, &baud, 4);
  std::memcpy(c + 4, &data, 4);
  std::memcpy(c + 8, &stop, 4);
  c[12] = parity;
  c[13] = flow;
}

class KZ47ControlScriptedTest : public KZ47ControlTest {
 protected:
  void SetUp() override {
    KZ47ControlTest::SetUp();
    g_script = Script();
  }
  void Frame(uint8_t type, uint8_t number, uint64_t ts, const uint8_t* data, int length) {
    devnet::FrameInfo info{};
    info.mediaType = type;
    info.timeStamp = ts;
    info.video.frameNum = number;
    KZ47Control::real_data_callback(nullptr, 0, &info, data, length, control.get());
  }
  void LogIn(const std::string& host, int frameCount = 200) {
    StartModule("9517538642086420", host, frameCount);
    MakeControl(ScriptedCalls());
    ASSERT_TRUE(ManageUntil([&] { return control->loggedIn(); }));
  }
};

TEST_F(KZ47ControlScriptedTest, FramesThatAreRefused) {
  MakeControl(ScriptedCalls());
  LogLines log;
  const uint8_t bytes[8] = {0, 0, 0, 1, 0x65, 1, 2, 3};
  std::vector<uint8_t> big(KZ47Control::kFrameLimit + 1, 0);
  struct Case {
    uint8_t type;
    const uint8_t* data;
    int length;
    const char* logged;
  };
  const Case cases[] = {
      {0, nullptr, 8, "Error: pBuf is null!"},
      {0, big.data(), KZ47Control::kFrameLimit + 1, "Error: malloc buf too small!"},
      {0, bytes, 0, "Error: malloc buf too small!"},
      {0, bytes, -5, "Error: malloc buf too small!"},
      {3, bytes, 8, nullptr},
      {4, bytes, 8, "Error: is jpeg frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Frame(c.type, 1, 1000, c.data, c.length);
    EXPECT_EQ(skyhop::queue_count(queue), 0);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Has(c.logged));
    }
  }
  EXPECT_EQ(delegate.frames.load(), 0);
  // The largest frame allowed is taken.
  Frame(0, 1, 1000, big.data(), KZ47Control::kFrameLimit);
  EXPECT_EQ(skyhop::queue_count(queue), 1);
}

TEST_F(KZ47ControlScriptedTest, FrameNumberGapsDropUntilTheNextKeyFrame) {
  MakeControl(ScriptedCalls());
  LogLines log;
  const uint8_t bytes[6] = {0, 0, 0, 1, 0x41, 0};
  struct Step {
    uint8_t type;
    uint8_t number;
    bool taken;
  };
  const Step steps[] = {{0, 1, true},  {1, 2, true},  {1, 3, true},  {1, 5, false}, {1, 6, false},
                        {2, 7, false}, {0, 9, true},  {1, 10, true}, {1, 11, true}};
  int expected = 0;
  uint64_t ts = 1000000;
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.number));
    Frame(s.type, s.number, ts += 40000, bytes, sizeof bytes);
    expected += s.taken;
    EXPECT_EQ(skyhop::queue_count(queue), expected);
  }
  EXPECT_TRUE(log.Has("wait key frame"));
  EXPECT_EQ(delegate.frames.load(), expected);  // dropped frames are not recorded either
  // The numbers wrap at 256.
  Frame(0, 255, ts += 40000, bytes, sizeof bytes);
  Frame(1, 0, ts += 40000, bytes, sizeof bytes);
  EXPECT_EQ(skyhop::queue_count(queue), expected + 2);
}

// Frames while the delegate refuses them (the module is not the one flown): neither queued nor
// recorded, and the key frame among them drains nothing of what the queue holds; taken again,
// they resume at the next key frame.
TEST_F(KZ47ControlScriptedTest, FramesTheDelegateRefusesAreNeitherQueuedNorRecorded) {
  MakeControl(ScriptedCalls());
  const uint8_t bytes[6] = {0, 0, 0, 1, 0x41, 0};
  for (int i = 0; i < 16; ++i) skyhop::queue_push(queue, skyhop::frame_item_new(bytes, 6, 0, false));
  struct Step {
    bool taken;  // the delegate takes frames
    uint8_t type, number;
    int queued, recorded;
  };
  const Step steps[] = {{false, 0, 1, 16, 0}, {false, 1, 2, 16, 0}, {true, 1, 3, 16, 0},
                        {true, 0, 4, 1, 1},   {true, 1, 5, 2, 2}};
  uint64_t ts = 1000000;
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.number));
    delegate.mayQueue = s.taken;
    Frame(s.type, s.number, ts += 40000, bytes, sizeof bytes);
    EXPECT_EQ(skyhop::queue_count(queue), s.queued);
    EXPECT_EQ(delegate.frames.load(), s.recorded);
  }
}

TEST_F(KZ47ControlScriptedTest, KeyFrameDrainsAQueueHoldingMoreThan15) {
  const uint8_t bytes[6] = {0, 0, 0, 1, 0x65, 0};
  for (int waiting : {15, 16, 30}) {
    SCOPED_TRACE(waiting);
    MakeControl(ScriptedCalls());
    for (int i = 0; i < waiting; ++i) skyhop::queue_push(queue, skyhop::frame_item_new(bytes, 6, 0, false));
    Frame(0, 1, 1000, bytes, sizeof bytes);
    EXPECT_EQ(skyhop::queue_count(queue), waiting > 15 ? 1 : waiting + 1);
    Frame(1, 2, 2000, bytes, sizeof bytes);  // a non-key frame never drains
    EXPECT_EQ(skyhop::queue_count(queue), waiting > 15 ? 2 : waiting + 2);
    skyhop::queue_drain_frames(queue);
    control.reset();
  }
}

TEST_F(KZ47ControlScriptedTest, FrameRateFromTheTimeStampSpacing) {
  const uint8_t bytes[6] = {0, 0, 0, 1, 0x65, 0};
  struct Case {
    uint64_t spacingUs;
    int rate;
  };
  const Case cases[] = {{40000, 25}, {45000, 20}, {50000, 18}, {66000, 15}, {200000, 15}, {999, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spacingUs);
    MakeControl(ScriptedCalls());
    // A known estimate of 25 (40 ms) first, then the case's spacing.
    Frame(0, 1, 10000000, bytes, 6);
    Frame(1, 2, 10040000, bytes, 6);
    ASSERT_EQ(control->getFrameRate(), 25);
    Frame(1, 3, 10040000 + c.spacingUs, bytes, 6);
    EXPECT_EQ(control->getFrameRate(), c.rate);
    skyhop::queue_drain_frames(queue);
    control.reset();
  }
}

// The recording needs the frames' own times: each frame handed on carries its record's time stamp
// (microseconds), here of a 60 fps stream.
TEST_F(KZ47ControlScriptedTest, EachFrameIsHandedOnWithItsTimeStamp) {
  const uint8_t bytes[6] = {0, 0, 0, 1, 0x65, 0};
  MakeControl(ScriptedCalls());
  Frame(0, 1, 10000000, bytes, 6);
  Frame(1, 2, 10016667, bytes, 6);
  Frame(1, 4, 10050000, bytes, 6);  // a frame is missing: dropped until the next key frame
  Frame(0, 5, 10066667, bytes, 6);
  EXPECT_EQ(delegate.Stamps(), (std::vector<uint64_t>{10000000, 10016667, 10066667}));
  EXPECT_EQ(delegate.frames.load(), 3) << "a delegate without the stamped call gets the frame all the same";
  skyhop::queue_drain_frames(queue);
}

TEST_F(KZ47ControlScriptedTest, ModuleKeysArePostedToTheMainQueue) {
  platform::MainQueue::setMainThread();
  MakeControl(ScriptedCalls());
  LogLines log;
  struct Case {
    uint8_t type, channel, flag;
    int snaps, records;
  };
  const Case cases[] = {
      {83, 0, 1, 1, 0}, {83, 0, 2, 0, 1}, {0, 1, 1, 1, 0}, {7, 1, 2, 0, 1}, {83, 0, 3, 0, 0}, {7, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << "/" << int(c.channel) << "/" << int(c.flag));
    delegate.snaps = 0;
    delegate.records = 0;
    devnet::NotifyMessage m;
    m.btType = c.type;
    m.btChannel = c.channel;
    m.btFlag = c.flag;
    KZ47Control::fNotifyCB(&m, control.get());
    EXPECT_EQ(delegate.snaps.load() + delegate.records.load(), 0);  // not inline: on the main queue
    platform::MainQueue::drain();
    EXPECT_EQ(delegate.snaps.load(), c.snaps);
    EXPECT_EQ(delegate.records.load(), c.records);
  }
  devnet::NotifyMessage err;
  err.btType = 91;
  err.iDataLen = 1;
  err.chData[0] = 0xFD;
  KZ47Control::fNotifyCB(&err, control.get());
  EXPECT_TRUE(log.Has("Remote error=-3"));
  // A device-lost report while logged out finds nothing to close.
  devnet::NotifyMessage lost;
  lost.btType = devnet::kNotifyDeviceLost;
  KZ47Control::fNotifyCB(&lost, control.get());
  EXPECT_FALSE(control->loggedIn());
  // A key still queued when the controller goes reaches nobody.
  delegate.snaps = 0;
  devnet::NotifyMessage key;
  key.btType = 83;
  key.btFlag = 1;
  KZ47Control::fNotifyCB(&key, control.get());
  control.reset();
  platform::MainQueue::drain();
  EXPECT_EQ(delegate.snaps.load(), 0);
}

TEST_F(KZ47ControlScriptedTest, SnapshotWritesThePictureOrReportsTheFailure) {
  LogIn("127.0.0.80");
  LogLines log;
  const std::string dir = home.str();
  // A 320x240 picture: left half red, right half blue.
  std::vector<uint8_t> rgb(320 * 240 * 3);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      uint8_t* p = &rgb[(y * 320 + x) * 3];
      p[0] = x < 160 ? 220 : 0;
      p[2] = x < 160 ? 0 : 220;
    }
  const std::vector<uint8_t> jpeg = platform::encodeJpegRgb24(rgb.data(), 320, 240, 320 * 3, 90);
  ASSERT_FALSE(jpeg.empty());
  const std::vector<uint8_t> notJpeg = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
  enum Check { kNone, kRedrawn, kAsSent };
  struct Case {
    const char* name;
    int result;
    std::vector<uint8_t> picture;
    uint32_t reported;
    std::string path;
    bool redraw;
    int expect;
    Check check;
  };
  const Case cases[] = {
      {"redrawn", 1, jpeg, 0, dir + "/a.jpg", true, 1, kRedrawn},
      {"kept as sent", 1, notJpeg, 0, dir + "/b.jpg", false, 1, kAsSent},
      {"not a picture", 1, notJpeg, 0, dir + "/c.jpg", true, 0, kNone},
      {"truncated picture", 1, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), 0,
       dir + "/d.jpg", true, 0, kNone},
      {"shot failed", 0, {}, 0, dir + "/e.jpg", true, 0, kNone},
      {"empty picture", 1, {}, 0, dir + "/f.jpg", true, 0, kNone},
      {"length past the buffer", 1, {1, 2}, KZ47Control::kSnapshotBuffer + 1, dir + "/g.jpg", true, 0, kNone},
      {"unwritable path", 1, jpeg, 0, dir + "/missing/h.jpg", true, 0, kNone},
      {"unwritable path, kept as sent", 1, notJpeg, 0, dir + "/missing/i.jpg", false, 0, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_script.devShotResult = c.result;
    g_script.picture = c.picture;
    g_script.reportedLength = c.reported;
    EXPECT_EQ(control->snapPhoto(c.path, c.redraw), c.expect);
    std::ifstream in(c.path, std::ios::binary);
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (c.check == kAsSent) {
      EXPECT_EQ(got, c.picture);
    }
    if (c.check == kRedrawn) {
      platform::ImagePtr saved = platform::decodeJpeg(got);
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->width(), 1100);
      EXPECT_EQ(saved->height(), 880);
      const platform::Color left = saved->pixel(200, 440), right = saved->pixel(900, 440);
      EXPECT_GT(left.r, 180);
      EXPECT_LT(left.b, 40);
      EXPECT_GT(right.b, 180);
      EXPECT_LT(right.r, 40);
    }
    if (c.check == kNone) {
      EXPECT_TRUE(got.empty());
    }
  }
  // A name already taken keeps its file as it was; the picture goes to the next free name.
  for (const bool redraw : {true, false}) {
    SCOPED_TRACE(redraw ? "name taken, redrawn" : "name taken, kept as sent");
    const std::string path = dir + (redraw ? "/t.jpg" : "/u.jpg");
    std::ofstream(path, std::ios::binary) << "an earlier photo";
    g_script.devShotResult = 1;
    g_script.picture = redraw ? jpeg : notJpeg;
    g_script.reportedLength = 0;
    std::string placed;
    EXPECT_EQ(control->snapPhoto(path, redraw, &placed), 1);
    EXPECT_EQ(placed, platform::free_name_candidate(path, 1));
    EXPECT_EQ(skyhop_test::readText(path), "an earlier photo");
    std::ifstream in(placed, std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (redraw) {
      EXPECT_TRUE(platform::decodeJpeg(got));
    } else {
      EXPECT_EQ(got, notJpeg);
    }
  }
  // Nothing half-written is left beside the pictures.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  EXPECT_TRUE(log.Has("DEVNET_DevShot error"));
}

TEST_F(KZ47ControlScriptedTest, RemoteDownloadRequestAndItsFrames) {
  g_script = Script();
  LogIn("127.0.0.83", 0);  // a live view without frames: the queue holds only what the download queued
  LogLines log;
  control->RemoteDownload(0x1111111111111111ull, 0x2222222222222222ull, 0x3333333333333333ull);
  ASSERT_EQ(g_script.downloadRequest.size(), 32u);
  std::vector<uint8_t> want(32, 0);
  want[2] = 2;
  for (int i = 0; i < 8; ++i) {
    want[8 + i] = 0x11;
    want[16 + i] = 0x22;
    want[24 + i] = 0x33;
  }
  EXPECT_EQ(g_script.downloadRequest, want);
  EXPECT_EQ(g_script.downloadDataType, 0);
  EXPECT_EQ(g_script.downloadUser, control.get());
  ASSERT_NE(g_script.downloadCallback, nullptr);
  EXPECT_TRUE(control->downloading());

  // Frames: counted and logged, refused like live ones, never queued.
  const uint8_t bytes[4] = {0, 0, 0, 1};
  devnet::FrameInfo f{};
  f.mediaType = devnet::kMediaKeyFrame;
  f.video.frameNum = 42;
  g_script.downloadCallback(nullptr, 0, &f, bytes, 4, control.get());
  EXPECT_EQ(control->lastFrameNumber(), 42);
  EXPECT_TRUE(log.Has("frameType=0 dwBufLen=4"));
  f.video.frameNum = 43;
  f.mediaType = devnet::kMediaAudio;
  g_script.downloadCallback(nullptr, 0, &f, bytes, 4, control.get());
  f.mediaType = devnet::kMediaKeyFrame;
  g_script.downloadCallback(nullptr, 0, &f, nullptr, 4, control.get());
  g_script.downloadCallback(nullptr, 0, &f, bytes, KZ47Control::kFrameLimit + 1, control.get());
  EXPECT_EQ(control->lastFrameNumber(), 42);
  EXPECT_EQ(skyhop::queue_count(queue), 0);

  // A second download replaces the first, which is stopped; the end notification stops it.
  control->RemoteDownload(1, 2, 3);
  ASSERT_EQ(g_script.downloadsStopped.size(), 1u);
  devnet::NotifyMessage ended;
  ended.btType = 129;
  KZ47Control::fNotifyCB(&ended, control.get());
  ASSERT_EQ(g_script.downloadsStopped.size(), 2u);
  EXPECT_NE(g_script.downloadsStopped[0], g_script.downloadsStopped[1]);
  EXPECT_FALSE(control->downloading());
}

TEST_F(KZ47ControlScriptedTest, FlipMirrorsWithMode3AndSavesEvenWhenTheMirrorFails) {
  MakeControl(ScriptedCalls());
  control->CameraFlip();  // logged out: nothing
  EXPECT_TRUE(g_script.order.empty());
  control.reset();
  LogIn("127.0.0.81");
  LogLines log;
  for (int mirror : {1, 0}) {
    SCOPED_TRACE(mirror);
    g_script.order.clear();
    g_script.mirrorResult = mirror;
    control->CameraFlip();
    EXPECT_EQ(g_script.order, (std::vector<std::string>{"mirror", "save"}));
  }
  EXPECT_EQ(g_script.mirrorModes, (std::vector<int>{3, 3}));
  EXPECT_TRUE(log.Has("DEVNET_MirrorCtrl() fail, err: "));
}

// The serial port's settings are read with the channel open, once per login: a read that fails is
// made again on the next steps until one succeeds, and settings that differ are forced (set, then
// saved) once. The module keeps what it was set to, so the next login only reads them.
TEST_F(KZ47ControlScriptedTest, SerialPortSettingsAreReadOncePerLoginAndForcedOnlyWhenTheyDiffer) {
  struct Case {
    const char* name;
    int failedReads;
    int32_t baud, data, stop;
    uint8_t parity, flow;
    int sets;
  };
  const Case cases[] = {
      {"already right", 0, 19200, 8, 1, 0, 0, 0},
      {"baud", 0, 115200, 8, 1, 0, 0, 1},
      {"data bits", 0, 19200, 7, 1, 0, 0, 1},
      {"stop bits", 0, 19200, 8, 2, 0, 0, 1},
      {"parity", 0, 19200, 8, 1, 2, 0, 1},
      {"flow", 0, 19200, 8, 1, 0, 1, 1},
      {"two reads fail, then right", 2, 19200, 8, 1, 0, 0, 0},
      {"two reads fail, then baud", 2, 9600, 8, 1, 0, 0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_script = Script();
    g_script.failedReads = c.failedReads;
    PutConfig(g_script.config, c.baud, c.data, c.stop, c.parity, c.flow);
    StartModule("9517538642086420", "127.0.0." + std::to_string(90 + n++));
    MakeControl(ScriptedCalls());
    g_script.control = control.get();
    ASSERT_TRUE(ManageUntil([&] { return g_script.configReads == c.failedReads + 1; }));
    for (int i = 0; i < 4; ++i) ManageStep();
    EXPECT_EQ(g_script.configReads, c.failedReads + 1) << "read again after a read that succeeded";
    EXPECT_EQ(g_script.readsWithoutChannel, 0);
    EXPECT_EQ(g_script.setCalls, c.sets);
    EXPECT_EQ(g_script.saveCalls, c.sets);
    if (c.sets == 1) {
      uint8_t want[16] = {};
      PutConfig(want, 19200, 8, 1, 0, 0);
      std::memcpy(want + 14, g_script.config + 14, 2);
      EXPECT_EQ(std::memcmp(g_script.written, want, 16), 0);
      EXPECT_EQ(g_script.order, (std::vector<std::string>{"set", "save"}));
    }

    control->Logout();
    ASSERT_TRUE(ManageUntil([&] { return g_script.configReads == c.failedReads + 2; }));
    for (int i = 0; i < 4; ++i) ManageStep();
    EXPECT_EQ(g_script.configReads, c.failedReads + 2);
    EXPECT_EQ(g_script.setCalls, c.sets) << "forced again at the next login";
    g_script.control = nullptr;
    control.reset();
    module.reset();
    media.reset();
  }
}

// A cut link that the SDK restores comes back without its serial channel, and the module may have
// been reset while it was down: the new channel reads the settings again, behind it and the live
// view, and forces them when they differ. A set or save the module refuses is logged with the
// SDK's reason and not asked again on that channel.
TEST_F(KZ47ControlScriptedTest, SerialPortSettingsAreReadAgainBehindEveryNewChannel) {
  PutConfig(g_script.config, 19200, 8, 1, 0, 0);
  StartModule("9517538642086420", "127.0.0.98", 2000);
  MakeControl(ScriptedCalls());
  g_script.control = control.get();
  ASSERT_TRUE(ManageUntil([&] { return g_script.configReads == 1; }));
  ASSERT_TRUE(module->WaitForConnections(modsim::ConnectionRole::Notify, 1, 5000));
  EXPECT_EQ(g_script.setCalls, 0);
  struct Case {
    const char* name;
    int setResult, saveResult;
    int saves;
    const char* logged;
  };
  const Case cases[] = {
      {"set and saved", 1, 1, 1, "save serial ok"},
      {"set refused", 0, 1, 0, "serial settings not saved: Receive timeout"},
      {"save refused", 1, 0, 1, "serial settings not saved: Receive timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutConfig(g_script.config, 115200, 8, 1, 0, 0);  // reset while the link was down
    g_script.setResult = c.setResult;
    g_script.saveResult = c.saveResult;
    g_script.setCalls = 0;
    g_script.saveCalls = 0;
    const int reads = g_script.configReads;
    LogLines log;
    ASSERT_TRUE(module->PushNotify(4, 0, {}));
    ASSERT_TRUE(skyhop_test::waitFor([&] { return log.Has("fNotifyCB=13 btChannel=0 btFlag=1"); }, 10000));
    ASSERT_TRUE(ManageUntil([&] { return g_script.configReads == reads + 1; })) << "not read behind the new channel";
    for (int i = 0; i < 4; ++i) ManageStep();
    EXPECT_EQ(g_script.configReads, reads + 1) << "read again on the same channel";
    EXPECT_EQ(g_script.setCalls, 1);
    EXPECT_EQ(g_script.saveCalls, c.saves);
    EXPECT_TRUE(log.Has(c.logged));
    EXPECT_TRUE(control->serialOpen());
  }
  EXPECT_EQ(g_script.readsWithoutChannel, 0);
  EXPECT_EQ(g_script.readsWithoutLiveView, 0);
  g_script.control = nullptr;
}

// With the SDK's own snapshot and mirror operations: whatever the module answers, a snapshot
// that reports success has written a picture and one that reports failure has not.
TEST_F(KZ47ControlTest, SdkSnapshotAndFlipReportTheirOutcome) {
  StartModule("9517538642086420", "127.0.0.82");
  MakeControl();
  ASSERT_TRUE(ManageUntil([&] { return control->loggedIn(); }));
  const std::string path = home.str() + "/shot.jpg";
  const int r = control->snapPhoto(path, true);
  if (r == 1) {
    EXPECT_GT(std::filesystem::file_size(path), 0u);
  } else {
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  control->CameraFlip();
  EXPECT_TRUE(control->loggedIn());
}

}  // namespace
