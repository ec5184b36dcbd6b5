#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FamilyConstructors.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LiveView.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/SerialChannel.h"
#include "DEV_Net_SDK/SerialHandleTable.h"
#include "DEV_Net_SDK/SerialStopScope.h"
#include "DEV_Net_SDK/Sockets.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/FirstFamilyFixture.h"
#include "tests/support/WaitFor.h"

using devnet_test::FirstFamilyFixture;
using modsim::ModuleFamily;

namespace {

struct In {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> got;
  std::atomic<int> inside{0};
  int holdMs = 0;
  static void Callback(devnet::SerialHandle*, const uint8_t* data, int length, void* user) {
    auto* in = static_cast<In*>(user);
    in->inside.store(1);
    if (in->holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(in->holdMs));
    std::lock_guard<std::mutex> g(in->lock);
    in->got.emplace_back(data, data + length);
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return got.size();
  }
};

// On its first call, notes its thread, waits for the test's go and then calls the SDK; later calls
// only count.
struct CallsTheSdk {
  std::function<int()> call;
  std::atomic<int> calls{0};
  std::atomic<pid_t> thread{0};  // the channel's receive thread
  std::atomic<bool> go{false}, done{false};
  std::atomic<int> result{-1}, error{-1};
  static void Callback(devnet::SerialHandle*, const uint8_t*, int, void* user) {
    auto* c = static_cast<CallsTheSdk*>(user);
    if (++c->calls > 1) return;
    c->thread = devnet_test::ThreadId();
    skyhop_test::waitFor([&] { return c->go.load(); }, 10000);
    devnet::SetLastError(0);
    c->result = c->call();
    c->error = devnet::GetLastError();
    c->done = true;
  }
  // The same as a notify callback.
  static int Notify(devnet::NotifyMessage*, void* user) {
    Callback(nullptr, nullptr, 0, user);
    return 0;
  }
  // The same as a real-data callback.
  static void RealData(devnet::StreamHandle*, int, devnet::FrameInfo*, const uint8_t*, int, void* user) {
    Callback(nullptr, nullptr, 0, user);
  }
};

// The serial seam as a test arranges it: the first delivery of one channel held until the go, or
// one channel's link cut on its first send.
struct SeamState {
  std::atomic<devnet::SerialHandle*> holdDelivery{nullptr};
  std::atomic<pid_t> heldThread{0};
  std::atomic<bool> held{false}, go{false};
  std::atomic<devnet::SerialHandle*> cutOnSend{nullptr};
};
SeamState seamState;

void TestSeam(devnet::SerialSeam at, devnet::SerialHandle* h) {
  devnet::SerialHandle* expected = h;
  if (at == devnet::SerialSeam::kBeforeDelivery && seamState.holdDelivery.compare_exchange_strong(expected, nullptr)) {
    seamState.heldThread = devnet_test::ThreadId();
    seamState.held = true;
    skyhop_test::waitFor([] { return seamState.go.load(); }, 10000);
  } else if (at == devnet::SerialSeam::kBeforeSend && seamState.cutOnSend.compare_exchange_strong(expected, nullptr)) {
    devnet::SerialCloseForCut(h);
  }
}

// The seam, installed for one case and removed (any held delivery let go) at its end.
class InstalledSeam {
 public:
  InstalledSeam() {
    seamState.holdDelivery = nullptr;
    seamState.heldThread = 0;
    seamState.held = false;
    seamState.go = false;
    seamState.cutOnSend = nullptr;
    devnet::SetSerialSeamForTests(&TestSeam);
  }
  ~InstalledSeam() {
    seamState.go = true;
    devnet::SetSerialSeamForTests(nullptr);
  }
  InstalledSeam(const InstalledSeam&) = delete;
  InstalledSeam& operator=(const InstalledSeam&) = delete;
};

const uint8_t kFrame[8] = {0x66, 0x80, 0x80, 0x00, 0x80, 0x00, 0x80, 0x99};

// A datagram to the channel's local port from the module's address, the one sender the channel
// takes data from.
bool SendToChannel(const std::string& moduleHost, const devnet::SerialHandle* h, const std::vector<uint8_t>& bytes) {
  devnet_test::Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(h->localPort);
  if (s.get() < 0 || inet_pton(AF_INET, moduleHost.c_str(), &to.sin_addr) != 1) return false;
  return sendto(s.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(bytes.size());
}

// The serial handle table as a send and a stop see it.
int Pins(const devnet::SerialHandle* h) {
  std::lock_guard<devnet::SerialHandleTable> g(devnet::serialHandleTable());
  return devnet::serialHandleTable().Pins(h);
}
bool Listed(const devnet::SerialHandle* h) {
  std::lock_guard<devnet::SerialHandleTable> g(devnet::serialHandleTable());
  return devnet::serialHandleTable().Contains(h);
}

const modsim::WirePacket* Last(const std::vector<modsim::RequestRecord>& rs, uint8_t cls, uint8_t sub) {
  const modsim::WirePacket* p = nullptr;
  for (const auto& r : rs)
    if (r.packet.cls == cls && r.packet.sub == sub) p = &r.packet;
  return p;
}

}  // namespace

struct SerialChannel : FirstFamilyFixture {
  // A Dev62 module, logged in (as `device`), and a UDP channel as the application opens it,
  // delivering to the callback.
  devnet::SerialHandle* OpenUdpChannel(devnet::SerialDataCallBack callback, void* user) {
    StartModule(ModuleFamily::Dev62);
    device = Login();
    EXPECT_NE(device, nullptr);
    return device != nullptr ? manager->StartSerialEx(device, 1, 0, 1, 0, callback, user) : nullptr;
  }
  devnet::SerialHandle* OpenUdpChannel(In* in) { return OpenUdpChannel(&In::Callback, in); }
  // One more login to the module (as `other`, a device of its own) and a UDP channel on it.
  devnet::SerialHandle* OpenAnotherUdpChannel(devnet::SerialDataCallBack callback, void* user) {
    other = Login();
    EXPECT_NE(other, nullptr);
    return other != nullptr ? manager->StartSerialEx(other, 1, 0, 1, 0, callback, user) : nullptr;
  }
  // Before the next case of a table: a new manager, and no module.
  void NextCase() {
    manager.reset(devnet::DeviceManager::Create(devnet::FamilyConstructors()));
    manager->Init();
    module.reset();
    media.reset();
  }
  devnet::DeviceObject* device = nullptr;
  devnet::DeviceObject* other = nullptr;
};

TEST_F(SerialChannel, TheApplicationsSequenceCarriesControlFramesBothWays) {
  In in;
  devnet::SerialHandle* h = OpenUdpChannel(&in);
  ASSERT_NE(h, nullptr);
  auto rs = module->Requests();
  const auto* start = Last(rs, 14, 15);
  ASSERT_NE(start, nullptr);
  ASSERT_EQ(start->payload.size(), 8u);
  EXPECT_EQ(devnet::ReadLe32(start->payload.data()), 0u);  // channel 0
  const uint16_t base = devnet::sdkSettings().udpBasePortDev62.load();
  EXPECT_EQ(devnet::ReadLe16(start->payload.data() + 4), devnet::UdpPortForDescriptor(base, h->socket.load()));
  EXPECT_EQ(devnet::ReadLe16(start->payload.data() + 6), 1);  // a callback is set
  // Control frames reach the module's named port.
  const std::vector<uint8_t> frame = {0x66, 0x80, 0x80, 0x00, 0x80, 0x00, 0x80, 0x99};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(manager->SendSerial(h, frame.data(), 8), 1);
  ASSERT_TRUE(media->WaitForSerial(3, 5000));
  EXPECT_EQ(media->SerialReceived()[0], frame);
  // Bytes from the module come back at the callback; a foreign sender's never do.
  const int foreign = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  ASSERT_EQ(bind(foreign, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(media->SerialPhonePort());
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const uint8_t bad[3] = {1, 2, 3};
  sendto(foreign, bad, 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ASSERT_TRUE(media->SendSerialToPhone({9, 8, 7}));
  ASSERT_TRUE(skyhop_test::waitFor([&] { return in.Count() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> g(in.lock);
    ASSERT_EQ(in.got.size(), 1u);
    EXPECT_EQ(in.got[0], (std::vector<uint8_t>{9, 8, 7}));
  }
  close(foreign);
  EXPECT_EQ(manager->StopSerial(h), 1);
  EXPECT_EQ(module->CountRequests(14, 17), 1u);
}

TEST_F(SerialChannel, Refusals) {
  StartModule(ModuleFamily::Dev62);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  // A start reply of 3 bytes.
  modsim::ScriptedReply three;
  three.cls = 14, three.sub = 15, three.payload = {1, 2, 3}, three.uses = 1;
  // The media handler answers 14/15 itself, so the script goes to a module without it.
  module.reset();
  media.reset();
  modsim::FirstFamilyModule::Options o;
  o.family = ModuleFamily::Dev62;
  module = std::make_unique<modsim::FirstFamilyModule>(o);
  ASSERT_TRUE(module->Start());
  manager.reset(devnet::DeviceManager::Create(devnet::FamilyConstructors()));
  manager->Init();
  d = Login();
  ASSERT_NE(d, nullptr);
  module->Script(three);
  EXPECT_EQ(manager->StartSerialEx(d, 1, 0, 1, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  // Mode 2: nothing sent.
  const size_t before = module->CountRequests(14, 15);
  EXPECT_EQ(manager->StartSerialEx(d, 1, 0, 2, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(module->CountRequests(14, 15), before);
  // A port the module names (the default answer has none): refused as well.
  EXPECT_EQ(manager->StartSerialEx(d, 1, 0, 1, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  modsim::ScriptedReply two;
  two.cls = 14, two.sub = 15, two.payload = {0x34, 0x12};
  module->Script(two);
  devnet::SerialHandle* h = manager->StartSerialEx(d, 1, 0, 1, 0, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->devicePort, 0x1234);
  // A second channel: 2019, nothing sent.
  const size_t sent = module->CountRequests(14, 15);
  EXPECT_EQ(manager->StartSerialEx(d, 1, 0, 1, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrHandleCountMax);
  EXPECT_EQ(module->CountRequests(14, 15), sent);
  // A handle no device owns.
  devnet::SerialHandle stranger;
  EXPECT_EQ(manager->SendSerial(&stranger, reinterpret_cast<const uint8_t*>("x"), 1), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
  // Data longer than a datagram holds is refused, not cut.
  std::vector<uint8_t> huge(70000, 1);
  EXPECT_EQ(manager->SendSerial(h, huge.data(), static_cast<int>(huge.size())), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(manager->StopSerial(h), 1);
}

// A stop whose callback is busy waits for it with the device list unlocked: the SDK serves other
// calls meanwhile, and the stop returns only once the callback has returned.
TEST_F(SerialChannel, StopWhileTheCallbackIsBusyWaitsForIt) {
  CallsTheSdk busy;
  busy.call = [] { return 0; };  // busy only until the go
  devnet::SerialHandle* h = OpenUdpChannel(&CallsTheSdk::Callback, &busy);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(media->SendSerialToPhone({1}));
  ASSERT_TRUE(skyhop_test::waitFor([&] { return busy.calls.load() >= 1; }));
  devnet_test::StopOnAThread stopper([&] { return manager->StopSerial(h); }, [&] { return busy.done.load(); });
  ASSERT_TRUE(module->WaitForRequests(14, 17, 1, 5000));  // the stop is under way
  EXPECT_EQ(manager->MakeKeyFrame(device, 0, 0), 1);       // the device list is not held meanwhile
  EXPECT_EQ(stopper.Result(), -1);                         // nor has the stop returned
  busy.go = true;
  stopper.JoinOrDie("StopSerial");
  EXPECT_EQ(stopper.Result(), 1);
  EXPECT_TRUE(stopper.AtReturn());
  EXPECT_EQ(busy.calls.load(), 1);
}

// A callback that calls back into the SDK while its channel is stopped: the call is served (a
// send on the channel being stopped is refused, a call that takes the device list goes through)
// and the stop returns after the callback has.
TEST_F(SerialChannel, StopWhileTheCallbackCallsTheSdk) {
  for (const bool send : {true, false}) {
    SCOPED_TRACE(send ? "SendSerial" : "MakeKeyFrame");
    CallsTheSdk c;
    devnet::SerialHandle* h = OpenUdpChannel(&CallsTheSdk::Callback, &c);
    ASSERT_NE(h, nullptr);
    c.call = [this, h, send] { return send ? manager->SendSerial(h, kFrame, 8) : manager->MakeKeyFrame(device, 0, 0); };
    ASSERT_TRUE(media->SendSerialToPhone({1}));
    ASSERT_TRUE(skyhop_test::waitFor([&] { return c.calls.load() == 1; }));
    devnet_test::StopOnAThread stopper([&] { return manager->StopSerial(h); }, [&] { return c.done.load(); });
    // The stop is under way (it has told the module) before the callback goes on.
    EXPECT_TRUE(module->WaitForRequests(14, 17, 1, 5000));
    c.go = true;
    stopper.JoinOrDie("StopSerial or the serial callback", [&] { return c.done.load(); });
    EXPECT_EQ(stopper.Result(), 1);
    EXPECT_TRUE(stopper.AtReturn());
    if (send) {
      // A send on a channel being stopped is refused cleanly.
      EXPECT_EQ(c.result.load(), 0);
      EXPECT_EQ(c.error.load(), devnet::kErrIllegalHandle);
    } else {
      EXPECT_EQ(c.result.load(), 1);
    }
    NextCase();
  }
}

// A logout from inside the serial callback stops the channel on the callback's own thread: the
// channel goes at once (sends and stops are refused as for any released handle) and its thread
// frees it after the callback, which is never called again. The caller's own stop of the channel
// from there is refused and leaves the channel as it was.
TEST_F(SerialChannel, LogoutFromInsideTheCallback) {
  for (const bool logout : {true, false}) {
    SCOPED_TRACE(logout ? "logout" : "own stop");
    CallsTheSdk c;
    devnet::SerialHandle* h = OpenUdpChannel(&CallsTheSdk::Callback, &c);
    ASSERT_NE(h, nullptr);
    c.call = [this, h, logout, d = device] { return logout ? manager->Logout(d) : manager->StopSerial(h); };
    const int socket = h->socket.load();
    ASSERT_TRUE(media->SendSerialToPhone({1}));
    ASSERT_TRUE(skyhop_test::waitFor([&] { return c.calls.load() == 1; }));
    // A second datagram waits in the channel's socket while the callback makes its call.
    ASSERT_TRUE(media->SendSerialToPhone({2}));
    ASSERT_TRUE(skyhop_test::waitFor([&] {
      int queued = 0;
      return ioctl(socket, FIONREAD, &queued) == 0 && queued > 0;
    }));
    c.go = true;
    ASSERT_TRUE(skyhop_test::waitFor([&] { return c.done.load(); }));
    if (logout) {
      EXPECT_EQ(c.result.load(), 1);
      EXPECT_EQ(manager->Devices().Count(), 0);
      devnet::SetLastError(0);
      EXPECT_EQ(manager->SendSerial(h, kFrame, 8), 0);
      EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
      EXPECT_EQ(manager->StopSerial(h), 0);
      EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
      // The receive thread ends without delivering the queued datagram.
      ASSERT_TRUE(skyhop_test::waitFor([&] { return devnet_test::ThreadEnded(c.thread.load()); }, 5000));
      EXPECT_EQ(c.calls.load(), 1);
    } else {
      EXPECT_EQ(c.result.load(), 0);
      EXPECT_EQ(c.error.load(), devnet::kErrIllegalParameter);
      EXPECT_EQ(manager->SendSerial(h, kFrame, 8), 1);
      EXPECT_TRUE(skyhop_test::waitFor([&] { return c.calls.load() == 2; }));
      EXPECT_EQ(manager->StopSerial(h), 1);
    }
    NextCase();
  }
}

// Two channels whose callbacks each stop the other's channel (or log its device out) at the same
// time: a stop made on a receive thread leaves the stopped channel to that channel's own thread and
// returns at once, so neither receive thread waits for the other. Both threads then end, each
// freeing its channel (ASan's leak check sees any left).
TEST_F(SerialChannel, CallbacksThatStopEachOthersChannelBothReturn) {
  for (const bool logout : {false, true}) {
    SCOPED_TRACE(logout ? "Logout" : "StopSerial");
    CallsTheSdk a, b;
    devnet::SerialHandle* ha = OpenUdpChannel(&CallsTheSdk::Callback, &a);
    devnet::SerialHandle* hb = OpenAnotherUdpChannel(&CallsTheSdk::Callback, &b);
    ASSERT_NE(ha, nullptr);
    ASSERT_NE(hb, nullptr);
    devnet::DeviceObject* da = device;
    devnet::DeviceObject* db = other;
    a.call = [this, logout, db, hb] { return logout ? manager->Logout(db) : manager->StopSerial(hb); };
    b.call = [this, logout, da, ha] { return logout ? manager->Logout(da) : manager->StopSerial(ha); };
    ASSERT_TRUE(SendToChannel(module->host(), ha, {1}));
    ASSERT_TRUE(SendToChannel(module->host(), hb, {2}));
    // Both callbacks are inside before either stops.
    ASSERT_TRUE(skyhop_test::waitFor([&] { return a.calls.load() == 1 && b.calls.load() == 1; }));
    a.go = true;
    b.go = true;
    devnet_test::WaitOrDie([&] { return a.done.load() && b.done.load(); },
                           "two serial callbacks stopping each other's channel");
    EXPECT_EQ(a.result.load(), 1);
    EXPECT_EQ(b.result.load(), 1);
    ASSERT_TRUE(skyhop_test::waitFor(
        [&] { return devnet_test::ThreadEnded(a.thread.load()) && devnet_test::ThreadEnded(b.thread.load()); },
        5000));
    for (devnet::SerialHandle* h : {ha, hb}) {
      EXPECT_EQ(manager->StopSerial(h), 0);
      EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
    }
    EXPECT_EQ(manager->Devices().Count(), logout ? 0 : 2);
    NextCase();
  }
}

// A stop that cannot wait for the stopped channel's receive thread (made inside another channel's
// callback, or inside a notify callback) lands while that thread has a datagram in hand and has
// not yet called the callback: the callback is not called after the stop has returned. The thread
// then ends and frees the channel (ASan's leak check sees it otherwise).
TEST_F(SerialChannel, NoCallBeginsAfterAStopThatCannotWaitHasReturned) {
  for (const bool notify : {false, true}) {
    SCOPED_TRACE(notify ? "inside a notify callback" : "inside another channel's callback");
    InstalledSeam seam;
    In b;
    CallsTheSdk a;  // channel A's callback, or the notify callback: stops channel B
    a.go = true;
    devnet::SerialHandle* hb = OpenUdpChannel(&b);
    ASSERT_NE(hb, nullptr);
    a.call = [this, hb] { return manager->StopSerial(hb); };
    devnet::SerialHandle* ha = nullptr;
    if (notify) {
      manager->SetNotifyCallBack(&CallsTheSdk::Notify, &a);
      ASSERT_TRUE(module->WaitForConnections(modsim::ConnectionRole::Notify, 1, 5000));
    } else {
      ha = OpenAnotherUdpChannel(&CallsTheSdk::Callback, &a);
      ASSERT_NE(ha, nullptr);
    }
    seamState.holdDelivery = hb;
    ASSERT_TRUE(SendToChannel(module->host(), hb, {2}));
    ASSERT_TRUE(skyhop_test::waitFor([] { return seamState.held.load(); }));
    ASSERT_TRUE(notify ? module->PushNotify(83, 1, {2}) : SendToChannel(module->host(), ha, {1}));
    ASSERT_TRUE(skyhop_test::waitFor([&] { return a.done.load(); }));
    EXPECT_EQ(a.result.load(), 1);
    seamState.go = true;
    ASSERT_TRUE(skyhop_test::waitFor([] { return devnet_test::ThreadEnded(seamState.heldThread.load()); }, 5000));
    EXPECT_EQ(b.Count(), 0u);
    if (ha != nullptr) {
      EXPECT_EQ(manager->StopSerial(ha), 1);
    }
    NextCase();
  }
}

// A stop inside another channel's callback returns while the stopped channel's callback still
// runs. A later call that stops channels, made on an application thread, returns only once that
// callback has returned, whatever its own result: from then on the application may release the
// stopped channel's user pointer.
TEST_F(SerialChannel, ALaterStopOnAnApplicationThreadReturnsOnceAHandedOverCallbackHasReturned) {
  struct Case {
    const char* name;
    std::function<int(SerialChannel&, devnet::SerialHandle* stopped)> call;
    int result, error;
  };
  const Case cases[] = {
      {"StopSerial of the stopped handle", [](SerialChannel& t, devnet::SerialHandle* h) { return t.manager->StopSerial(h); },
       0, devnet::kErrIllegalHandle},
      {"Logout of the other device", [](SerialChannel& t, devnet::SerialHandle*) { return t.manager->Logout(t.other); },
       1, 0},
      {"the manager's end",
       [](SerialChannel& t, devnet::SerialHandle*) {
         t.manager.reset();
         return 1;
       },
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallsTheSdk a, b;
    a.go = true;
    b.call = [] { return 0; };  // busy until the go
    devnet::SerialHandle* hb = OpenUdpChannel(&CallsTheSdk::Callback, &b);
    devnet::SerialHandle* ha = OpenAnotherUdpChannel(&CallsTheSdk::Callback, &a);
    ASSERT_NE(hb, nullptr);
    ASSERT_NE(ha, nullptr);
    a.call = [this, hb] { return manager->StopSerial(hb); };
    ASSERT_TRUE(SendToChannel(module->host(), hb, {2}));
    ASSERT_TRUE(skyhop_test::waitFor([&] { return b.calls.load() == 1; }));
    ASSERT_TRUE(SendToChannel(module->host(), ha, {1}));
    ASSERT_TRUE(skyhop_test::waitFor([&] { return a.done.load(); }));
    EXPECT_EQ(a.result.load(), 1);
    EXPECT_FALSE(b.done.load());
    std::atomic<int> error{-1};
    devnet_test::StopOnAThread later(
        [&] {
          devnet::SetLastError(0);
          const int r = c.call(*this, hb);
          error = devnet::GetLastError();
          return r;
        },
        [&] { return b.done.load(); });
    // It waits for B's callback (or has returned without).
    ASSERT_TRUE(skyhop_test::waitFor([&] { return devnet::SerialStopScope::Waiting() == 1 || later.Result() != -1; }));
    EXPECT_EQ(later.Result(), -1);
    b.go = true;
    later.JoinOrDie(c.name);
    EXPECT_TRUE(later.AtReturn());
    EXPECT_EQ(later.Result(), c.result);
    EXPECT_EQ(error.load(), c.error);
    ASSERT_TRUE(skyhop_test::waitFor([&] { return devnet_test::ThreadEnded(b.thread.load()); }, 5000));
    NextCase();
  }
}

// Two application threads stop two channels. A's callback runs, and goes on only once the stop of
// B on the second thread has returned; the first thread stops A and waits for that callback. The
// second thread's stop waits for B's idle receive thread, not for A's call, which the first
// thread's stop is joining: it returns while A's callback still runs.
TEST_F(SerialChannel, AStopNeverWaitsForACallThatAnotherThreadsStopIsJoining) {
  CallsTheSdk a;
  a.call = [] { return 0; };  // busy until the go, given once B's stop has returned
  In b;                       // never gets data: its callback stays idle
  devnet::SerialHandle* ha = OpenUdpChannel(&CallsTheSdk::Callback, &a);
  devnet::SerialHandle* hb = OpenAnotherUdpChannel(&In::Callback, &b);
  ASSERT_NE(ha, nullptr);
  ASSERT_NE(hb, nullptr);
  ASSERT_TRUE(SendToChannel(module->host(), ha, {1}));
  ASSERT_TRUE(skyhop_test::waitFor([&] { return a.calls.load() == 1; }));
  devnet_test::StopOnAThread first([&] { return manager->StopSerial(ha); }, [&] { return a.done.load(); });
  // The first stop has marked A stopped with its call in flight (the handle stays until that
  // stop has joined A's thread, after the go).
  ASSERT_TRUE(skyhop_test::waitFor([&] { return ha->delivery.load() == devnet::SerialHandle::kStopped; }));
  devnet_test::StopOnAThread second([&] { return manager->StopSerial(hb); }, [&] { return a.done.load(); });
  const bool secondReturned = skyhop_test::waitFor([&] { return second.Result() != -1; }, 5000);
  EXPECT_TRUE(secondReturned) << "B's stop waited for A's call, which A's stop is joining";
  EXPECT_EQ(first.Result(), -1);  // A's stop still waits for A's callback
  a.go = true;
  second.JoinOrDie("B's stop");
  first.JoinOrDie("A's stop");
  EXPECT_EQ(second.Result(), 1);
  EXPECT_FALSE(second.AtReturn());
  EXPECT_EQ(first.Result(), 1);
  EXPECT_TRUE(first.AtReturn());
  EXPECT_EQ(b.Count(), 0u);
}

namespace {

// The notify callback of the pass tests: stops a channel at the first message about one device,
// and counts the messages of type 83 about another.
struct NotifyPass {
  devnet::DeviceManager* manager = nullptr;
  devnet::DeviceObject* first = nullptr;
  devnet::DeviceObject* second = nullptr;
  devnet::SerialHandle* stop = nullptr;  // none: the message itself ends the channel
  std::atomic<int> firstMessages{0}, stopResult{-1}, secondMessages{0};
  static int Callback(devnet::NotifyMessage* m, void* user) {
    auto* p = static_cast<NotifyPass*>(user);
    if (m->hDevice == p->first && ++p->firstMessages == 1 && p->stop != nullptr)
      p->stopResult = p->manager->StopSerial(p->stop);
    if (m->hDevice == p->second && m->btType == 83) ++p->secondMessages;
    return 0;
  }
};

// A serial callback whose first call waits, up to 3 s, for the next message about the second
// device.
struct WaitsForTheNextNotify {
  std::atomic<int>* messages = nullptr;
  std::atomic<int> calls{0};
  std::atomic<pid_t> thread{0};
  std::atomic<bool> got{false}, done{false};
  static void Callback(devnet::SerialHandle*, const uint8_t*, int, void* user) {
    auto* w = static_cast<WaitsForTheNextNotify*>(user);
    if (++w->calls > 1) return;
    w->thread = devnet_test::ThreadId();
    w->got = skyhop_test::waitFor([&] { return w->messages->load() >= 1; }, 3000);
    w->done = true;
  }
};

}  // namespace

// A notify pass ends a channel whose callback runs and waits for the next notify message: a stop
// made inside the notify callback, or the SDK's own cut of a channel not kept across it. The
// pass waits for no serial callback, so the next message (from a second module) is delivered, the
// callback returns, and its thread then ends and frees the channel.
TEST_F(SerialChannel, NoNotifyPassWaitsForAStoppedChannelsCall) {
  struct Case {
    const char* name;
    uint8_t type;  // of the message that ends the channel
    bool stopInCallback;
  };
  for (const Case& c : {Case{"a stop inside the notify callback", 83, true},
                        Case{"the cut of a channel not kept", devnet::kNotifyDeviceLost, false}}) {
    SCOPED_TRACE(c.name);
    StartModule(ModuleFamily::Dev62);
    modsim::FirstFamilyModule::Options o;
    o.family = ModuleFamily::Dev62;
    modsim::FirstFamilyModule module2(o);
    ASSERT_TRUE(module2.Start());
    NotifyPass pass;
    WaitsForTheNextNotify w;
    w.messages = &pass.secondMessages;
    pass.manager = manager.get();
    devnet::SerialHandle* h = OpenUdpChannel(&WaitsForTheNextNotify::Callback, &w);
    ASSERT_NE(h, nullptr);
    other = manager->Login(module2.host().c_str(), module2.port(), "admin", "secret", nullptr, 0, &capacity);
    ASSERT_NE(other, nullptr);
    pass.first = device;
    pass.second = other;
    pass.stop = c.stopInCallback ? h : nullptr;
    manager->SetNotifyCallBack(&NotifyPass::Callback, &pass);
    ASSERT_TRUE(module->WaitForConnections(modsim::ConnectionRole::Notify, 1, 5000));
    ASSERT_TRUE(module2.WaitForConnections(modsim::ConnectionRole::Notify, 1, 5000));
    ASSERT_TRUE(SendToChannel(module->host(), h, {1}));
    ASSERT_TRUE(skyhop_test::waitFor([&] { return w.calls.load() == 1; }));
    ASSERT_TRUE(module->PushNotify(c.type, 1, {2}));
    ASSERT_TRUE(skyhop_test::waitFor([&] { return !Listed(h); }));  // the pass has ended the channel
    ASSERT_TRUE(module2.PushNotify(83, 1, {2}));
    devnet_test::WaitOrDie([&] { return w.done.load(); }, "the stopped channel's callback");
    EXPECT_TRUE(w.got.load()) << "the notify pass waited for the stopped channel's callback";
    if (c.stopInCallback) {
      EXPECT_EQ(pass.stopResult.load(), 1);
    }
    EXPECT_TRUE(skyhop_test::waitFor([&] { return devnet_test::ThreadEnded(w.thread.load()); }, 5000));
    EXPECT_EQ(w.calls.load(), 1);
    manager->SetNotifyCallBack(nullptr, nullptr);
    NextCase();
  }
}

// Inside a real-data callback every call that takes the device list is refused with 2004 and does
// nothing; a serial send, which takes none, goes out.
TEST_F(SerialChannel, ARealDataCallbackIsRefusedEveryCallThatTakesTheDeviceList) {
  StartModule(ModuleFamily::Dev62, ClipFrames(), 1000, 20);
  device = Login();
  ASSERT_NE(device, nullptr);
  devnet::SerialHandle* h = manager->StartSerialEx(device, 1, 0, 1, 0, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  devnet::PreviewInfo info{};
  info.stream = 1;
  devnet::StreamHandle* s = manager->StartRealPlay(device, &info, 0, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  struct Case {
    const char* name;
    std::function<int()> call;
    int result, error;
  };
  // The stream's own stop and the logout come last: let through, they would end the stream.
  const Case cases[] = {
      {"SendSerial", [&] { return manager->SendSerial(h, kFrame, 8); }, 1, 0},
      {"StopSerial", [&] { return manager->StopSerial(h); }, 0, devnet::kErrIllegalParameter},
      {"MakeKeyFrame", [&] { return manager->MakeKeyFrame(device, 0, 0); }, 0, devnet::kErrIllegalParameter},
      {"SetRealDataCallBack", [&] { return manager->SetRealDataCallBack(s, 0, nullptr, nullptr); }, 0,
       devnet::kErrIllegalParameter},
      {"StartSerialEx",
       [&] { return manager->StartSerialEx(device, 1, 0, 1, 0, nullptr, nullptr) != nullptr ? 1 : 0; }, 0,
       devnet::kErrIllegalParameter},
      {"SetNotifyCallBack", [&] { return manager->SetNotifyCallBack(nullptr, nullptr); }, 0,
       devnet::kErrIllegalParameter},
      {"Login", [&] { return Login() != nullptr ? 1 : 0; }, 0, devnet::kErrIllegalParameter},
      {"StopRealPlay of its own stream", [&] { return manager->StopRealPlay(s); }, 0, devnet::kErrIllegalParameter},
      {"Logout", [&] { return manager->Logout(device); }, 0, devnet::kErrIllegalParameter},
  };
  std::vector<std::pair<int, int>> got;  // result and error of each case
  CallsTheSdk r;
  r.go = true;
  r.call = [&] {
    for (const Case& c : cases) {
      devnet::SetLastError(0);
      const int result = c.call();
      got.emplace_back(result, devnet::GetLastError());
    }
    return 0;
  };
  ASSERT_EQ(manager->SetRealDataCallBack(s, 0, &CallsTheSdk::RealData, &r), 1);
  ASSERT_EQ(manager->MakeKeyFrame(device, 0, 0), 1);
  devnet_test::WaitOrDie([&] { return r.done.load(); }, "the real-data callback's calls");
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(got[i].first, cases[i].result);
    EXPECT_EQ(got[i].second, cases[i].error);
  }
  ASSERT_TRUE(media->WaitForSerial(1, 5000));  // the send from inside the callback went out
  // Nothing was done: the channel, the stream and the device are as they were.
  EXPECT_EQ(manager->Devices().Count(), 1);
  EXPECT_EQ(manager->SendSerial(h, kFrame, 8), 1);
  EXPECT_EQ(manager->StopRealPlay(s), 1);
  EXPECT_EQ(manager->StopSerial(h), 1);
}

// A stop inside a real-data callback while the notify thread cuts the streaming device: the cut
// holds the device list and waits for the stream list, which the callback holds. The stop is
// refused at once, so the callback returns and the cut goes through.
TEST_F(SerialChannel, AStopInsideARealDataCallbackNeverMeetsTheCutOfItsDevice) {
  StartModule(ModuleFamily::Dev62, ClipFrames(), 1000, 20);
  device = Login();
  ASSERT_NE(device, nullptr);
  devnet::SerialHandle* h = manager->StartSerialEx(device, 1, 0, 1, 0, nullptr, nullptr);  // not kept
  ASSERT_NE(h, nullptr);
  devnet::PreviewInfo info{};
  info.stream = 1;
  devnet::StreamHandle* s = manager->StartRealPlay(device, &info, 0, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  NotifyPass pass;  // notes the device's messages
  pass.manager = manager.get();
  pass.first = device;
  manager->SetNotifyCallBack(&NotifyPass::Callback, &pass);
  ASSERT_TRUE(module->WaitForConnections(modsim::ConnectionRole::Notify, 1, 5000));
  CallsTheSdk r;
  r.call = [this, h] { return manager->StopSerial(h); };
  ASSERT_EQ(manager->SetRealDataCallBack(s, 0, &CallsTheSdk::RealData, &r), 1);
  ASSERT_EQ(manager->MakeKeyFrame(device, 0, 0), 1);
  ASSERT_TRUE(skyhop_test::waitFor([&] { return r.calls.load() >= 1; }, 10000));  // the stream list is held
  ASSERT_TRUE(module->PushNotify(devnet::kNotifyDeviceLost, 0, {}));
  // The notify callback has the message: the notify thread holds the device list, and its cut of
  // the device follows.
  ASSERT_TRUE(skyhop_test::waitFor([&] { return pass.firstMessages.load() == 1; }));
  r.go = true;
  // The cut ends the channel (it is not kept) once it has closed the stream's socket.
  devnet_test::WaitOrDie([&] { return r.done.load() && !Listed(h); },
                         "a stop inside a real-data callback and the cut of its device");
  EXPECT_EQ(r.result.load(), 0);
  EXPECT_EQ(r.error.load(), devnet::kErrIllegalParameter);
  EXPECT_EQ(manager->StopRealPlay(s), 1);  // the cut device's stream, released locally
  EXPECT_EQ(manager->StopSerial(h), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
  manager->SetNotifyCallBack(nullptr, nullptr);
}

// A stop made inside a real-data callback (the stream list held), while a serial callback left
// running by a stop made on a receive thread is about to stop that stream, which waits for the
// list: the stop is refused at once, without waiting for that callback, and the stream's stop
// goes through.
TEST_F(SerialChannel, AStopInsideARealDataCallbackNeverWaitsForAHandedOverCallback) {
  StartModule(ModuleFamily::Dev62, ClipFrames(), 1000, 20);
  device = Login();
  other = Login();
  ASSERT_NE(device, nullptr);
  ASSERT_NE(other, nullptr);
  CallsTheSdk a, b, r;  // channel A's callback, channel B's and the stream's
  a.go = true;
  devnet::SerialHandle* hb = manager->StartSerialEx(device, 1, 0, 1, 0, &CallsTheSdk::Callback, &b);
  devnet::SerialHandle* ha = manager->StartSerialEx(other, 1, 0, 1, 0, &CallsTheSdk::Callback, &a);
  ASSERT_NE(hb, nullptr);
  ASSERT_NE(ha, nullptr);
  devnet::PreviewInfo info{};
  info.stream = 1;
  devnet::StreamHandle* s = manager->StartRealPlay(device, &info, 0, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  a.call = [this, hb] { return manager->StopSerial(hb); };
  b.call = [this, s] { return manager->StopRealPlay(s); };
  r.call = [this, hb] { return manager->StopSerial(hb); };  // a later stop of the stopped handle
  ASSERT_TRUE(SendToChannel(module->host(), hb, {2}));
  ASSERT_TRUE(skyhop_test::waitFor([&] { return b.calls.load() == 1; }));
  ASSERT_TRUE(SendToChannel(module->host(), ha, {1}));
  ASSERT_TRUE(skyhop_test::waitFor([&] { return a.done.load(); }));
  EXPECT_EQ(a.result.load(), 1);
  ASSERT_EQ(manager->SetRealDataCallBack(s, 0, &CallsTheSdk::RealData, &r), 1);
  ASSERT_EQ(manager->MakeKeyFrame(device, 0, 0), 1);
  ASSERT_TRUE(skyhop_test::waitFor([&] { return r.calls.load() >= 1; }, 10000));  // the list is held
  // The stop inside the real-data callback has returned (or it waits for B's callback) before B's
  // callback asks for the stream's stop.
  r.go = true;
  ASSERT_TRUE(skyhop_test::waitFor([&] { return r.done.load() || devnet::SerialStopScope::Waiting() == 1; }));
  b.go = true;
  devnet_test::WaitOrDie([&] { return b.done.load() && r.done.load(); },
                         "a stop inside a real-data callback and a serial callback stopping that stream");
  EXPECT_EQ(r.result.load(), 0);
  EXPECT_EQ(r.error.load(), devnet::kErrIllegalParameter);  // refused: it takes the device list
  EXPECT_EQ(b.result.load(), 1);
  ASSERT_TRUE(skyhop_test::waitFor([&] { return devnet_test::ThreadEnded(b.thread.load()); }, 5000));
  EXPECT_EQ(manager->StopSerial(ha), 1);
}

// A cut of a kept channel that lands after a send has checked the channel and before it has taken
// the socket: the send fails with 2002, as the sends made during the cut do.
TEST_F(SerialChannel, ASendOvertakenByACutFailsWith2002) {
  for (const int mode : {1, 0}) {
    SCOPED_TRACE(mode == 1 ? "udp" : "tcp");
    InstalledSeam seam;
    StartModule(ModuleFamily::Dev62);
    device = Login();
    ASSERT_NE(device, nullptr);
    devnet::SerialHandle* h = manager->StartSerialEx(device, mode, mode == 1 ? 0 : 3, mode, 1, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    seamState.cutOnSend = h;
    for (const char* when : {"overtaken", "during the cut"}) {
      SCOPED_TRACE(when);
      devnet::SetLastError(0);
      EXPECT_EQ(manager->SendSerial(h, kFrame, 8), 0);
      EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotLoggedIn);
      EXPECT_EQ(seamState.cutOnSend.load(), nullptr);
    }
    EXPECT_EQ(manager->StopSerial(h), 1);
    NextCase();
  }
}

// A send that has found its channel listed and then finds the socket gone, because the channel's
// stop closed it meanwhile, fails with 2003 as a send after the stop does.
TEST_F(SerialChannel, ASendOvertakenByTheStopFailsWith2003) {
  for (const int mode : {1, 0}) {
    SCOPED_TRACE(mode == 1 ? "udp" : "tcp");
    StartModule(ModuleFamily::Dev62);
    device = Login();
    ASSERT_NE(device, nullptr);
    devnet::SerialHandle* h = manager->StartSerialEx(device, mode, mode == 1 ? 0 : 3, mode, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    std::atomic<int> result{-1}, error{-1};
    std::atomic<bool> sent{false};
    std::unique_lock<std::recursive_mutex> held(h->lock);
    std::thread sender([&] {
      devnet::SetLastError(0);
      result = devnet::SendSerial(device, h, kFrame, 8);
      error = devnet::GetLastError();
      sent = true;
    });
    // The send has found the channel and pinned it; it waits for the channel's lock.
    EXPECT_TRUE(skyhop_test::waitFor([&] { return Pins(h) == 1; }));
    devnet_test::StopOnAThread stopper([&] { return manager->StopSerial(h); }, [] { return true; });
    // The stop has unlisted the channel and waits for the channel's lock in turn; its close of
    // the socket is made here, before the send gets the lock.
    EXPECT_TRUE(skyhop_test::waitFor([&] { return !Listed(h); }));
    const int s = h->socket.exchange(0);
    if (mode == 0) shutdown(s, SHUT_RDWR);
    close(s);
    held.unlock();
    devnet_test::JoinOrDie(sender, sent, "the send");
    stopper.JoinOrDie("StopSerial");
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(error.load(), devnet::kErrIllegalHandle);
    EXPECT_EQ(stopper.Result(), 1);
    NextCase();
  }
}

// What a send that cannot go leaves: a kept channel during a cut (no socket) returns 0 and leaves
// the last error as it was (the caller sends again after the reconnect); a datagram the socket
// refuses fails with 2011.
TEST_F(SerialChannel, ASendThatCannotGoLeavesItsReason) {
  struct Case {
    const char* name;
    int mode;
    std::function<void(devnet::SerialHandle*)> prepare;
    int error;
  };
  const Case cases[] = {
      {"udp, kept channel cut", 1, devnet::SerialCloseForCut, 0},
      {"tcp, kept channel cut", 0, devnet::SerialCloseForCut, 0},
      {"udp, datagram refused", 1,
       [](devnet::SerialHandle* h) {
         std::lock_guard<std::recursive_mutex> g(h->lock);
         h->devicePort = 0;  // nothing can be sent to port 0
       },
       devnet::kErrSendFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule(ModuleFamily::Dev62);
    device = Login();
    ASSERT_NE(device, nullptr);
    devnet::SerialHandle* h = manager->StartSerialEx(device, c.mode, c.mode == 1 ? 0 : 3, c.mode, 1, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    c.prepare(h);
    devnet::SetLastError(0);
    EXPECT_EQ(devnet::SendSerial(device, h, kFrame, 8), 0);
    EXPECT_EQ(devnet::GetLastError(), c.error);
    EXPECT_EQ(manager->StopSerial(h), 1);
    NextCase();
  }
}

// The owner of a handle is found by asking each device in turn: the devices asked before the owner
// leave no error behind, so a stop of the second device's handle succeeds with the last error as
// it was.
TEST_F(SerialChannel, AStopLeavesNoErrorOfTheDevicesThatDoNotOwnTheHandle) {
  struct Case {
    const char* name;
    std::function<void*(devnet::DeviceObject*)> open;
    std::function<int(void*)> stop;
  };
  devnet::PreviewInfo info{};
  info.stream = 1;
  const Case cases[] = {
      {"StopSerial",
       [this](devnet::DeviceObject* d) -> void* { return manager->StartSerialEx(d, 1, 0, 1, 0, nullptr, nullptr); },
       [this](void* h) { return manager->StopSerial(static_cast<devnet::SerialHandle*>(h)); }},
      {"StopRealPlay",
       [this, &info](devnet::DeviceObject* d) -> void* { return manager->StartRealPlay(d, &info, 0, nullptr, nullptr); },
       [this](void* h) { return manager->StopRealPlay(static_cast<devnet::StreamHandle*>(h)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule(ModuleFamily::Dev62);
    device = Login();
    other = Login();
    ASSERT_NE(device, nullptr);
    ASSERT_NE(other, nullptr);
    void* h = c.open(other);
    ASSERT_NE(h, nullptr);
    devnet::SetLastError(devnet::kErrPacketSize);  // an earlier failure's
    EXPECT_EQ(c.stop(h), 1);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
    EXPECT_EQ(c.stop(h), 0);  // no device owns it now
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
    NextCase();
  }
}

// The receive takes at most 4096 bytes of a datagram and delivers them; nothing is dropped.
TEST_F(SerialChannel, LongDatagramsDeliverTheirFirst4096Bytes) {
  In in;
  devnet::SerialHandle* h = OpenUdpChannel(&in);
  ASSERT_NE(h, nullptr);
  const struct {
    size_t sent, delivered;
  } cases[] = {{4096, 4096}, {4097, 4096}, {60000, 4096}, {7, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    std::vector<uint8_t> bytes(c.sent);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + c.sent);
    const size_t before = in.Count();
    ASSERT_TRUE(media->SendSerialToPhone(bytes));
    ASSERT_TRUE(skyhop_test::waitFor([&] { return in.Count() == before + 1; }, 3000));
    std::lock_guard<std::mutex> g(in.lock);
    EXPECT_EQ(in.got.back(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.delivered));
  }
  EXPECT_EQ(manager->StopSerial(h), 1);
}

TEST_F(SerialChannel, TcpModeCarriesDataPackets) {
  StartModule(ModuleFamily::Dev62);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  In in;
  devnet::SerialHandle* h = manager->StartSerialEx(d, 0, 3, 0, 0, &In::Callback, &in);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->keepAcrossCut, 0);
  auto rs = module->Requests();
  const auto* start = Last(rs, 14, 5);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->payload, (std::vector<uint8_t>{3, 0, 0, 0, 1}));
  const std::vector<uint8_t> frame = {0x66, 1, 2, 3, 4, 5, 1, 0x99};
  EXPECT_EQ(manager->SendSerial(h, frame.data(), 8), 1);
  ASSERT_TRUE(media->WaitForSerial(1, 5000));
  EXPECT_EQ(media->SerialReceived()[0], frame);
  ASSERT_TRUE(skyhop_test::waitFor([&] { return media->SendSerialTcp({5, 6}); }));
  ASSERT_TRUE(skyhop_test::waitFor([&] { return in.Count() == 1; }));
  std::vector<uint8_t> big(4097, 2);
  EXPECT_EQ(manager->SendSerial(h, big.data(), 4097), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(manager->StopSerial(h), 1);
  EXPECT_EQ(module->CountRequests(14, 11), 1u);
}

// The module keeps only the newest datagrams of a long session and still counts them all.
TEST_F(SerialChannel, TheModuleKeepsABoundedWindowOfDatagrams) {
  struct Case {
    const char* mode;
    int serialPort, serialIndex, udp;
  };
  for (const Case c : {Case{"udp", 1, 0, 1}, Case{"tcp", 0, 3, 0}}) {
    SCOPED_TRACE(c.mode);
    serialWindow = 3;
    StartModule(ModuleFamily::Dev62);
    devnet::DeviceObject* d = Login();
    ASSERT_NE(d, nullptr);
    devnet::SerialHandle* h = manager->StartSerialEx(d, c.serialPort, c.serialIndex, c.udp, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    for (uint8_t i = 0; i < 10; ++i) {
      const std::vector<uint8_t> frame = {0x66, i, 0x99};
      EXPECT_EQ(manager->SendSerial(h, frame.data(), 3), 1);
      ASSERT_TRUE(media->WaitForSerial(i + 1u, 5000)) << int(i);  // one at a time: no datagram lost
    }
    EXPECT_EQ(media->SerialCount(), 10u);
    EXPECT_EQ(media->SerialReceived(),
              (std::vector<std::vector<uint8_t>>{{0x66, 7, 0x99}, {0x66, 8, 0x99}, {0x66, 9, 0x99}}));
    EXPECT_EQ(manager->StopSerial(h), 1);
    manager.reset();
    module.reset();
    media.reset();
    manager.reset(devnet::DeviceManager::Create(devnet::FamilyConstructors()));
    manager->Init();
  }
}

TEST_F(SerialChannel, Dev61SendsPortSelectOneOrTwo) {
  StartModule(ModuleFamily::Dev61);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  const uint8_t data[2] = {7, 7};
  {
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    auto send = d->ops.Get<devnet::kOpSendSerialCommand>();
    EXPECT_EQ(send(d, 0, 2, data, 2), 1);
    EXPECT_EQ(send(d, 5, 2, data, 2), 1);
    std::vector<uint8_t> big(4088, 0);
    EXPECT_EQ(send(d, 0, 2, big.data(), 4088), 0);  // 9 + 4088 > 4096: refused
  }
  auto rs = module->Requests();
  std::vector<const modsim::WirePacket*> sends;
  for (const auto& r : rs)
    if (r.packet.cls == 15 && r.packet.sub == 13) sends.push_back(&r.packet);
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0]->payload, (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 0, 7, 7}));
  EXPECT_EQ(devnet::ReadLe32(sends[1]->payload.data() + 4), 2u);
}
