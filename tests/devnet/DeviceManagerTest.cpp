/*
 * Exercises DeviceManager against simulated first-family modules, with stub family constructors
 * whose calls are counted in stubStats. Each test logs in through the fixture, then drives a path:
 * probe and login failures, the order in which dispatch reports errors, stops and logouts on live
 * and cut devices, keep-alive loss, notify messages, reconnection and callbacks that re-enter the
 * manager. Recorder is installed as the notify callback, so tests wait on the events it collects
 * and can run an action inside the callback. TearDown destroys the manager before the modules so
 * its threads stop first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceManager.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/NotifyMessage.h"
#include "DEV_Net_SDK/SdkClock.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/StubFamily.h"
#include "tools/modsim/first/FirstFamilyModule.h"
#include "tests/support/WaitFor.h"

namespace {

using devnet::DeviceManager;
using devnet::DeviceObject;
using modsim::ConnectionRole;
using modsim::FirstFamilyModule;
using modsim::ModuleFamily;
using modsim::ScriptedReply;
using namespace devnet_test;

// One recorded notify message; cutWhenSeen holds the device's cut flag as the callback saw it, and
// stays false if the device was no longer listed.
struct Event {
  int type, flag, channel;
  DeviceObject* device;
  int length;
  bool cutWhenSeen;
};

// Records every message the manager hands to the notify callback; an optional action runs inside
// the callback (on the SDK thread, with the device list locked).
struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Event> events;
  std::function<void(devnet::NotifyMessage*)> action;

  static int Callback(devnet::NotifyMessage* m, void* user) {
    auto* r = static_cast<Recorder*>(user);
    bool cut = false;
    // The device is looked up in the manager's list before its cut flag is read, since a message
    // may name a device that has already been logged out and released.
    if (r->manager != nullptr && r->manager->Devices().Contains(m->hDevice)) cut = m->hDevice->cutFlag != 0;
    // The action is copied under the lock and run without holding it, so an action that makes the
    // manager call back on this thread does not block on the same mutex.
    std::function<void(devnet::NotifyMessage*)> action;
    {
      std::lock_guard<std::mutex> g(r->lock);
      action = r->action;
    }
    if (action) action(m);
    std::lock_guard<std::mutex> g(r->lock);
    // The event is pushed after the action has run, so once a WaitFor sees it, any results the
    // action stored are already set.
    r->events.push_back(Event{m->btType, m->btFlag, m->btChannel, m->hDevice, m->iDataLen, cut});
    r->changed.notify_all();
    return 0;
  }
  bool WaitFor(std::function<bool(const std::vector<Event>&)> pred, int ms) {
    std::unique_lock<std::mutex> g(lock);
    // Returns false if the predicate is still false when the wait runs out.
    return changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return pred(events); });
  }
  void SetAction(std::function<void(devnet::NotifyMessage*)> a) {
    std::lock_guard<std::mutex> g(lock);
    action = std::move(a);
  }
  std::vector<Event> Snapshot() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
  // Stays null until SetUp sets it, and while null the callback records every event as not cut.
  DeviceManager* manager = nullptr;
};

// True when at least count events have the given type; for example, a count of 2 asks for two such
// events.
bool HasType(const std::vector<Event>& e, int type, size_t count = 1) {
  size_t n = 0;
  for (const auto& x : e) n += x.type == type;
  return n >= count;
}

struct ManagerTest : testing::Test {
  void SetUp() override {
    UseFastSdkSettings();
    // Replies are waited for generously; the tests of keep-alive time-outs shorten it themselves.
    devnet::sdkSettings().replyTimeoutMs = 2000;
    // With automatic reconnect on, a cut device stays listed and is retried instead of being
    // logged out.
    devnet::sdkSettings().autoReconnect = 1;
    // The stub counters are shared by all tests, so they are reset before each one.
    ResetStubStats();
    manager.reset(DeviceManager::Create(StubConstructors()));
    ASSERT_NE(manager, nullptr);
    // Init runs before the callback is installed, and the recorder gets the manager so it can
    // check which devices are listed.
    manager->Init();
    recorder.manager = manager.get();
    manager->SetNotifyCallBack(&Recorder::Callback, &recorder);
  }
  void TearDown() override {
    manager.reset();  // joins the threads before the modules go
    // The modules go after the manager, whose threads may still be using their connections until
    // it is destroyed.
    modules.clear();
  }
  FirstFamilyModule& StartModule(ModuleFamily family = ModuleFamily::Dev62, const char* host = "127.0.0.1") {
    FirstFamilyModule::Options o;
    o.family = family;
    o.host = host;
    // Each module is held by unique_ptr, so the reference returned stays valid when the vector
    // grows.
    modules.push_back(std::make_unique<FirstFamilyModule>(o));
    EXPECT_TRUE(modules.back()->Start());
    return *modules.back();
  }
  FirstFamilyModule& StartModuleWithProbe(std::vector<uint8_t> probe) {
    FirstFamilyModule::Options o;
    o.probePayloadSet = true;
    o.probePayload = std::move(probe);
    modules.push_back(std::make_unique<FirstFamilyModule>(o));
    EXPECT_TRUE(modules.back()->Start());
    return *modules.back();
  }
  // Every login uses the same account, which the probe test checks on the wire.
  DeviceObject* Login(FirstFamilyModule& m) {
    devnet::DeviceCapacity cap{};
    return manager->Login(m.host().c_str(), m.port(), "admin", "secret", nullptr, 0, &cap);
  }
  std::unique_ptr<DeviceManager> manager;
  std::vector<std::unique_ptr<FirstFamilyModule>> modules;
  Recorder recorder;
};

TEST_F(ManagerTest, ProbeReplyChoosesTheFamily) {
  const struct {
    std::vector<uint8_t> probe;
    int family;  // 0: refused with 2005
  } cases[] = {{{}, 8}, {{8}, 8}, {{1}, 1}, {{7}, 7}, {{2}, 0}, {{1, 1}, 0}};
  for (const auto& c : cases) {
    FirstFamilyModule& m = StartModuleWithProbe(c.probe);
    devnet::DeviceCapacity cap{};
    DeviceObject* d = manager->Login(m.host().c_str(), m.port(), "admin", "secret", nullptr, 0, &cap);
    if (c.family == 0) {
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
      // A refused probe must leave no command connection open on the module.
      EXPECT_TRUE(m.WaitForConnections(ConnectionRole::Command, 0, 2000)) << "probe connection left open";
    } else {
      ASSERT_NE(d, nullptr) << c.family;
      EXPECT_EQ(d->familyCode, c.family);
      EXPECT_EQ(cap.btDevType, c.family);
      EXPECT_EQ(manager->Logout(d), 1);
    }
  }
  // The probe carries the caller's account with tag 0.
  auto requests = modules[0]->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].packet.tag, 0);
  EXPECT_EQ(requests[0].packet.user, "admin");
  EXPECT_EQ(requests[0].packet.password, "secret");
}

TEST_F(ManagerTest, LoginFailures) {
  devnet::DeviceCapacity cap{};
  std::string longText(32, 'x');
  const struct {
    const char* ip;
    const char* user;
    const char* password;
    devnet::DeviceCapacity* cap;
  } bad[] = {{nullptr, "u", "p", &cap},      {"127.0.0.1", nullptr, "p", &cap},        {"127.0.0.1", "u", "", &cap},
             {"", "u", "p", &cap},           {"127.0.0.1", "u", "p", nullptr},          {"127.0.0.1", longText.c_str(), "p", &cap},
             {"127.0.0.1", "u", longText.c_str(), &cap}, {"127.000.000.001", "u", "p", &cap}};
  for (const auto& b : bad) {
    EXPECT_EQ(manager->Login(b.ip, 1, b.user, b.password, nullptr, 0, b.cap), nullptr);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  }

  // The listener closes at the end of this block, so its port is one nothing listens on.
  uint16_t closedPort;
  {
    Listener l = ListenLoopback();
    closedPort = l.port;
  }
  EXPECT_EQ(manager->Login("127.0.0.1", closedPort, "u", "p", nullptr, 0, &cap), nullptr);
  // Either error is accepted for the refused connection.
  EXPECT_TRUE(devnet::GetLastError() == devnet::kErrUnableToConnect || devnet::GetLastError() == devnet::kErrConfigSocket);

  FirstFamilyModule& m = StartModule();
  ScriptedReply wrongPassword;
  wrongPassword.cls = 1;
  wrongPassword.sub = 1;
  wrongPassword.result = 7;
  wrongPassword.uses = 1;
  // The scripted reply refuses the first login request once with result 7, and the login reports
  // that code as the last error.
  m.Script(wrongPassword);
  EXPECT_EQ(Login(m), nullptr);
  EXPECT_EQ(devnet::GetLastError(), 7);

  // This time the device accepts the login and the stub's completion step is made to fail, with 7
  // again expected as the last error.
  stubStats().failCompleteLogin = 1;
  EXPECT_EQ(Login(m), nullptr);
  EXPECT_EQ(devnet::GetLastError(), 7);
  stubStats().failCompleteLogin = 0;
  // Neither failed login may leave a command connection open or a device listed.
  EXPECT_TRUE(m.WaitForConnections(ConnectionRole::Command, 0, 2000));
  EXPECT_EQ(manager->Devices().Count(), 0);
}

TEST_F(ManagerTest, MissingConstructorFailsTheLogin) {
  // Empty constructors leave no way to build a device object of any family.
  std::unique_ptr<DeviceManager> bare(DeviceManager::Create(devnet::DeviceConstructors{}));
  FirstFamilyModule& m = StartModule(ModuleFamily::Dev81);
  devnet::DeviceCapacity cap{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(bare->Login(m.host().c_str(), m.port(), "admin", "secret", nullptr, 0, &cap), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  // A missing constructor is reported as a failed allocation, with a line naming the family's
  // create call on stdout.
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrAllocMemory);
  EXPECT_NE(out.find("Dev81Create() fail\n"), std::string::npos);
  EXPECT_TRUE(m.WaitForConnections(ConnectionRole::Command, 0, 2000));
}

TEST_F(ManagerTest, DispatchErrorOrderAndTheLockIsReleased) {
  // The device is cut by hand below: the reconnect thread must not restore it meanwhile.
  devnet::sdkSettings().reconnectIntervalMs = 600000;
  FirstFamilyModule& m = StartModule();
  DeviceObject* d = Login(m);
  ASSERT_NE(d, nullptr);
  // Any non-null pointer satisfies the parameter check; it is not passed on to the device.
  devnet::UserRecord* records = reinterpret_cast<devnet::UserRecord*>(&m);  // never read

  // A null device is a parameter error and is reported before any handle check.
  EXPECT_EQ(manager->MakeKeyFrame(nullptr, 0, 0), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(manager->GetUserList(d, nullptr), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  // An address that is not a listed device fails the handle check.
  EXPECT_EQ(manager->MakeKeyFrame(reinterpret_cast<DeviceObject*>(&records), 0, 0), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
  // With valid arguments, an empty slot in the family's table yields kErrNotSupport, so the order
  // is parameter, then handle, then support.
  EXPECT_EQ(manager->GetUserList(d, records), 0);  // empty slot
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotSupport);
  EXPECT_EQ(manager->SaveConfig(d), 0);  // "Not support" stub
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotSupport);
  EXPECT_EQ(manager->MakeKeyFrame(d, 0, 0), 1);
  // A successful call goes to the device once, as class 2 sub 47.
  EXPECT_EQ(m.CountRequests(2, 47), 1u);

  // After failures on this thread another thread's call still gets the lock.
  std::atomic<int> other{-1};
  // Running on a second thread shows that none of the failed calls above left the device list
  // locked.
  std::thread t([&] { other = manager->MakeKeyFrame(d, 0, 0); });
  t.join();
  EXPECT_EQ(other, 1);

  {
    // The cut fields are written under the device list lock that the SDK threads also take.
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    d->cutFlag = 1;
    d->cutTime = devnet::SdkGetTickCount();
  }
  EXPECT_EQ(manager->MakeKeyFrame(d, 0, 0), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotLoggedIn);
  // On a cut device even the empty slot reports kErrNotLoggedIn, so the login check comes before
  // the support check.
  EXPECT_EQ(manager->GetUserList(d, records), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotLoggedIn);
}

TEST_F(ManagerTest, StopOnACutDeviceReleasesLocallyWithoutTellingTheDevice) {
  // The device is cut by hand below: the reconnect thread must not restore it meanwhile.
  devnet::sdkSettings().reconnectIntervalMs = 600000;
  FirstFamilyModule& m = StartModule();
  DeviceObject* d = Login(m);
  ASSERT_NE(d, nullptr);
  devnet::PreviewInfo* info = reinterpret_cast<devnet::PreviewInfo*>(&m);
  devnet::StreamHandle* a = manager->StartRealPlay(d, info, 0, nullptr, nullptr);
  devnet::StreamHandle* b = manager->StartRealPlay(d, info, 0, nullptr, nullptr);
  ASSERT_NE(a, nullptr);
  // FindHandleOwner returns the owning device only when the handle kind matches.
  EXPECT_EQ(manager->FindHandleOwner(devnet::kHandleLiveView, a), d);
  EXPECT_EQ(manager->FindHandleOwner(devnet::kHandleSerial, a), nullptr);

  // On a live device the stop is sent to the device as class 4 sub 3.
  EXPECT_EQ(manager->StopRealPlay(a), 1);
  EXPECT_EQ(stubStats().stopsTelling, 1);
  EXPECT_EQ(m.CountRequests(4, 3), 1u);
  // The handle was released by the first stop, so it is now unknown.
  EXPECT_EQ(manager->StopRealPlay(a), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
  EXPECT_EQ(manager->SetRealDataCallBack(b, 0, nullptr, nullptr), 0);  // empty slot 12
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotSupport);

  {
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    d->cutFlag = 1;
    d->cutTime = devnet::SdkGetTickCount();
  }
  EXPECT_EQ(manager->SetRealDataCallBack(b, 0, nullptr, nullptr), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotLoggedIn);
  // On a cut device the stop still succeeds but only releases the handle locally, so the request
  // count stays at one.
  EXPECT_EQ(manager->StopRealPlay(b), 1);
  EXPECT_EQ(stubStats().stopsLocal, 1);
  EXPECT_EQ(m.CountRequests(4, 3), 1u);
}

TEST_F(ManagerTest, LogoutOfACutDeviceReleasesWhatItHolds) {
  // The device is cut by hand below: the reconnect thread must not restore it meanwhile.
  devnet::sdkSettings().reconnectIntervalMs = 600000;
  FirstFamilyModule& m = StartModule();
  DeviceObject* d = Login(m);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(manager->StartRealPlay(d, reinterpret_cast<devnet::PreviewInfo*>(&m), 0, nullptr, nullptr), nullptr);
  {
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    d->cutFlag = 1;
    d->cutTime = devnet::SdkGetTickCount();
  }
  // A cut device is logged out locally, with no class 1 sub 3 request sent.
  EXPECT_EQ(manager->Logout(d), 1);
  EXPECT_EQ(stubStats().logoutsLocal, 1);  // the kept live view is released (checked by ASan's leak check)
  EXPECT_EQ(stubStats().logoutsTelling, 0);
  EXPECT_EQ(m.CountRequests(1, 3), 0u);
  // The device object is gone after the first logout, so a second one fails the handle check.
  EXPECT_EQ(manager->Logout(d), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
  EXPECT_EQ(manager->Logout(nullptr), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
}

TEST_F(ManagerTest, LogoutOfALiveDeviceTellsIt) {
  FirstFamilyModule& m = StartModule(ModuleFamily::Dev61);
  DeviceObject* d = Login(m);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(m.WaitForConnections(ConnectionRole::Notify, 1, 2000));
  // On a live device the logout request is sent, and both the notify and the command connections
  // close.
  EXPECT_EQ(manager->Logout(d), 1);
  EXPECT_EQ(m.CountRequests(1, 3), 1u);
  EXPECT_TRUE(m.WaitForConnections(ConnectionRole::Notify, 0, 2000));
  EXPECT_TRUE(m.WaitForConnections(ConnectionRole::Command, 0, 2000));
}

TEST_F(ManagerTest, HeartbeatLossCutsOnTheFifthPassAndASuccessResetsTheCount) {
  // A long retry interval keeps the device cut, so the checks after the cut see it unrestored.
  devnet::sdkSettings().reconnectIntervalMs = 60000;
  FirstFamilyModule& m = StartModule();
  // The module drops its first three keep-alive replies and answers the fourth; the answered one
  // restarts the failure count, so the cut needs four fresh failures after it.
  ScriptedReply silent;
  silent.cls = 7;
  silent.sub = 3;
  silent.drop = true;
  silent.uses = 3;
  m.Script(silent);
  ScriptedReply once;
  once.cls = 7;
  once.sub = 3;
  once.uses = 1;
  m.Script(once);
  DeviceObject* d = Login(m);
  ASSERT_NE(d, nullptr);
  // Short keep-alive waits once logged in (the logins keep the longer time-out), long enough for
  // the one answered keep-alive to come in time on a loaded run.
  devnet::sdkSettings().replyTimeoutMs = 500;
  m.SetHeartbeatSilent(true);  // after the scripted ones
  ASSERT_TRUE(recorder.WaitFor([](auto& e) { return HasType(e, 2); }, 10000));
  auto events = recorder.Snapshot();
  EXPECT_EQ(events[0].type, 2);
  EXPECT_EQ(events[0].flag, 1);
  EXPECT_EQ(events[0].channel, 0);
  EXPECT_EQ(events[0].device, d);
  EXPECT_EQ(events[0].length, 0);
  // A keep-alive loss is reported after the SDK has already cut the device.
  EXPECT_TRUE(events[0].cutWhenSeen);
  // 3 failures, 1 success, then 4 failures before the cut.
  EXPECT_EQ(stubStats().heartbeats, 8);
  EXPECT_EQ(stubStats().connectCuts, 1);
  EXPECT_EQ(manager->MakeKeyFrame(d, 0, 0), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotLoggedIn);
}

TEST_F(ManagerTest, HeartbeatLossWithoutAutoReconnectLogsOut) {
  devnet::sdkSettings().autoReconnect = 0;
  FirstFamilyModule& m = StartModule();
  DeviceObject* d = Login(m);
  ASSERT_NE(d, nullptr);
  // Short keep-alive waits once logged in (the logins keep the longer time-out).
  devnet::sdkSettings().replyTimeoutMs = 40;
  m.SetHeartbeatSilent(true);
  ASSERT_TRUE(recorder.WaitFor([](auto& e) { return HasType(e, 2); }, 10000));
  // The callback comes first; the SDK logs the device out after it returns.
  ASSERT_TRUE(skyhop_test::waitFor([&] { return manager->Devices().Count() == 0; }, 3000));
  EXPECT_EQ(stubStats().logoutsLocal, 1);
  // The device was released by the SDK's own logout, so the caller's logout finds no such handle.
  EXPECT_EQ(manager->Logout(d), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
}

TEST_F(ManagerTest, NotifyMessagesReachTheCallbackBeforeTheSdkActs) {
  FirstFamilyModule& m = StartModule();
  DeviceObject* d = Login(m);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(m.WaitForConnections(ConnectionRole::Notify, 1, 2000));
  ASSERT_TRUE(m.PushNotify(83, 1, {2}));
  ASSERT_TRUE(recorder.WaitFor([](auto& e) { return HasType(e, 83); }, 3000));
  ASSERT_TRUE(m.PushNotify(2, 0, {}));
  ASSERT_TRUE(recorder.WaitFor([](auto& e) { return HasType(e, 2); }, 3000));
  auto events = recorder.Snapshot();
  ASSERT_EQ(events.size(), 2u);
  // The pushed flag and channel reach the callback unchanged.
  EXPECT_EQ(events[0].flag, 2);
  EXPECT_EQ(events[0].channel, 1);
  EXPECT_EQ(events[0].device, d);
  // A type 2 message pushed by the module is seen while the device is still live; the cut follows
  // only after the callback returns.
  EXPECT_FALSE(events[1].cutWhenSeen);  // still live inside the callback
  ASSERT_TRUE(skyhop_test::waitFor([&] { return stubStats().connectCuts >= 1; }, 3000));
  EXPECT_EQ(manager->MakeKeyFrame(d, 0, 0), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotLoggedIn);
  // Exactly one cut, even though the module's message and the SDK's own handling both concern the
  // same link.
  EXPECT_EQ(stubStats().connectCuts, 1);
}

TEST_F(ManagerTest, NotifyCodesThatLogOut) {
  FirstFamilyModule& m = StartModule(ModuleFamily::Dev61);
  DeviceObject* d = Login(m);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(m.WaitForConnections(ConnectionRole::Notify, 1, 2000));
  // The four bytes end in a zero, and the reported length of 3 counts the text without it.
  ASSERT_TRUE(m.PushNotify(3, 0, {'b', 'y', 'e', 0}));  // Dev61 sub 3: code 1 with a text
  ASSERT_TRUE(recorder.WaitFor([](auto& e) { return HasType(e, 1); }, 3000));
  auto events = recorder.Snapshot();
  EXPECT_EQ(events[0].length, 3);
  ASSERT_TRUE(skyhop_test::waitFor([&] { return manager->Devices().Count() == 0; }, 3000));
  EXPECT_EQ(stubStats().logoutsLocal, 1);
}

TEST_F(ManagerTest, LogoutFromInsideTheNotifyCallback) {
  FirstFamilyModule& m = StartModule();
  DeviceObject* d = Login(m);
  ASSERT_NE(d, nullptr);
  devnet::StreamHandle* play = manager->StartRealPlay(d, reinterpret_cast<devnet::PreviewInfo*>(&m), 0, nullptr, nullptr);
  ASSERT_NE(play, nullptr);
  std::atomic<int> stopResult{-1}, logoutResult{-1};
  // The action stops a live view and logs out the very device being reported, from inside the
  // callback while the SDK holds the device list.
  recorder.SetAction([&](devnet::NotifyMessage* msg) {
    if (msg->btType != 2) return;
    stopResult = manager->StopRealPlay(play);
    logoutResult = manager->Logout(msg->hDevice);
  });
  ASSERT_TRUE(m.WaitForConnections(ConnectionRole::Notify, 1, 2000));
  ASSERT_TRUE(m.PushNotify(2, 0, {}));
  ASSERT_TRUE(recorder.WaitFor([](auto& e) { return HasType(e, 2); }, 3000));
  EXPECT_EQ(stopResult, 1);
  EXPECT_EQ(logoutResult, 1);
  EXPECT_EQ(manager->Devices().Count(), 0);
  // No cut was counted, so after the callback the SDK did not act on the device it had released.
  EXPECT_EQ(stubStats().connectCuts, 0);  // the SDK did not act on the released device
  // The thread goes on serving other devices.
  FirstFamilyModule& m2 = StartModule();
  DeviceObject* d2 = Login(m2);
  ASSERT_NE(d2, nullptr);
  ASSERT_TRUE(m2.WaitForConnections(ConnectionRole::Notify, 1, 2000));
  ASSERT_TRUE(m2.PushNotify(84, 0, {1}));
  EXPECT_TRUE(recorder.WaitFor([](auto& e) { return HasType(e, 84); }, 3000));
}

TEST_F(ManagerTest, CallbacksThatLogOutOtherDevicesDuringAPass) {
  FirstFamilyModule& m1 = StartModule();
  // Separate loopback addresses make three distinct modules and devices.
  FirstFamilyModule& m2 = StartModule(ModuleFamily::Dev62, "127.0.0.2");
  FirstFamilyModule& m3 = StartModule(ModuleFamily::Dev62, "127.0.0.3");
  DeviceObject* d1 = Login(m1);
  DeviceObject* d2 = Login(m2);
  DeviceObject* d3 = Login(m3);
  ASSERT_TRUE(d1 && d2 && d3);
  // Whichever device is reported first, the callback logs out every device; the pass must skip
  // the released ones.
  recorder.SetAction([&](devnet::NotifyMessage* msg) {
    if (msg->btType != 2) return;
    for (DeviceObject* d : {d1, d2, d3}) manager->Logout(d);
  });
  // Short keep-alive waits once logged in (the logins keep the longer time-out).
  devnet::sdkSettings().replyTimeoutMs = 40;
  m1.SetHeartbeatSilent(true);
  m2.SetHeartbeatSilent(true);
  m3.SetHeartbeatSilent(true);
  ASSERT_TRUE(recorder.WaitFor([](auto& e) { return HasType(e, 2); }, 10000));
  ASSERT_TRUE(skyhop_test::waitFor([&] { return manager->Devices().Count() == 0; }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Only one event arrives: after the first callback logs out all three, the pass skips the other
  // two instead of reporting them.
  EXPECT_EQ(recorder.Snapshot().size(), 1u);
}

TEST_F(ManagerTest, ReconnectAfterTheIntervalWithOneMessagePerAttempt) {
  // A 200 ms interval spaces the reconnect attempts so their timing can be checked below.
  devnet::sdkSettings().reconnectIntervalMs = 200;
  FirstFamilyModule& m = StartModule();
  DeviceObject* d = Login(m);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(m.WaitForConnections(ConnectionRole::Notify, 1, 2000));
  ASSERT_TRUE(m.PushNotify(4, 0, {}));  // a code that cuts the link
  ASSERT_TRUE(recorder.WaitFor([](auto& e) { return HasType(e, 4); }, 3000));
  auto t0 = std::chrono::steady_clock::now();
  // The module goes offline so that each reconnect attempt fails and reports flag 0.
  m.SetOffline(true);
  ASSERT_TRUE(recorder.WaitFor([](auto& e) { return HasType(e, 13, 2); }, 5000));
  auto events = recorder.Snapshot();
  // Three events are the cut code and two failed attempts, so each attempt sends exactly one
  // message.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].flag, 0);
  EXPECT_EQ(events[2].flag, 0);
  EXPECT_EQ(events[2].device, d);
  // Two attempts spaced by the 200 ms interval take at least 350 ms, leaving some slack for
  // timing.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(350));
  m.SetOffline(false);
  // A type 13 message with flag 1 marks the reconnect that succeeded once the module came back.
  ASSERT_TRUE(recorder.WaitFor([](auto& e) { return !e.empty() && e.back().type == 13 && e.back().flag == 1; }, 5000));
  EXPECT_EQ(manager->MakeKeyFrame(d, 0, 0), 1);
  std::lock_guard<devnet::LockedList> g(manager->Devices());
  // The failure count is read under the device list lock, and a successful reconnect resets it to
  // zero.
  EXPECT_EQ(d->heartbeatFailures, 0u);
}

TEST_F(ManagerTest, OneNotifyMessagePerCycleFirstListedDeviceFirst) {
  FirstFamilyModule& m1 = StartModule();
  FirstFamilyModule& m2 = StartModule(ModuleFamily::Dev62, "127.0.0.2");
  DeviceObject* d1 = Login(m1);
  DeviceObject* d2 = Login(m2);
  ASSERT_TRUE(d1 && d2);
  ASSERT_TRUE(m1.WaitForConnections(ConnectionRole::Notify, 1, 2000));
  ASSERT_TRUE(m2.WaitForConnections(ConnectionRole::Notify, 1, 2000));
  {
    // Holding the device list lock keeps the pass from running until both messages have arrived,
    // even though m2's message is pushed first.
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    ASSERT_TRUE(m2.PushNotify(84, 0, {2}));
    ASSERT_TRUE(m1.PushNotify(84, 0, {1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(recorder.WaitFor([](auto& e) { return e.size() >= 2; }, 3000));
  auto events = recorder.Snapshot();
  EXPECT_EQ(events[0].device, d1);
  // d1 was logged in first and is listed first, so its message is delivered first.
  EXPECT_EQ(events[1].device, d2);
}

TEST_F(ManagerTest, ClosedNotifyConnectionDoesNotSpin) {
  FirstFamilyModule& m = StartModule();
  DeviceObject* d = Login(m);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(m.WaitForConnections(ConnectionRole::Notify, 1, 2000));
  testing::internal::CaptureStdout();
  m.CloseConnections(ConnectionRole::Notify);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string out = testing::internal::GetCapturedStdout();
  size_t lines = 0;
  // Counting receive-error lines over 500 ms shows the closed notify connection is not read again
  // in a tight loop.
  for (size_t at = out.find("AESSocketRecv() error"); at != std::string::npos; at = out.find("AESSocketRecv() error", at + 1)) ++lines;
  EXPECT_LE(lines, 3u);
  // Only the notify connection was closed; the command link still serves requests.
  EXPECT_EQ(manager->MakeKeyFrame(d, 0, 0), 1);  // the link itself stays up
}

TEST_F(ManagerTest, NewCallbackReachesListedDevices) {
  FirstFamilyModule& m = StartModule();
  DeviceObject* d = Login(m);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->notifyCallback, &Recorder::Callback);
  int other = 0;
  // A new callback, even a null one, and its user pointer are copied into devices that are already
  // listed.
  manager->SetNotifyCallBack(nullptr, &other);
  EXPECT_EQ(d->notifyCallback, nullptr);
  EXPECT_EQ(d->notifyUser, &other);
  // A zero keep-alive interval is refused as an illegal parameter.
  EXPECT_EQ(manager->SetHeartbeatInterval(0), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
}

}  // namespace

namespace {

TEST_F(ManagerTest, ReentrantCallbacksDoNotBreakThePass) {
  devnet::sdkSettings().reconnectIntervalMs = 60000;
  FirstFamilyModule& m1 = StartModule();
  FirstFamilyModule& m2 = StartModule(ModuleFamily::Dev62, "127.0.0.2");
  DeviceObject* d1 = Login(m1);
  DeviceObject* d2 = Login(m2);
  ASSERT_TRUE(d1 && d2);
  int bogus = 0;
  // Every message makes the callback walk the device list itself (an owner lookup).
  recorder.SetAction([&](devnet::NotifyMessage*) { manager->StopRealPlay(reinterpret_cast<devnet::StreamHandle*>(&bogus)); });
  // Short keep-alive waits once logged in (the logins keep the longer time-out).
  devnet::sdkSettings().replyTimeoutMs = 40;
  m1.SetHeartbeatSilent(true);
  m2.SetHeartbeatSilent(true);
  ASSERT_TRUE(recorder.WaitFor([](auto& e) { return HasType(e, 2, 2); }, 10000));
  auto events = recorder.Snapshot();
  EXPECT_NE(events[0].device, events[1].device);
  // Both devices are reported and cut, so the lookup made inside the callback did not end the pass
  // early.
  EXPECT_EQ(stubStats().connectCuts, 2);
}

TEST_F(ManagerTest, LogoutFromInsideTheReconnectCallback) {
  // A 50 ms interval lets a reconnect attempt, and the logout made inside its callback, happen
  // quickly.
  devnet::sdkSettings().reconnectIntervalMs = 50;
  FirstFamilyModule& m = StartModule();
  DeviceObject* d = Login(m);
  ASSERT_NE(d, nullptr);
  std::atomic<int> logoutResult{-1};
  recorder.SetAction([&](devnet::NotifyMessage* msg) {
    if (msg->btType == 13) logoutResult = manager->Logout(msg->hDevice);
  });
  ASSERT_TRUE(m.WaitForConnections(ConnectionRole::Notify, 1, 2000));
  ASSERT_TRUE(m.PushNotify(5, 0, {}));  // cuts the link
  ASSERT_TRUE(recorder.WaitFor([](auto& e) { return HasType(e, 13); }, 5000));
  EXPECT_EQ(logoutResult, 1);
  EXPECT_TRUE(skyhop_test::waitFor([&] { return manager->Devices().Count() == 0; }, 2000));
  // Waiting well past the interval gives a further attempt time to appear if one were still
  // scheduled.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(recorder.Snapshot().size(), 2u);  // the cut code and one reconnect attempt
}

}  // namespace
