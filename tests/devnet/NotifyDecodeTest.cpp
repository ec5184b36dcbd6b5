/*
 * Checks devnet::NotifyDecode and devnet::ReadNotifyPacket against tables of expected results.
 * Notify builds a raw notify packet. Decode runs it through NotifyDecode with every output preset
 * to a sentinel, so any field the decoder leaves alone shows up in the result. Family 1 is checked
 * with class 17 packets, and families 8 and 7 share one table of class 11 packets. The last test
 * sends one packet over a connected socket pair, then closes the sender and expects the next read
 * to fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DEV_Net_SDK/AESSocket.h"
#include "DEV_Net_SDK/NotifyPacket.h"
#include "tests/devnet/DevnetTestUtil.h"

namespace {

// A notify packet: class, sub-command, channel byte and payload; F as given or payload + 1.
std::vector<uint8_t> Notify(uint8_t cls, uint8_t sub, uint8_t channel, std::vector<uint8_t> payload, int forcedF = -1) {
  // The packet is 82 header bytes followed by the payload: byte 1 is always 81, and F sits
  // little-endian in bytes 79 and 80. Example: payload {6} gives an 83-byte packet with F = 2.
  std::vector<uint8_t> p(82 + payload.size(), 0);
  p[1] = 81;
  p[2] = channel;
  p[3] = cls;
  p[4] = sub;
  const int f = forcedF >= 0 ? forcedF : static_cast<int>(payload.size()) + 1;
  p[79] = static_cast<uint8_t>(f);
  p[80] = static_cast<uint8_t>(f >> 8);
  std::copy(payload.begin(), payload.end(), p.begin() + 82);
  return p;
}

struct Decoded {
  int ok;
  int code;
  int channel;
  int flag;
  std::vector<uint8_t> data;
};

Decoded Decode(int family, const std::vector<uint8_t>& p, int capacity = 4096) {
  // A 0xCD fill with eight spare bytes past capacity. A failed row expects empty data, so the
  // decoder must set length to zero on failure; otherwise d.data would hold capacity bytes of
  // 0xCD.
  std::vector<uint8_t> data(static_cast<size_t>(capacity) + 8, 0xCD);
  // 0xAA marks an output the decoder never wrote, and every failing row expects code and flag
  // still at 0xAA.
  uint8_t code = 0xAA, channel = 0xAA, flag = 0xAA;
  int length = capacity;
  Decoded d;
  d.ok = devnet::NotifyDecode(family, p.data(), static_cast<int>(p.size()), &code, &channel, &flag, data.data(), &length);
  d.code = code;
  d.channel = channel;
  d.flag = flag;
  d.data.assign(data.begin(), data.begin() + length);
  return d;
}

// The four bytes of v in host byte order, as memcpy lays them out.
std::vector<uint8_t> Int32(int32_t v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

TEST(NotifyDecode, Dev61Table) {
  std::vector<uint8_t> record(32);
  for (int i = 0; i < 32; ++i) record[i] = static_cast<uint8_t>(i + 1);
  // Bytes 4..7 of the 32-byte record hold an int32 state. The table expects state 2 to pass
  // through unchanged and state 7 to come back zeroed.
  std::vector<uint8_t> recordKeepState = record;
  std::memcpy(&recordKeepState[4], Int32(2).data(), 4);
  std::vector<uint8_t> recordBadState = record;
  std::memcpy(&recordBadState[4], Int32(7).data(), 4);
  std::vector<uint8_t> recordBadStateCleared = record;
  std::memset(&recordBadStateCleared[4], 0, 4);

  // F is payload size + 1 in each row unless forced, so "F = 5" means a four-byte payload. The
  // last row forces F = 5 over a two-byte payload and expects the decode to fail.
  const struct {
    const char* what;
    std::vector<uint8_t> packet;
    int ok, code, flag;
    std::vector<uint8_t> data;
  } cases[] = {
      {"sub 4 -> 5", Notify(17, 4, 0, {}), 1, 5, 0, {}},
      {"sub 7 -> 14", Notify(17, 7, 0, {}), 1, 14, 0, {}},
      {"sub 9 flag with F = 2", Notify(17, 9, 0, {6}), 1, 80, 6, {}},
      {"sub 9 no flag with F = 3", Notify(17, 9, 0, {6, 1}), 1, 80, 0, {}},
      {"sub 11 flag with F = 5, no data", Notify(17, 11, 1, {2, 0, 0, 0}), 1, 83, 2, {}},
      {"sub 12 with F = 2 carries nothing", Notify(17, 12, 0, {1}), 1, 84, 0, {}},
      {"sub 12 int32 with F = 5", Notify(17, 12, 0, Int32(-5)), 1, 84, 0, Int32(-5)},
      {"sub 21 remote error int32", Notify(17, 21, 0, Int32(91)), 1, 91, 0, Int32(91)},
      {"sub 18 record keeps state 2", Notify(17, 18, 0, recordKeepState), 1, 130, 0, recordKeepState},
      {"sub 20 record clears state 7", Notify(17, 20, 0, recordBadState), 1, 132, 0, recordBadStateCleared},
      {"sub 19 record with F = 32", Notify(17, 19, 0, std::vector<uint8_t>(31, 1)), 1, 131, 0, {}},
      {"sub 3 text up to NUL", Notify(17, 3, 0, {'h', 'i', 0, 'x'}), 1, 1, 0, {'h', 'i'}},
      {"sub 3 text without NUL", Notify(17, 3, 0, {'a', 'b', 'c'}), 1, 1, 0, {'a', 'b', 'c'}},
      {"sub 3 with F = 2", Notify(17, 3, 0, {'a'}), 1, 1, 0, {}},
      {"sub 27 -> 18", Notify(17, 27, 0, {}), 1, 18, 0, {}},
      {"sub 2 unlisted", Notify(17, 2, 0, {}), 0, 0xAA, 0xAA, {}},
      {"sub 28 unlisted", Notify(17, 28, 0, {}), 0, 0xAA, 0xAA, {}},
      {"wrong class", Notify(11, 4, 0, {}), 0, 0xAA, 0xAA, {}},
      {"F claims missing payload", Notify(17, 12, 0, {1, 2}, 5), 0, 0xAA, 0xAA, {}},
  };
  for (const auto& c : cases) {
    // Every row uses family 1, for which only class 17 packets decode.
    Decoded d = Decode(1, c.packet);
    EXPECT_EQ(d.ok, c.ok) << c.what;
    EXPECT_EQ(d.code, c.code) << c.what;
    EXPECT_EQ(d.flag, c.flag) << c.what;
    EXPECT_EQ(d.data, c.data) << c.what;
  }
}

TEST(NotifyDecode, Dev62AndDev81Table) {
  // Sub 3 is the one row where F alone changes the code: F = 612 (611 payload bytes) gives 3, and
  // F = 611 gives 4.
  const struct {
    const char* what;
    std::vector<uint8_t> packet;
    int ok, code, flag;
    std::vector<uint8_t> data;
  } cases[] = {
      {"sub 1 bytes", Notify(11, 1, 0, {1, 2, 3}), 1, 1, 0, {1, 2, 3}},
      {"sub 1 with F = 2", Notify(11, 1, 0, {1}), 1, 1, 0, {}},
      {"sub 2 device lost", Notify(11, 2, 0, {}), 1, 2, 0, {}},
      {"sub 3 with F = 612", Notify(11, 3, 0, std::vector<uint8_t>(611, 0)), 1, 3, 0, {}},
      {"sub 3 with F = 611", Notify(11, 3, 0, std::vector<uint8_t>(610, 0)), 1, 4, 0, {}},
      {"sub 7 flag", Notify(11, 7, 0, {5, 9}), 1, 7, 5, {}},
      {"sub 83 module key", Notify(11, 83, 1, {2}), 1, 83, 2, {}},
      {"sub 89", Notify(11, 89, 0, {4}), 1, 89, 0, {}},
      {"sub 128", Notify(11, 128, 0, {}), 1, 128, 0, {}},
      {"sub 11 dropped", Notify(11, 11, 0, {}), 0, 0xAA, 0xAA, {}},
      {"sub 82 dropped", Notify(11, 82, 0, {}), 0, 0xAA, 0xAA, {}},
      {"sub 129 dropped", Notify(11, 129, 0, {}), 0, 0xAA, 0xAA, {}},
      {"sub 0 dropped", Notify(11, 0, 0, {}), 0, 0xAA, 0xAA, {}},
      {"wrong class", Notify(17, 2, 0, {}), 0, 0xAA, 0xAA, {}},
  };
  // Both families run the same rows, so they must decode class 11 identically.
  for (int family : {8, 7}) {
    for (const auto& c : cases) {
      Decoded d = Decode(family, c.packet);
      EXPECT_EQ(d.ok, c.ok) << c.what;
      EXPECT_EQ(d.code, c.code) << c.what;
      EXPECT_EQ(d.flag, c.flag) << c.what;
      EXPECT_EQ(d.data, c.data) << c.what;
    }
  }
}

TEST(NotifyDecode, ChannelBoundsAndUnknownFamily) {
  // The channel byte 1 comes back from a decoded sub 83.
  Decoded d = Decode(8, Notify(11, 83, 1, {1}));
  EXPECT_EQ(d.channel, 1);
  d = Decode(8, Notify(11, 200, 3, {}));
  EXPECT_EQ(d.ok, 0);
  EXPECT_EQ(d.channel, 3);  // the channel is always taken
  EXPECT_EQ(Decode(255, Notify(11, 2, 0, {})).ok, 0);
  std::vector<uint8_t> shortPacket(40, 0);
  // 40 bytes is shorter than the 82-byte header, so nothing decodes.
  EXPECT_EQ(Decode(8, shortPacket).ok, 0);
  // Payload bigger than the caller's capacity: cut for Dev62, left out for the Dev61 text.
  d = Decode(8, Notify(11, 1, 0, std::vector<uint8_t>(100, 7)), 10);
  EXPECT_EQ(d.data.size(), 10u);
  d = Decode(1, Notify(17, 3, 0, std::vector<uint8_t>(100, 'a')), 10);
  EXPECT_EQ(d.ok, 1);
  EXPECT_TRUE(d.data.empty());
}

TEST(ReadNotifyPacket, ReadsOneFramedPacket) {
  devnet_test::TcpPair pair = devnet_test::ConnectedPair();
  std::vector<uint8_t> p = Notify(11, 2, 0, {});
  // AESSocketSend returns the bytes sent: the whole 82-byte packet, since the payload is empty.
  ASSERT_EQ(devnet::AESSocketSend(pair.server.get(), p.data(), static_cast<int>(p.size()), 0), 82);
  uint8_t code = 0, channel = 9, flag = 9;
  uint8_t data[4096];
  int length = 4096;
  EXPECT_EQ(devnet::ReadNotifyPacket(8, pair.client.get(), 1, &code, &channel, &flag, data, &length), 1);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(length, 0);
  // Dropping the server end closes the connection, so the next read gets no packet and returns 0.
  pair.server.reset();
  EXPECT_EQ(devnet::ReadNotifyPacket(8, pair.client.get(), 1, &code, &channel, &flag, data, &length), 0);
}

}  // namespace
