// A serial start that runs out of memory as it lists its channel, while the channel's receive
// thread is already inside the callback. A binary of its own: it replaces the global operator new
// to make one thread's allocations fail from a chosen one on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SerialChannel.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/FirstFamilyFixture.h"
#include "tests/support/ReplacedOperatorNew.h"
#include "tests/support/WaitFor.h"

#ifndef SKYHOP_NO_REPLACED_NEW
namespace {

// The hook, armed on one thread: that thread's first allocation without exceptions after its
// serial handle's (the listing of the channel) runs `atFailure` and fails, and so does every later
// allocation of the thread until it is disarmed. Nothing in here allocates.
thread_local bool t_armed = false;
std::atomic<void*> g_handle{nullptr};
std::atomic<bool> g_failing{false};
void (*g_atFailure)(void* handle) = nullptr;

}  // namespace

void* skyhop_test::replacedNothrowAllocation(std::size_t n) noexcept {
  if (t_armed) {
    if (g_failing.load()) return nullptr;
    if (g_handle.load() == nullptr && n == sizeof(devnet::SerialHandle)) {
      void* p = std::malloc(n);
      g_handle = p;
      return p;
    }
    if (g_handle.load() != nullptr) {
      g_atFailure(g_handle.load());
      g_failing = true;
      return nullptr;
    }
  }
  return std::malloc(n != 0 ? n : 1);
}

void* skyhop_test::replacedAllocation(std::size_t n) {
  if (t_armed && g_failing.load()) throw std::bad_alloc();
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

namespace {

// The callback: notes its first call, then asks for the device list (held by the start).
struct TakesTheDeviceList {
  devnet::DeviceManager* manager = nullptr;
  devnet::DeviceObject* device = nullptr;
  std::atomic<int> calls{0}, result{-1};
  std::atomic<pid_t> thread{0};
  static void Callback(devnet::SerialHandle*, const uint8_t*, int, void* user) {
    auto* t = static_cast<TakesTheDeviceList*>(user);
    if (++t->calls > 1) return;
    t->thread = devnet_test::ThreadId();
    t->result = t->manager->MakeKeyFrame(t->device, 0, 0);
  }
};
TakesTheDeviceList g_callback;
std::atomic<bool> g_inside{false};

// At the failing allocation: a datagram to the new channel from the module's address, and a wait
// (up to 5 s, without allocating) until its receive thread is inside the callback.
void DeliverBeforeTheFailure(void* handle) {
  const auto* h = static_cast<const devnet::SerialHandle*>(handle);
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(h->localPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint8_t byte = 1;
  sendto(s, &byte, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(s);
  for (int i = 0; i < 2500 && g_callback.calls.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  g_inside = g_callback.calls.load() > 0;
}

}  // namespace
#endif

struct SerialOutOfMemory : devnet_test::FirstFamilyFixture {};

// The start cannot list the channel whose receive thread is inside the callback, which waits for the
// device list: the start lets the list go before it waits for that thread, so the callback's call
// is served, and the start fails with 2014 once the callback has returned, leaving no channel.
TEST_F(SerialOutOfMemory, AStartThatCannotListItsChannelWaitsForTheCallbackWithTheDeviceListUnlocked) {
#ifdef SKYHOP_NO_REPLACED_NEW
  GTEST_SKIP() << "the allocation hook cannot be installed under ThreadSanitizer";
#else
  StartModule(modsim::ModuleFamily::Dev62);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(devnet::GetHandleCount(d, devnet::kHandleSerial), 0);  // the listing will make the list
  g_callback.manager = manager.get();
  g_callback.device = d;
  g_atFailure = &DeliverBeforeTheFailure;
  std::atomic<devnet::SerialHandle*> started{reinterpret_cast<devnet::SerialHandle*>(1)};
  std::atomic<int> error{-1};
  std::atomic<bool> returned{false};
  std::thread starter([&] {
    t_armed = true;
    devnet::SerialHandle* h = manager->StartSerialEx(d, 1, 0, 1, 0, &TakesTheDeviceList::Callback, &g_callback);
    t_armed = false;
    error = devnet::GetLastError();
    started = h;
    returned = true;
  });
  devnet_test::JoinOrDie(starter, returned, "a start that cannot list its channel");
  g_failing = false;
  ASSERT_TRUE(g_inside.load()) << "the failed allocation was not the listing of a channel whose thread delivers";
  EXPECT_EQ(started.load(), nullptr);
  EXPECT_EQ(error.load(), devnet::kErrAllocMemory);
  EXPECT_EQ(g_callback.calls.load(), 1);
  EXPECT_EQ(g_callback.result.load(), 1);  // served while the start waited
  EXPECT_TRUE(skyhop_test::waitFor([] { return devnet_test::ThreadEnded(g_callback.thread.load()); }, 5000));
  // Nothing is left of it: the device takes a new channel.
  devnet::SerialHandle* h = manager->StartSerialEx(d, 1, 0, 1, 0, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(manager->StopSerial(h), 1);
#endif
}
