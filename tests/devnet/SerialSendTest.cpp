// The serial send path against the rest of the SDK: a send never waits for another call's (or a
// pass's) network wait, and a stop, cut or logout racing the sends never sends on a released
// handle. Run under ThreadSanitizer by the CI.
#include <gtest/gtest.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/DeviceUsers.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FamilyConstructors.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LiveView.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/SerialChannel.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/FirstFamilyFixture.h"
#include "tests/support/WaitFor.h"
#include "tools/modsim/first/FirstFamilyWire.h"

using devnet_test::FirstFamilyFixture;
using devnet_test::JoinOrDie;
using modsim::ModuleFamily;

namespace {

const uint8_t kFrame[8] = {0x66, 0x80, 0x80, 0x00, 0x80, 0x00, 0x80, 0x99};

// Holds the module's answer to requests of one class and sub-command until released; then they
// are answered as usual.
class Hold {
 public:
  void Arm(uint8_t cls, uint8_t sub) {
    std::lock_guard<std::mutex> g(lock_);
    cls_ = cls;
    sub_ = sub;
    armed_ = true;
    held_ = 0;
  }
  void Release() {
    std::lock_guard<std::mutex> g(lock_);
    armed_ = false;
    changed_.notify_all();
  }
  int Held() {
    std::lock_guard<std::mutex> g(lock_);
    return held_;
  }
  // The module's handler: waits while armed for a matching request, then lets it be answered.
  bool operator()(const modsim::WirePacket& q, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> g(lock_);
    if (!armed_ || q.cls != cls_ || q.sub != sub_) return false;
    ++held_;
    changed_.notify_all();
    while (armed_ && !stop.load()) changed_.wait_for(g, std::chrono::milliseconds(20));
    return false;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool armed_ = false;
  uint8_t cls_ = 0, sub_ = 0;
  int held_ = 0;
};

// Readings of a connection and of a thread: false (or 0) where this system does not give them.
bool PeerWindowReadable(int fd, tcp_info* i) {
  socklen_t n = sizeof *i;
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, i, &n) == 0 &&
         n >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof i->tcpi_snd_wnd;  // older kernels lack it
}
bool MemoryReadable(int fd, uint32_t (&m)[SK_MEMINFO_VARS]) {
  socklen_t n = sizeof m;
  return getsockopt(fd, SOL_SOCKET, SO_MEMINFO, m, &n) == 0 && n > SK_MEMINFO_WMEM_QUEUED * sizeof m[0];
}
// The scheduler state of thread tid of this process ('S' asleep, interruptibly); 0 when unknown.
char ThreadState(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(f, line);
  const size_t name = line.rfind(')');  // the state follows the parenthesised name
  return name != std::string::npos && name + 2 < line.size() ? line[name + 2] : '\0';
}

// What this system does not give of the readings that tell a send blocked in its write on fd
// (thread tid); empty when it gives them all.
std::string MissingReadings(pid_t tid, int fd) {
  tcp_info i{};
  uint32_t m[SK_MEMINFO_VARS] = {};
  if (!PeerWindowReadable(fd, &i)) return "TCP_INFO without the peer's window (tcpi_snd_wnd)";
  if (!MemoryReadable(fd, m)) return "SO_MEMINFO";
  if (ThreadState(tid) == '\0') return "/proc/self/task/<tid>/stat";
  return "";
}

// True when the connection's peer offers no window and nothing is in flight: a peer that does
// not read keeps it so, and the connection takes no more bytes.
bool PeerWindowShut(int fd) {
  tcp_info i{};
  return PeerWindowReadable(fd, &i) && i.tcpi_snd_wnd == 0 && i.tcpi_unacked == 0;
}

bool SendBufferFull(int fd) {
  uint32_t m[SK_MEMINFO_VARS] = {};
  return MemoryReadable(fd, m) && m[SK_MEMINFO_WMEM_QUEUED] >= m[SK_MEMINFO_SNDBUF];
}

// The sends of one channel that have reached their write, counted by the SDK's seam.
std::atomic<const devnet::SerialHandle*> g_writer{nullptr};
std::atomic<int> g_writesEntered{0};

void CountWrites(devnet::SerialSeam at, devnet::SerialHandle* h) {
  if (at == devnet::SerialSeam::kBeforeWrite && h == g_writer.load()) ++g_writesEntered;
}

// The count, installed for one channel and removed at the end of the scope.
class CountedWrites {
 public:
  explicit CountedWrites(const devnet::SerialHandle* h) {
    g_writesEntered = 0;
    g_writer = h;
    devnet::SetSerialSeamForTests(&CountWrites);
  }
  ~CountedWrites() {
    devnet::SetSerialSeamForTests(nullptr);
    g_writer = nullptr;
  }
  CountedWrites(const CountedWrites&) = delete;
  CountedWrites& operator=(const CountedWrites&) = delete;
};

// True when send number n of the channel, made on thread tid, is asleep in its write on fd with
// the socket's send buffer full, so that it cannot go on while fd's window stays shut: the send
// has reached its write (it holds the channel's send lock, its packet built), the buffer is full,
// and the thread is then seen asleep before that send has returned. Past the seam only the write
// sleeps.
bool AsleepInAFullSend(pid_t tid, int fd, int n, const std::atomic<int>& returned) {
  return g_writesEntered.load() == n && SendBufferFull(fd) && ThreadState(tid) == 'S' && returned.load() < n;
}

}  // namespace

struct SerialSend : FirstFamilyFixture {
  void SetUp() override {
    FirstFamilyFixture::SetUp();
    handlers.push_back([this](int, std::mutex&, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
      return hold(q, stop);
    });
  }
  Hold hold;
};

TEST_F(SerialSend, FramesKeepFlowingWhileAnotherCallWaitsForTheModule) {
  // A reply the module holds is waited for as long as the test needs.
  devnet::sdkSettings().replyTimeoutMs = 30000;
  StartModule(ModuleFamily::Dev62);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  devnet::SerialHandle* h = manager->StartSerialEx(d, 1, 0, 1, 0, nullptr, nullptr);
  ASSERT_NE(h, nullptr);

  std::vector<uint8_t> picture(1 << 16);
  std::vector<devnet::UserRecord> users(32);
  devnet::PreviewInfo info{};
  info.stream = 1;
  struct Case {
    const char* name;
    uint8_t cls, sub;
    std::function<void()> call;  // none: the keep-alive pass itself waits
  };
  const Case cases[] = {
      {"snapshot", 16, 1,
       [&] {
         uint32_t length = static_cast<uint32_t>(picture.size());
         manager->DevShot(d, 0, 0, picture.data(), &length);
       }},
      {"user list", 1, 5, [&] { manager->GetUserList(d, users.data()); }},
      {"live-view start", 4, 1,
       [&] {
         if (devnet::StreamHandle* play = manager->StartRealPlay(d, &info, 0, nullptr, nullptr))
           manager->StopRealPlay(play);
       }},
      {"keep-alive", 7, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hold.Arm(c.cls, c.sub);
    std::atomic<bool> callDone{false};
    std::thread caller([&] {
      if (c.call) c.call();
      callDone = true;
    });
    // The request is at the module, unanswered: its caller holds the device list.
    ASSERT_TRUE(skyhop_test::waitFor([&] { return hold.Held() >= 1; }));
    const size_t before = media->SerialReceived().size();
    std::atomic<bool> sendsDone{false};
    std::thread sender([&] {
      for (int i = 0; i < 6; ++i) {
        manager->SendSerial(h, kFrame, 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      sendsDone = true;
    });
    const bool arrived = media->WaitForSerial(before + 6, 5000);
    // The held request is still unanswered (the keep-alive pass waits as long as it is held).
    const bool stillWaiting = !c.call || !callDone.load();
    hold.Release();
    JoinOrDie(sender, sendsDone, "the sends");
    JoinOrDie(caller, callDone, c.name);
    EXPECT_TRUE(arrived) << "the frames waited for the unanswered request";
    EXPECT_TRUE(stillWaiting);
  }
  EXPECT_EQ(manager->StopSerial(h), 1);
}

TEST_F(SerialSend, StopCutOrLogoutRacingTheSendsNeverSendsOnAReleasedHandle) {
  // Long enough for the test to see each cut before the reconnect ends it.
  devnet::sdkSettings().reconnectIntervalMs = 400;
  struct Case {
    const char* name;
    int keepAcrossCut;
    // Ends the channel (or the link); returns when the SDK has done so.
    std::function<void(devnet::DeviceObject*, devnet::SerialHandle*)> end;
    bool released;  // the handle is gone afterwards (else it is kept and restored)
  };
  auto cut = [this](devnet::DeviceObject* d, devnet::SerialHandle*) {
    ASSERT_TRUE(module->PushNotify(2, 0, {}));  // device lost: the SDK cuts the link at once
    ASSERT_TRUE(skyhop_test::waitFor([&] {
      std::lock_guard<devnet::LockedList> g(manager->Devices());
      return d->cutFlag != 0;
    }));
  };
  const Case cases[] = {
      {"stop", 0, [this](devnet::DeviceObject*, devnet::SerialHandle* h) { EXPECT_EQ(manager->StopSerial(h), 1); },
       true},
      {"cut, channel not kept", 0, cut, true},
      {"cut, channel kept", 1, cut, false},
      {"logout", 1, [this](devnet::DeviceObject* d, devnet::SerialHandle*) { EXPECT_EQ(manager->Logout(d), 1); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartModule(ModuleFamily::Dev62);
    devnet::DeviceObject* d = Login();
    ASSERT_NE(d, nullptr);
    devnet::SerialHandle* h = manager->StartSerialEx(d, 1, 0, 1, c.keepAcrossCut, nullptr, nullptr);
    ASSERT_NE(h, nullptr);

    std::atomic<bool> ended{false}, quit{false}, senderDone{false};
    std::atomic<int> sent{0}, sentAfterRelease{0}, otherErrors{0}, sentAfterRestore{0}, silentFailures{0};
    std::thread sender([&] {
      while (!quit.load()) {
        const bool afterEnd = ended.load();
        devnet::SetLastError(0);
        const int r = manager->SendSerial(h, kFrame, 8);
        const int e = devnet::GetLastError();
        if (r == 1) {
          ++sent;
          if (afterEnd && c.released) ++sentAfterRelease;
          if (afterEnd && !c.released) ++sentAfterRestore;
        } else if (e == 0 && c.released) {
          ++silentFailures;  // only a kept channel's send during a cut fails without a reason
        } else if (e != devnet::kErrIllegalHandle && e != devnet::kErrNotLoggedIn && e != 0) {
          ++otherErrors;
        } else if (afterEnd && c.released && e != devnet::kErrIllegalHandle) {
          ++otherErrors;  // a released handle is refused as not listed
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      senderDone = true;
    });
    ASSERT_TRUE(skyhop_test::waitFor([&] { return sent.load() >= 20; }));
    c.end(d, h);
    ended = true;
    if (!c.released) {
      // The reconnect restores the kept channel and the same handle sends again.
      EXPECT_TRUE(skyhop_test::waitFor([&] { return sentAfterRestore.load() >= 20; }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    quit = true;
    JoinOrDie(sender, senderDone, "the sender");
    EXPECT_EQ(sentAfterRelease.load(), 0);
    EXPECT_EQ(otherErrors.load(), 0);
    EXPECT_EQ(silentFailures.load(), 0);
    if (!c.released) {
      EXPECT_EQ(manager->StopSerial(h), 1);
    }
    manager.reset(devnet::DeviceManager::Create(devnet::FamilyConstructors()));
    manager->Init();
    module.reset();
    media.reset();
  }
}

// A TCP-mode channel whose module has stopped reading blocks its send in the write; a send on
// another device's channel meanwhile neither waits for it nor for anything it holds. On a system
// that lacks a reading that tells a send blocked in its write, it says so and skips.
TEST_F(SerialSend, ASendNeverWaitsForAnotherChannelsBlockedWrite) {
  // A blocked write gives up after this (twice over when part of the packet went): longer than
  // the test needs, shorter than its deadlines.
  struct SendTimeout {
    uint32_t kept = devnet::sdkTuning().sndTimeoutSec;
    SendTimeout() { devnet::sdkTuning().sndTimeoutSec = 5; }
    ~SendTimeout() { devnet::sdkTuning().sndTimeoutSec = kept; }
  } sendTimeout;
  // The module offers a small window from the handshake on, answers the TCP start and then never
  // reads the channel's connection.
  moduleReceiveBuffer = 2048;
  handlers.push_back([](int fd, std::mutex& writeLock, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
    if (q.cls != 14 || q.sub != 5) return false;
    modsim::WirePacket a;
    a.tag = q.tag;
    a.cls = q.cls;
    a.sub = static_cast<uint8_t>(q.sub + 1);
    {
      std::lock_guard<std::mutex> g(writeLock);
      modsim::WritePieces(fd, modsim::SealFrame(modsim::DefaultModuleKey(), modsim::EncodePacket(a)), {}, 0,
                          modsim::StopBounds(stop));
    }
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
  });
  StartModule(ModuleFamily::Dev62);
  devnet::DeviceObject* d1 = Login();
  ASSERT_NE(d1, nullptr);
  devnet::SerialHandle* tcp = manager->StartSerialEx(d1, 0, 3, 0, 0, nullptr, nullptr);
  ASSERT_NE(tcp, nullptr);
  // A small send buffer that the kernel keeps as set: it fills with a few sends.
  const int small = 4096;
  setsockopt(tcp->socket.load(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  CountedWrites writes(tcp);
  // A second device with a UDP channel.
  modsim::FirstFamilyMedia::Options mo;
  modsim::FirstFamilyMedia media2(mo);
  modsim::FirstFamilyModule::Options o;
  o.handler = [&media2](int fd, std::mutex& lock, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
    return media2.Handle(fd, lock, q, stop);
  };
  modsim::FirstFamilyModule module2(o);
  ASSERT_TRUE(module2.Start());
  devnet::DeviceObject* d2 = manager->Login(module2.host().c_str(), module2.port(), "admin", "secret", nullptr, 0, &capacity);
  ASSERT_NE(d2, nullptr);
  devnet::SerialHandle* udp = manager->StartSerialEx(d2, 1, 0, 1, 0, nullptr, nullptr);
  ASSERT_NE(udp, nullptr);

  // TCP sends, numbered from 1, until one fails.
  std::atomic<pid_t> senderThread{0};
  std::atomic<int> started{0}, returned{0}, failedSend{0};
  std::atomic<bool> stopping{false}, failedInTheStop{false}, senderDone{false};
  std::thread sender([&] {
    senderThread = devnet_test::ThreadId();
    const std::vector<uint8_t> block(4000, 0x5a);
    for (int n = 1; failedSend.load() == 0; ++n) {
      started = n;
      if (manager->SendSerial(tcp, block.data(), static_cast<int>(block.size())) == 0) {
        failedInTheStop = stopping.load();
        failedSend = n;
      }
      returned = n;
    }
    senderDone = true;
  });
  // The module's receive queue is full (no window, nothing in flight; as it never reads, the
  // window stays shut), and then one send is asleep in its write with the send buffer full: it
  // waits for room that the shut window never makes, until the stop or its own time-out.
  int blocked = 0;
  const int fd = tcp->socket.load();
  skyhop_test::waitFor([&] { return senderThread.load() != 0; });
  const std::string missing = MissingReadings(senderThread.load(), fd);
  if (!missing.empty()) {
    manager->StopSerial(tcp);
    JoinOrDie(sender, senderDone, "the TCP sends");
    GTEST_SKIP() << "this system gives no " << missing << ": a send blocked in its write cannot be told";
  }
  const bool shut = skyhop_test::waitFor([&] { return PeerWindowShut(fd); });
  if (shut) {
    skyhop_test::waitFor([&] {
      const int n = started.load();
      if (n == 0 || !AsleepInAFullSend(senderThread.load(), fd, n, returned) || started.load() != n) return false;
      blocked = n;
      return true;
    });
  }
  if (blocked == 0) {
    manager->StopSerial(tcp);
    JoinOrDie(sender, senderDone, "the TCP sends");
    FAIL() << (shut ? "no TCP send stayed in its write" : "the module's window did not shut");
  }
  std::atomic<int> sent{-1}, failedBeforeTheUdpSend{-1};
  std::atomic<bool> udpDone{false};
  std::thread udpSender([&] {
    sent = manager->SendSerial(udp, kFrame, 8);
    failedBeforeTheUdpSend = failedSend.load();
    udpDone = true;
  });
  JoinOrDie(udpSender, udpDone, "the UDP send");
  EXPECT_EQ(sent.load(), 1);
  // The blocked TCP send had not given up when the UDP send returned: it waited for none.
  EXPECT_EQ(failedBeforeTheUdpSend.load(), 0);
  EXPECT_TRUE(media2.WaitForSerial(1, 5000));
  // The stop shuts the blocked connection down, which ends the blocked send's write.
  stopping = true;
  EXPECT_EQ(manager->StopSerial(tcp), 1);
  JoinOrDie(sender, senderDone, "the blocked TCP send");
  EXPECT_EQ(failedSend.load(), blocked);
  EXPECT_TRUE(failedInTheStop.load()) << "the blocked send gave up before the stop";
  EXPECT_EQ(manager->StopSerial(udp), 1);
  EXPECT_EQ(manager->Logout(d2), 1);
}
