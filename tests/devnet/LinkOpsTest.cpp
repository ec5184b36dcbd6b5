/*
 * Tests what happens after a device login and when its link is lost, against a simulated module
 * and media server. After login, the capacity structure, time zone and notify and heartbeat
 * connections are checked, and each failing continuation step is scripted to see which errors end
 * the login. When the heartbeat or module goes away, the device is marked cut and its sockets
 * close. A reconnect restores live view and kept serial channels on their old handles, while
 * channels opened without keep are released. Logout is checked to stop open handles in a fixed
 * order by kind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "DEV_Net_SDK/DeviceStorage.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LinkOps.h"
#include "DEV_Net_SDK/LiveView.h"
#include "DEV_Net_SDK/RecordSearch.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/SerialChannel.h"
#include "DEV_Net_SDK/StreamContext.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/FirstFamilyFixture.h"
#include "tests/devnet/ModuleDevice.h"
#include "tests/support/WaitFor.h"

using devnet_test::FirstFamilyFixture;
using modsim::ConnectionRole;
using modsim::ModuleFamily;
using modsim::ScriptedReply;

namespace {

// The frame callback only counts calls. The count is atomic so the test thread can poll it while
// the callback increments it, and the user pointer must point to a Frames.
struct Frames {
  std::atomic<int> count{0};
  static void Callback(devnet::StreamHandle*, int, devnet::FrameInfo*, const uint8_t*, int, void* user) {
    static_cast<Frames*>(user)->count.fetch_add(1);
  }
};

// The serial callback counts received data the same way for serial channels, with a user pointer
// to a Serial.
struct Serial {
  std::atomic<int> count{0};
  static void Callback(devnet::SerialHandle*, const uint8_t*, int, void* user) {
    static_cast<Serial*>(user)->count.fetch_add(1);
  }
};

}  // namespace

struct LoginContinuation : FirstFamilyFixture {};

TEST_F(LoginContinuation, FillsCapacityAndOpensNotifyAndHeartbeatConnections) {
  for (ModuleFamily family : {ModuleFamily::Dev62, ModuleFamily::Dev61, ModuleFamily::Dev81}) {
    StartModule(family);
    devnet::DeviceObject* d = Login();
    ASSERT_NE(d, nullptr) << devnet::GetLastError();
    EXPECT_EQ(capacity.btDevType, static_cast<int>(family));
    // The first 9 bytes of the serial number depend on the family: Dev61 has its own, and Dev62
    // and Dev81 share one.
    EXPECT_EQ(std::string(capacity.chSerialNum, 9), family == ModuleFamily::Dev61 ? "MODSIM-61" : "MODSIM-62");
    if (family != ModuleFamily::Dev61) {
      EXPECT_EQ(uint32_t{capacity.dwFWBuildDate}, (2014u << 16) | (3u << 8) | 19u);
    }
    EXPECT_EQ(capacity.btChannelNum, 1);
    // Index 14 is what the login ends with when the time-zone reply gives nothing usable; the
    // failing-step cases below show the same value.
    EXPECT_EQ(d->timeZoneIndex, 14);
    EXPECT_TRUE(module->WaitForConnections(ConnectionRole::Notify, 1, 5000));
    // A connection counted under an unknown role is also accepted in place of one seen as a
    // heartbeat.
    EXPECT_TRUE(module->WaitForConnections(ConnectionRole::Heartbeat, 1, 5000) ||
                module->OpenConnections(ConnectionRole::Unknown) >= 1);
    EXPECT_EQ(manager->Logout(d), 1);
    // Logout sends (1, 3) at least once and then closes the notify connection.
    EXPECT_GE(module->CountRequests(1, 3), 1u);
    EXPECT_TRUE(module->WaitForConnections(ConnectionRole::Notify, 0, 5000));
    // The module and media are reset so the next family starts from fresh servers.
    module.reset();
    media.reset();
  }
}

TEST_F(LoginContinuation, EachFailingStep) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    int error;  // 0: the login succeeds
    int timeZone;
  };
  ScriptedReply notifyRefused;
  // Each reply overrides one continuation step: notify registration (7, 1), capacity (3, 11) and
  // time zone (3, 23). A nonzero result code from the module becomes the last error.
  notifyRefused.cls = 7, notifyRefused.sub = 1, notifyRefused.result = 5;
  ScriptedReply capacityRefused;
  capacityRefused.cls = 3, capacityRefused.sub = 11, capacityRefused.result = 1;
  ScriptedReply capacityShort;
  // A capacity reply of 68 bytes is the wrong size and ends the login with kErrPacketSize.
  capacityShort.cls = 3, capacityShort.sub = 11, capacityShort.payload.assign(68, 0);
  ScriptedReply zoneShort;
  // A 3-byte or refused time-zone reply does not fail the login and leaves index 14. A 4-byte
  // reply holding 7 sets index 7.
  zoneShort.cls = 3, zoneShort.sub = 23, zoneShort.payload = {3, 0, 0};
  ScriptedReply zoneRefused;
  zoneRefused.cls = 3, zoneRefused.sub = 23, zoneRefused.result = 1;
  ScriptedReply zoneSeven;
  zoneSeven.cls = 3, zoneSeven.sub = 23, zoneSeven.payload = {7, 0, 0, 0};
  const Case cases[] = {
      {"notify registration refused", notifyRefused, 5, 0},
      {"capacity refused", capacityRefused, 1, 0},
      {"capacity of 68 bytes", capacityShort, devnet::kErrPacketSize, 0},
      {"time zone of 3 bytes", zoneShort, 0, 14},
      {"time zone refused", zoneRefused, 0, 14},
      {"time zone 7", zoneSeven, 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartModule(ModuleFamily::Dev62);
    module->Script(c.reply);
    devnet::DeviceObject* d = Login();
    if (c.error != 0) {
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(devnet::GetLastError(), c.error);
      // Nothing the failed login opened stays open.
      EXPECT_TRUE(module->WaitForConnections(ConnectionRole::Notify, 0, 5000));
      EXPECT_TRUE(module->WaitForConnections(ConnectionRole::Command, 0, 5000));
    } else {
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->timeZoneIndex, c.timeZone);
      manager->Logout(d);
    }
    module.reset();
    media.reset();
  }
}

TEST_F(LoginContinuation, OverLongTextsAreRefusedBeforeAnyNetwork) {
  StartModule(ModuleFamily::Dev62);
  const std::string longUser(32, 'u');
  // A 32-character user name is too long. It is refused with kErrIllegalParameter before any
  // request reaches the module.
  EXPECT_EQ(manager->Login(module->host().c_str(), module->port(), longUser.c_str(), "pw", nullptr, 0, &capacity),
            nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(module->Requests().size(), 0u);
}

struct LinkRecovery : FirstFamilyFixture {};

TEST_F(LinkRecovery, HeartbeatLossCutsAndTheReconnectRestoresLiveViewAndKeptSerial) {
  StartModule(ModuleFamily::Dev62, ClipFrames(), -1, 10);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  devnet::PreviewInfo info{};
  info.stream = 1;
  Frames frames;
  devnet::StreamHandle* play = manager->StartRealPlay(d, &info, 0, &Frames::Callback, &frames);
  ASSERT_NE(play, nullptr);
  ASSERT_TRUE(skyhop_test::waitFor([&] { return frames.count.load() > 5; }));
  Serial serialIn;
  // This channel is opened with the argument the test calls keep set to 1, so it must survive the
  // cut. The later test passes 0 instead.
  devnet::SerialHandle* kept = manager->StartSerialEx(d, 1, 0, 1, 1, &Serial::Callback, &serialIn);
  ASSERT_NE(kept, nullptr);

  devnet::sdkSettings().replyTimeoutMs = 300;  // the keep-alives time out
  module->SetHeartbeatSilent(true);
  ASSERT_TRUE(skyhop_test::waitFor([&] {
    // cutFlag is read under the device-list lock.
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    return d->cutFlag != 0;
  }));
  EXPECT_EQ(devnet::StreamHandleSocket(play), 0);   // kept without its socket
  EXPECT_EQ(kept->socket.load(), 0);                // kept channel: socket closed
  const uint8_t frame[8] = {0x66, 1, 2, 3, 4, 0, 4, 0x99};
  EXPECT_EQ(manager->SendSerial(kept, frame, 8), 0);  // cut: 2002
  module->SetHeartbeatSilent(false);

  // The reconnect logs in again, restarts the live view on the same handle and reopens the channel.
  ASSERT_TRUE(skyhop_test::waitFor([&] {
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    return d->cutFlag == 0;
  }));
  // A second stream at the media server shows the live view was started again after the reconnect.
  EXPECT_TRUE(media->WaitForStreams(2, 10000));
  const int before = frames.count.load();
  EXPECT_TRUE(skyhop_test::waitFor([&] { return frames.count.load() > before + 5; }));
  // Sending is retried until the reopened channel accepts data, since reopening happens after the
  // device is no longer cut.
  ASSERT_TRUE(skyhop_test::waitFor([&] { return manager->SendSerial(kept, frame, 8) == 1; }));
  EXPECT_TRUE(media->WaitForSerial(1, 5000));
  EXPECT_EQ(manager->StopSerial(kept), 1);
  EXPECT_EQ(manager->StopRealPlay(play), 1);
}

TEST_F(LinkRecovery, ChannelWithoutKeepIsGoneAfterACut) {
  StartModule(ModuleFamily::Dev62);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  devnet::SerialHandle* h = manager->StartSerialEx(d, 1, 0, 1, 0, &Serial::Callback, nullptr);
  ASSERT_NE(h, nullptr);
  module->SetOffline(true);
  ASSERT_TRUE(skyhop_test::waitFor([&] {
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    return d->cutFlag != 0;
  }));
  // The last error is cleared so the check below sees only what SendSerial set.
  devnet::SetLastError(0);
  EXPECT_EQ(manager->SendSerial(h, reinterpret_cast<const uint8_t*>("x"), 1), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);  // released by the cut
}

TEST_F(LinkRecovery, AFailedRestoreLeavesTheDeviceCutUntilALaterAttemptSucceeds) {
  StartModule(ModuleFamily::Dev62, ClipFrames(), -1, 10);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  devnet::PreviewInfo info{};
  info.stream = 1;
  Frames frames;
  devnet::StreamHandle* play = manager->StartRealPlay(d, &info, 0, &Frames::Callback, &frames);
  ASSERT_NE(play, nullptr);
  module->SetOffline(true);
  ASSERT_TRUE(skyhop_test::waitFor([&] {
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    return d->cutFlag != 0;
  }));
  // The device comes back but refuses to stream: the login continuation succeeds, the restore fails.
  media->RefuseStreamStarts(1 << 30);
  module->SetOffline(false);
  // Four (4, 1) requests are the first live start plus three refused restore attempts.
  ASSERT_TRUE(skyhop_test::waitFor([&] { return module->CountRequests(4, 1) >= 4; }));  // three refused restores
  {
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    EXPECT_NE(d->cutFlag, 0);               // never live with dead sockets
    // While the device is still cut, its command socket is -1 and calls such as MakeKeyFrame fail
    // with kErrNotLoggedIn.
    EXPECT_EQ(d->commandSocket, -1);
  }
  EXPECT_EQ(manager->MakeKeyFrame(d, 0, 0), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotLoggedIn);
  // Once it streams again the next attempt restores the live view on the same handle.
  media->RefuseStreamStarts(0);
  const int before = frames.count.load();
  // Once streams are accepted again, frames resume on the same handle with no new StartRealPlay
  // call.
  ASSERT_TRUE(skyhop_test::waitFor([&] { return frames.count.load() > before + 3; }));
  EXPECT_EQ(manager->StopRealPlay(play), 1);
}

TEST(Logout, StopsTheHandlesKindByKindInTheirOrder) {
  devnet_test::UseFastSdkSettings();
  devnet::sdkSettings().replyTimeoutMs = 2000;
  // The stream context is started before the streaming handles below are opened.
  devnet::streamContext().Start();
  devnet_test::ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  devnet::DeviceObject* d = m.device;
  // Opened in the reverse of the order they are stopped in: storage operation (kind 11), record
  // download (kind 6), live view (kind 1).
  ASSERT_NE(devnet::StartStorageOp(d, 0), nullptr);
  devnet::DownloadRequest recording{};
  ASSERT_NE(devnet::StartRecDownload(d, &recording, 0, nullptr, nullptr), nullptr);
  devnet::PreviewInfo live{};
  live.stream = 1;
  ASSERT_NE(devnet::StartRealPlay(d, &live, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(devnet::Logout(d, 1), 1);
  std::vector<std::pair<int, int>> stops;
  for (const auto& r : m.module->Requests()) {
    const std::pair<int, int> request{r.packet.cls, r.packet.sub};
    // Only the three stop requests are collected: live view (4, 3), record download (5, 21) and
    // storage operation (13, 9). They must appear in that order.
    if (request == std::pair{4, 3} || request == std::pair{5, 21} || request == std::pair{13, 9})
      stops.push_back(request);
  }
  EXPECT_EQ(stops, (std::vector<std::pair<int, int>>{{4, 3}, {5, 21}, {13, 9}}));
  // After logout, every handle list from the first kind to the last is empty.
  for (int kind = devnet::kHandleKindFirst; kind <= devnet::kHandleKindLast; ++kind)
    EXPECT_EQ(d->handleLists[static_cast<size_t>(kind)], nullptr) << kind;
  // The fast settings are restored because this test raised the reply timeout without a fixture.
  devnet_test::UseFastSdkSettings();
}
