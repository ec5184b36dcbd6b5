/*
 * Tests the SDK's receive pipeline with loopback sockets and direct calls: the UDP port pool,
 * StreamHandle creation and destruction in StreamContext, TCP and UDP frame delivery through a
 * started context's receive thread, recovery from a cut link, gathering of PCM into AAC checked
 * with libavcodec, and local recording through a fake recorder. Frames are built by modsim from
 * payloads seeded by frame number and sent in random-sized pieces. Collect stores deliveries under
 * a mutex because callbacks run on the receive thread. Tests poll with WaitFor and sleep a fixed
 * time only to show that nothing more arrives.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/StreamContext.h"
#include "DEV_Net_SDK/UdpPortPool.h"
#include "tests/devnet/StreamParserFixture.h"
#include "tools/modsim/first/MediaFrames.h"

using devnet::FrameInfo;
using devnet::StreamContext;
using devnet::StreamHandle;
using devnet_test::LogCapture;

namespace {

using Clock = std::chrono::steady_clock;

// Polls every 2 ms until the deadline, then checks once more, so a condition met during the last
// sleep still counts.
template <class F>
bool WaitFor(F cond, int ms = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

// A connected loopback TCP pair: first is the SDK's end, second the device's.
std::pair<int, int> TcpPair() {
  // Port 0 lets the kernel choose a free loopback port, which getsockname reads back for connect.
  // The listener is closed after its single accept because only the connected pair is used.
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(l, 1);
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const int s = accept(l, nullptr, nullptr);
  close(l);
  return {c, s};
}

// With port 0 the kernel picks the port, and bound receives the one actually chosen.
int UdpOn(const char* ip, uint16_t port, uint16_t* bound = nullptr) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  if (bound != nullptr) *bound = ntohs(a.sin_port);
  return s;
}

// The receive thread appends while the test reads, so every access to the three vectors takes
// mutex. Index i in each vector belongs to the same delivery.
struct Collected {
  std::mutex mutex;
  std::vector<FrameInfo> infos;
  std::vector<std::vector<uint8_t>> data;
  std::vector<int> types;
  size_t Size() {
    std::lock_guard<std::mutex> g(mutex);
    return infos.size();
  }
};

void Collect(StreamHandle*, int dataType, FrameInfo* info, const uint8_t* data, int length, void* user) {
  auto* c = static_cast<Collected*>(user);
  std::lock_guard<std::mutex> g(c->mutex);
  c->infos.push_back(*info);
  c->data.emplace_back(data, data + length);
  c->types.push_back(dataType);
}

// The same seed always gives the same bytes, so a test can rebuild the payload it expects.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

modsim::MediaFrame Frame(uint8_t type, uint8_t num, size_t size) {
  modsim::MediaFrame f;
  f.type = type;
  f.frameNum = num;
  // Example: frame 3 gets pts 1000 + 3 * 40000 = 121000. Its payload is seeded with 4, so every
  // frame number has its own bytes.
  f.pts = 1000 + num * 40000ull;
  f.width = 320;
  f.height = 240;
  f.data = Bytes(size, num + 1u);
  return f;
}

// Pieces of 1 to 7000 bytes split heads and payloads at arbitrary points. pos advances by what
// send actually accepted, and MSG_NOSIGNAL stops a closed peer from raising SIGPIPE.
void SendAll(int s, const std::vector<uint8_t>& v, uint32_t seed) {
  std::mt19937 rng(seed);
  size_t pos = 0;
  while (pos < v.size()) {
    const size_t n = std::min<size_t>(v.size() - pos, 1 + rng() % 7000);
    const ssize_t k = send(s, v.data() + pos, n, MSG_NOSIGNAL);
    ASSERT_GT(k, 0);
    pos += static_cast<size_t>(k);
  }
}

}  // namespace

// From base 41000 the pool hands out 41000 to 41063, lowest first. The 65th Take returns 0, sets
// kErrUnknown and logs once. Give accepts only a port inside that range that is currently taken.
// After 41005 and 41002 are given back, Take returns the lower one first.
TEST(UdpPortPool, LowestFreeFirstAndEachPortGivenBackOnce) {
  LogCapture log;
  devnet::UdpPortPool pool;
  pool.Reset(41000);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(pool.Take(), 41000 + i);
  EXPECT_EQ(pool.Take(), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrUnknown);
  EXPECT_EQ(log.Count("No ports are available\n"), 1);
  EXPECT_TRUE(pool.Give(41005));
  EXPECT_FALSE(pool.Give(41005));  // a second give-back changes nothing
  EXPECT_FALSE(pool.Give(40999));
  EXPECT_FALSE(pool.Give(41064));
  EXPECT_FALSE(pool.Give(0));
  EXPECT_TRUE(pool.Give(41002));
  EXPECT_EQ(pool.Take(), 41002);
  EXPECT_EQ(pool.Take(), 41005);
  EXPECT_EQ(pool.InUse(), 64);
}

TEST(StreamHandle, DestroyOfAnUnlistedHandleIs2003AndTouchesNothing) {
  StreamContext ctx;
  auto [a0, b0] = TcpPair();
  const int a = a0, b = b0;
  // The seventh argument is the data type given to callbacks; 0 is used here, and the handle is
  // created with no callback.
  StreamHandle* h = ctx.CreateHandle(nullptr, 8, a, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ctx.DestroyHandle(h), 1);
  EXPECT_EQ(fcntl(a, F_GETFD), -1);  // its socket was closed
  EXPECT_EQ(ctx.DestroyHandle(h), 0);  // h is released: only its address is compared
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
  // After destruction, SetCallback and Socket also reject the stale pointer and return 0.
  EXPECT_EQ(ctx.SetCallback(h, 0, Collect, nullptr), 0);
  EXPECT_EQ(ctx.Socket(h), 0);
  close(b);
}

// 64 bytes of client info are offered and 40 are kept, and the 24-character device IP is kept as
// 19 characters. The stream class maps family 1 to 1 and 8 to 13, while 7 and the unknown 255 both
// give 7.
TEST(StreamHandle, ClientInfoIsBoundedAndClassFollowsFamily) {
  StreamContext ctx;
  uint8_t info[64];
  for (int i = 0; i < 64; ++i) info[i] = static_cast<uint8_t>(i);
  struct Case {
    int family, cls;
  } cases[] = {{1, 1}, {8, 13}, {7, 7}, {255, 7}};
  for (const auto& c : cases) {
    StreamHandle* h = ctx.CreateHandle(nullptr, c.family, 0, info, 64, 1, 0, nullptr, nullptr, 3,
                                       "127.0.0.1234567890123456");
    ASSERT_NE(h, nullptr);
    int len = 0;
    const uint8_t* ci = ctx.ClientInfo(h, &len);
    EXPECT_EQ(len, 40);
    EXPECT_EQ(std::memcmp(ci, info, 40), 0);
    EXPECT_EQ(h->buffer->StreamClass(), c.cls);
    EXPECT_EQ(std::strlen(h->deviceIp), 19u);
    EXPECT_EQ(ctx.StreamId(h), 3);
    EXPECT_EQ(ctx.DestroyHandle(h), 1);
  }
}

TEST(StreamPipeline, TcpFramesInRandomChunksArriveWholeAndInOrder) {
  StreamContext ctx;
  ASSERT_EQ(ctx.Start(), 1);
  auto [a0, b0] = TcpPair();
  const int a = a0, b = b0;
  Collected got;
  StreamHandle* h = ctx.CreateHandle(nullptr, 8, a, nullptr, 0, 0, 0, Collect, &got, 0, nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<modsim::MediaFrame> frames;
  // Seventeen random bytes before the first head force the parser to resynchronise. Frame sizes
  // follow 100 + (i * 7919) % 60000; for example, i = 1 gives 8019 and i = 8 gives 3452.
  std::vector<uint8_t> wire = Bytes(17, 5);  // garbage first
  const uint8_t types[] = {0xA1, 0xA0, 0xA0, 0xA2, 0xA5, 0xA4};
  for (int i = 0; i < 120; ++i) {
    frames.push_back(Frame(types[i % 6], static_cast<uint8_t>(i), 100 + (i * 7919) % 60000));
    auto w = modsim::MakeHeadFrame(frames.back());
    wire.insert(wire.end(), w.begin(), w.end());
  }
  SendAll(b, wire, 3);
  ASSERT_TRUE(WaitFor([&] { return got.Size() == frames.size(); }));
  {
    std::lock_guard<std::mutex> g(got.mutex);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(got.data[i], frames[i].data) << i;
      // The handle was created with data type 0, and each delivery reports that type.
      EXPECT_EQ(got.types[i], 0);
      EXPECT_EQ(got.infos[i].mediaType, devnet::MediaTypeOfHeadType(frames[i].type));  // a picture too
      EXPECT_EQ(got.infos[i].timeStamp, frames[i].pts);
    }
  }
  EXPECT_EQ(ctx.DestroyHandle(h), 1);
  close(b);
}

// Family 7 with data type 2 delivers nothing. The wait requires the socket to hold no unread
// bytes, a receive time to be set and the ring to be empty, which proves the first frame was
// received and consumed, not still in flight. SetCallback with type 0 then turns delivery on for
// the next frame.
TEST(StreamPipeline, UnknownDataTypeDeliversNothingUntilChanged) {
  StreamContext ctx;
  ASSERT_EQ(ctx.Start(), 1);
  auto [a0, b0] = TcpPair();
  const int a = a0, b = b0;
  Collected got;
  StreamHandle* h = ctx.CreateHandle(nullptr, 7, a, nullptr, 0, 0, 2, Collect, &got, 0, nullptr);
  ASSERT_NE(h, nullptr);
  SendAll(b, modsim::MakeHeadFrame(Frame(0xA1, 0, 500)), 1);
  // Wait until the bytes were received and parsed away.
  ASSERT_TRUE(WaitFor([&] {
    int pending = 0;
    ioctl(a, FIONREAD, &pending);
    return pending == 0 && h->lastRecvTime != 0 && h->buffer->Ring().Length() == 0;
  }));
  EXPECT_EQ(got.Size(), 0u);
  ASSERT_EQ(ctx.SetCallback(h, 0, Collect, &got), 1);
  SendAll(b, modsim::MakeHeadFrame(Frame(0xA0, 1, 500)), 1);
  ASSERT_TRUE(WaitFor([&] { return got.Size() == 1; }));
  {
    std::lock_guard<std::mutex> g(got.mutex);
    EXPECT_EQ(got.infos[0].video.frameNum, 1);
  }
  ctx.DestroyHandle(h);
  close(b);
}

TEST(StreamPipeline, ClosedPeerLogsOnceAndIsNotPolledUntilReplaced) {
  LogCapture log;
  StreamContext ctx;
  ASSERT_EQ(ctx.Start(), 1);
  auto [a0, b0] = TcpPair();
  const int a = a0, b = b0;
  Collected got;
  StreamHandle* h = ctx.CreateHandle(nullptr, 8, a, nullptr, 0, 0, 0, Collect, &got, 0, nullptr);
  close(b);
  ASSERT_TRUE(WaitFor([&] { return log.Count("recv1(tcp|") >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(log.Count("recv1(tcp|"), 1);
  // A reconnect puts a new socket in: frames flow again on the same handle.
  auto [c0, d0] = TcpPair();
  const int c = c0, d = d0;
  ctx.ReplaceSocket(h, c);
  EXPECT_EQ(fcntl(a, F_GETFD), -1);
  SendAll(d, modsim::MakeHeadFrame(Frame(0xA1, 3, 1000)), 1);
  ASSERT_TRUE(WaitFor([&] { return got.Size() == 1; }));
  ctx.CloseSocket(h);
  EXPECT_EQ(ctx.Socket(h), 0);
  EXPECT_EQ(fcntl(c, F_GETFD), -1);
  ctx.DestroyHandle(h);
  close(d);
}

// Half of a 3000-byte key frame stays in the ring when the link changes, whether or not the socket
// is closed first. Those bytes must be dropped so the next connection's frame 1 is the only
// delivery, with an intact payload. The 100 ms sleep gives a wrongly joined frame time to show up.
TEST(StreamPipeline, ACutFrameIsNotCompletedByTheNextConnection) {
  struct Case {
    int family;  // 8: 44-byte frame heads; 1: Dev61 blocks
    bool closeFirst;  // a cut closes the socket before the reconnect replaces it
  };
  const Case cases[] = {{8, true}, {8, false}, {1, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << c.family << (c.closeFirst ? " close, replace" : " replace"));
    auto wire = [&](const modsim::MediaFrame& f) {
      return c.family == 1 ? modsim::MakeDev61Frame(f) : modsim::MakeHeadFrame(f);
    };
    StreamContext ctx;
    ASSERT_EQ(ctx.Start(), 1);
    auto [a0, b0] = TcpPair();
    const int a = a0, b = b0;
    Collected got;
    StreamHandle* h = ctx.CreateHandle(nullptr, c.family, a, nullptr, 0, 0, 0, Collect, &got, 0, nullptr);
    ASSERT_NE(h, nullptr);
    // The link is lost in the middle of a key frame.
    const auto first = wire(Frame(0xA1, 0, 3000));
    const std::vector<uint8_t> half(first.begin(), first.begin() + 1500);
    SendAll(b, half, 1);
    // Waiting until all 1500 bytes sit unparsed in the ring makes sure the cut really falls inside
    // the frame.
    ASSERT_TRUE(WaitFor([&] { return h->buffer->Ring().Length() == half.size(); }));
    if (c.closeFirst) ctx.CloseSocket(h);
    auto [c0, d0] = TcpPair();
    const int d = d0;
    ctx.ReplaceSocket(h, c0);
    const modsim::MediaFrame next = Frame(0xA1, 1, 2000);
    SendAll(d, wire(next), 2);
    ASSERT_TRUE(WaitFor([&] { return got.Size() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
      std::lock_guard<std::mutex> g(got.mutex);
      ASSERT_EQ(got.infos.size(), 1u);
      EXPECT_EQ(got.infos[0].video.frameNum, 1);
      EXPECT_EQ(got.infos[0].mediaType, 0);
      EXPECT_EQ(got.data[0], next.data);
    }
    ctx.DestroyHandle(h);
    close(b);
    close(d);
  }
}

TEST(StreamPipeline, UdpAcceptsOnlyTheDeviceAddress) {
  StreamContext ctx;
  ASSERT_EQ(ctx.Start(), 1);
  uint16_t port = 0;
  const int rx = UdpOn("127.0.0.1", 0, &port);
  Collected got;
  StreamHandle* h = ctx.CreateHandle(nullptr, 8, rx, nullptr, 0, 1, 0, Collect, &got, 0, "127.0.0.1");
  ASSERT_NE(h, nullptr);
  const int device = UdpOn("127.0.0.1", 0);
  const int foreign = UdpOn("127.0.0.2", 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  auto send = [&](int s, const modsim::MediaFrame& f) {
    auto w = modsim::MakeHeadFrame(f);
    ASSERT_EQ(sendto(s, w.data(), w.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(w.size()));
  };
  send(foreign, Frame(0xA1, 1, 800));
  send(device, Frame(0xA1, 2, 800));
  send(foreign, Frame(0xA0, 3, 800));
  send(device, Frame(0xA0, 4, 800));
  ASSERT_TRUE(WaitFor([&] { return got.Size() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> g(got.mutex);
    ASSERT_EQ(got.infos.size(), 2u);
    EXPECT_EQ(got.infos[0].video.frameNum, 2);
    EXPECT_EQ(got.infos[1].video.frameNum, 4);
  }
  close(device);
  close(foreign);
  ctx.DestroyHandle(h);
}

namespace {

// Replaces the TS muxer: Mux hands its input back unchanged and copies every stream 1 call into
// the static audio list. The test points that list at its own vector before any handle is created.
struct FakeTs : devnet::TsMuxer {
  static std::vector<std::vector<uint8_t>>* audio;
  std::vector<uint8_t> out;
  int Mux(int stream, const uint8_t*, const uint8_t* data, uint32_t length, const uint8_t** o,
          uint32_t* n) override {
    out.assign(data, data + length);
    if (stream == 1) audio->push_back(out);
    *o = out.data();
    *n = static_cast<uint32_t>(out.size());
    return 1;
  }
};
std::vector<std::vector<uint8_t>>* FakeTs::audio = nullptr;

}  // namespace

// The context is not started, so each FrameSteps call runs on the test thread and any callback
// happens inside it. The handle uses data type 1.
TEST(StreamPipeline, PcmIsGatheredIntoAdtsAacThatDecodes) {
  std::vector<std::vector<uint8_t>> muxed;
  FakeTs::audio = &muxed;
  devnet::SetTsMuxerFactory([]() -> std::unique_ptr<devnet::TsMuxer> { return std::make_unique<FakeTs>(); });
  StreamContext ctx;  // not started: frame steps are driven directly
  Collected got;
  StreamHandle* h = ctx.CreateHandle(nullptr, 8, 0, nullptr, 0, 0, 1, Collect, &got, 0, nullptr);
  ASSERT_NE(h, nullptr);
  // 16 kHz mono, 160 samples (320 bytes) per frame: a 1024-sample block every 6.4 frames.
  int calls6 = -1;
  for (int i = 0; i < 80; ++i) {
    modsim::MediaFrame f;
    f.type = 0xA4;
    f.frameNum = static_cast<uint8_t>(i);
    f.audioFormat = 0x52;
    f.data.resize(320);
    for (int k = 0; k < 160; ++k) {
      // A 440 Hz sine with amplitude 8000; the sample index i * 160 + k keeps the phase continuous
      // across frames.
      const int16_t v = static_cast<int16_t>(8000 * std::sin((i * 160 + k) * 2 * M_PI * 440 / 16000));
      std::memcpy(&f.data[2 * k], &v, 2);
    }
    auto w = modsim::MakeHeadFrame(f);
    // The payload starts right after the 44-byte head that MakeHeadFrame puts in front.
    ctx.FrameSteps(h, w.data(), w.data() + 44, 320);
    if (i == 5) calls6 = static_cast<int>(got.Size());
  }
  EXPECT_EQ(calls6, 0);  // 6 x 320 bytes are still below one 2048-byte block
  // 80 frames of 320 bytes make 25600 bytes, and 25600 / 2048 = 12 in integer arithmetic, so the
  // last half block is still pending.
  EXPECT_EQ(got.Size(), 80u * 320 / 2048);  // one callback per block, empty ones included
  ASSERT_FALSE(muxed.empty());
  // Decode what came out with libavcodec's AAC decoder.
  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* c = avcodec_alloc_context3(dec);
  ASSERT_EQ(avcodec_open2(c, dec, nullptr), 0);
  AVPacket* p = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  int decoded = 0;
  for (auto& m : muxed) {
    // An ADTS header without CRC is 7 bytes long and starts with 0xFF and a high nibble of F. Its
    // 13-bit frame length spans bytes 3 to 5 and must equal the whole packet, header included.
    ASSERT_GE(m.size(), 7u);
    EXPECT_EQ(m[0], 0xFF);
    EXPECT_EQ(m[1] & 0xF0, 0xF0);
    EXPECT_EQ(((m[3] & 3) << 11) | (m[4] << 3) | (m[5] >> 5), static_cast<int>(m.size()));
    p->data = m.data();
    p->size = static_cast<int>(m.size());
    ASSERT_EQ(avcodec_send_packet(c, p), 0);
    // The decoder may hold frames back, so all ready frames are drained after each packet; their
    // rate must be the 16000 Hz of the input.
    while (avcodec_receive_frame(c, fr) == 0) {
      EXPECT_EQ(fr->sample_rate, 16000);
      decoded += fr->nb_samples;
    }
  }
  EXPECT_GT(decoded, 0);
  av_frame_free(&fr);
  av_packet_free(&p);
  avcodec_free_context(&c);
  ctx.DestroyHandle(h);
  // Clears the factory so later tests do not get FakeTs.
  devnet::SetTsMuxerFactory(nullptr);
}

namespace {

// Keeps only the FrameInfo of each written frame, and Finish always reports success.
struct FakeRecorder : devnet::StreamRecorder {
  std::vector<FrameInfo>* out;
  explicit FakeRecorder(std::vector<FrameInfo>* o) : out(o) {}
  void WriteFrame(const FrameInfo& info, const uint8_t*, uint32_t, const uint8_t*, uint32_t) override {
    out->push_back(info);
  }
  int Finish() override { return 1; }
};

}  // namespace

TEST(StreamPipeline, LocalRecordingWaitsForAKeyFrameAndFollowsTheMediaSelection) {
  // The only key frame, 0xA1, is at index 3, so video waits for it while audio (0xA4) does not.
  // 0xA5 frames are never written in any case. Sizes start at 0x10203, which needs more than 16
  // bits and exercises all three bytes of the length field.
  const uint8_t sequence[] = {0xA0, 0xA4, 0xA5, 0xA1, 0xA0, 0xA4, 0xA5};
  struct Case {
    int selection;
    std::vector<int> recorded;  // media types in order
  } cases[] = {
      {0, {0, 1, 3}},        // both: from the first key frame on, pictures never
      {1, {0, 1}},           // video only
      {2, {3, 3}},           // audio only, no wait for a key frame
  };
  for (const auto& c : cases) {
    StreamContext ctx;
    StreamHandle* h = ctx.CreateHandle(nullptr, 8, 0, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<FrameInfo> written;
    // The fake recorder is set on the handle directly instead of starting a real recording.
    h->recorder = std::make_unique<FakeRecorder>(&written);
    h->mediaSelection = c.selection;
    for (size_t i = 0; i < sizeof sequence; ++i) {
      auto f = Frame(sequence[i], static_cast<uint8_t>(i), 0x10203 + i);
      f.audioFormat = 0x52;
      auto w = modsim::MakeHeadFrame(f);
      ctx.FrameSteps(h, w.data(), w.data() + 44, static_cast<uint32_t>(f.data.size()));
    }
    std::vector<int> types;
    for (const auto& info : written) types.push_back(info.mediaType);
    EXPECT_EQ(types, c.recorded) << c.selection;
    for (const auto& info : written) {
      const auto* b = reinterpret_cast<const uint8_t*>(&info);
      // The field is read from the raw FrameInfo bytes at an offset that depends on the media
      // type. It must cover at least the payload, which is at least 0x10203 bytes.
      const int at = info.mediaType == 3 ? 25 : 17;  // 24-bit big-endian length for the writer
      const uint32_t len = (b[at] << 16) | (b[at + 1] << 8) | b[at + 2];
      EXPECT_GE(len, 0x10203u);
    }
    ctx.DestroyHandle(h);
  }
}
