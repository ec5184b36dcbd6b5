/*
 * Tests playback against a simulated first-family module. Each test starts a playback through the
 * manager's slot calls, then checks the wire layout by filtering the module's received packets by
 * class and sub-command. Dev62 playbacks name their stream by the playback socket's descriptor and
 * use class 5 packets. Dev61 playbacks use class 7, name the stream by the id in the start reply
 * and allow one per device, over TCP or over UDP with a port from the shared pool. The last two
 * tests cover failed starts and a connection cut.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/Playback.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/UdpPortPool.h"
#include "tests/devnet/FirstFamilyFixture.h"
#include "tests/devnet/SlotCall.h"
#include "tools/modsim/first/FirstFamilyPlayback.h"

using devnet_test::CallSlot;
using devnet_test::WithinMs;
using modsim::ModuleFamily;

namespace {

// Collects each frame's size and timestamp. The callback runs off the test thread, so every access
// goes through lock.
struct Frames {
  std::mutex lock;
  std::vector<size_t> sizes;
  std::vector<uint64_t> stamps;
  static void Callback(devnet::StreamHandle*, int, devnet::FrameInfo* info, const uint8_t*, int length, void* user) {
    auto* f = static_cast<Frames*>(user);
    std::lock_guard<std::mutex> g(f->lock);
    f->sizes.push_back(static_cast<size_t>(length));
    f->stamps.push_back(info->timeStamp);
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return sizes.size();
  }
};

devnet::SdkDateTime Date(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s) {
  devnet::SdkDateTime t{};
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  return t;
}

// In the tests below, link 0 is the TCP start and link 1 the UDP start; the span is 30 minutes.
devnet::PlaybackRequest Request(uint8_t link) {
  devnet::PlaybackRequest r{};
  r.link = link;
  r.mode = 7;  // Dev61 sends 3
  r.start = Date(2014, 3, 19, 20, 30, 0);
  r.end = Date(2014, 3, 19, 21, 0, 0);
  return r;
}

// Returns the packets the module received with this class and sub, in the order Requests() lists
// them. Tests take .back() as the latest one.
std::vector<modsim::WirePacket> Sent(const modsim::FirstFamilyModule& m, uint8_t cls, uint8_t sub) {
  std::vector<modsim::WirePacket> out;
  for (const auto& r : m.Requests())
    if (r.packet.cls == cls && r.packet.sub == sub) out.push_back(r.packet);
  return out;
}

// Each value becomes four little-endian bytes, concatenated: Le32s({0, 1}) is 00 00 00 00 01 00 00
// 00.
std::vector<uint8_t> Le32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

}  // namespace

struct Playback : devnet_test::FirstFamilyFixture {
  void StartWithPlayback(ModuleFamily family) {
    modsim::FirstFamilyPlayback::Options o;
    o.family = family;
    o.frames = ClipFrames();
    // The copy of the frames that ExpectClip compares sizes and timestamps against.
    clip = o.frames;
    playback = std::make_unique<modsim::FirstFamilyPlayback>(o);
    modsim::FirstFamilyPlayback* p = playback.get();
    // The handler holds a raw pointer to playback, so that member must stay alive while the module
    // can run handlers. The handler is added before StartModule starts the module.
    handlers.push_back([p](int fd, std::mutex& lock, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
      return p->Handle(fd, lock, q, stop);
    });
    StartModule(family);
  }
  devnet::StreamHandle* Start(devnet::DeviceObject* d, const devnet::PlaybackRequest& r, Frames* frames) {
    // No callback is passed when frames is null, so such playbacks deliver nothing to the test.
    return CallSlot<devnet::kOpStartPlayback>(*manager, d, &r, 0, frames != nullptr ? &Frames::Callback : nullptr,
                                              static_cast<void*>(frames));
  }
  int Stop(devnet::DeviceObject* d, devnet::StreamHandle* h, int sendStop) {
    return CallSlot<devnet::kOpStopPlayback>(*manager, d, h, sendStop);
  }
  bool Listed(devnet::DeviceObject* d, devnet::StreamHandle* h) {
    return CallSlot<devnet::kOpIsHandleValid>(*manager, d, static_cast<int>(devnet::kHandlePlayback),
                                              static_cast<const void*>(h)) == 1;
  }
  void ExpectClip(Frames& frames) {
    // Waits up to 15 s for the whole clip, then requires exactly that many frames, matching each
    // one in order.
    ASSERT_TRUE(WithinMs(15000, [&] { return frames.Count() >= clip.size(); }));
    std::lock_guard<std::mutex> g(frames.lock);
    ASSERT_EQ(frames.sizes.size(), clip.size());
    for (size_t i = 0; i < clip.size(); ++i) {
      EXPECT_EQ(frames.sizes[i], clip[i].data.size()) << i;
      EXPECT_EQ(frames.stamps[i], clip[i].pts) << i;
    }
  }
  std::unique_ptr<modsim::FirstFamilyPlayback> playback;
  std::vector<modsim::MediaFrame> clip;
};

TEST_F(Playback, Dev62StreamsOnAConnectionNamedByItsDescriptor) {
  StartWithPlayback(ModuleFamily::Dev62);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  Frames frames;
  devnet::PlaybackRequest r = Request(0);
  devnet::StreamHandle* h = Start(d, r, &frames);
  ASSERT_NE(h, nullptr);
  const int fd = devnet::StreamHandleSocket(h);
  const auto starts = Sent(*module, 5, 1);
  ASSERT_EQ(starts.size(), 1u);
  const auto& p = starts[0].payload;
  ASSERT_EQ(p.size(), 34u);
  // The start payload is 34 bytes: 0 at offset 0, the start and end dates at 4 and 16, the flag
  // byte at 28, the socket descriptor at 29 and 1 at 33.
  EXPECT_EQ(devnet::ReadLe32(p.data()), 0u);
  devnet::SdkDateTime wireStart = devnet::ReadDateTime(p.data() + 4);
  EXPECT_EQ(std::memcmp(&wireStart, &r.start, sizeof wireStart), 0);
  devnet::SdkDateTime wireEnd = devnet::ReadDateTime(p.data() + 16);
  EXPECT_EQ(std::memcmp(&wireEnd, &r.end, sizeof wireEnd), 0);
  EXPECT_EQ(p[28], 1);  // flag 0 travels as 1
  // The descriptor of the playback's own connection names the stream in the start, control and
  // stop packets.
  EXPECT_EQ(devnet::ReadLe32(p.data() + 29), static_cast<uint32_t>(fd));
  EXPECT_EQ(p[33], 1);
  EXPECT_EQ(devnet::StreamHandleStreamId(h), 0);
  ExpectClip(frames);

  // No limit on Dev62 playbacks; UDP is not offered.
  r.flag = 4;
  devnet::StreamHandle* second = Start(d, r, nullptr);
  ASSERT_NE(second, nullptr);
  // A nonzero flag, here 4, travels as 0.
  EXPECT_EQ(Sent(*module, 5, 1).back().payload[28], 0);
  devnet::PlaybackRequest udp = Request(1);
  // Dev62 refuses a UDP start with kErrNotSupport.
  EXPECT_EQ(Start(d, udp, nullptr), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotSupport);

  // Control: the code is sent when 1..10, the value when 0..12; otherwise 0.
  struct Ctrl {
    uint32_t code, value, wireCode, wireValue;
  };
  // {0,12} sends both values, {1,13} zeroes the value 13, {10,0} sends both, and {11,5} zeroes the
  // code 11.
  const Ctrl table[] = {{0, 12, 0, 12}, {1, 13, 1, 0}, {10, 0, 10, 0}, {11, 5, 0, 5}};
  for (const Ctrl& c : table)
    EXPECT_EQ(CallSlot<devnet::kOpPlaybackCtrl>(*manager, d, h, c.code, c.value), 1) << c.code;
  const auto ctrls = Sent(*module, 5, 9);
  ASSERT_EQ(ctrls.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(ctrls[i].payload, Le32s({static_cast<uint32_t>(fd), table[i].wireCode, table[i].wireValue})) << i;
  // Pause names the stream by the handle's id, always 0.
  EXPECT_EQ(CallSlot<devnet::kOpPausePlayback>(*manager, d, h, 1), 1);
  // The payload is stream id 0, then pause 1.
  EXPECT_EQ(Sent(*module, 5, 5).back().payload, Le32s({0, 1}));
  // Seeking is refused on Dev62.
  EXPECT_EQ(CallSlot<devnet::kOpSetPlaybackPos>(*manager, d, h, uint64_t{5}), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotSupport);

  EXPECT_EQ(Stop(d, h, 1), 1);
  ASSERT_EQ(Sent(*module, 5, 3).size(), 1u);
  EXPECT_EQ(Sent(*module, 5, 3)[0].payload, Le32s({static_cast<uint32_t>(fd)}));
  EXPECT_FALSE(Listed(d, h));
  // A second stop finds the handle gone and fails with kErrIllegalHandle.
  EXPECT_EQ(Stop(d, h, 1), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
  // Without the request nothing is sent and the handle goes.
  EXPECT_EQ(Stop(d, second, 0), 1);
  EXPECT_EQ(Sent(*module, 5, 3).size(), 1u);
  EXPECT_FALSE(Listed(d, second));
}

TEST_F(Playback, Dev61TcpConvertsTheSpanWithTheDevicesZoneAndNamesItByTheReplyId) {
  modsim::ScriptedReply zone;
  zone.cls = 16, zone.sub = 11, zone.payload = {27, 0, 0, 0};  // +8:00
  StartWithPlayback(ModuleFamily::Dev61);
  // The time-zone reply is scripted before Login so the span conversion sees it.
  module->Script(zone);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  Frames frames;
  devnet::PlaybackRequest r = Request(0);
  r.flag = 1;
  devnet::StreamHandle* h = Start(d, r, &frames);
  ASSERT_NE(h, nullptr);
  // 7/11 on the command connection comes before the start on the new one.
  const auto all = module->Requests();
  int at11 = -1, at5 = -1;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].packet.cls == 7 && all[i].packet.sub == 11 && at11 < 0) at11 = static_cast<int>(i);
    if (all[i].packet.cls == 7 && all[i].packet.sub == 5 && at5 < 0) at5 = static_cast<int>(i);
  }
  ASSERT_GE(at11, 0);
  ASSERT_GT(at5, at11);
  EXPECT_EQ(all[static_cast<size_t>(at11)].role, modsim::ConnectionRole::Command);
  EXPECT_NE(all[static_cast<size_t>(at5)].role, modsim::ConnectionRole::Command);
  const auto& p = all[static_cast<size_t>(at5)].packet.payload;
  ASSERT_EQ(p.size(), 22u);
  // Local 2014-03-19 20:30 at +8:00 is 12:30 UTC.
  EXPECT_EQ(devnet::ReadLe64(p.data()), 1395232200ull * 1000000);
  // 21:00 local is 13:00 UTC, 1800 s after the start. Both times are sent in microseconds as
  // 64-bit little-endian values.
  EXPECT_EQ(devnet::ReadLe64(p.data() + 8), 1395234000ull * 1000000);
  // The mode sits at offset 16, followed by two zero bytes at 20 and 21.
  EXPECT_EQ(devnet::ReadLe32(p.data() + 16), 3u);
  EXPECT_EQ(p[20], 0);
  EXPECT_EQ(p[21], 0);
  // The id from the start reply becomes the stream id carried by every later Dev61 packet.
  EXPECT_EQ(devnet::StreamHandleStreamId(h), 0x11223344);
  ExpectClip(frames);

  EXPECT_EQ(Start(d, r, nullptr), nullptr);  // one Dev61 playback per device
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrHandleCountMax);

  const uint32_t id = 0x11223344;
  EXPECT_EQ(CallSlot<devnet::kOpPlaybackCtrl>(*manager, d, h, uint32_t{2}, uint32_t{3}), 1);
  // Dev61 control carries id, code and value, with no range clamping seen for 2 and 3.
  EXPECT_EQ(Sent(*module, 7, 19).back().payload, Le32s({id, 2, 3}));
  EXPECT_EQ(CallSlot<devnet::kOpPausePlayback>(*manager, d, h, 1), 1);
  EXPECT_EQ(CallSlot<devnet::kOpPausePlayback>(*manager, d, h, 0), 1);
  // Pause 1 sends 7/13 and pause 0 sends 7/15, each carrying only the id.
  EXPECT_EQ(Sent(*module, 7, 13).back().payload, Le32s({id}));
  EXPECT_EQ(Sent(*module, 7, 15).back().payload, Le32s({id}));
  EXPECT_EQ(CallSlot<devnet::kOpSetPlaybackPos>(*manager, d, h, uint64_t{0x0102030405060708}), 1);
  // A seek sends the id followed by the 64-bit position, both little-endian.
  EXPECT_EQ(Sent(*module, 7, 21).back().payload,
            (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 8, 7, 6, 5, 4, 3, 2, 1}));
  // A new callback takes the frames from here on.
  EXPECT_EQ(CallSlot<devnet::kOpSetPlaybackDataCallBack>(*manager, d, h, 0, devnet::RealDataCallBack{nullptr},
                                                         static_cast<void*>(nullptr)),
            1);

  EXPECT_EQ(Stop(d, h, 1), 1);
  // The stop carries only the id.
  EXPECT_EQ(Sent(*module, 7, 7).back().payload, Le32s({id}));
  EXPECT_EQ(Sent(*module, 7, 11).size(), 2u);  // the start's and the stop's
}

TEST_F(Playback, Dev61UdpEchoesTheServiceReplyAndGivesItsPoolPortBack) {
  StartWithPlayback(ModuleFamily::Dev61);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  Frames frames;
  devnet::StreamHandle* h = Start(d, Request(1), &frames);
  ASSERT_NE(h, nullptr);
  const int port = devnet::StreamHandleGetUdpPort(h);
  // The first free pool port is the pool's base, and one port is now in use.
  EXPECT_EQ(port, devnet::udpPortPool().Base());
  EXPECT_EQ(devnet::udpPortPool().InUse(), 1);
  const auto service = Sent(*module, 7, 3);
  ASSERT_EQ(service.size(), 1u);
  ASSERT_EQ(service[0].payload.size(), 10u);
  EXPECT_EQ(devnet::ReadLe32(service[0].payload.data()), 1u);
  // The service request carries 1, then 0x7F000001, then the handle's 16-bit UDP port.
  EXPECT_EQ(devnet::ReadLe32(service[0].payload.data() + 4), 0x7F000001u);
  EXPECT_EQ(devnet::ReadLe16(service[0].payload.data() + 8), port);
  ASSERT_EQ(Sent(*module, 7, 9).size(), 1u);
  // These six bytes on 7/9 are what the test expects the service reply to have carried.
  EXPECT_EQ(Sent(*module, 7, 9)[0].payload, (std::vector<uint8_t>{0x5A, 0xA5, 0x01, 0x02, 0x03, 0x04}));
  // A UDP start sends no 7/11; only the stop adds one.
  EXPECT_EQ(Sent(*module, 7, 11).size(), 0u);
  ExpectClip(frames);
  EXPECT_EQ(Stop(d, h, 1), 1);
  EXPECT_EQ(Sent(*module, 7, 7).size(), 1u);
  EXPECT_EQ(Sent(*module, 7, 11).size(), 1u);
  // Stopping gives the pool port back.
  EXPECT_EQ(devnet::udpPortPool().InUse(), 0);
}

TEST_F(Playback, Dev61StartFailuresLeaveNoHandleAndNoPortTaken) {
  StartModule(ModuleFamily::Dev61);  // no playback side: replies are scripted
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  const size_t requestsBefore = module->Requests().size();

  // A link other than TCP and UDP is refused before anything is sent.
  devnet::PlaybackRequest link2 = Request(2);
  EXPECT_EQ(Start(d, link2, nullptr), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotSupport);
  // No request reached the module.
  EXPECT_EQ(module->Requests().size(), requestsBefore);

  // Every pool port taken.
  std::vector<uint16_t> taken;
  // With all kPorts ports taken, the UDP start fails with kErrUnknown and a stdout line before any
  // service request is sent.
  for (int i = 0; i < devnet::UdpPortPool::kPorts; ++i) taken.push_back(devnet::udpPortPool().Take());
  testing::internal::CaptureStdout();
  EXPECT_EQ(Start(d, Request(1), nullptr), nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrUnknown);
  EXPECT_NE(out.find("No ports are available\n"), std::string::npos);
  EXPECT_EQ(Sent(*module, 7, 3).size(), 0u);
  // The ports go back so the later starts can take one.
  for (uint16_t p : taken) devnet::udpPortPool().Give(p);

  // A refused UDP start, then a start reply that is not 4 bytes (UDP and TCP).
  modsim::ScriptedReply refused;
  // A one-use refusal of the 7/9 start; the port taken for it must be given back.
  refused.cls = 7, refused.sub = 9, refused.uses = 1, refused.result = 1;
  module->Script(refused);
  EXPECT_EQ(Start(d, Request(1), nullptr), nullptr);
  EXPECT_EQ(devnet::udpPortPool().InUse(), 0);
  modsim::ScriptedReply shortId;
  // With uses = 2, the three-byte id fails both the UDP and the TCP start with kErrPacketSize.
  shortId.cls = 7, shortId.sub = 5, shortId.uses = 2, shortId.payload = {1, 2, 3};
  module->Script(shortId);
  EXPECT_EQ(Start(d, Request(1), nullptr), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  EXPECT_EQ(devnet::udpPortPool().InUse(), 0);
  EXPECT_EQ(Start(d, Request(0), nullptr), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  // No failed start left a playback handle.
  EXPECT_EQ(CallSlot<devnet::kOpGetHandleCount>(*manager, d, static_cast<int>(devnet::kHandlePlayback)), 0);

  // Once the device answers properly the playback starts, and stopping without the request frees the port.
  modsim::ScriptedReply id;
  id.cls = 7, id.sub = 5, id.uses = 1, id.payload = {9, 0, 0, 0};
  module->Script(id);
  devnet::StreamHandle* h = Start(d, Request(1), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(devnet::udpPortPool().InUse(), 1);
  const size_t stops = Sent(*module, 7, 7).size();
  // With sendStop 0, no 7/7 is sent, yet the port is still freed.
  EXPECT_EQ(Stop(d, h, 0), 1);
  EXPECT_EQ(Sent(*module, 7, 7).size(), stops);
  EXPECT_EQ(devnet::udpPortPool().InUse(), 0);
}

TEST_F(Playback, ACutEndsPlaybacksSilentlyAndLogoutTellsTheDevice) {
  StartWithPlayback(ModuleFamily::Dev61);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  devnet::StreamHandle* h = Start(d, Request(1), nullptr);
  ASSERT_NE(h, nullptr);
  devnet::sdkSettings().replyTimeoutMs = 300;  // the keep-alives time out
  // Silent heartbeats let the keep-alives time out until the device is marked cut.
  module->SetHeartbeatSilent(true);
  ASSERT_TRUE(WithinMs(15000, [&] {
    // cutFlag is read under the device list's lock.
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    return d->cutFlag != 0;
  }));
  // The cut ends the playback without a stop packet but still frees its port.
  EXPECT_EQ(Sent(*module, 7, 7).size(), 0u);
  EXPECT_EQ(devnet::udpPortPool().InUse(), 0);
  module->SetHeartbeatSilent(false);
  ASSERT_TRUE(WithinMs(15000, [&] {
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    // Once heartbeats resume, the flag clears when the link is back.
    return d->cutFlag == 0;
  }));
  EXPECT_FALSE(Listed(d, h));  // not restored
  // A new playback starts after reconnection, and logout sends its stop.
  ASSERT_NE(Start(d, Request(0), nullptr), nullptr);
  EXPECT_EQ(manager->Logout(d), 1);
  EXPECT_EQ(Sent(*module, 7, 7).size(), 1u);
}
