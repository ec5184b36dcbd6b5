// User list and user commands against the simulated module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DEV_Net_SDK/DeviceUsers.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/ModuleDevice.h"

namespace {

using devnet::UserRecord;
using devnet_test::ModuleDevice;
using modsim::ModuleFamily;

std::vector<uint8_t> Wire61(int level, const std::string& name, const std::string& pw, uint8_t attr) {
  // The 69-byte Dev61 record holds level at 0, name at 4 and password at 36, 32 bytes each, and
  // the attribute at 68; a 32-byte string leaves no NUL.
  std::vector<uint8_t> w(69, 0);
  std::memcpy(w.data(), &level, 4);
  std::memcpy(w.data() + 4, name.data(), std::min<size_t>(name.size(), 32));
  std::memcpy(w.data() + 36, pw.data(), std::min<size_t>(pw.size(), 32));
  w[68] = attr;
  return w;
}

std::vector<uint8_t> Wire62(int level, const std::string& name, const std::string& pw, uint8_t attr) {
  // The 140-byte record holds name at 0, password at 32, level at 128 and the attribute at 136;
  // all other bytes stay 0.
  std::vector<uint8_t> w(140, 0);
  std::memcpy(w.data(), name.data(), std::min<size_t>(name.size(), 32));
  std::memcpy(w.data() + 32, pw.data(), std::min<size_t>(pw.size(), 32));
  std::memcpy(w.data() + 128, &level, 4);
  w[136] = attr;
  return w;
}

void Append(std::vector<uint8_t>* to, const std::vector<uint8_t>& more) { to->insert(to->end(), more.begin(), more.end()); }

// 33 records with a guard after the 32 the caller's array holds.
struct UserArray {
  // Every byte starts as 0xEE, and records[32] is never given to the SDK as room, so any change in
  // it means more than 32 records were written.
  UserRecord records[33];
  UserArray() { std::memset(records, 0xEE, sizeof records); }
  bool GuardIntact() const {
    const auto* p = reinterpret_cast<const uint8_t*>(&records[32]);
    for (size_t i = 0; i < sizeof(UserRecord); ++i) {
      if (p[i] != 0xEE) return false;
    }
    return true;
  }
};

// The SDK's own reply time-out: a loaded machine must not turn a slow answer into a failure.
struct UsersTest : testing::Test {
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    devnet::sdkSettings().replyTimeoutMs = 2000;
  }
  void TearDown() override { devnet_test::UseFastSdkSettings(); }
};

TEST_F(UsersTest, Dev62RecordsDecodeWithLevelMapping) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  std::vector<uint8_t> reply = Wire62(0, "admin", "secret", 1);
  // The second record's 32-byte name fills its field with no NUL, and its wire level 5 has no
  // mapping.
  Append(&reply, Wire62(5, std::string(32, 'n'), "p2", 0));  // level 5 has no mapping
  m.Answer(1, 5, reply);
  UserArray a;
  // The preset 9 shows that an unmapped level leaves the caller's value in place rather than
  // writing 0.
  a.records[1].level = 9;
  ASSERT_EQ(devnet::GetUserList(m.device, a.records), 1);
  EXPECT_STREQ(a.records[0].name, "admin");
  EXPECT_STREQ(a.records[0].password, "secret");
  EXPECT_EQ(a.records[0].level, 1);
  EXPECT_EQ(a.records[0].attribute, 1);
  EXPECT_EQ(std::string(a.records[1].name, 32), std::string(32, 'n'));  // all 32 bytes, no NUL
  EXPECT_EQ(a.records[1].level, 9);
  EXPECT_EQ(a.records[1].spare[0], 0xEE);  // spare bytes untouched
  EXPECT_EQ(a.records[2].level, 0xEE);     // records after the last one received untouched

  UserArray b;
  // The second mapping, a wire level of 1 read back as 2, is checked on its own reply.
  m.Answer(1, 5, Wire62(1, "x", "y", 0));
  ASSERT_EQ(devnet::GetUserList(m.device, b.records), 1);
  EXPECT_EQ(b.records[0].level, 2);
}

TEST_F(UsersTest, Dev61NamesAreCutTo31Characters) {
  ModuleDevice m(ModuleFamily::Dev61);
  ASSERT_TRUE(m.ok());
  // Dev61 cuts 32-byte names and passwords to 31 characters plus a NUL, unlike Dev62. Wire level 2
  // arrives as 2, while 7 leaves the caller's preset 4.
  std::vector<uint8_t> reply = Wire61(2, std::string(32, 'a'), std::string(32, 'b'), 0);
  Append(&reply, Wire61(7, "guest", "g", 3));
  m.Answer(1, 5, reply);
  UserArray a;
  a.records[1].level = 4;
  ASSERT_EQ(devnet::GetUserList(m.device, a.records), 1);
  EXPECT_EQ(std::string(a.records[0].name), std::string(31, 'a'));
  EXPECT_EQ(std::string(a.records[0].password), std::string(31, 'b'));
  EXPECT_EQ(a.records[0].level, 2);
  EXPECT_STREQ(a.records[1].name, "guest");
  EXPECT_EQ(a.records[1].level, 4);
  EXPECT_EQ(a.records[1].attribute, 3);
}

TEST_F(UsersTest, ReplyLengthRules) {
  struct Case {
    ModuleFamily family;
    size_t bytes;
    int result;
    int error;
  };
  // Dev62 and Dev81 accept 0 or a multiple of 140 bytes, and Dev61 a multiple of 69. 141, 70 and
  // 139 fail with 2005 and write no record.
  const Case cases[] = {
      {ModuleFamily::Dev62, 0, 1, 0},      {ModuleFamily::Dev62, 280, 1, 0},
      {ModuleFamily::Dev62, 141, 0, 2005}, {ModuleFamily::Dev61, 69 * 2, 1, 0},
      {ModuleFamily::Dev61, 70, 0, 2005},  {ModuleFamily::Dev81, 139, 0, 2005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ModuleDevice m(c.family);
    ASSERT_TRUE(m.ok());
    m.Answer(1, 5, std::vector<uint8_t>(c.bytes, 0));
    UserArray a;
    devnet::SetLastError(0);
    EXPECT_EQ(devnet::GetUserList(m.device, a.records), c.result);
    if (c.error != 0) {
      EXPECT_EQ(devnet::GetLastError(), c.error);
    }
    // Records written are bytes divided by the record size on success and 0 on failure, so 280
    // bytes fill two; every byte after them must still be 0xEE.
    const size_t filled = c.result == 1 ? c.bytes / (c.family == ModuleFamily::Dev61 ? 69 : 140) : 0;
    const auto* p = reinterpret_cast<const uint8_t*>(a.records);
    for (size_t i = filled * sizeof(UserRecord); i < sizeof a.records; ++i) ASSERT_EQ(p[i], 0xEE) << i;
  }
}

TEST_F(UsersTest, NeverWritesMoreThan32Records) {
  for (ModuleFamily family : {ModuleFamily::Dev61, ModuleFamily::Dev62}) {
    ModuleDevice m(family);
    ASSERT_TRUE(m.ok());
    std::vector<uint8_t> reply;
    const int n = family == ModuleFamily::Dev61 ? 40 : 29;  // Dev62: 29 fit; the cap shows on Dev61
    for (int i = 0; i < n; ++i) {
      Append(&reply, family == ModuleFamily::Dev61 ? Wire61(1, "u" + std::to_string(i), "p", 0)
                                                   : Wire62(0, "u" + std::to_string(i), "p", 0));
    }
    m.Answer(1, 5, reply);
    UserArray a;
    int count = -1;
    // GetUserListInto is given room for 32 and reports how many it wrote: 32 of Dev61's 40, all 29
    // of Dev62's.
    ASSERT_EQ(devnet::GetUserListInto(m.device, a.records, 32, &count), 1);
    EXPECT_EQ(count, std::min(n, 32));
    EXPECT_TRUE(a.GuardIntact());
    m.Answer(1, 5, reply);
    UserArray b;
    ASSERT_EQ(devnet::GetUserList(m.device, b.records), 1);
    EXPECT_TRUE(b.GuardIntact());
    // GetUserList keeps the same cap, and its last written record is u31 on Dev61 and u28 on
    // Dev62.
    EXPECT_STREQ(b.records[std::min(n, 32) - 1].name, ("u" + std::to_string(std::min(n, 32) - 1)).c_str());
  }
}

TEST_F(UsersTest, UserLevelOfTheLoginName) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  std::vector<uint8_t> reply = Wire62(0, "guest", "g", 0);
  Append(&reply, Wire62(1, "admin", "a", 0));
  m.Answer(1, 5, reply);
  int level = 0;
  // The level comes from the record whose name is the device's login user, here admin, at wire
  // level 1, mapped to 2.
  EXPECT_EQ(devnet::GetUserLevel(m.device, &level), 1);
  EXPECT_EQ(level, 2);

  m.Answer(1, 5, Wire62(0, "guest", "g", 0));
  devnet::SetLastError(1234);
  level = 0;
  // With no matching record, the call returns 0 and leaves both level and the last error
  // untouched, so 1234 survives.
  EXPECT_EQ(devnet::GetUserLevel(m.device, &level), 0);
  EXPECT_EQ(devnet::GetLastError(), 1234);
  EXPECT_EQ(level, 0);

  // An empty login name does not match the cleared records after the list.
  devnet::CopyTextField(m.device->user, sizeof m.device->user, "");
  m.Answer(1, 5, Wire62(0, "guest", "g", 0));
  EXPECT_EQ(devnet::GetUserLevel(m.device, &level), 0);
}

TEST_F(UsersTest, RecordAndTextCommandsSendExactBytes) {
  UserRecord r{};
  devnet::CopyTextField(r.name, sizeof r.name, "bob");
  devnet::CopyTextField(r.password, sizeof r.password, "pw");
  r.level = 2;
  r.attribute = 1;
  {
    ModuleDevice m(ModuleFamily::Dev61);
    ASSERT_TRUE(m.ok());
    // Commands encode the record in the family's wire layout; on Dev61 record command A goes out
    // on sub 7, and text command A sends the string with its NUL on sub 11.
    ASSERT_EQ(devnet::UserRecordCmdA(m.device, &r), 1);
    auto sent = m.Received(1, 7);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, Wire61(2, "bob", "pw", 1));
    ASSERT_EQ(devnet::UserTextCmdA(m.device, "bob"), 1);
    auto text = m.Received(1, 11);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].payload, (std::vector<uint8_t>{'b', 'o', 'b', 0}));
  }
  {
    ModuleDevice m(ModuleFamily::Dev81);
    ASSERT_TRUE(m.ok());
    r.level = 7;  // no mapping: sent as 0
    // Dev81 uses the 140-byte layout for record command B on sub 9.
    ASSERT_EQ(devnet::UserRecordCmdB(m.device, &r), 1);
    auto sent = m.Received(1, 9);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, Wire62(0, "bob", "pw", 1));

    const std::string longest(4095, 't');
    // Text command B takes up to 4095 characters, sent as 4096 bytes with the NUL; 4096 characters
    // fail with kErrIllegalParameter and nothing is sent.
    EXPECT_EQ(devnet::UserTextCmdB(m.device, longest.c_str()), 1);
    ASSERT_EQ(m.Received(1, 13).size(), 1u);
    EXPECT_EQ(m.Received(1, 13)[0].payload.size(), 4096u);
    const std::string tooLong(4096, 't');
    EXPECT_EQ(devnet::UserTextCmdB(m.device, tooLong.c_str()), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
    EXPECT_EQ(m.Received(1, 13).size(), 1u);
  }
}

TEST_F(UsersTest, DeviceRefusalIsAFailure) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  m.Answer(1, 7, {}, -1, 6);
  UserRecord r{};
  // A refused record command returns 0, and only a nonzero last error is required, not a
  // particular code.
  EXPECT_EQ(devnet::UserRecordCmdA(m.device, &r), 0);
  EXPECT_NE(devnet::GetLastError(), 0);
}

}  // namespace
