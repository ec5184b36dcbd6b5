// The public entry points with the SDK's own process-wide manager (this binary is its own
// process: the manager and its threads live until it ends).
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstring>
#include <functional>
#include <vector>

#include "DEV_Net_SDK/DevNetSdk.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tools/modsim/first/FirstFamilyModule.h"

namespace {

// Counts the entries of /proc/self/task, one per thread of this process, skipping "." and "..". It
// returns 0 if the directory cannot be opened.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A notify callback that does nothing, passed wherever a valid callback pointer is needed.
int Ignore(devnet::NotifyMessage*, void*) { return 0; }

// Tests run in declaration order: the first one sees the SDK uninitialised.
TEST(DevNetApi, BeforeInitEveryForwardingEntryPointFailsWith2001) {
  // The handles are arbitrary non-null values. Each call must fail with kErrUninitialized before
  // the handle is ever looked up.
  auto* dev = reinterpret_cast<DEVNET_DeviceHandle>(0x10);
  auto* play = reinterpret_cast<DEVNET_StreamHandle>(0x20);
  auto* serial = reinterpret_cast<DEVNET_SerialHandle>(0x30);
  devnet::DeviceCapacity cap{};
  uint8_t buf[16] = {};
  uint32_t len = sizeof buf;
  int returned = 0;
  // Each entry pairs a name, used in failure messages, with a call that is true when the entry
  // point returned its failure value, 0 or nullptr.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"SetHeartbeatInterval", [&] { return DEVNET_SetHeartbeatInterval(1000) == 0; }},
      {"SetNotifyCallBack", [&] { return DEVNET_SetNotifyCallBack(Ignore, nullptr) == 0; }},
      {"Login", [&] { return DEVNET_Login("127.0.0.1", 1, "u", "p", &cap) == nullptr; }},
      {"Logout", [&] { return DEVNET_Logout(dev) == 0; }},
      {"StartRealPlay", [&] { return DEVNET_StartRealPlay(dev, nullptr, 0, nullptr, nullptr) == nullptr; }},
      {"StopRealPlay", [&] { return DEVNET_StopRealPlay(play) == 0; }},
      {"SetRealDataCallBack", [&] { return DEVNET_SetRealDataCallBack(play, 0, nullptr, nullptr) == 0; }},
      {"MakeKeyFrame", [&] { return DEVNET_MakeKeyFrame(dev, 0, 0) == 0; }},
      {"DevShot", [&] { return DEVNET_DevShot(dev, 0, 0, buf, &len) == 0; }},
      {"StartRecDownload", [&] { return DEVNET_StartRecDownload(dev, nullptr, 0, nullptr, nullptr) == nullptr; }},
      {"StopRecDownload", [&] { return DEVNET_StopRecDownload(play) == 0; }},
      {"GetUserList", [&] { return DEVNET_GetUserList(dev, nullptr) == 0; }},
      {"StartSerialEx", [&] { return DEVNET_StartSerialEx(dev, 1, 0, 1, 0, nullptr, nullptr) == nullptr; }},
      {"SendSerial", [&] { return DEVNET_SendSerial(serial, buf, 8) == 0; }},
      {"StopSerial", [&] { return DEVNET_StopSerial(serial) == 0; }},
      {"GetDevConfig", [&] { return DEVNET_GetDevConfig(dev, 12, 0, buf, 16, &returned) == 0; }},
      {"SetDevConfig", [&] { return DEVNET_SetDevConfig(dev, 12, 0, buf, 16) == 0; }},
      {"MirrorCtrl", [&] { return DEVNET_MirrorCtrl(dev, 3) == 0; }},
      {"SaveConfig", [&] { return DEVNET_SaveConfig(dev) == 0; }},
  };
  for (const auto& c : calls) {
    EXPECT_TRUE(c.second()) << c.first;
    EXPECT_EQ(DEVNET_GetLastError(), devnet::kErrUninitialized) << c.first;
  }
  // A null code pointer returns the message for the last error, here the 2001 from the calls
  // above.
  EXPECT_STREQ(DEVNET_GetErrorMsg(nullptr), "Uninitialized");
  // Setting the key works without Init: a key string is accepted and a null one refused.
  EXPECT_EQ(DEVNET_SetEncryptKey("9517538642086420"), 1);
  EXPECT_EQ(DEVNET_SetEncryptKey(nullptr), 0);
}

TEST(DevNetApi, InitStartsTheThreadsOnce) {
  const int before = ThreadCount();
  ASSERT_EQ(DEVNET_Init(), 1);
  const int after = ThreadCount();
  // Stream receive and pre-processing, heartbeat, notify, reconnect (a sanitizer may add its own).
  EXPECT_GE(after - before, 5);
  ASSERT_EQ(DEVNET_Init(), 1);
  EXPECT_EQ(ThreadCount(), after);
}

TEST(DevNetApi, ArgumentAndHandleChecks) {
  ASSERT_EQ(DEVNET_Init(), 1);
  const int interval = devnet::sdkSettings().heartbeatIntervalMs;
  // A zero interval is refused and the stored interval stays as it was.
  EXPECT_EQ(DEVNET_SetHeartbeatInterval(0), 0);
  EXPECT_EQ(DEVNET_GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(devnet::sdkSettings().heartbeatIntervalMs, interval);
  EXPECT_EQ(DEVNET_SetHeartbeatInterval(1000), 1);
  EXPECT_EQ(devnet::sdkSettings().heartbeatIntervalMs, 1000);
  EXPECT_EQ(DEVNET_SetNotifyCallBack(Ignore, nullptr), 1);

  devnet::DeviceCapacity cap{};
  // An empty user name is refused before any connection is made.
  EXPECT_EQ(DEVNET_Login("127.0.0.1", 1, "", "p", &cap), nullptr);
  EXPECT_EQ(DEVNET_GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(DEVNET_MakeKeyFrame(nullptr, 0, 0), 0);
  EXPECT_EQ(DEVNET_GetLastError(), devnet::kErrIllegalParameter);
  int notListed = 0;
  // The address of a local was never handed out by Login, so it is reported as an illegal handle.
  EXPECT_EQ(DEVNET_Logout(reinterpret_cast<DEVNET_DeviceHandle>(&notListed)), 0);
  EXPECT_EQ(DEVNET_GetLastError(), devnet::kErrIllegalHandle);
  EXPECT_EQ(DEVNET_StopRealPlay(reinterpret_cast<DEVNET_StreamHandle>(&notListed)), 0);
  EXPECT_EQ(DEVNET_GetLastError(), devnet::kErrIllegalHandle);
  uint8_t b = 0;
  // With a zero length and an unknown handle, the length is what gets reported.
  EXPECT_EQ(DEVNET_SendSerial(reinterpret_cast<DEVNET_SerialHandle>(&notListed), &b, 0), 0);
  EXPECT_EQ(DEVNET_GetLastError(), devnet::kErrIllegalParameter);
  // A code passed by pointer returns that code's text; 2015 is the same code seen for unsupported
  // types.
  int code = 2015;
  EXPECT_STREQ(DEVNET_GetErrorMsg(&code), "Not support");
}

TEST(DevNetApi, LoginWithAnInvalidProbeReply) {
  ASSERT_EQ(DEVNET_Init(), 1);
  // The fast settings are applied after Init so the probe reply wait stays short.
  devnet_test::UseFastSdkSettings();
  modsim::FirstFamilyModule::Options o;
  o.probePayloadSet = true;
  // The scripted one-byte probe reply must make Login fail with kErrPacketSize.
  o.probePayload = {2};
  modsim::FirstFamilyModule m(o);
  ASSERT_TRUE(m.Start());
  devnet::DeviceCapacity cap{};
  EXPECT_EQ(DEVNET_Login(m.host().c_str(), m.port(), "admin", "secret", &cap), nullptr);
  EXPECT_EQ(DEVNET_GetLastError(), devnet::kErrPacketSize);
  EXPECT_STREQ(DEVNET_GetErrorMsg(nullptr), "Packet size does not match");
}

}  // namespace
