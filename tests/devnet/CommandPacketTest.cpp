/*
 * Tests how device command packets are built, how device result codes are mapped per family, and
 * the SendCommand transaction over a connected TCP pair. Requests have an 82-byte header followed
 * by the payload, with the user name, password and a little-endian length at fixed offsets. The
 * Transaction fixture starts a peer thread that reads one request and writes scripted reply frames
 * built by Reply, encrypted under the settings key; Run calls SendCommand with a 300 ms wait and
 * joins the peer before the checks. Each transaction test checks the return value, the last error
 * and what was copied back to the caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/AESSocket.h"
#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/ItFrame.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/DevnetTestUtil.h"

namespace {

using namespace devnet_test;
using devnet::SendCommand;

// Header offsets checked below: 0 family tag, 1 constant 81, 2-4 the third, fifth and sixth
// arguments, 5-9 zero, 10 user, 42 password, 78 the last argument, 79-80 length, 81 the eighth
// argument, then the payload.
TEST(CommandPacket, RequestLayout) {
  std::vector<uint8_t> pkt(devnet::kCmdPacketMax);
  std::vector<uint8_t> payload(4096, 0xEE);
  const struct {
    int family;
    uint8_t tag;
    int length;
    int total;
  } cases[] = {{1, 0x61, 0, 82}, {7, 0x81, 5, 87}, {8, 0x62, 4096, 4178}, {255, 0x00, 1, 83}, {3, 0x00, 0, 82}};
  for (const auto& c : cases) {
    int n = devnet::BuildCommandPacket(pkt.data(), c.family, "admin", "pw", 16, 27, 4, 9, payload.data(), c.length, 1);
    ASSERT_EQ(n, c.total) << c.family;
    EXPECT_EQ(pkt[0], c.tag);
    EXPECT_EQ(pkt[1], 81);
    EXPECT_EQ(pkt[2], 4);
    EXPECT_EQ(pkt[3], 16);
    EXPECT_EQ(pkt[4], 27);
    EXPECT_EQ(pkt[5] | pkt[6] | pkt[7] | pkt[8] | pkt[9], 0);
    EXPECT_STREQ(reinterpret_cast<char*>(&pkt[10]), "admin");
    EXPECT_STREQ(reinterpret_cast<char*>(&pkt[42]), "pw");
    EXPECT_EQ(pkt[78], 1);
    // The length counts byte 81 plus the payload: 4096 bytes give 4097, which is 0x01 0x10 in
    // little-endian order.
    EXPECT_EQ(pkt[79] | pkt[80] << 8, c.length + 1);
    EXPECT_EQ(pkt[81], 9);
    if (c.length > 0) {
      EXPECT_EQ(pkt[82], 0xEE);
      EXPECT_EQ(pkt[81 + c.length], 0xEE);
    }
  }
}

TEST(CommandPacket, LengthsAndCredentialsAreBounded) {
  std::vector<uint8_t> pkt(devnet::kCmdPacketMax);
  // A payload above 4096 bytes or a negative length builds nothing and returns 0.
  EXPECT_EQ(devnet::BuildCommandPacket(pkt.data(), 8, "u", "p", 1, 1, 0, 0, nullptr, 4097, 0), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(devnet::BuildCommandPacket(pkt.data(), 8, "u", "p", 1, 1, 0, 0, nullptr, -1, 0), 0);

  std::string longUser(40, 'u'), longPass(50, 'p');
  // The user field is 32 bytes at 10-41 and the password field 36 bytes at 42-77; longer texts are
  // cut to 31 and 35 characters, each followed by a NUL.
  ASSERT_EQ(devnet::BuildCommandPacket(pkt.data(), 8, longUser.c_str(), longPass.c_str(), 1, 1, 0, 0, nullptr, 0, 0), 82);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&pkt[10])), std::string(31, 'u'));
  EXPECT_EQ(pkt[41], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&pkt[42])), std::string(35, 'p'));
  EXPECT_EQ(pkt[77], 0);
  EXPECT_EQ(pkt[78], 0);
}

TEST(CommandPacket, ResultCodeMapping) {
  const struct {
    int family;
    uint32_t device;
    bool sets;
    int error;
  } cases[] = {{8, 20, true, 21}, {8, 21, true, 20}, {7, 20, true, 21}, {7, 7, true, 7}, {1, 21, true, 25},
               {1, 20, true, 20}, {255, 21, true, 21}, {3, 7, false, 0}};
  // Families 8 and 7 swap 20 and 21, family 1 turns 21 into 25 and keeps 20, 255 keeps its code,
  // and family 3 maps nothing.
  for (const auto& c : cases) {
    int mapped = 0;
    EXPECT_EQ(devnet::MapResultCode(c.family, c.device, &mapped), c.sets) << c.family << "/" << c.device;
    if (c.sets) {
      EXPECT_EQ(mapped, c.error);
    }
  }
  EXPECT_STREQ(devnet::ErrorText(25), "");
}

// A reply packet written byte by byte, framed under the default key.
std::vector<uint8_t> Reply(uint8_t cls, uint8_t sub, uint32_t result, const std::vector<uint8_t>& payload,
                           int forcedF = -1, size_t cutTo = 0) {
  // Reply header: tag 0x62, 81, class and subcode at 3-4, the result little-endian at 5-8,
  // continuation byte 0x33 at 78, and the length field at 79-80.
  std::vector<uint8_t> p(82 + payload.size(), 0);
  p[0] = 0x62;
  p[1] = 81;
  p[3] = cls;
  p[4] = sub;
  for (int i = 0; i < 4; ++i) p[5 + i] = static_cast<uint8_t>(result >> (8 * i));
  p[78] = 0x33;
  // forcedF writes a false length into the header; cutTo truncates the packet to simulate a short
  // reply.
  const int f = forcedF >= 0 ? forcedF : static_cast<int>(payload.size()) + 1;
  p[79] = static_cast<uint8_t>(f);
  p[80] = static_cast<uint8_t>(f >> 8);
  std::copy(payload.begin(), payload.end(), p.begin() + 82);
  if (cutTo > 0) p.resize(cutTo);
  std::vector<uint8_t> frame;
  // Encoded with the key from sdkSettings, which SetUp configures, so SendCommand decodes it with
  // the same key.
  devnet::ItFrameEncode(devnet::sdkSettings().EncryptKey(), p.data(), static_cast<int>(p.size()), frame);
  return frame;
}

struct Transaction : testing::Test {
  void SetUp() override {
    UseFastSdkSettings();
    pair = ConnectedPair();
  }
  // The peer reads one request and then writes the given frames.
  void Peer(std::vector<std::vector<uint8_t>> frames) {
    // frames is captured by value, so the thread owns its copy after Peer returns.
    peer = std::thread([this, frames] {
      std::vector<uint8_t> req(4178);
      // 4178 is the largest request: 82 header bytes plus 4096 payload bytes.
      requestLength = devnet::AESSocketRecv(pair.server.get(), req.data(), 4178, 0);
      if (requestLength > 0) request.assign(req.begin(), req.begin() + requestLength);
      for (const auto& f : frames) WriteAll(pair.server.get(), f.data(), f.size());
    });
  }
  int Run(uint8_t* payload, int* length, uint8_t* cont, int family = 8) {
    int r = SendCommand(family, pair.client.get(), 1, 3, "admin", "secret", 3, 11, 0, 0, payload, length, cont, 300,
                        true);
    // Joining here makes request and requestLength, which the peer writes, safe to read after Run
    // returns.
    if (peer.joinable()) peer.join();
    return r;
  }
  void TearDown() override {
    if (peer.joinable()) peer.join();
  }
  TcpPair pair;
  std::thread peer;
  int requestLength = 0;
  std::vector<uint8_t> request;
};

TEST_F(Transaction, MatchingReplyAfterUnrelatedPackets) {
  // The request is class 3, subcode 11; only the class 3, subcode 12 reply is accepted, and the
  // three packets before it are skipped.
  Peer({Reply(7, 4, 0, {1}), Reply(3, 11, 0, {2}), Reply(3, 13, 0, {3}), Reply(3, 12, 0, {9, 8, 7})});
  std::vector<uint8_t> buf(4096);
  // len starts as the request payload length (2, so the request has 84 bytes) and comes back as
  // the reply's 3 bytes, copied over buf.
  int len = 2;
  uint8_t cont = 0;
  buf[0] = 0x41;
  buf[1] = 0x42;
  EXPECT_EQ(Run(buf.data(), &len, &cont), 1);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(buf[2], 7);
  EXPECT_EQ(cont, 0x33);
  ASSERT_EQ(requestLength, 84);
  EXPECT_EQ(request[0], 0x62);
  EXPECT_EQ(request[82], 0x41);
  EXPECT_STREQ(reinterpret_cast<char*>(&request[42]), "secret");
}

TEST_F(Transaction, TenUnrelatedPacketsEndIt) {
  // Ten packets that do not match end the call with 0 before the matching eleventh is read.
  std::vector<std::vector<uint8_t>> frames(10, Reply(3, 11, 0, {}));
  frames.push_back(Reply(3, 12, 0, {}));
  Peer(frames);
  int len = 0;
  EXPECT_EQ(Run(nullptr, &len, nullptr), 0);
}

TEST_F(Transaction, TimeOutLeavesContinuationFF) {
  // No reply: after the timeout the call fails with a receive-timeout error and sets the
  // continuation byte to 0xFF.
  Peer({});
  uint8_t cont = 1;
  int len = 0;
  EXPECT_EQ(Run(nullptr, &len, &cont), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrRecvTimeout);
  EXPECT_EQ(cont, 0xFF);
}

TEST_F(Transaction, ShortReplyIsAFailureNotTheRequestEchoed) {
  // A 10-byte reply is shorter than the 82-byte header, so it is a size error.
  Peer({Reply(3, 12, 0, {}, -1, 10)});
  std::vector<uint8_t> buf(4096, 0);
  buf[0] = 0x55;
  int len = 1;
  EXPECT_EQ(Run(buf.data(), &len, nullptr), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
}

TEST_F(Transaction, LengthFieldClaimingMissingPayloadIsRefused) {
  // The header claims 4000 payload bytes but only 100 arrive.
  Peer({Reply(3, 12, 0, std::vector<uint8_t>(100, 1), 4001)});
  std::vector<uint8_t> buf(4096);
  int len = 0;
  EXPECT_EQ(Run(buf.data(), &len, nullptr), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
}

TEST_F(Transaction, EmptyLengthFieldsGiveNoPayload) {
  // Length values 0 and 1 both mean no payload: len becomes 0 and buf is left unchanged.
  for (int f : {0, 1}) {
    Peer({Reply(3, 12, 0, {}, f)});
    std::vector<uint8_t> buf(4096, 0xCC);
    int len = 99;
    EXPECT_EQ(Run(buf.data(), &len, nullptr), 1) << f;
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buf[0], 0xCC);
  }
}

TEST_F(Transaction, DeviceResultIsMappedPerFamily) {
  // Device result 20 under family 8 becomes 21, and 21 under family 1 becomes 25, matching the
  // mapping table; Run joins each peer, so Peer can be called again.
  Peer({Reply(3, 12, 20, {})});
  int len = 0;
  EXPECT_EQ(Run(nullptr, &len, nullptr, 8), 0);
  EXPECT_EQ(devnet::GetLastError(), 21);
  Peer({Reply(3, 12, 21, {})});
  EXPECT_EQ(Run(nullptr, &len, nullptr, 1), 0);
  EXPECT_EQ(devnet::GetLastError(), 25);
}

TEST_F(Transaction, SendOnlyReturnsOnceSentAndClosedPeerFails) {
  // With no payload, length or continuation pointers the call only sends and returns 1; the server
  // then reads the 82-byte request that was sent.
  EXPECT_EQ(SendCommand(8, pair.client.get(), 1, 1, "u", "p", 7, 3, 0, 0, nullptr, nullptr, nullptr, 300, true), 1);
  std::vector<uint8_t> req(4178);
  EXPECT_EQ(devnet::AESSocketRecv(pair.server.get(), req.data(), 4178, 0), 82);
  EXPECT_EQ(SendCommand(8, 0, 1, 3, "u", "p", 7, 3, 0, 0, nullptr, nullptr, nullptr, 300, true), 0);

  // Once the server end is closed, a call that waits for a reply fails and sets the continuation
  // byte to 0xFF.
  pair.server.reset();
  uint8_t cont = 0;
  EXPECT_EQ(SendCommand(8, pair.client.get(), 1, 3, "u", "p", 7, 3, 0, 0, nullptr, nullptr, &cont, 300, true), 0);
  EXPECT_EQ(cont, 0xFF);
}

}  // namespace
