/*
 * Drives the SDK's talk calls through the manager's numbered slots against a simulated module of
 * each family, and checks what reaches the module over TCP and UDP. The fixture binds a
 * kernel-chosen UDP port and makes it every family's base port. StartWithTalk adds the simulated
 * talk side as a packet handler and then starts the module. Each test logs in, starts a talk, and
 * inspects the handle, the module's recorded requests and the packets or datagrams the talk side
 * collected. Listed asks the manager whether a handle is still registered, which is how the tests
 * see a talk freed by a stop, a cut or a logout.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/TalkChannel.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/FirstFamilyFixture.h"
#include "tests/devnet/SlotCall.h"
#include "tools/modsim/first/FirstFamilyTalk.h"

using devnet_test::CallSlot;
using devnet_test::WithinMs;
using modsim::ModuleFamily;

namespace {

// Audio frame info with a distinct value in each field the TCP header carries, so a field written
// at the wrong offset or width shows; the timestamp's eight different bytes also expose a wrong
// byte order.
devnet::FrameInfo AudioInfo() {
  devnet::FrameInfo info{};
  info.mediaType = devnet::kMediaAudio;
  info.audioCodec = 7;
  info.timeStamp = 0x0102030405060708ull;
  info.audio.sampleRate = 8000;
  info.audio.frameLen = 320;
  return info;
}

// A recognisable byte pattern (i*7+3, truncated to 8 bits), so a shifted or reordered copy fails
// the comparisons; n may be 0.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

}  // namespace

struct TalkChannel : devnet_test::FirstFamilyFixture {
  // The families' fixed talk port: one the kernel hands out, held by a socket of the test (with
  // address reuse, as the SDK binds it) so that nothing else in a parallel run can take it.
  void SetUp() override {
    FirstFamilyFixture::SetUp();
    anchor.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(anchor.get(), 0);
    int one = 1;
    // Set before bind, as the SDK also sets it, so the anchor and the SDK's socket can both hold
    // the port.
    setsockopt(anchor.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    // Port 0 in the zeroed address lets the kernel choose a free port; getsockname then reads back
    // which one it chose.
    ASSERT_EQ(bind(anchor.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(anchor.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    devnet::SdkSettings& st = devnet::sdkSettings();
    // sin_port is in network byte order, hence ntohs; all three families get the same port because
    // each test starts a single module.
    st.udpBasePortDev61 = ntohs(a.sin_port);
    st.udpBasePortDev62 = ntohs(a.sin_port);
    st.udpBasePortDev81 = ntohs(a.sin_port);
  }
  void StartWithTalk(ModuleFamily family) {
    modsim::FirstFamilyTalk::Options o;
    o.family = family;
    talk = std::make_unique<modsim::FirstFamilyTalk>(o);
    modsim::FirstFamilyTalk* t = talk.get();
    // The handler captures a raw pointer to the fixture-owned talk side, and it is added to
    // handlers before StartModule is called.
    handlers.push_back([t](int fd, std::mutex& lock, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
      return t->Handle(fd, lock, q, stop);
    });
    StartModule(family);
  }
  // True only when the IsHandleValid slot answers 1 for this device and talk handle; the tests
  // call it after a stop or a cut to see whether the handle was freed.
  bool Listed(devnet::DeviceObject* d, devnet::TalkHandle* h) {
    return CallSlot<devnet::kOpIsHandleValid>(*manager, d, static_cast<int>(devnet::kHandleTalk),
                                              static_cast<const void*>(h)) == 1;
  }
  std::unique_ptr<modsim::FirstFamilyTalk> talk;
  devnet_test::Fd anchor;
};

TEST_F(TalkChannel, TcpCarriesUnframedAudioPacketsOnItsOwnConnection) {
  StartWithTalk(ModuleFamily::Dev62);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  // StartTalk on channel 5 opens a TCP talk: the talk side counts one TCP start, and the handle
  // records link 0 and no keep across a cut.
  devnet::TalkHandle* h = CallSlot<devnet::kOpStartTalk>(*manager, d, 5, devnet::RealDataCallBack{nullptr},
                                                         static_cast<void*>(nullptr));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(talk->TcpStarts(), 1);
  EXPECT_EQ(h->channelValue, 5);
  EXPECT_EQ(h->link, 0);
  EXPECT_EQ(h->keepAcrossCut, 0);

  const devnet::FrameInfo info = AudioInfo();
  const auto full = Bytes(devnet::kTalkDataMax);
  // A full 3072-byte block and a 10-byte block both go out, each as its own packet with a 20-byte
  // audio header in front, so 3092 and 30 bytes.
  EXPECT_EQ(CallSlot<devnet::kOpSendTalkData>(*manager, d, h, &info, full.data(), uint32_t{3072}), 1);
  EXPECT_EQ(CallSlot<devnet::kOpSendTalkData>(*manager, d, h, &info, full.data(), uint32_t{10}), 1);
  ASSERT_TRUE(talk->WaitForTcpPackets(2, 5000));
  const auto packets = talk->TcpPackets();
  ASSERT_EQ(packets[0].payload.size(), 3092u);
  EXPECT_EQ(packets[0].cls, 15);
  EXPECT_EQ(packets[0].sub, 3);
  EXPECT_EQ(packets[0].tag, 0x62);
  // Little-endian header: codec at 0, 64-bit timestamp at 4, sample rate at 12, frame length at
  // 16, and the audio from 20 on.
  const uint8_t* p = packets[0].payload.data();
  EXPECT_EQ(devnet::ReadLe32(p), 7u);
  EXPECT_EQ(devnet::ReadLe64(p + 4), 0x0102030405060708ull);
  EXPECT_EQ(devnet::ReadLe32(p + 12), 8000u);
  EXPECT_EQ(devnet::ReadLe32(p + 16), 320u);
  EXPECT_EQ(std::memcmp(p + 20, full.data(), full.size()), 0);
  EXPECT_EQ(packets[1].payload.size(), 30u);

  // Refusals: nothing more reaches the module.
  struct Case {
    const char* what;
    const devnet::FrameInfo* info;
    uint32_t length;
  };
  devnet::FrameInfo video = info;
  video.mediaType = 0;
  // 3073 is one byte over the largest block sent above; TCP also needs frame info, and its media
  // type must be audio.
  const Case refused[] = {{"3073 bytes", &info, 3073}, {"no frame info", nullptr, 10}, {"video info", &video, 10}};
  for (const Case& c : refused) {
    // The last error is cleared first, so each case proves that the refusal itself set it.
    devnet::SetLastError(0);
    EXPECT_EQ(CallSlot<devnet::kOpSendTalkData>(*manager, d, h, c.info, full.data(), c.length), 0) << c.what;
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter) << c.what;
  }
  // One talk per device, whatever the link.
  devnet::TalkParam param{0, 1};
  // A second talk with link 1 on the same device is refused with the handle-count error, even
  // though the first talk uses link 0.
  EXPECT_EQ(CallSlot<devnet::kOpStartTalkEx>(*manager, d, 0, 1, 0, static_cast<const devnet::TalkParam*>(&param),
                                             devnet::RealDataCallBack{nullptr}, static_cast<void*>(nullptr)),
            nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrHandleCountMax);

  // Control value 3 reaches the module as a 15/11 request whose one-byte payload is 1.
  EXPECT_EQ(CallSlot<devnet::kOpTalkCtrl>(*manager, d, h, 3), 1);
  auto ctrl = module->Requests();
  ASSERT_EQ(module->CountRequests(15, 11), 1u);
  for (const auto& r : ctrl) {
    if (r.packet.cls == 15 && r.packet.sub == 11) {
      EXPECT_EQ(r.packet.payload, std::vector<uint8_t>{1});
    }
  }

  // With the request flag set, this TCP family's stop sends one 15/5 request and no 15/17; no
  // further audio packet appears.
  EXPECT_EQ(CallSlot<devnet::kOpStopTalk>(*manager, d, h, 1), 1);
  EXPECT_EQ(module->CountRequests(15, 5), 1u);
  EXPECT_EQ(module->CountRequests(15, 17), 0u);
  EXPECT_EQ(talk->TcpPackets().size(), 2u);
}

TEST_F(TalkChannel, UdpSendsRawDatagramsToThePortTheDeviceNames) {
  StartWithTalk(ModuleFamily::Dev61);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  // A format above 6 travels as 0.
  devnet::TalkParam param{0xEE, 9};
  // Link 1 (UDP) and keep 0; the handle's devicePort must equal the UDP port the talk side listens
  // on.
  devnet::TalkHandle* h = CallSlot<devnet::kOpStartTalkEx>(*manager, d, 2, 1, 0,
                                                           static_cast<const devnet::TalkParam*>(&param),
                                                           devnet::RealDataCallBack{nullptr},
                                                           static_cast<void*>(nullptr));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->devicePort, talk->UdpPort());
  bool sawStart = false;
  // This family sends its start as 10/15; the four-byte payload is all zero, since format 9 was
  // sent as 0.
  for (const auto& r : module->Requests())
    if (r.packet.cls == 10 && r.packet.sub == 15) {
      sawStart = true;
      EXPECT_EQ(r.packet.payload, (std::vector<uint8_t>{0, 0, 0, 0}));
    }
  EXPECT_TRUE(sawStart);

  const auto audio = Bytes(3072);
  // UDP accepts audio without frame info and sends the bytes as they are, with no header in front.
  EXPECT_EQ(CallSlot<devnet::kOpSendTalkData>(*manager, d, h, static_cast<const devnet::FrameInfo*>(nullptr),
                                              audio.data(), uint32_t{3072}),
            1);
  EXPECT_EQ(CallSlot<devnet::kOpSendTalkData>(*manager, d, h, static_cast<const devnet::FrameInfo*>(nullptr),
                                              audio.data(), uint32_t{0}),
            1);
  EXPECT_EQ(CallSlot<devnet::kOpSendTalkData>(*manager, d, h, static_cast<const devnet::FrameInfo*>(nullptr),
                                              audio.data(), uint32_t{5}),
            1);
  ASSERT_TRUE(talk->WaitForDatagrams(2, 5000));
  const auto got = talk->Datagrams();
  ASSERT_EQ(got.size(), 2u);  // the empty block sent nothing
  EXPECT_EQ(got[0], audio);
  EXPECT_EQ(got[1], std::vector<uint8_t>(audio.begin(), audio.begin() + 5));

  // This family's stop goes out as 10/17, and afterwards the handle is no longer listed.
  EXPECT_EQ(CallSlot<devnet::kOpStopTalk>(*manager, d, h, 1), 1);
  EXPECT_EQ(module->CountRequests(10, 17), 1u);
  EXPECT_FALSE(Listed(d, h));
}

TEST_F(TalkChannel, UdpStartChecksItsParameterAndTheReply) {
  StartModule(ModuleFamily::Dev62);  // no talk side: replies are scripted
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  // Each call starts a UDP talk (link 1, no keep) on this device with the given parameter.
  auto startUdp = [&](const devnet::TalkParam* param) {
    return CallSlot<devnet::kOpStartTalkEx>(*manager, d, 0, 1, 0, param, devnet::RealDataCallBack{nullptr},
                                            static_cast<void*>(nullptr));
  };
  // A UDP start needs a parameter: without one it fails before any 15/15 request is sent.
  EXPECT_EQ(startUdp(nullptr), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(module->CountRequests(15, 15), 0u);

  devnet::TalkParam param{0, 3};
  // A one-use scripted reply to the start: three bytes cannot be read as the port, so the start
  // fails with the packet-size error.
  modsim::ScriptedReply three;
  three.cls = 15, three.sub = 15, three.uses = 1, three.payload = {1, 2, 3};
  module->Script(three);
  EXPECT_EQ(startUdp(&param), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);

  // Little-endian port: 0x2206 is 8710.
  modsim::ScriptedReply port;
  port.cls = 15, port.sub = 15, port.uses = 1, port.payload = {0x06, 0x22};
  module->Script(port);
  devnet::TalkHandle* h = startUdp(&param);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->devicePort, 8710);
  // The format from the parameter is stored on the handle.
  EXPECT_EQ(h->audioFormat, 3);
  // A link other than 0 and 1: nothing, and the last error stays.
  devnet::SetLastError(1234);
  // A stop with request flag 0 succeeds and leaves the last error untouched.
  EXPECT_EQ(CallSlot<devnet::kOpStopTalk>(*manager, d, h, 0), 1);
  EXPECT_EQ(CallSlot<devnet::kOpStartTalkEx>(*manager, d, 0, 2, 0, static_cast<const devnet::TalkParam*>(&param),
                                             devnet::RealDataCallBack{nullptr}, static_cast<void*>(nullptr)),
            nullptr);
  EXPECT_EQ(devnet::GetLastError(), 1234);
  // A stop without the request sends nothing and frees the handle.
  EXPECT_EQ(module->CountRequests(15, 17), 0u);
  EXPECT_FALSE(Listed(d, h));
  // The control call refuses the freed handle with the illegal-handle error.
  EXPECT_EQ(CallSlot<devnet::kOpTalkCtrl>(*manager, d, h, 1), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
}

TEST_F(TalkChannel, AKeptTalkAnswersNotLoggedInWhileCutAndIsRestoredByTheReconnect) {
  StartWithTalk(ModuleFamily::Dev62);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  devnet::TalkParam param{0, 2};
  // Keep 1 on a UDP talk, so the handle is meant to outlive a cut.
  devnet::TalkHandle* h = CallSlot<devnet::kOpStartTalkEx>(*manager, d, 0, 1, 1,
                                                           static_cast<const devnet::TalkParam*>(&param),
                                                           devnet::RealDataCallBack{nullptr},
                                                           static_cast<void*>(nullptr));
  ASSERT_NE(h, nullptr);
  devnet::sdkSettings().replyTimeoutMs = 300;  // the keep-alives time out
  module->SetHeartbeatSilent(true);
  // cutFlag is read under the device list's lock, as in every wait here; each wait allows up to 15
  // s.
  ASSERT_TRUE(WithinMs(15000, [&] {
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    return d->cutFlag != 0;
  }));
  const uint8_t audio[4] = {1, 2, 3, 4};
  // While the device is cut, the send fails with not-logged-in, yet the kept handle stays listed.
  EXPECT_EQ(CallSlot<devnet::kOpSendTalkData>(*manager, d, h, static_cast<const devnet::FrameInfo*>(nullptr), audio,
                                              uint32_t{4}),
            0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotLoggedIn);
  EXPECT_TRUE(Listed(d, h));
  module->SetHeartbeatSilent(false);
  // The reconnect repeats the UDP start with the stored format on the same handle.
  ASSERT_TRUE(WithinMs(15000, [&] {
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    return d->cutFlag == 0;
  }));
  // Two UDP starts in all: the first one and the one repeated by the reconnect.
  EXPECT_EQ(module->CountRequests(15, 15), 2u);
  // After the restore, the same handle carries audio again and a datagram arrives.
  EXPECT_EQ(CallSlot<devnet::kOpSendTalkData>(*manager, d, h, static_cast<const devnet::FrameInfo*>(nullptr), audio,
                                              uint32_t{4}),
            1);
  EXPECT_TRUE(talk->WaitForDatagrams(1, 5000));
  EXPECT_EQ(CallSlot<devnet::kOpStopTalk>(*manager, d, h, 1), 1);
}

TEST_F(TalkChannel, ATalkWithoutKeepEndsWithTheCutAndLogoutStopsTheOthers) {
  StartWithTalk(ModuleFamily::Dev81);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  // Link 0 (TCP) without keep; a null parameter is accepted here, unlike on UDP.
  devnet::TalkHandle* h = CallSlot<devnet::kOpStartTalkEx>(*manager, d, 0, 0, 0,
                                                           static_cast<const devnet::TalkParam*>(nullptr),
                                                           devnet::RealDataCallBack{nullptr},
                                                           static_cast<void*>(nullptr));
  ASSERT_NE(h, nullptr);
  module->SetOffline(true);
  ASSERT_TRUE(WithinMs(15000, [&] {
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    return d->cutFlag != 0;
  }));
  // Without keep, the cut frees the handle.
  EXPECT_FALSE(Listed(d, h));
  module->SetOffline(false);
  ASSERT_TRUE(WithinMs(15000, [&] {
    std::lock_guard<devnet::LockedList> g(manager->Devices());
    return d->cutFlag == 0;
  }));
  EXPECT_EQ(talk->TcpStarts(), 1);  // nothing to restore
  // Logout stops a talk and tells the device.
  ASSERT_NE(CallSlot<devnet::kOpStartTalk>(*manager, d, 0, devnet::RealDataCallBack{nullptr},
                                           static_cast<void*>(nullptr)),
            nullptr);
  // Logout returns 1 and sends a single 15/5 stop, for the talk started just before it.
  EXPECT_EQ(manager->Logout(d), 1);
  EXPECT_EQ(module->CountRequests(15, 5), 1u);
}
