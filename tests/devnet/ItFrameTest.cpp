/*
 * Tests the encrypted "IT" frame used on device sockets and the socket helpers that carry it. A
 * frame is a 2-byte magic, a 4-byte little-endian N, then N body bytes: a 4-byte plain length L
 * followed by AES-128-ECB ciphertext padded to whole 16-byte blocks. The tests check the block
 * cipher against a fixed known vector, compare encoder output with the openssl command-line tool,
 * check wire sizes, and feed hand-built headers to the decoder. They then drive framed send and
 * receive over a connected TCP pair with split writes, missing bodies, oversized frames, closed
 * peers and SIGPIPE.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/AESSocket.h"
#include "DEV_Net_SDK/AesEcb.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/ItFrame.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/Sockets.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/support/TempDir.h"

namespace {

using devnet::AesEcb;
using namespace devnet_test;

// This is the default frame key held in the SDK settings. A test that changes the key puts this
// one back afterwards.
const AesEcb::Key kDefaultKey{'9', '5', '1', '7', '5', '3', '8', '6', '4', '2', '0', '8', '6', '4', '2', '0'};

// Writes v as four bytes, low byte first, matching the byte order of the frame's N and L fields.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(AesEcb, Fips197AppendixC1) {
  AesEcb::Key key;
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> plain = FromHex("00112233445566778899aabbccddeeff");
  uint8_t out[16];
  ASSERT_TRUE(AesEcb::ForThisThread().Encrypt(key, plain.data(), out, 16));
  EXPECT_EQ(Hex(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
  uint8_t back[16];
  ASSERT_TRUE(AesEcb::ForThisThread().Decrypt(key, out, back, 16));
  EXPECT_EQ(Hex(back, 16), "00112233445566778899aabbccddeeff");
  // A length of 15 is not a whole block, so Encrypt refuses it.
  EXPECT_FALSE(AesEcb::ForThisThread().Encrypt(key, plain.data(), out, 15));
}

TEST(ItFrame, CiphertextMatchesTheOpensslTool) {
  skyhop_test::TempDir dir;
  std::vector<uint8_t> plain(37);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> padded = plain;
  // The plain text is padded with zero bytes to 48 for the tool run with -nopad. This only matches
  // if the frame encoder also pads with zeros.
  padded.resize(48, 0);
  {
    std::ofstream f(dir.path() / "in.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(padded.data()), static_cast<std::streamsize>(padded.size()));
  }
  std::string cmd = "openssl enc -aes-128-ecb -nopad -K " + Hex(kDefaultKey.data(), 16) + " -in '" +
                    (dir.path() / "in.bin").string() + "' -out '" + (dir.path() / "out.bin").string() + "' 2>/dev/null";
  // The test is skipped, not failed, when the openssl command cannot run.
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl tool not available";
  std::ifstream g(dir.path() / "out.bin", std::ios::binary);
  std::vector<uint8_t> expected((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
  ASSERT_EQ(expected.size(), 48u);

  std::vector<uint8_t> frame;
  ASSERT_TRUE(devnet::ItFrameEncode(kDefaultKey, plain.data(), static_cast<int>(plain.size()), frame));
  // The frame is 58 bytes: 6 bytes of magic and N, 4 bytes of L, and 48 bytes of ciphertext. This
  // gives N = 4 + 48 = 52.
  ASSERT_EQ(frame.size(), 58u);
  EXPECT_EQ(Hex(frame.data(), 10), "49543400000025000000");  // "IT", N = 52, L = 37
  EXPECT_EQ(Hex(frame.data() + 10, 48), Hex(expected.data(), 48));
}

// The wire size is 10 plus the plain length rounded up to 16. For example, 1 and 16 both give 26,
// 17 gives 42, and 4178 rounds to 4192 and gives 4202. Zero bytes give a bare 10-byte frame.
TEST(ItFrame, WireSizes) {
  const struct {
    int plain;
    int wire;
  } cases[] = {{0, 10}, {1, 26}, {15, 26}, {16, 26}, {17, 42}, {4178, 4202}};
  for (const auto& c : cases) {
    std::vector<uint8_t> data(static_cast<size_t>(c.plain), 0xAB), frame;
    ASSERT_TRUE(devnet::ItFrameEncode(kDefaultKey, data.data(), c.plain, frame));
    EXPECT_EQ(static_cast<int>(frame.size()), c.wire) << c.plain;
    EXPECT_EQ(devnet::ItFrameWireSize(c.plain), c.wire);
  }
}

// A frame whose header and L fields are forced to the given values, with n - 4 body bytes.
std::vector<uint8_t> RawFrame(uint16_t magic, uint32_t n, uint32_t l, size_t bodyBytes) {
  // The frame is 6 header bytes plus bodyBytes, all zero. The body is not real ciphertext, but the
  // cases below are all decided on header and length checks.
  std::vector<uint8_t> f(6 + bodyBytes, 0);
  f[0] = static_cast<uint8_t>(magic);
  f[1] = static_cast<uint8_t>(magic >> 8);
  PutU32(&f[2], n);
  // With fewer than 4 body bytes there is no room for L, so only the header is set.
  if (bodyBytes >= 4) PutU32(&f[6], l);
  return f;
}

// The decoder is tested with capacity 4178. It refuses N = 0, an N too small for L, an N above
// 4178 + 20, an N - 4 that is not whole blocks (4194), and any L above N - 4 or above capacity.
TEST(ItFrame, ReaderRefusals) {
  constexpr int kCap = 4178;
  const struct {
    const char* what;
    uint16_t magic;
    uint32_t n;
    uint32_t l;
    int expected;
  } cases[] = {
      {"bad magic", 0x5448, 20, 16, 0},
      {"N = 0", 0x5449, 0, 0, 0},
      {"N below the L field", 0x5449, 2, 0, 0},
      {"N = 4199 above capacity + 20", 0x5449, 4199, 16, 0},
      {"N = 4198 within bound but not whole blocks", 0x5449, 4198, 16, 0},
      {"L above N - 4", 0x5449, 20, 17, 0},
      {"L above capacity", 0x5449, 4196, 4179, 0},
      {"largest command packet", 0x5449, 4196, 4178, 4178},
      {"empty frame", 0x5449, 4, 0, 0},
  };
  std::vector<uint8_t> out(kCap);
  for (const auto& c : cases) {
    // Passing n as the body size makes every frame in the table complete, so only the header
    // values decide the result.
    std::vector<uint8_t> f = RawFrame(c.magic, c.n, c.l, c.n);
    EXPECT_EQ(devnet::ItFrameDecode(kDefaultKey, f.data(), f.size(), out.data(), kCap, nullptr), c.expected) << c.what;
  }
  // The header promises 36 body bytes but only 20 follow, so the decoder refuses the frame.
  std::vector<uint8_t> truncated = RawFrame(0x5449, 36, 16, 20);
  EXPECT_EQ(devnet::ItFrameDecode(kDefaultKey, truncated.data(), truncated.size(), out.data(), kCap, nullptr), 0);
}

// Each test gets a fresh connected TCP pair, with the fast SDK settings set first.
struct FramedSocket : testing::Test {
  void SetUp() override {
    UseFastSdkSettings();
    pair = ConnectedPair();
  }
  TcpPair pair;
};

TEST_F(FramedSocket, RoundTripAndKeyChangeOnTheNextFrame) {
  std::vector<uint8_t> msg(100);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(devnet::AESSocketSend(pair.client.get(), msg.data(), 100, 0), 100);
  std::vector<uint8_t> got(4178);
  EXPECT_EQ(devnet::AESSocketRecv(pair.server.get(), got.data(), 4178, 0), 100);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 100), msg);

  // Sent under the default key, read under another: the bytes come out different.
  EXPECT_EQ(devnet::AESSocketSend(pair.client.get(), msg.data(), 100, 0), 100);
  const uint8_t other[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  // The key is changed after the frame was sent but before it is read. This shows the receiver
  // decrypts with the key in force when it reads. The length still comes out as 100 because L is
  // not encrypted.
  devnet::sdkSettings().SetEncryptKey(other);
  EXPECT_EQ(devnet::AESSocketRecv(pair.server.get(), got.data(), 4178, 0), 100);
  EXPECT_NE(std::vector<uint8_t>(got.begin(), got.begin() + 100), msg);
  devnet::sdkSettings().SetEncryptKey(kDefaultKey.data());
}

TEST_F(FramedSocket, HeaderAndBodySplitAcrossWrites) {
  std::vector<uint8_t> msg(40, 0x5A), frame;
  ASSERT_TRUE(devnet::ItFrameEncode(kDefaultKey, msg.data(), 40, frame));
  std::thread writer([&] {
    // The cuts fall inside the magic, exactly at the end of the 6-byte header, and inside the
    // body. The 20 ms pauses make each piece likely to arrive on its own.
    const size_t cuts[] = {1, 6, 13, frame.size()};
    size_t at = 0;
    for (size_t cut : cuts) {
      WriteAll(pair.client.get(), frame.data() + at, cut - at);
      at = cut;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::vector<uint8_t> got(4178);
  // The last argument true asks SocketRecvTimeout to report a time-out. The 2000 ms wait covers
  // all four delayed writes.
  int n = devnet::SocketRecvTimeout(pair.server.get(), got.data(), 4178, 2000, true, true);
  writer.join();
  EXPECT_EQ(n, 40);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 40), msg);

  // The connection stays in step: the next frame reads normally.
  EXPECT_EQ(devnet::AESSocketSend(pair.client.get(), msg.data(), 17, 0), 17);
  // A 17-byte message takes two blocks, so this second frame also checks that the reader consumed
  // exactly the first frame's bytes.
  EXPECT_EQ(devnet::SocketRecvTimeout(pair.server.get(), got.data(), 4178, 2000, true, true), 17);
}

TEST_F(FramedSocket, BodyThatNeverArrivesEndsAfterTheWait) {
  // The header promises 36 body bytes but only 10 are written, so the reader must give up after
  // its wait.
  std::vector<uint8_t> f = RawFrame(0x5449, 36, 16, 10);  // 26 of 36 body bytes missing
  ASSERT_TRUE(WriteAll(pair.client.get(), f.data(), f.size()));
  std::vector<uint8_t> got(4178);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(devnet::AESSocketRecv(pair.server.get(), got.data(), 4178, 0), 0);
  // The call must not return before 250 ms, so the reader waited for the missing body instead of
  // failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
}

TEST_F(FramedSocket, ClosedPeerAndOversizedFrame) {
  // N = 4199 is above the 4178 + 20 bound, so the reader refuses it from the header alone.
  std::vector<uint8_t> f = RawFrame(0x5449, 4199, 0, 0);
  ASSERT_TRUE(WriteAll(pair.client.get(), f.data(), f.size()));
  std::vector<uint8_t> got(4178);
  EXPECT_EQ(devnet::SocketRecvOnce(pair.server.get(), got.data(), 4178, true), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrSocketException);
  pair.client.reset();
  // Once the client end is closed, a timed read ends with kErrSocketException instead of a
  // time-out.
  EXPECT_EQ(devnet::SocketRecvTimeout(pair.server.get(), got.data(), 4178, 1000, true, true), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrSocketException);
}

TEST_F(FramedSocket, SendRefusalsAndClosedPeerWithoutSigpipe) {
  uint8_t b = 1;
  // A zero length is refused with kErrIllegalParameter, and so is socket 0.
  EXPECT_EQ(devnet::SocketSendAll(pair.client.get(), &b, 0, true), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(devnet::SocketSendAll(0, &b, 1, false), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);

  pair.server.reset();
  // The default SIGPIPE action is restored so that a send raising the signal would end the
  // process. The old handler is put back after the loop.
  auto old = std::signal(SIGPIPE, SIG_DFL);  // a send without MSG_NOSIGNAL would end the test
  std::vector<uint8_t> big(65536, 1);
  int failures = 0;
  // Sends of 64 KiB alternate the last flag and stop at the first failure. The test expects a
  // failure within 50 sends and kErrSendFailed as the last error.
  for (int i = 0; i < 50 && failures == 0; ++i) {
    if (!devnet::SocketSendAll(pair.client.get(), big.data(), static_cast<int>(big.size()), i % 2 == 0)) ++failures;
  }
  std::signal(SIGPIPE, old);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrSendFailed);
}

TEST(SocketRecvTimeout, TimeOutIsReportedOnlyWhenAsked) {
  TcpPair pair = ConnectedPair();
  uint8_t buf[64];
  // The last error is cleared first, so a 0 seen afterwards shows the unreported time-out left it
  // untouched.
  devnet::SetLastError(0);
  EXPECT_EQ(devnet::SocketRecvTimeout(pair.server.get(), buf, 64, 30, true, false), 0);
  EXPECT_EQ(devnet::GetLastError(), 0);
  EXPECT_EQ(devnet::SocketRecvTimeout(pair.server.get(), buf, 64, 30, true, true), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrRecvTimeout);
  // Invalid arguments return -1, unlike the 0 of a time-out: socket 0 gives kErrSocketException
  // and a null buffer gives kErrIllegalParameter.
  EXPECT_EQ(devnet::SocketRecvTimeout(0, buf, 64, 30, true, true), -1);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrSocketException);
  EXPECT_EQ(devnet::SocketRecvTimeout(pair.server.get(), nullptr, 64, 30, true, true), -1);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
}

}  // namespace
