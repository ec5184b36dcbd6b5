/*
 * Drives HttpClient's stream parser and its network loop. Parse tests hand bytes to ProcessChunk,
 * often in chunk sizes that cut through markers, then take results back with GetVideo and
 * GetSound. Two stream forms are covered: frames built by buildThirdFrame between BoundaryS and
 * BoundaryE markers, which set decorderType to 1, and a plain HTTP reply followed by bare JPEGs,
 * which sets it to 2. Net tests point the global endpoints at a local fake server and check
 * connecting, reconnecting, receive timeouts and stopping, then restore the default endpoints.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camlink/Endpoints.h"
#include "camlink/HttpClient.h"
#include "platform/Jpeg.h"
#include "platform/Tick.h"
#include "tests/camlink/ThirdFamilyFake.h"
#include "tests/support/WaitFor.h"

using camlink::HttpClient;
using skyhop_test::buildThirdFrame;
using skyhop_test::solidJpeg;
using skyhop_test::ThirdFrame;

using skyhop_test::waitFor;

namespace {

// The nine bytes that open a framed picture or sound block.
const std::vector<uint8_t> kStartMarker = {'B', 'o', 'u', 'n', 'd', 'a', 'r', 'y', 'S'};

struct Picture {
  std::vector<uint8_t> bytes;
  uint32_t index = 0, width = 0, height = 0;
};

// Fills a full kBufferBytes buffer for GetVideo, then trims it to the reported length. Returns
// false when no picture is queued.
bool popPicture(HttpClient& c, Picture& out) {
  out.bytes.assign(HttpClient::kBufferBytes, 0);
  uint32_t len = 0;
  if (!c.GetVideo(out.bytes.data(), static_cast<int>(out.bytes.size()), &len, &out.index, &out.width, &out.height))
    return false;
  out.bytes.resize(len);
  return true;
}

// A YUYV picture: every pixel pair (y, u, y, v); `rowY` gives the luma of each row.
std::vector<uint8_t> yuyv(int w, int h, const std::function<uint8_t(int)>& rowY, uint8_t u, uint8_t v) {
  // For an even width each row gets w/2 four-byte groups, so a 2x1 picture is 4 bytes and a 32x32
  // picture is 2048.
  std::vector<uint8_t> p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      p.push_back(rowY(y));
      p.push_back(u);
      p.push_back(rowY(y));
      p.push_back(v);
    }
  return p;
}

void feed(HttpClient& c, const std::vector<uint8_t>& bytes, size_t chunk = 1024) {
  // The last chunk is whatever is left: 2500 bytes at 1024 go in as 1024, 1024 and 452.
  for (size_t off = 0; off < bytes.size(); off += chunk)
    c.ProcessChunk(bytes.data() + off, static_cast<int>(std::min(chunk, bytes.size() - off)));
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

class HttpClientParse : public ::testing::Test {
 protected:
  // A new client for every test, so the stream form and the queues start empty.
  std::unique_ptr<HttpClient> client = std::make_unique<HttpClient>(4);
};

}  // namespace

TEST_F(HttpClientParse, FramedJpegReachesVideoQueueRestored) {
  const auto jpeg = solidJpeg(40, 30, 200, 10, 10);
  ThirdFrame f;
  f.index = 7;
  f.width = 40;
  f.height = 30;
  // Chunks of 100 bytes cut through markers and the header, so the parser must carry partial input
  // across calls.
  feed(*client, buildThirdFrame(f, jpeg), 100);  // chunks that split the markers
  EXPECT_EQ(client->decorderType.load(), 1);
  Picture p;
  ASSERT_TRUE(popPicture(*client, p));
  EXPECT_EQ(p.bytes, jpeg);
  EXPECT_EQ(p.index, 7u);
  EXPECT_EQ(p.width, 40u);
  EXPECT_EQ(p.height, 30u);
  // The size of the last picture is also published in the globals g_width and g_height.
  EXPECT_EQ(camlink::g_width.load(), 40u);
  EXPECT_EQ(camlink::g_height.load(), 30u);
  EXPECT_EQ(client->save_video_index.load(), 7u);
}

// One payload byte is expected complemented: at n/2 for format 0 variant 0, at n/2 + 1 for variant
// 1, nowhere for variant 2, and at n/2 for format 32 whatever the variant. For example, n = 11
// with format 32 gives offset 5.
TEST_F(HttpClientParse, RestoredByteFollowsFormatAndVariant) {
  struct Case {
    uint8_t format, variant;
    uint32_t n;
    int restored;  // payload offset, -1 none
  } cases[] = {
      {0, 0, 10, 5}, {0, 1, 10, 6}, {0, 2, 10, -1}, {32, 1, 10, 5}, {32, 0, 11, 5},
      {0, 1, 1, -1},  // n/2 + 1 lies outside the payload
      {0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    // The payload is filled with 0x11, so a complemented byte shows as 0xEE.
    std::vector<uint8_t> frame(32 + c.n, 0x11);
    // The test sets only these header bytes: format at 2, variant at 3, payload length at 4 and
    // index at 12; the rest stay zero.
    std::memset(frame.data(), 0, 32);
    frame[2] = c.format;
    frame[3] = c.variant;
    frame[4] = static_cast<uint8_t>(c.n);
    frame[12] = 3;
    uint32_t idx = 0, w = 0, h = 0;
    uint8_t fmt = 0;
    ASSERT_EQ(client->decode_frame_data(frame.data(), static_cast<int>(frame.size()), &idx, &fmt, &w, &h), 0);
    EXPECT_EQ(idx, 3u);
    EXPECT_EQ(fmt, c.format);
    // Every other payload byte must keep its value, which proves that exactly one byte was
    // changed.
    for (uint32_t i = 0; i < c.n; ++i)
      EXPECT_EQ(frame[32 + i], static_cast<int>(i) == c.restored ? 0xEE : 0x11)
          << "format " << int(c.format) << " variant " << int(c.variant) << " byte " << i;
  }
}

// Kind 1 marks sound. For sound, the width and height fields are returned as the two extra values
// of GetSound.
TEST_F(HttpClientParse, AudioFrameKeepsItsValues) {
  std::vector<uint8_t> pcm(640);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7);
  ThirdFrame f;
  f.kind = 1;
  f.audioValue = 0x01020304;
  f.index = 42;
  f.width = 5;   // first extra value
  f.height = 6;  // second extra value
  feed(*client, buildThirdFrame(f, pcm));
  std::vector<uint8_t> buf(1280, 0);
  uint32_t len = 0, av = 0, idx = 0, e1 = 0, e2 = 0;
  ASSERT_TRUE(client->GetSound(buf.data(), 1280, &len, &av, &idx, &e1, &e2));
  EXPECT_EQ(len, 640u);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), buf.begin()));  // audio is never complemented
  EXPECT_EQ(av, 0x01020304u);
  EXPECT_EQ(idx, 42u);
  EXPECT_EQ(e1, 5u);
  EXPECT_EQ(e2, 6u);
}

// Only the first frame may come through. The same index twice counts as a repeat, a length field
// that does not match its payload drops the frame for video and sound alike, a length near 2^32 is
// refused, kind 5 is neither picture nor sound, and markers with nothing between them produce
// nothing.
TEST_F(HttpClientParse, DropsRepeatsLengthMismatchesAndMalformedMarkers) {
  const auto jpeg = solidJpeg(16, 16, 0, 0, 255);
  ThirdFrame f;
  f.index = 1;
  f.width = f.height = 16;
  ThirdFrame wrongLen = f;
  wrongLen.index = 2;
  wrongLen.lengthField = static_cast<int64_t>(jpeg.size()) + 1;
  ThirdFrame audioWrong;
  audioWrong.kind = 1;
  audioWrong.lengthField = 3;
  ThirdFrame huge = f;
  huge.index = 3;
  huge.lengthField = 0xFFFFFFE0;  // would wrap a 32-bit length check
  ThirdFrame otherKind = f;
  otherKind.kind = 5;
  otherKind.index = 9;
  const std::string bare = "BoundaryEBoundarySBoundaryE";
  feed(*client, cat({buildThirdFrame(f, jpeg), buildThirdFrame(f, jpeg), buildThirdFrame(wrongLen, jpeg),
                     buildThirdFrame(audioWrong, std::vector<uint8_t>(8, 1)), buildThirdFrame(huge, {}),
                     buildThirdFrame(otherKind, jpeg), std::vector<uint8_t>(bare.begin(), bare.end())}));
  Picture p;
  ASSERT_TRUE(popPicture(*client, p));
  EXPECT_EQ(p.index, 1u);
  EXPECT_FALSE(popPicture(*client, p));
  uint8_t buf[16];
  uint32_t len = 0;
  EXPECT_FALSE(client->GetSound(buf, sizeof buf, &len, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(HttpClientParse, LostEndMarkerAndOversizeFrameLeaveNextFrameReadable) {
  const auto jpeg = solidJpeg(16, 16, 0, 255, 0);
  ThirdFrame a;
  a.index = 1;
  ThirdFrame b;
  b.index = 2;
  // Taking off the last nine bytes removes the whole BoundaryE marker, so frame 1 never closes and
  // the parser must find frame 2's start inside it.
  auto first = buildThirdFrame(a, jpeg);
  first.resize(first.size() - 9);  // end marker lost
  feed(*client, cat({first, buildThirdFrame(b, jpeg)}));
  Picture p;
  ASSERT_TRUE(popPicture(*client, p));
  EXPECT_EQ(p.index, 2u);
  EXPECT_EQ(p.bytes, jpeg);

  // A start marker followed by more than the frame buffer holds, then a good frame.
  std::vector<uint8_t> flood = kStartMarker;
  // The start marker plus more than kBufferBytes of filler: the parser must give up on this block
  // and still read the next frame.
  flood.resize(HttpClient::kBufferBytes + 4096, 0x42);
  ThirdFrame c;
  c.index = 3;
  feed(*client, cat({flood, std::vector<uint8_t>{'B', 'o', 'u', 'n', 'd', 'a', 'r', 'y', 'E'}, buildThirdFrame(c, jpeg)}),
       1024);
  ASSERT_TRUE(popPicture(*client, p));
  EXPECT_EQ(p.index, 3u);
  // Nothing from the flood itself may be queued.
  EXPECT_FALSE(popPicture(*client, p));
}

// Format 32 carries a raw YUYV picture, which the client converts to JPEG. Rows are stored bottom
// up, and chroma is taken relative to 128.
TEST_F(HttpClientParse, RawFramesBecomeJpegWithSignedChromaBottomUp) {
  const int w = 32, h = 32;
  // Top rows in memory dark, bottom rows bright: the JPEG shows the bright rows on top.
  auto grey = yuyv(w, h, [](int y) { return static_cast<uint8_t>(y < h / 2 ? 40 : 220); }, 128, 128);
  ThirdFrame f;
  f.format = 32;
  f.index = 1;
  f.width = w;
  f.height = h;
  feed(*client, buildThirdFrame(f, grey));
  Picture p;
  ASSERT_TRUE(popPicture(*client, p));
  auto img = platform::decodeJpeg(p.bytes);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width(), w);
  EXPECT_EQ(img->height(), h);
  // Row 2 from the top of the JPEG comes from the bright rows at the end of memory, and row h - 3
  // from the dark rows at the start.
  EXPECT_NEAR(img->pixel(4, 2).r, 220, 6);
  EXPECT_NEAR(img->pixel(4, h - 3).g, 40, 6);

  // A green YUYV value: green above luma, red and blue below.
  auto green = yuyv(w, h, [](int) { return uint8_t{150}; }, 44, 21);
  f.index = 2;
  feed(*client, buildThirdFrame(f, green));
  ASSERT_TRUE(popPicture(*client, p));
  img = platform::decodeJpeg(p.bytes);
  ASSERT_TRUE(img);
  const platform::Color c = img->pixel(w / 2, h / 2);
  EXPECT_GT(c.g, 240);
  EXPECT_LT(c.r, 20);
  EXPECT_LT(c.b, 20);

  // A raw payload too short for its picture, or a picture beyond the buffer, is dropped.
  f.index = 3;
  // 100 bytes are far short of the 2048 a 32x32 YUYV picture needs.
  feed(*client, buildThirdFrame(f, std::vector<uint8_t>(grey.begin(), grey.begin() + 100)));
  f.index = 4;
  // Width and height this large ask for a picture beyond the buffer.
  f.width = f.height = 0xFFFFFFFFu;
  feed(*client, buildThirdFrame(f, grey));
  EXPECT_FALSE(popPicture(*client, p));
}

TEST_F(HttpClientParse, PictureHeaderAndTables) {
  const auto px = yuyv(2, 1, [](int) { return uint8_t{100}; }, 128, 128);
  // YUV_TO_RGB writes a 54-byte BMP header and then the pixels into imgbuf: two pixels of three
  // bytes for this 2x1 picture.
  ASSERT_TRUE(client->YUV_TO_RGB(px.data(), static_cast<int>(px.size()), 2, 1));
  const uint8_t* b = client->imgbuf.data();
  const uint8_t header[54] = {'B', 'M', 60, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1,
                              0, 24, 0, 0, 0, 0, 0, 6, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b, header, 54), 0);
  // With both chroma values at 128 every channel equals the luma, 100.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b[54 + i], 100) << i;
  EXPECT_EQ(client->B_Table[255][255], 255);    // clamped high
  EXPECT_EQ(client->R_Table[0][0], 0);          // clamped low
  EXPECT_EQ(client->B_Table[100][128], 100);
  EXPECT_EQ(client->R_Table[100][138], 114);    // 100 + 10 + (1030 >> 8)
  EXPECT_EQ(client->UV_Table[128][128], 128);   // zero chroma term
  EXPECT_EQ(client->UV_Table[44][21], 128 - 77 - 29);  // (183*-107)>>8 + (88*-84)>>8
  EXPECT_EQ(client->G_Table[150][22], 255);     // 150 + 106, clamped
  // A null input gives 0 instead of a JPEG size.
  EXPECT_EQ(client->RGB_TO_JPG(nullptr, 2, 1, client->imgbuf.data(), 100), 0);
  std::vector<uint8_t> out(8);
  // An 8-byte output cannot hold any JPEG, so the call returns 0.
  EXPECT_EQ(client->RGB_TO_JPG(b + 54, 2, 1, out.data(), 8), 0);  // does not fit
}

// In the plain form the size comes from a baseline 0xFF 0xC0 segment. A picture without one keeps
// the last width and height, and the index is 0 because this form carries none.
TEST_F(HttpClientParse, PlainJpegStreamTakesSizeFromBaselineMarker) {
  const auto base = solidJpeg(40, 30, 10, 200, 10);
  auto progressive = solidJpeg(64, 48, 10, 10, 200);
  // Every 0xFF 0xC0 pair becomes 0xFF 0xC2, so the second picture has no baseline marker left to
  // read a size from.
  for (size_t i = 0; i + 1 < progressive.size(); ++i)
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xC0) progressive[i + 1] = 0xC2;
  const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace\r\n\r\n";
  // A chunk size of 333 splits the reply, the pictures and their markers at odd places.
  feed(*client, cat({std::vector<uint8_t>(reply.begin(), reply.end()), base, progressive}), 333);
  EXPECT_EQ(client->decorderType.load(), 2);
  Picture p;
  ASSERT_TRUE(popPicture(*client, p));
  EXPECT_EQ(p.bytes, base);
  EXPECT_EQ(p.width, 40u);
  EXPECT_EQ(p.height, 30u);
  ASSERT_TRUE(popPicture(*client, p));
  EXPECT_EQ(p.bytes, progressive);
  EXPECT_EQ(p.width, 40u);  // kept from the image before
  EXPECT_EQ(p.height, 30u);
  EXPECT_EQ(p.index, 0u);
  // The video queue holds two pictures: a third push empties it and is itself refused.
  feed(*client, cat({base, base, base}));
  EXPECT_FALSE(popPicture(*client, p));
}

// The form is decided only from the start of a chunk, and a chunk too short to tell leaves it
// undecided.
TEST_F(HttpClientParse, FormIsToldOnlyFromChunkStarts) {
  const auto jpeg = solidJpeg(16, 16, 1, 2, 3);
  ThirdFrame f;
  f.index = 5;
  const auto frame = buildThirdFrame(f, jpeg);
  const std::string junk = "xxBoundaryS junk that starts with neither form";
  // BoundaryS appears here only after two other bytes, so the form stays 0.
  client->ProcessChunk(reinterpret_cast<const uint8_t*>(junk.data()), static_cast<int>(junk.size()));
  EXPECT_EQ(client->decorderType.load(), 0);
  client->ProcessChunk(frame.data(), 3);  // "Bou": too short to tell
  EXPECT_EQ(client->decorderType.load(), 0);
  // This chunk starts in the middle of the marker, yet together with the three bytes before it the
  // framed form is expected.
  client->ProcessChunk(frame.data() + 3, static_cast<int>(frame.size() - 3));
  EXPECT_EQ(client->decorderType.load(), 1);
  Picture p;
  ASSERT_TRUE(popPicture(*client, p));
  EXPECT_EQ(p.index, 5u);

  // A short first chunk that is not the start of the next one: the next chunk, starting with a
  // form's marker, still tells the form.
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  const auto plain = cat({std::vector<uint8_t>(head.begin(), head.end()), jpeg});
  struct Case {
    std::string first;
    const std::vector<uint8_t>* next;
    uint8_t form;
  };
  // Each case pairs a short first chunk that decides nothing with a next chunk that begins with a
  // form's own start, and the whole picture must still come out.
  for (const Case& c : {Case{"Bou", &frame, 1}, Case{"Boundar", &frame, 1}, Case{"HTTP", &frame, 1},
                        Case{"x", &frame, 1}, Case{"Bou", &plain, 2}, Case{"HTTP/1", &plain, 2}}) {
    // A fresh client per case, so decorderType starts at 0 again.
    client = std::make_unique<HttpClient>(4);
    client->ProcessChunk(reinterpret_cast<const uint8_t*>(c.first.data()), static_cast<int>(c.first.size()));
    EXPECT_EQ(client->decorderType.load(), 0) << c.first;
    client->ProcessChunk(c.next->data(), static_cast<int>(c.next->size()));
    EXPECT_EQ(client->decorderType.load(), c.form) << c.first;
    ASSERT_TRUE(popPicture(*client, p)) << c.first;
    EXPECT_EQ(p.bytes, jpeg) << c.first;
  }
}

namespace {

class HttpClientNet : public ::testing::Test {
 protected:
  void SetUp() override {
    camlink::endpoints().thirdFamilyHost = fake.address();
    camlink::endpoints().thirdFamilyStreamPort = static_cast<uint16_t>(fake.port());
  }
  // Restoring the default endpoints keeps later tests from dialing this fake.
  void TearDown() override { camlink::endpoints() = camlink::Endpoints{}; }

  // A loopback address of its own, apart from the one used by the dead-module test.
  skyhop_test::ThirdStreamFake fake{"127.0.0.33"};
};

}  // namespace

// After a dropped connection the client reconnects on its own, and the index of the last queued
// picture survives the reconnect, so index 11 sent again is dropped.
TEST_F(HttpClientNet, ReadsFramedStreamReconnectsAndKeepsLastIndex) {
  HttpClient client(4);
  client.HttpClientStart();
  ASSERT_TRUE(fake.waitConnections(1, 5000));
  const auto jpeg = solidJpeg(24, 24, 9, 9, 9);
  ThirdFrame f;
  f.index = 11;
  f.width = f.height = 24;
  fake.send(buildThirdFrame(f, jpeg));
  Picture p;
  ASSERT_TRUE(waitFor([&] { return popPicture(client, p); }, 5000));
  EXPECT_EQ(p.index, 11u);
  EXPECT_EQ(p.bytes, jpeg);

  fake.drop();
  ASSERT_TRUE(fake.waitConnections(2, 5000));
  // Waits until the client reports its connection ready, so the frames below are not sent before
  // it reads.
  ASSERT_TRUE(waitFor([&] { return client.m_bTcpInit.load(); }, 5000));
  fake.send(buildThirdFrame(f, jpeg));  // same index as the last one queued: a repeat
  f.index = 12;
  fake.send(buildThirdFrame(f, jpeg));
  ASSERT_TRUE(waitFor([&] { return popPicture(client, p); }, 5000));
  EXPECT_EQ(p.index, 12u);
  client.HttpClientStopAndWait();
  EXPECT_FALSE(client.isRunning());
  // After a stop that waits, the socket is closed and reset to -1.
  EXPECT_EQ(client.m_Socket.load(), -1);
}

// The fake accepts the connection and sends nothing; the client must give up on the receive and
// connect again, no sooner than 900 ms after starting.
TEST_F(HttpClientNet, StalledModuleIsDroppedAfterTimeOut) {
  HttpClient client(1);
  const uint64_t t0 = platform::MonotonicMs();
  client.HttpClientStart();
  ASSERT_TRUE(fake.waitConnections(1, 5000));
  ASSERT_TRUE(fake.waitConnections(2, 8000));  // nothing sent: receive times out, reconnects
  EXPECT_GE(platform::MonotonicMs() - t0, 900u);
  // The stop that does not wait, so the test then polls until the loop has ended.
  client.HttpClientStop();
  EXPECT_TRUE(waitFor([&] { return !client.isRunning(); }, 5000));
}

// The fake is created only to get a port and is destroyed before the client starts, so every
// connect fails; the client must keep trying and stay running until it is stopped.
TEST(HttpClientDead, NoModuleRetriesUntilStopped) {
  int port = 0;
  {
    skyhop_test::ThirdStreamFake gone("127.0.0.34");
    port = gone.port();
  }
  camlink::endpoints().thirdFamilyHost = "127.0.0.34";
  camlink::endpoints().thirdFamilyStreamPort = static_cast<uint16_t>(port);
  HttpClient client(1);
  client.HttpClientStart();
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  EXPECT_FALSE(client.m_bTcpInit.load());
  EXPECT_TRUE(client.isRunning());
  client.HttpClientStopAndWait();
  EXPECT_FALSE(client.isRunning());
  // No fixture here, so the test restores the endpoints itself.
  camlink::endpoints() = camlink::Endpoints{};
}
