// Device snapshot against a loopback peer that answers the shot request and then writes the
// picture head and bytes raw, in chosen pieces.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceSnapshot.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tools/modsim/first/FirstFamilyWire.h"

namespace {

using devnet_test::Fd;

// Serves one shot connection: reads the framed request, answers it, writes `raw` in pieces,
// then either closes at once or waits for the SDK to close its end (noting that it did).
class ShotPeer {
 public:
  // result and replyPayload make up the framed answer to the shot request. raw follows unframed,
  // cut into the sizes listed in pieces. closeAfterRaw closes at once instead of waiting to see
  // the SDK close.
  struct Script {
    uint32_t result = 0;
    std::vector<uint8_t> replyPayload;  // of the shot reply
    std::vector<uint8_t> raw;
    std::vector<size_t> pieces;
    bool closeAfterRaw = false;
  };

  // The listener is opened before the serving thread starts, so port() is usable as soon as the
  // constructor returns.
  ShotPeer(int family, Script script) : family_(family), script_(std::move(script)) {
    listener_ = devnet_test::ListenLoopback(1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ShotPeer() {
    // stop_ is set before join; the accept poll, the frame read, the piece writer and the close
    // wait all watch it, so a peer that is never contacted still lets the destructor return.
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return listener_.port; }
  // Waits for the peer to finish; the request it saw and whether the SDK closed the connection.
  bool Finish(int ms) {
    // done_ is polled every 5 ms up to the limit; request and sdkClosed are written by the serving
    // thread and should only be read after this returns true.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done_;
  }
  modsim::WirePacket request;
  std::atomic<bool> sdkClosed{false};

 private:
  void Serve() {
    pollfd p{listener_.fd.get(), POLLIN, 0};
    int waited = 0;
    while (!stop_ && poll(&p, 1, 20) == 0) waited += 20;
    if (stop_) return;
    Fd c(accept(listener_.fd.get(), nullptr, nullptr));
    std::vector<uint8_t> plain;
    // The request must arrive as one frame sealed with the module's default key, within 3000 ms;
    // if it does not decode, no answer is sent.
    if (modsim::ReadFrame(c.get(), modsim::DefaultModuleKey(), 3000, &plain, &stop_) &&
        modsim::DecodePacket(plain, &request)) {
      modsim::WirePacket a;
      // The answer repeats the request's class with sub one higher, tagged 0x61 for Dev61 and 0x62
      // otherwise.
      a.tag = family_ == devnet::kFamilyDev61 ? 0x61 : 0x62;
      a.cls = request.cls;
      a.sub = static_cast<uint8_t>(request.sub + 1);
      a.result = script_.result;
      a.payload = script_.replyPayload;
      auto frame = modsim::SealFrame(modsim::DefaultModuleKey(), modsim::EncodePacket(a));
      devnet_test::WriteAll(c.get(), frame.data(), frame.size());
      if (!script_.raw.empty())
        modsim::WritePieces(c.get(), script_.raw, script_.pieces, 15, modsim::StopBounds(stop_));
      if (!script_.closeAfterRaw) {
        // Wait (bounded) for the SDK's close.
        for (int i = 0; i < 300 && !stop_; ++i) {
          pollfd q{c.get(), POLLIN, 0};
          if (poll(&q, 1, 10) > 0) {
            uint8_t b[256];
            if (recv(c.get(), b, sizeof b, 0) <= 0) {
              sdkClosed = true;
              break;
            }
          }
        }
      }
    }
    // done_ is set on each path past the accept, a failed request read included, so Finish does
    // not sit out its full limit.
    done_ = true;
  }

  int family_;
  Script script_;
  devnet_test::Listener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

std::vector<uint8_t> Head(int family, uint32_t pictureLength) {
  // The Dev61 head is 40 bytes with the length at offset 8; the others use 44 bytes, the length at
  // 16 and first byte 0xA5. The length is copied in host byte order.
  std::vector<uint8_t> h(family == devnet::kFamilyDev61 ? 40 : 44, 0);
  const size_t at = family == devnet::kFamilyDev61 ? 8 : 16;
  std::memcpy(h.data() + at, &pictureLength, 4);
  if (family != devnet::kFamilyDev61) h[0] = 0xA5;
  return h;
}

std::vector<uint8_t> Picture(size_t n) {
  std::vector<uint8_t> p(n);
  // Byte i holds (i*7+3) mod 256, so byte 2 is 17; a shifted or dropped byte fails the comparison.
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
  return p;
}

struct SnapshotTest : testing::Test {
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    // The reply time-out is a global setting, so it is raised after the fast settings and TearDown
    // puts the fast settings back.
    devnet::sdkSettings().replyTimeoutMs = 2000;
  }
  void TearDown() override { devnet_test::UseFastSdkSettings(); }
  // A device object aimed at the peer (only address and port are used by the shot).
  std::unique_ptr<devnet::DeviceObject> Device(int family, uint16_t port) {
    // Only address, port and user are filled in; the sockets stay at the 0 they start with.
    std::unique_ptr<devnet::DeviceObject> d(devnet::NewDeviceObject(family));
    devnet::CopyTextField(d->address, sizeof d->address, "127.0.0.1");
    d->port = port;
    devnet::CopyTextField(d->user, sizeof d->user, "admin");
    return d;
  }
};

TEST_F(SnapshotTest, ShotModeByte) {
  uint8_t buf[4];
  uint32_t cap = 4, zero = 0;
  struct Case {
    uint8_t* buffer;
    uint32_t* length;
    int flag;
    uint8_t mode;
  };
  // These rows show a null buffer with flag 0 giving 0 and a buffer with room giving 1. Flag 5
  // gives 2 and flag -1 gives 3. A null or zero length gives 0 even with a buffer.
  const Case cases[] = {{nullptr, &cap, 0, 0}, {buf, &cap, 0, 1},     {nullptr, &cap, 5, 2},
                        {buf, &cap, -1, 3},    {buf, nullptr, 0, 0},  {buf, &zero, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(devnet::ShotMode(c.buffer, c.length, c.flag), c.mode);
}

TEST_F(SnapshotTest, NoPictureAskedReturnsAfterTheReply) {
  ShotPeer peer(devnet::kFamilyDev62, {});
  auto d = Device(devnet::kFamilyDev62, peer.port());
  uint32_t zero = 0;
  // Flag 1 with no buffer sends mode 2 on class 16, sub 1, and DevShot returns 1 after the reply
  // without reading any head.
  EXPECT_EQ(devnet::DevShot(d.get(), 0, 1, nullptr, &zero), 1);
  ASSERT_TRUE(peer.Finish(5000));
  EXPECT_EQ(peer.request.cls, 16);
  EXPECT_EQ(peer.request.sub, 1);
  EXPECT_EQ(peer.request.payload, (std::vector<uint8_t>{2}));
  EXPECT_TRUE(peer.sdkClosed);
}

TEST_F(SnapshotTest, PictureGatheredFromManySegmentsWithASplitHead) {
  for (int family : {devnet::kFamilyDev61, devnet::kFamilyDev62, devnet::kFamilyDev81}) {
    SCOPED_TRACE(family);
    const auto picture = Picture(5000);
    ShotPeer::Script s;
    s.raw = Head(family, 5000);
    s.raw.insert(s.raw.end(), picture.begin(), picture.end());
    // With 10 and 20 sent, 30 head bytes are in, so the 44-byte head ends 14 bytes into the
    // 1000-byte piece and Dev61's 40-byte head ends 10 bytes in.
    s.pieces = {10, 20, 1000, 1, 2000};  // the head arrives in pieces of 10 and 20 and more
    ShotPeer peer(family, s);
    auto d = Device(family, peer.port());
    std::vector<uint8_t> buf(1 << 20, 0);
    uint32_t length = static_cast<uint32_t>(buf.size());
    // length goes in as the buffer's capacity and comes back as the announced picture length.
    ASSERT_EQ(devnet::DevShot(d.get(), 0, 0, buf.data(), &length), 1);
    EXPECT_EQ(length, 5000u);
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), buf.begin()));
    ASSERT_TRUE(peer.Finish(5000));
    // Dev61 sends the shot as class 9 and the others as class 16; mode 1 asks for a picture.
    EXPECT_EQ(peer.request.cls, family == devnet::kFamilyDev61 ? 9 : 16);
    EXPECT_EQ(peer.request.payload, (std::vector<uint8_t>{1}));
    EXPECT_TRUE(peer.sdkClosed);
  }
}

TEST_F(SnapshotTest, TheShotModeSentAndNotTheReplyDecidesWhetherAPictureIsRead) {
  struct Case {
    bool askPicture;
    std::vector<uint8_t> replyPayload;
  };
  // The reply payloads vary in length, including empty and 0xFF bytes, and none of them changes
  // the outcome.
  const Case cases[] = {{false, {1}}, {false, {0xFF, 0xFF}}, {true, {0}}, {true, {2, 9}}, {true, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.askPicture ? "picture" : "no picture") << ", reply of "
                                    << c.replyPayload.size() << " bytes");
    const auto picture = Picture(300);
    ShotPeer::Script s;
    s.replyPayload = c.replyPayload;
    s.raw = Head(devnet::kFamilyDev62, 300);
    s.raw.insert(s.raw.end(), picture.begin(), picture.end());
    ShotPeer peer(devnet::kFamilyDev62, s);
    auto d = Device(devnet::kFamilyDev62, peer.port());
    std::vector<uint8_t> buf(512, 0);
    // A zero length with no buffer selects mode 0, so DevShot returns after the reply even though
    // the peer still writes a head and a picture.
    uint32_t length = c.askPicture ? static_cast<uint32_t>(buf.size()) : 0;
    ASSERT_EQ(devnet::DevShot(d.get(), 0, 0, c.askPicture ? buf.data() : nullptr, &length), 1);
    ASSERT_TRUE(peer.Finish(5000));
    EXPECT_EQ(peer.request.payload, (std::vector<uint8_t>{static_cast<uint8_t>(c.askPicture ? 1 : 0)}));
    if (c.askPicture) {
      EXPECT_EQ(length, 300u);
      EXPECT_TRUE(std::equal(picture.begin(), picture.end(), buf.begin()));
    } else {
      EXPECT_EQ(length, 0u);  // no head read, nothing announced
    }
  }
}

TEST_F(SnapshotTest, AnnouncedLengthBeyondTheBuffer) {
  // 2 MiB into 1 MiB, and a length with the top bit set (never taken as negative).
  for (uint32_t announced : {2u << 20, 0x80000010u}) {
    ShotPeer::Script s;
    s.raw = Head(devnet::kFamilyDev62, announced);
    ShotPeer peer(devnet::kFamilyDev62, s);
    auto d = Device(devnet::kFamilyDev62, peer.port());
    std::vector<uint8_t> buf(1 << 20, 0);
    uint32_t length = static_cast<uint32_t>(buf.size());
    // The too-large announcement fails with kErrIllegalParameter, yet length is still set to the
    // announced size. The peer writes only the head and then sees the SDK close.
    EXPECT_EQ(devnet::DevShot(d.get(), 0, 0, buf.data(), &length), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
    EXPECT_EQ(length, announced);
    ASSERT_TRUE(peer.Finish(5000));
    EXPECT_TRUE(peer.sdkClosed);
  }
}

TEST_F(SnapshotTest, ZeroLengthPicture) {
  ShotPeer::Script s;
  s.raw = Head(devnet::kFamilyDev61, 0);
  ShotPeer peer(devnet::kFamilyDev61, s);
  auto d = Device(devnet::kFamilyDev61, peer.port());
  uint8_t buf[16];
  uint32_t length = sizeof buf;
  // An announced length of 0 is a success: length comes back 0 although the peer sends no picture
  // bytes.
  EXPECT_EQ(devnet::DevShot(d.get(), 0, 0, buf, &length), 1);
  EXPECT_EQ(length, 0u);
}

TEST_F(SnapshotTest, FailuresInsideTheTransfer) {
  struct Case {
    const char* what;
    size_t rawBytes;  // of head + 100-byte picture
    bool close;
    uint32_t result;
    int error;
  };
  // 44 + 60 stops partway into the 100-byte picture and 30 stops inside the 44-byte head. The
  // refused case sends no raw bytes and a reply result of 1, and any nonzero last error is
  // accepted for it.
  const Case cases[] = {
      {"close inside the picture", 44 + 60, true, 0, devnet::kErrSocketException},
      {"silence inside the picture", 44 + 60, false, 0, devnet::kErrRecvTimeout},
      {"close inside the head", 30, true, 0, devnet::kErrSocketException},
      {"refused", 0, false, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShotPeer::Script s;
    s.raw = Head(devnet::kFamilyDev62, 100);
    auto pic = Picture(100);
    s.raw.insert(s.raw.end(), pic.begin(), pic.end());
    s.raw.resize(c.rawBytes);
    s.closeAfterRaw = c.close;
    s.result = c.result;
    // Silence ends in a time-out whatever the wait; the other cases keep the full wait.
    devnet::sdkSettings().replyTimeoutMs = c.error == devnet::kErrRecvTimeout ? 300 : 2000;
    ShotPeer peer(devnet::kFamilyDev62, s);
    auto d = Device(devnet::kFamilyDev62, peer.port());
    uint8_t buf[256];
    uint32_t length = sizeof buf;
    devnet::SetLastError(0);
    EXPECT_EQ(devnet::DevShot(d.get(), 0, 0, buf, &length), 0);
    if (c.error > 0) {
      EXPECT_EQ(devnet::GetLastError(), c.error);
    } else {
      EXPECT_NE(devnet::GetLastError(), 0);
    }
    ASSERT_TRUE(peer.Finish(5000));
    // When the peer closes first it does not wait to watch the SDK close, so sdkClosed is only
    // checked when it waited.
    if (!c.close) {
      EXPECT_TRUE(peer.sdkClosed);
    }
  }
}

TEST_F(SnapshotTest, UnreachableDeviceFails) {
  uint16_t port;
  {
    // The listener is closed at the end of the block, so the later connect to that port finds
    // nothing; length keeps the buffer size.
    auto l = devnet_test::ListenLoopback(1);
    port = l.port;
  }  // closed: nothing listens there now
  auto d = Device(devnet::kFamilyDev62, port);
  uint8_t buf[16];
  uint32_t length = sizeof buf;
  EXPECT_EQ(devnet::DevShot(d.get(), 0, 0, buf, &length), 0);
  EXPECT_NE(devnet::GetLastError(), 0);
  EXPECT_EQ(length, sizeof buf);
}

}  // namespace
