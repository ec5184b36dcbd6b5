// Configuration records of the three families: field maps, value maps, texts and the bounds of
// device-supplied lengths, then every record through the real get and set against the module.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ConfigFields.h"
#include "DEV_Net_SDK/ConfigRecords61.h"
#include "DEV_Net_SDK/ConfigRecords62.h"
#include "DEV_Net_SDK/DeviceConfig.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/ModuleDevice.h"

namespace {

using devnet::LoadI32;
using devnet::RecordLayout;
using devnet::StoreI32;
using Bytes = std::vector<uint8_t>;

const RecordLayout& Layout(bool dev61, int type) {
  const RecordLayout* r = devnet::FindLayout(dev61 ? devnet::ConfigRecords61() : devnet::ConfigRecords62(), type);
  EXPECT_NE(r, nullptr) << type;
  static const RecordLayout kNoRecord{};
  return r != nullptr ? *r : kNoRecord;
}

// A set's request payload for a caller record (the caller bytes beyond the given ones are 0).
Bytes Encode(bool dev61, int type, Bytes caller) {
  const RecordLayout& r = Layout(dev61, type);
  caller.resize(static_cast<size_t>(r.setCaller), 0);
  Bytes wire(devnet::kCmdPayloadMax, 0);
  devnet::EncodeRecord(r, caller.data(), wire.data());
  wire.resize(static_cast<size_t>(r.setWire));
  return wire;
}

// A get's caller record from a reply, starting from a caller record filled with fill.
Bytes Decode(bool dev61, int type, Bytes wire, uint8_t fill = 0xEE) {
  const RecordLayout& r = Layout(dev61, type);
  wire.resize(static_cast<size_t>(r.getWire), 0);
  Bytes caller(static_cast<size_t>(r.getCaller), fill);
  devnet::DecodeRecord(r, wire.data(), caller.data());
  return caller;
}

Bytes WithI32(Bytes b, size_t at, int32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, 0);
  StoreI32(b.data() + at, v);
  return b;
}

Bytes WithText(Bytes b, size_t at, const std::string& s) {
  if (b.size() < at + s.size()) b.resize(at + s.size(), 0);
  std::memcpy(b.data() + at, s.data(), s.size());
  return b;
}

std::string TextAt(const Bytes& b, size_t at, size_t max) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), strnlen(reinterpret_cast<const char*>(b.data() + at), max));
}

TEST(ConfigRecords, ColourIndexAndRgb) {
  // Type 2: the triplet at wire 5-16 against the index in caller byte 2.
  struct Case {
    int32_t r, g, b;
    int index;  // -1: the caller's byte stays
  };
  const Case cases[] = {{255, 255, 255, 0}, {255, 0, 255, 4}, {0, 0, 0, 7},
                        {255, 128, 0, -1},  {-1, 255, 255, -1}, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, -1}};
  for (const Case& c : cases) {
    const Bytes wire = WithI32(WithI32(WithI32({}, 5, c.r), 9, c.g), 13, c.b);
    const Bytes caller = Decode(false, 2, wire);
    EXPECT_EQ(caller[2], c.index < 0 ? 0xEE : c.index) << c.r << "," << c.g << "," << c.b;
  }
  const Bytes magenta = Encode(false, 2, {0, 0, 4});
  EXPECT_EQ(LoadI32(&magenta[5]), 255);
  EXPECT_EQ(LoadI32(&magenta[9]), 0);
  EXPECT_EQ(LoadI32(&magenta[13]), 255);
  const Bytes outOfRange = Encode(false, 2, {0, 0, 9});
  EXPECT_EQ(Bytes(outOfRange.begin() + 5, outOfRange.begin() + 17), Bytes(12, 0));

  // Type 1: RGB value at caller 60-63, with the constants of the short form.
  const Bytes one = Encode(false, 1, WithI32({}, 60, 0x00112233));
  EXPECT_EQ(LoadI32(&one[73]), 0x11);
  EXPECT_EQ(LoadI32(&one[77]), 0x22);
  EXPECT_EQ(LoadI32(&one[81]), 0x33);
  EXPECT_EQ(LoadI32(&one[69]), 16);
  EXPECT_EQ(one[0], 1);
  // Type 38: caller byte 15 widened into wire 69-72; RGB from caller 4-7.
  Bytes full(112, 0);
  full[15] = 7;
  full = WithI32(full, 4, 0x00AABBCC);
  const Bytes wire38 = Encode(false, 38, full);
  EXPECT_EQ(LoadI32(&wire38[69]), 7);
  EXPECT_EQ(LoadI32(&wire38[73]), 0xAA);
  EXPECT_EQ(LoadI32(&Decode(false, 38, wire38)[4]), 0x00AABBCC);
  // Wild device values combine without overflow.
  const Bytes wild = WithI32(WithI32(WithI32({}, 73, 0x7FFFFFFF), 77, -1), 81, 0x7FFFFFFF);
  EXPECT_EQ(static_cast<uint32_t>(LoadI32(&Decode(false, 1, wild)[60])), 0xFFFFFFFFu);
}

TEST(ConfigRecords, GroupRecordMaps) {
  // Code map, caller 0..11 on set, wire 0..11 on get (record at wire 2 after the selector).
  const int toWire[12] = {0, 1, 6, 3, 4, 9, 10, 6, 8, 7, 5, 6};
  const int toCaller[12] = {0, 1, 7, 3, 4, 10, 7, 9, 8, 5, 6, 7};
  for (int v = 0; v < 12; ++v) {
    Bytes caller(16, 0);
    caller[0] = static_cast<uint8_t>(v);
    const Bytes wire = Encode(false, 42, caller);
    EXPECT_EQ(wire[0], 1);
    EXPECT_EQ(wire[1], 1);
    EXPECT_EQ(LoadI32(&wire[2]), toWire[v]) << v;
    EXPECT_EQ(Decode(false, 42, WithI32({}, 0, v))[0], toCaller[v]) << v;
  }
  // Scaled field: truncation toward zero on set, a 32-bit product on get.
  struct Scale {
    int32_t caller, wire;
  };
  for (const Scale& s : {Scale{2048000, 2000}, Scale{-1500, -1}, Scale{1023, 0}, Scale{-2048, -2}}) {
    EXPECT_EQ(LoadI32(&Encode(false, 42, WithI32(Bytes(16, 0), 4, s.caller))[2 + 12]), s.wire) << s.caller;
  }
  EXPECT_EQ(LoadI32(&Decode(false, 42, WithI32({}, 12, 2000))[4]), 2048000);
  EXPECT_EQ(LoadI32(&Decode(false, 42, WithI32({}, 12, 3000000))[4]),
            static_cast<int32_t>(static_cast<uint32_t>(3000000u * 1024u)));
  EXPECT_EQ(LoadI32(&Decode(false, 1004, WithI32({}, 12, -5))[8]), -5120);
  // Field 8-11: 3 reads as 1, out-of-range values (negative included) leave the caller's byte.
  const int kinds[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {4, 0xEE}, {-1, 0xEE}};
  for (const auto& k : kinds) EXPECT_EQ(Decode(false, 42, WithI32({}, 8, k[0]))[1], k[1]) << k[0];
  EXPECT_EQ(LoadI32(&Encode(false, 42, {0, 3})[2 + 8]), 0);

  // Type 1004: the selector of the 22-byte set record goes first, unchanged.
  Bytes sel(22, 0);
  sel[0] = 7;
  sel[1] = 2;
  sel[3] = 5;  // record byte 1: widened into record 4-7
  const Bytes w1004 = Encode(false, 1004, sel);
  ASSERT_EQ(w1004.size(), 34u);
  EXPECT_EQ(w1004[0], 7);
  EXPECT_EQ(w1004[1], 2);
  EXPECT_EQ(LoadI32(&w1004[2 + 4]), 5);
  // Type 44: 0x01 0x01, record 0-3 = 3, the record, 17 zeros; 1005: selector and record (17).
  Bytes c44 = {1, 2, 3, 4, 5, 6, 9, 8};
  const Bytes w44 = Encode(false, 44, c44);
  EXPECT_EQ(devnet_test::Hex(w44.data(), w44.size()),
            "0101" "03000000" "010203040506" "09000000" "08" + std::string(34, '0'));
  Bytes c1005(22, 0);
  c1005[0] = 4;
  c1005[1] = 4;
  c1005[2 + 10] = 0xFE;
  const Bytes w1005 = Encode(false, 1005, c1005);
  ASSERT_EQ(w1005.size(), 17u);
  EXPECT_EQ(w1005[0], 4);
  EXPECT_EQ(LoadI32(&w1005[2 + 10]), 0xFE);
}

TEST(ConfigRecords, LevelsAndThresholds) {
  const int levels[][2] = {{0, 1}, {1, 0}, {2, 1}, {3, 2}, {4, 0}};
  for (const auto& l : levels) {
    Bytes c(1052, 0);
    c[1] = static_cast<uint8_t>(l[0]);
    EXPECT_EQ(LoadI32(&Encode(false, 18, c)[1]), l[1]) << l[0];
  }
  const int back[][2] = {{0, 1}, {1, 2}, {2, 3}, {5, 0}, {-1, 0}};
  for (const auto& b : back) EXPECT_EQ(Decode(false, 19, WithI32({}, 1, b[0]))[1], b[1]) << b[0];

  const int thresholds[][2] = {{50, 0}, {51, 1}, {150, 1}, {151, 2}, {255, 2}};
  for (const auto& t : thresholds) {
    Bytes c(520, 0);
    c[1] = static_cast<uint8_t>(t[0]);
    EXPECT_EQ(LoadI32(&Encode(false, 40, c)[1]), t[1]) << t[0];
  }
  const int percent[][2] = {{0, 50}, {1, 100}, {2, 200}, {-3, 200}};
  for (const auto& p : percent) EXPECT_EQ(Decode(false, 40, WithI32({}, 1, p[0]))[1], p[1]) << p[0];

  // Type 40 fills period 1 of every day when caller byte 0 is set, and nothing otherwise.
  Bytes on(520, 0);
  on[0] = 1;
  const Bytes w = Encode(false, 40, on);
  const Bytes allDay = {1, 0, 0, 24, 0, 1, 1, 1};
  for (int day = 0; day < 7; ++day) {
    EXPECT_EQ(Bytes(w.begin() + 517 + 64 * day, w.begin() + 525 + 64 * day), allDay) << day;
    EXPECT_EQ(Bytes(w.begin() + 525 + 64 * day, w.begin() + 581 + 64 * day), Bytes(56, 0)) << day;
  }
  EXPECT_EQ(Bytes(w.begin() + 965, w.end()), Bytes(1012 - 965, 0));
  const Bytes off = Encode(false, 40, Bytes(520, 0));
  EXPECT_EQ(off, Bytes(1012, 0));
}

TEST(ConfigRecords, TextRecordsBoundDeviceLengths) {
  struct Case {
    bool dev61;
    int type;
    size_t text, length, caller;  // wire text, wire length, caller text
  };
  for (const Case& c : {Case{false, 43, 1, 257, 4}, Case{true, 43, 1, 257, 4}, Case{true, 45, 194, 450, 104}}) {
    SCOPED_TRACE(c.type);
    const RecordLayout& r = Layout(c.dev61, c.type);
    // Set: the text's length and its NUL, at most 256.
    Bytes caller = WithText(Bytes(static_cast<size_t>(r.setCaller), 0), c.caller, "hello world");
    EXPECT_EQ(LoadI32(&Encode(c.dev61, c.type, caller)[c.length]), 12);
    caller = WithText(caller, c.caller, std::string(256, 'x'));
    const Bytes full = Encode(c.dev61, c.type, caller);
    EXPECT_EQ(LoadI32(&full[c.length]), 256);
    EXPECT_EQ(TextAt(full, c.text, 256), std::string(256, 'x'));
    // Get: 0..255 bytes are copied, any other length (256, negative, huge) is no text.
    Bytes wire = WithText({}, c.text, std::string(256, 'y'));
    for (int32_t len : {5, 255, 256, -1, INT32_MIN, 0x7FFFFFFF}) {
      const Bytes got = Decode(c.dev61, c.type, WithI32(wire, c.length, len));
      const size_t expected = len >= 0 && len <= 255 ? static_cast<size_t>(len) : 0;
      EXPECT_EQ(TextAt(got, c.caller, 256), std::string(expected, 'y')) << len;
    }
  }
  // Type 1008 carries all 256 bytes and the length's low byte in caller byte 1.
  const Bytes got = Decode(false, 1008, WithI32(WithText({}, 1, std::string(256, 'z')), 257, 0x1234));
  EXPECT_EQ(TextAt(got, 4, 256), std::string(256, 'z'));
  EXPECT_EQ(got[1], 0x34);
}

TEST(ConfigRecords, NetworkTextsAreBoundedBothWays) {
  // Dev62 type 11: a 40-character address text gives 31 characters and a NUL in wire 1-32.
  Bytes caller = WithText(Bytes(764, 0), 4, std::string(40, '1'));
  caller = WithText(caller, 148, "127.0.0.2");  // record contents only: nothing connects to it
  const Bytes wire = Encode(false, 11, caller);
  EXPECT_EQ(TextAt(wire, 1, 64), std::string(31, '1'));
  EXPECT_EQ(wire[32], 0);
  EXPECT_EQ(TextAt(wire, 33, 32), "127.0.0.2");
  // Fields without a NUL on either side stay inside their fields; get clears the record.
  const Bytes noNul(764, 'A');
  const Bytes w2 = Encode(false, 11, noNul);
  EXPECT_EQ(TextAt(w2, 97, 64), std::string(31, 'A'));  // the 32-byte MAC field
  Bytes wireNoNul(595, 'B');
  const Bytes got = Decode(false, 11, wireNoNul);
  EXPECT_EQ(TextAt(got, 4, 144), std::string(32, 'B'));
  EXPECT_EQ(TextAt(got, 436, 32), std::string(31, 'B'));
  EXPECT_EQ(got[3], 0);    // cleared, not carried
  EXPECT_EQ(got[473], 0);  // cleared, not carried

  // Dev61 type 11: numeric addresses and a MAC.
  Bytes c61(764, 0);
  c61 = WithText(c61, 4, "127.0.1.10");  // record contents only: nothing connects to it
  c61 = WithText(c61, 148, "300.1.2");  // 300 overlaps the next number; the last one is missing
  c61 = WithText(c61, 436, "a1-b2-c3-d4-e5-f6");
  c61 = WithI32(c61, 468, 0x12345);
  const Bytes w61 = Encode(true, 11, c61);
  EXPECT_EQ(devnet_test::Hex(&w61[2], 4), "0a01007f");
  EXPECT_EQ(static_cast<uint32_t>(LoadI32(&w61[6])), (300u << 24) | (1u << 16) | (2u << 8));
  EXPECT_EQ(devnet_test::Hex(&w61[22], 6), "a1b2c3d4e5f6");
  EXPECT_EQ(devnet_test::Hex(&w61[28], 2), "4523");
  const Bytes back = Decode(true, 11, w61);
  EXPECT_EQ(TextAt(back, 4, 144), "127.0.1.10");
  EXPECT_EQ(TextAt(back, 148, 144), "44.1.2.0");
  EXPECT_EQ(TextAt(back, 436, 32), "A1-B2-C3-D4-E5-F6");
  EXPECT_EQ(TextAt(back, 292, 144), "0.0.0.0");
  EXPECT_EQ(LoadI32(&back[468]), 0x2345);
  // Address fields of 144 bytes without a NUL (the last one ends the record) parse in bounds.
  Bytes digits(764, '7');
  const Bytes wd = Encode(true, 11, digits);
  EXPECT_EQ(wd.size(), 30u);
}

TEST(ConfigRecords, Dev61StreamRecord) {
  // Field 0-3: 0, 1, 3, 4, 5 pass; field 4-7: set 0 -> 2, 1 -> 0, 2 -> 1, get the inverse.
  const int codeSet[][2] = {{0, 0}, {1, 1}, {2, 0}, {3, 3}, {5, 5}, {6, 0}};
  for (const auto& c : codeSet) EXPECT_EQ(LoadI32(&Encode(true, 42, {uint8_t(c[0])})[0]), c[1]) << c[0];
  const int codeGet[][2] = {{0, 0}, {4, 4}, {2, 0xEE}, {6, 0xEE}, {-1, 0xEE}};
  for (const auto& c : codeGet) EXPECT_EQ(Decode(true, 42, WithI32({}, 0, c[0]))[0], c[1]) << c[0];
  const int mapSet[][2] = {{0, 2}, {1, 0}, {2, 1}, {3, 0}};
  for (const auto& m : mapSet) EXPECT_EQ(LoadI32(&Encode(true, 42, {0, uint8_t(m[0])})[4]), m[1]) << m[0];
  const int mapGet[][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 0xEE}};
  for (const auto& m : mapGet) EXPECT_EQ(Decode(true, 42, WithI32({}, 4, m[0]))[1], m[1]) << m[0];
  // The i32 caller fields 8-11 and 12-15 travel as single bytes.
  const Bytes w = Encode(true, 42, WithI32(WithI32(Bytes(16, 0), 8, 0x1FF), 12, 7));
  EXPECT_EQ(w[12], 0xFF);
  EXPECT_EQ(w[13], 7);
  Bytes r(22, 0);
  r[12] = 200;
  EXPECT_EQ(LoadI32(&Decode(true, 42, r)[8]), 200);

  // Type 45 carries the stream record first; caller 24-27 is not carried.
  Bytes c45(368, 0);
  c45[1] = 0;
  c45 = WithI32(c45, 24, 0x55555555);
  const Bytes w45 = Encode(true, 45, c45);
  EXPECT_EQ(LoadI32(&w45[4]), 2);
  EXPECT_EQ(LoadI32(&Decode(true, 45, w45)[24]), static_cast<int32_t>(0xEEEEEEEE));
}

TEST(ConfigRecords, ClearOnGetOnlyWhereTheRecordSaysSo) {
  const Bytes wire(98, 0x01);
  const Bytes full = Decode(false, 38, wire);
  EXPECT_EQ(full[0], 0xEE);  // not carried: kept
  EXPECT_EQ(full[71], 0);    // cleared text tail
  EXPECT_EQ(full[40], 0x01);
  EXPECT_EQ(full[97], 0xEE);
  const Bytes shortForm = Decode(false, 1, wire);
  EXPECT_EQ(shortForm[3], 0);   // the short form is cleared first
  EXPECT_EQ(shortForm[59], 0);  // after the 31 text bytes
  EXPECT_EQ(shortForm[58], 0x01);
  // Dev61 type 38 rebuilds the RGB value from three bytes.
  Bytes w61(86, 0);
  w61[2] = 0x12;
  w61[3] = 0x34;
  w61[4] = 0x56;
  EXPECT_EQ(LoadI32(&Decode(true, 38, w61)[4]), 0x123456);
  EXPECT_EQ(devnet_test::Hex(&Encode(true, 38, WithI32(Bytes(112, 0), 4, 0x7F654321))[2], 3), "654321");
}

// Every record of every family through the real get and set: a reply of exactly the record's
// length is accepted and fills the caller size, one byte more or less is 2005, and a set of a
// random caller record sends exactly the record's payload. Under ASan this checks every field
// offset of the tables against the sizes.
struct EveryRecord : testing::Test {
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    devnet::sdkSettings().replyTimeoutMs = 2000;
  }
  void TearDown() override { devnet_test::UseFastSdkSettings(); }
};

TEST_F(EveryRecord, GetAndSetThroughTheDevice) {
  std::mt19937 rng(61);
  for (auto family : {modsim::ModuleFamily::Dev62, modsim::ModuleFamily::Dev81, modsim::ModuleFamily::Dev61}) {
    const bool dev61 = family == modsim::ModuleFamily::Dev61;
    devnet_test::ModuleDevice m(family);
    ASSERT_TRUE(m.ok());
    for (const RecordLayout& r : dev61 ? devnet::ConfigRecords61() : devnet::ConfigRecords62()) {
      SCOPED_TRACE(testing::Message() << (dev61 ? "Dev61 type " : "Dev62/81 type ") << r.type);
      auto random = [&](int n) {
        Bytes b(static_cast<size_t>(n));
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        return b;
      };
      if (r.getWire > 0) {
        const int type = r.type;
        const bool ex = (!dev61 && (type == 1004 || type == 1005 || type == 1006)) || (dev61 && (type == 56 || type == 57));
        const uint8_t condition[2] = {1, 1};
        const int conditionLength = (type == 1006 || dev61) ? 1 : 2;
        std::vector<uint8_t> caller(static_cast<size_t>(r.getCaller));
        int returned = 0;
        auto get = [&] {
          return ex ? devnet::GetDevConfigEx(m.device, type, 0, condition, conditionLength, caller.data(),
                                             r.getCaller, &returned)
                    : devnet::GetDevConfig(m.device, type, 0, caller.data(), r.getCaller, &returned);
        };
        // A first read learns the type's command from what the module received (its default
        // answer is mostly an empty payload).
        const size_t before = m.module->Requests().size();
        get();
        const auto requests = m.module->Requests();
        ASSERT_EQ(requests.size(), before + 1);
        const uint8_t cls = requests.back().packet.cls, sub = requests.back().packet.sub;
        for (int delta : {1, -1}) {
          m.Answer(cls, sub, random(r.getWire + delta));
          returned = -1;
          EXPECT_EQ(get(), 0) << delta;
          EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
          EXPECT_EQ(returned, -1);
        }
        m.Answer(cls, sub, random(r.getWire));
        EXPECT_EQ(get(), 1);
        EXPECT_EQ(returned, r.getCaller);
      }
      if (r.setWire > 0) {
        Bytes caller = random(r.setCaller);
        const size_t before = m.module->Requests().size();
        ASSERT_EQ(devnet::SetDevConfig(m.device, r.type, 0, caller.data(), r.setCaller), 1);
        const auto requests = m.module->Requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().packet.payload.size(), static_cast<size_t>(r.setWire));
        EXPECT_EQ(devnet::SetDevConfig(m.device, r.type, 0, caller.data(), r.setCaller - 1), 0);
        EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
        EXPECT_EQ(m.module->Requests().size(), before + 1);
      }
    }
  }
}

}  // namespace

namespace {

// Dev62 type 45 is six records read or written one by one, stopping at the first failure.
TEST_F(EveryRecord, CompositeType45StopsAtTheFirstFailingPart) {
  devnet_test::ModuleDevice m(modsim::ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  Bytes record(368, 0);
  record[16] = 2;  // the type-4 part's first byte
  m.Answer(2, 29, {}, 1, 20);
  EXPECT_EQ(devnet::SetDevConfig(m.device, 45, 0, record.data(), 368), 0);
  EXPECT_EQ(m.Received(2, 25).size(), 1u);
  ASSERT_EQ(m.Received(2, 33).size(), 1u);
  EXPECT_EQ(LoadI32(m.Received(2, 33)[0].payload.data()), 2);
  EXPECT_EQ(m.Received(2, 29).size(), 1u);
  EXPECT_TRUE(m.Received(2, 59).empty());
  EXPECT_TRUE(m.Received(2, 51).empty());
  EXPECT_TRUE(m.Received(2, 41).empty());

  // A read fills each part at its place and reports 368.
  m.Answer(2, 23, WithI32(Bytes(32, 0), 0, 5));
  m.Answer(2, 31, WithI32(Bytes(20, 0), 0, 6));
  m.Answer(2, 27, {0, 0, 0, 0, 9});
  m.Answer(2, 57, Bytes(81, 0));
  m.Answer(2, 49, WithI32(WithText(Bytes(261, 0), 1, "abc"), 257, 4));
  m.Answer(2, 39, Bytes(15, 0x44));
  Bytes out(400, 0xEE);
  int returned = 0;
  ASSERT_EQ(devnet::GetDevConfig(m.device, 45, 0, out.data(), 400, &returned), 1);
  EXPECT_EQ(returned, 368);
  EXPECT_EQ(out[0], 10);  // wire code 5
  EXPECT_EQ(out[16], 6);  // type 4
  EXPECT_EQ(out[28], 9);  // type 3
  EXPECT_EQ(TextAt(out, 100 + 4, 256), "abc");
  EXPECT_EQ(out[360], 0x44);  // type 44
  EXPECT_EQ(out[368], 0xEE);
  ASSERT_EQ(m.Received(2, 39).size(), 1u);
  EXPECT_EQ(m.Received(2, 39)[0].payload, (Bytes{1, 1}));
}

}  // namespace
