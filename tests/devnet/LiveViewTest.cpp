/*
 * Tests live view through the manager against a simulated module of each family: a stream is
 * started over TCP (link 0) or UDP (link 1), the clip frames must reach a callback unchanged, the
 * request packets the module recorded are checked byte by byte, and the stream is stopped. Got
 * collects what the callback receives. StartLikeTheApp follows the application's order: start with
 * no callback, then set the callback, then ask for a key frame. ExpectClip waits for the frames
 * and compares them with the clip. Last finds the most recent recorded request with a given class
 * and subclass.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LiveView.h"
#include "DEV_Net_SDK/StreamContext.h"
#include "DEV_Net_SDK/UdpPortPool.h"
#include "tests/devnet/FirstFamilyFixture.h"
#include "tests/support/WaitFor.h"

using devnet_test::FirstFamilyFixture;
using modsim::ModuleFamily;

namespace {

// The module waits this long before streaming, so the callback set after StartRealPlay sees
// the first frame even on a loaded machine.
constexpr int kStreamStartDelayMs = 1000;

// Collects the info and the length of each delivered frame; the mutex guards both vectors, since
// Count is polled by the test thread while the callback may be appending.
struct Got {
  std::mutex lock;
  std::vector<devnet::FrameInfo> infos;
  std::vector<size_t> sizes;
  // user is the Got given to SetRealDataCallBack; *info is copied because the pointer is only
  // known to be valid during the call, and info must not be null.
  static void Callback(devnet::StreamHandle*, int, devnet::FrameInfo* info, const uint8_t*, int length, void* user) {
    auto* g = static_cast<Got*>(user);
    std::lock_guard<std::mutex> l(g->lock);
    g->infos.push_back(*info);
    g->sizes.push_back(static_cast<size_t>(length));
  }
  size_t Count() {
    std::lock_guard<std::mutex> l(lock);
    return infos.size();
  }
};

// Each match overwrites p, so the last matching request in record order wins, and nullptr means
// none was sent; the pointer refers into rs and is only valid while rs lives.
const modsim::WirePacket* Last(const std::vector<modsim::RequestRecord>& rs, uint8_t cls, uint8_t sub) {
  const modsim::WirePacket* p = nullptr;
  for (const auto& r : rs)
    if (r.packet.cls == cls && r.packet.sub == sub) p = &r.packet;
  return p;
}

}  // namespace

struct LiveView : FirstFamilyFixture {
  // The application's sequence: start without a callback, set it, ask for a key frame.
  devnet::StreamHandle* StartLikeTheApp(devnet::DeviceObject* d, Got* got, uint8_t link = 0) {
    // Value-initialised, so every field not set here is zero.
    devnet::PreviewInfo info{};
    info.link = link;
    info.stream = 1;
    // No callback yet, so frames that arrive before SetRealDataCallBack go nowhere; the module's
    // start delay keeps the first frame from coming that early.
    devnet::StreamHandle* h = manager->StartRealPlay(d, &info, 0, nullptr, nullptr);
    if (h == nullptr) return nullptr;
    EXPECT_EQ(manager->SetRealDataCallBack(h, 0, &Got::Callback, got), 1);
    // The key-frame request is what the tests later find as 2/47 on Dev62 and 4/29 on Dev61.
    EXPECT_EQ(manager->MakeKeyFrame(d, 0, 0), 1);
    return h;
  }
  void ExpectClip(Got& got, const std::vector<modsim::MediaFrame>& clip) {
    // This waits for at least the clip's count, then requires exactly that count, so any extra or
    // duplicated frame fails the test.
    ASSERT_TRUE(skyhop_test::waitFor([&] { return got.Count() >= clip.size(); }));
    std::lock_guard<std::mutex> l(got.lock);
    ASSERT_EQ(got.infos.size(), clip.size());
    for (size_t i = 0; i < clip.size(); ++i) {
      EXPECT_EQ(got.sizes[i], clip[i].data.size()) << i;
      // A clip frame of type 0xA1 must arrive with mediaType 0; every other type must arrive with
      // mediaType 1.
      EXPECT_EQ(got.infos[i].mediaType, clip[i].type == 0xA1 ? 0 : 1) << i;
      EXPECT_EQ(got.infos[i].video.frameNum, clip[i].frameNum);
      EXPECT_EQ(got.infos[i].timeStamp, clip[i].pts);
      EXPECT_EQ(got.infos[i].width, 320);
    }
  }
};

TEST_F(LiveView, TcpDev62DeliversTheClipWithKeyFlagsAndStopsByItsSocketNumber) {
  const auto clip = ClipFrames();
  ASSERT_GT(clip.size(), 10u);
  StartModule(ModuleFamily::Dev62, clip, 1, 2, kStreamStartDelayMs);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  Got got;
  devnet::StreamHandle* h = StartLikeTheApp(d, &got);
  ASSERT_NE(h, nullptr);
  ExpectClip(got, clip);
  // The handle's socket number is carried in both the start payload and the stop payload.
  const int sock = devnet::StreamHandleSocket(h);
  auto rs = module->Requests();
  const auto* start = Last(rs, 4, 1);
  ASSERT_NE(start, nullptr);
  // The 11-byte start (4/1) is: [0] channel plus one, [1] 1, LE32 at 2 equal to 0, LE32 at 6 the
  // socket, and [10] 1.
  ASSERT_EQ(start->payload.size(), 11u);
  EXPECT_EQ(start->payload[0], 1);  // channel 0 goes as 1
  EXPECT_EQ(start->payload[1], 1);
  EXPECT_EQ(devnet::ReadLe32(start->payload.data() + 2), 0u);
  EXPECT_EQ(devnet::ReadLe32(start->payload.data() + 6), static_cast<uint32_t>(sock));
  EXPECT_EQ(start->payload[10], 1);
  const auto* key = Last(rs, 2, 47);
  ASSERT_NE(key, nullptr);
  // The Dev62 key-frame request carries two zero bytes.
  EXPECT_EQ(key->payload, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(manager->StopRealPlay(h), 1);
  rs = module->Requests();
  const auto* stop = Last(rs, 4, 3);
  ASSERT_NE(stop, nullptr);
  // The stop (4/3) opens with the same socket number as a little-endian 32-bit value.
  EXPECT_EQ(devnet::ReadLe32(stop->payload.data()), static_cast<uint32_t>(sock));
  // A second stop of the same handle: 2003, no stop sent (the keep-alive may go on beside it).
  const size_t before = module->CountRequests(4, 3);
  EXPECT_EQ(manager->StopRealPlay(h), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
  EXPECT_EQ(module->CountRequests(4, 3), before);
}

// The preamble is 100 bytes cycling from 0x30 to 0x61, followed by a head frame that declares a
// length of 0xFFFFFFF0. The receiver must skip all of it and still deliver exactly the clip.
TEST_F(LiveView, GarbageAndFalseHeadsBeforeTheStreamAreSkipped) {
  const auto clip = ClipFrames();
  for (int i = 0; i < 100; ++i) preamble.push_back(static_cast<uint8_t>(0x30 + i % 50));
  modsim::MediaFrame bogus;
  bogus.type = 0xA1;
  const auto falseHead = modsim::MakeHeadFrame(bogus, 0xFFFFFFF0);  // a length no ring holds
  preamble.insert(preamble.end(), falseHead.begin(), falseHead.end());
  StartModule(ModuleFamily::Dev81, clip, 1, 2, kStreamStartDelayMs);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  Got got;
  devnet::StreamHandle* h = StartLikeTheApp(d, &got);
  ASSERT_NE(h, nullptr);
  ExpectClip(got, clip);
  EXPECT_EQ(manager->StopRealPlay(h), 1);
}

// Dev61 takes a single live view per device: the start sends 6/5, the key frame sends 4/29, and
// the stop sends 6/7, one request each.
TEST_F(LiveView, TcpDev61BlocksAndOnlyOneLiveView) {
  const auto clip = ClipFrames();
  StartModule(ModuleFamily::Dev61, clip, 1, 2, kStreamStartDelayMs);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  Got got;
  devnet::StreamHandle* h = StartLikeTheApp(d, &got);
  ASSERT_NE(h, nullptr);
  ExpectClip(got, clip);
  EXPECT_EQ(module->CountRequests(6, 5), 1u);
  EXPECT_EQ(module->CountRequests(4, 29), 1u);  // Dev61 key frame
  // A second live view is refused whatever its link (one the family cannot take included),
  // and nothing is sent for it.
  for (uint8_t link : {0, 1, 2}) {
    devnet::PreviewInfo info{};
    info.link = link;
    info.stream = 1;
    EXPECT_EQ(manager->StartRealPlay(d, &info, 0, nullptr, nullptr), nullptr) << int(link);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrHandleCountMax) << int(link);
  }
  EXPECT_EQ(module->CountRequests(6, 5), 1u);
  // 6/3 and 6/9 are the Dev61 UDP requests (see UdpDev61SendsServiceSetThenStart); a refused start
  // must not send either of them.
  EXPECT_EQ(module->CountRequests(6, 3) + module->CountRequests(6, 9), 0u);
  EXPECT_EQ(manager->StopRealPlay(h), 1);
  EXPECT_EQ(module->CountRequests(6, 7), 1u);
}

TEST_F(LiveView, UdpDev62TakesAPoolPortAndGivesItBack) {
  const auto clip = ClipFrames();
  StartModule(ModuleFamily::Dev62, clip, 1, 2, kStreamStartDelayMs);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  Got got;
  devnet::StreamHandle* h = StartLikeTheApp(d, &got, 1);
  ASSERT_NE(h, nullptr);
  const int port = devnet::StreamHandleGetUdpPort(h);
  // The first port taken equals Base only when no other stream holds a pool port.
  EXPECT_EQ(port, devnet::udpPortPool().Base());
  auto rs = module->Requests();
  const auto* start = Last(rs, 4, 23);
  ASSERT_NE(start, nullptr);
  // The 16-byte UDP start (4/23) holds the receiving address as LE32 at offset 5 and the port as
  // LE16 at offset 9.
  ASSERT_EQ(start->payload.size(), 16u);
  EXPECT_EQ(devnet::ReadLe32(start->payload.data() + 5), 0x7F000001u);  // 127.0.0.1, first octet on top
  EXPECT_EQ(devnet::ReadLe16(start->payload.data() + 9), port);
  ExpectClip(got, clip);
  EXPECT_EQ(manager->StopRealPlay(h), 1);
  // The stop sends 4/25 and returns the port, which leaves no pool port in use.
  EXPECT_EQ(module->CountRequests(4, 25), 1u);
  EXPECT_EQ(devnet::udpPortPool().InUse(), 0);
}

TEST_F(LiveView, UdpDev61SendsServiceSetThenStart) {
  const auto clip = ClipFrames();
  StartModule(ModuleFamily::Dev61, clip, 1, 2, kStreamStartDelayMs);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  Got got;
  devnet::StreamHandle* h = StartLikeTheApp(d, &got, 1);
  ASSERT_NE(h, nullptr);
  auto rs = module->Requests();
  const auto* service = Last(rs, 6, 3);
  ASSERT_NE(service, nullptr);
  // The 10-byte service set (6/3) is LE32 1, then the LE32 address, then the LE16 port. It is
  // followed by one 6/9 start, and the stop sends 6/11.
  ASSERT_EQ(service->payload.size(), 10u);
  EXPECT_EQ(devnet::ReadLe32(service->payload.data()), 1u);
  EXPECT_EQ(devnet::ReadLe32(service->payload.data() + 4), 0x7F000001u);
  EXPECT_EQ(devnet::ReadLe16(service->payload.data() + 8), devnet::StreamHandleGetUdpPort(h));
  EXPECT_EQ(module->CountRequests(6, 9), 1u);
  ExpectClip(got, clip);
  EXPECT_EQ(manager->StopRealPlay(h), 1);
  EXPECT_EQ(module->CountRequests(6, 11), 1u);
}

TEST_F(LiveView, NoFreePoolPortRefusesUdpButNotTcp) {
  StartModule(ModuleFamily::Dev62);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  // Each Take must return a nonzero port; after kPorts of them the pool is empty.
  for (int i = 0; i < devnet::UdpPortPool::kPorts; ++i) ASSERT_NE(devnet::udpPortPool().Take(), 0);
  devnet::PreviewInfo info{};
  info.link = 1;
  info.stream = 1;
  EXPECT_EQ(manager->StartRealPlay(d, &info, 0, nullptr, nullptr), nullptr);
  // The UDP start fails with kErrUnknown before any 4/23 goes out, while a TCP start on the same
  // device still works.
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrUnknown);
  EXPECT_EQ(module->CountRequests(4, 23), 0u);
  info.link = 0;
  devnet::StreamHandle* h = manager->StartRealPlay(d, &info, 0, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(manager->StopRealPlay(h), 1);
  // Reset puts the pool back at its base, so later tests find their ports free again.
  devnet::udpPortPool().Reset(devnet::udpPortPool().Base());
}

TEST_F(LiveView, RefusalsAndTheOptionQuery) {
  StartModule(ModuleFamily::Dev62);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  devnet::PreviewInfo info{};
  info.link = 2;
  EXPECT_EQ(manager->StartRealPlay(d, &info, 0, nullptr, nullptr), nullptr);
  // Link 2 is refused with kErrNotSupport on Dev62.
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotSupport);
  // Stream byte 0: the start request is only sent.
  info.link = 0;
  info.stream = 0;
  devnet::StreamHandle* h = manager->StartRealPlay(d, &info, 0, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // The option query: a 4-byte answer is refused and the stored option stays.
  modsim::ScriptedReply four;
  // The module answers the next 4/17 query with a 4-byte payload.
  four.cls = 4, four.sub = 17, four.payload = {0, 0, 0, 1};
  module->Script(four);
  {
    // The device list is held while the test calls the op directly and writes liveViewOption.
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    d->liveViewOption = 1;
    int out = 7;
    // out starts at 7; the call must fail with kErrPacketSize and leave liveViewOption at 1.
    EXPECT_EQ(d->ops.Get<devnet::kOpGetRealPlayOption>()(d, h, &out), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
    EXPECT_EQ(d->liveViewOption, 1);
    // A handle that is not a live view of this device is not read.
    EXPECT_EQ(d->ops.Get<devnet::kOpGetRealPlayOption>()(d, reinterpret_cast<devnet::StreamHandle*>(&out), &out), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
  }
  EXPECT_EQ(manager->StopRealPlay(h), 1);
}
