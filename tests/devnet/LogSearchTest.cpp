/*
 * Tests the log search: the Dev62 reply parser on hand-built payloads, and whole searches against
 * a simulated module of the Dev61 and Dev62 families. Helpers build wire records at fixed byte
 * offsets and join them. A Dev61 record has the fixed size kDev61LogWire. A Dev62 record is a
 * kDev62LogHead header whose detail length sits at offset 81, followed by the detail. The
 * LogSearch fixture installs a FirstFamilyLogs handler before the module starts, so its scripted
 * reply batches answer the search requests. Each test then finds, reads with find-next until it
 * stops returning 1, and closes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LogSearch.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/FirstFamilyFixture.h"
#include "tests/devnet/SlotCall.h"
#include "tools/modsim/first/FirstFamilyLogs.h"

using devnet::LogRecord;
using devnet::SearchReply;
using devnet_test::CallSlot;
using modsim::ModuleFamily;

namespace {

// Only the six date fields are set; anything else in SdkDateTime stays zero from the
// value-initialisation.
devnet::SdkDateTime Date(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s) {
  devnet::SdkDateTime t{};
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
  return t;
}

// Copies the text without its NUL; the record is zero-filled, so a text shorter than its field
// ends in a NUL. The caller keeps at + size inside w.
void PutText(std::vector<uint8_t>& w, size_t at, const std::string& text) {
  std::memcpy(w.data() + at, text.data(), text.size());
}

// Layout: type LE32 at 0, UTC microseconds LE64 at 4, text at 12, the four address bytes at 44,
// detail at 52; every other byte is zero.
std::vector<uint8_t> Dev61Record(uint32_t type, uint64_t utcUs, const std::string& text, const uint8_t ip[4],
                                 const std::string& detail) {
  std::vector<uint8_t> w(devnet::kDev61LogWire, 0);
  devnet::WriteLe32(w.data(), type);
  devnet::WriteLe64(w.data() + 4, utcUs);
  PutText(w, 12, text);
  std::memcpy(w.data() + 44, ip, 4);
  PutText(w, 52, detail);
  return w;
}

// A Dev62/Dev81 record; announced overrides the detail length field.
std::vector<uint8_t> Dev62Record(uint32_t type, uint8_t sub, const std::string& t1, const std::string& t2,
                                 const std::vector<uint8_t>& detail, int64_t announced = -1) {
  // The date at offset 0 is always 2015-06-07 08:09:10, which the test checks through year 2015
  // and second 10.
  std::vector<uint8_t> w(devnet::kDev62LogHead, 0);
  devnet::WriteDateTime(w.data(), Date(2015, 6, 7, 8, 9, 10));
  devnet::WriteLe32(w.data() + 12, type);
  w[16] = sub;
  PutText(w, 17, t1);
  PutText(w, 49, t2);
  // The default of -1 writes the real detail size. A larger value makes the length field claim
  // bytes the payload lacks: announced 1000 with a 10-byte detail.
  const int64_t n = announced >= 0 ? announced : static_cast<int64_t>(detail.size());
  // The cast keeps the low 32 bits; 0xFFFFFFF0 passes through unchanged.
  devnet::WriteLe32(w.data() + 81, static_cast<uint32_t>(n));
  w.insert(w.end(), detail.begin(), detail.end());
  return w;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Fill(size_t n, uint8_t first) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// Returns the last matching packet in request order, or a default WirePacket when none matched;
// callers check the payload size first.
modsim::WirePacket LastRequest(const modsim::FirstFamilyModule& m, uint8_t cls, uint8_t sub) {
  modsim::WirePacket last;
  for (const auto& r : m.Requests())
    if (r.packet.cls == cls && r.packet.sub == sub) last = r.packet;
  return last;
}

// The records a reply parser appends.
struct Parsed {
  SearchReply result;
  std::vector<LogRecord> records;
};
Parsed ParseDev62(const std::vector<uint8_t>& payload) {
  // The list is created with a deleter that calls std::free on an element pointer.
  devnet::SearchHandle* list = devnet::LockedList::Create(+[](void* p) { std::free(p); });
  Parsed out{devnet::ParseDev62LogReply(payload.data(), static_cast<int>(payload.size()), list), {}};
  // Each record is copied out by value before the list, which holds the pointers, is destroyed.
  for (void* r : list->Snapshot()) out.records.push_back(*static_cast<LogRecord*>(r));
  devnet::LockedList::Destroy(list, true);
  return out;
}

}  // namespace

TEST(LogReplies, Dev62RecordsOfVariableLength) {
  const auto ten = Fill(10, 1);
  const auto big = Fill(300, 7);
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    size_t records;
  };
  // The length field ends at byte 85, so an empty-detail record is 85 bytes, under the 87 needed.
  // A 2-byte detail reaches 87 exactly, and the second record of the fourth case starts at 85 +
  // 300 = 385.
  const Case cases[] = {
      {"one record with a 10-byte detail", Dev62Record(1, 2, "a", "b", ten), 1},
      // A record is read only while 87 bytes remain: an empty-detail record alone gives none.
      {"one record with an empty detail", Dev62Record(1, 2, "a", "b", {}), 0},
      {"a record with a 2-byte detail", Dev62Record(1, 2, "a", "b", Fill(2, 0)), 1},
      {"a 300-byte detail, then a record 385 bytes on",
       Cat({Dev62Record(2, 0, "x", "y", big), Dev62Record(3, 0, "n", "m", ten)}), 2},
      {"a detail running past the reply", Dev62Record(1, 0, "a", "b", ten, 1000), 0},
      {"a detail length near 2^32", Dev62Record(1, 0, "a", "b", ten, 0xFFFFFFF0), 0},
      {"a good record before a bad one",
       Cat({Dev62Record(1, 0, "a", "b", ten), Dev62Record(1, 0, "c", "d", ten, 99)}), 1},
      {"86 bytes", std::vector<uint8_t>(86, 0), 0},
  };
  // Every non-empty payload gives kMore, even one that yields no record; only the empty payload
  // below gives kEnd.
  for (const Case& c : cases) {
    const Parsed p = ParseDev62(c.payload);
    EXPECT_EQ(p.result, SearchReply::kMore) << c.what;
    EXPECT_EQ(p.records.size(), c.records) << c.what;
  }
  EXPECT_EQ(ParseDev62({}).result, SearchReply::kEnd);

  const Parsed two = ParseDev62(cases[3].payload);
  ASSERT_EQ(two.records.size(), 2u);
  // Of the 300-byte detail only the first 255 bytes are kept, and index 255 holds a NUL.
  EXPECT_EQ(std::memcmp(two.records[0].detail, big.data(), 255), 0);
  EXPECT_EQ(two.records[0].detail[255], 0);
  EXPECT_EQ(two.records[0].type, 2);
  EXPECT_EQ(std::string(two.records[1].text1), "n");
  EXPECT_EQ(std::memcmp(two.records[1].detail, ten.data(), 10), 0);
  EXPECT_EQ(two.records[1].detail[10], 0);
  EXPECT_EQ(two.records[1].date.year, 2015);
  EXPECT_EQ(two.records[1].date.second, 10);

  // Type 7 reads as 0; the sub-type as sent; texts without a NUL stop at 31 characters.
  const Parsed odd = ParseDev62(Dev62Record(7, 9, std::string(32, 'T'), "ok", ten));
  ASSERT_EQ(odd.records.size(), 1u);
  EXPECT_EQ(odd.records[0].type, 0);
  EXPECT_EQ(odd.records[0].subType, 9);
  EXPECT_EQ(std::string(odd.records[0].text1), std::string(31, 'T'));
  EXPECT_EQ(std::string(odd.records[0].text2), "ok");
}

// The handler is pushed before StartModule so the module starts with it. The lambda holds a raw
// pointer to the object owned by `logs`.
struct LogSearch : devnet_test::FirstFamilyFixture {
  void StartWithLogs(ModuleFamily family) {
    logs = std::make_unique<modsim::FirstFamilyLogs>(family);
    modsim::FirstFamilyLogs* l = logs.get();
    handlers.push_back([l](int fd, std::mutex& lock, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
      return l->Handle(fd, lock, q, stop);
    });
    StartModule(family);
  }
  devnet::SearchHandle* Find(devnet::DeviceObject* d, const devnet::LogFindRequest& r) {
    return CallSlot<devnet::kOpFindLog>(*manager, d, &r);
  }
  // One LogRecord is reused and a copy is pushed each time. Reading stops on 0 at the end, and
  // equally on any other result.
  std::vector<LogRecord> All(devnet::DeviceObject* d, devnet::SearchHandle* h) {
    std::vector<LogRecord> out;
    LogRecord r;
    while (CallSlot<devnet::kOpFindNextLog>(*manager, d, h, &r) == 1) out.push_back(r);
    return out;
  }
  // Reports how many log-search handles are open on the device; 0 after a failed search.
  int Open(devnet::DeviceObject* d) {
    return CallSlot<devnet::kOpGetHandleCount>(*manager, d, static_cast<int>(devnet::kHandleLogSearch));
  }
  std::unique_ptr<modsim::FirstFamilyLogs> logs;
};

TEST_F(LogSearch, Dev61ConvertsTimesWithTheDevicesZoneAndPrintsTheAddressInWireOrder) {
  StartWithLogs(ModuleFamily::Dev61);
  modsim::ScriptedReply zone;
  // The zone reply is scripted before Login so it is there when the session asks for it.
  zone.cls = 16, zone.sub = 11, zone.payload = {27, 0, 0, 0};  // +8:00
  module->Script(zone);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  const uint8_t ip[4] = {127, 1, 2, 3};  // record contents only: nothing connects to it
  // UTC 2014-03-19 20:30:00 is 2014-03-20 04:30:00 at +8:00.
  const uint64_t t = 1395261000ull * 1000000;
  const auto a = Dev61Record(0x0105, t, "boot", ip, "cold start");
  const auto b = Dev61Record(2, t + 60000000, std::string(31, 'L'), ip, std::string(31, 'D'));
  // The reply marked 0 carries a and b, then the one marked 1 carries a again, so three records
  // arrive.
  logs->SetReplies({{Cat({a, b}), 0}, {a, 1}});
  devnet::LogFindRequest r{};
  // Dev61 sends the type as given (6 below), while Dev62 sends 9 as 0.
  r.type = 6;
  r.start = Date(2014, 3, 20, 4, 30, 0);
  r.end = Date(2014, 3, 20, 5, 0, 0);
  devnet::SearchHandle* h = Find(d, r);
  ASSERT_NE(h, nullptr);
  // The search request is class 13 sub 1, 20 bytes long: the type, then the start and end as UTC
  // microseconds. The local 04:30 at +8:00 converts back to t, and 05:00 is 1,800,000,000 µs
  // later.
  const auto sent = LastRequest(*module, 13, 1);
  ASSERT_EQ(sent.payload.size(), 20u);
  EXPECT_EQ(devnet::ReadLe32(sent.payload.data()), 6u);
  EXPECT_EQ(devnet::ReadLe64(sent.payload.data() + 4), t);
  EXPECT_EQ(devnet::ReadLe64(sent.payload.data() + 12), t + 1800000000ull);

  const auto got = All(d, h);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, 5);  // the low byte
  EXPECT_EQ(got[0].subType, 0);
  EXPECT_EQ(got[0].date.year, 2014);
  EXPECT_EQ(got[0].date.month, 3);
  EXPECT_EQ(got[0].date.day, 20);
  EXPECT_EQ(got[0].date.hour, 4);
  EXPECT_EQ(got[0].date.minute, 30);
  // Record b is 60,000,000 µs, one minute, after a.
  EXPECT_EQ(got[1].date.minute, 31);
  EXPECT_EQ(std::string(got[0].text1), "boot");
  // The four stored bytes 127, 1, 2, 3 print in that order.
  EXPECT_EQ(std::string(got[0].text2), "127.1.2.3");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[0].detail)), "cold start");
  // The text field runs from 12 to 44, 32 bytes, so 31 characters plus the zero byte after them
  // survive whole.
  EXPECT_EQ(std::string(got[1].text1), std::string(31, 'L'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[1].detail)), std::string(31, 'D'));
  // At the end: 0 without an error.
  devnet::SetLastError(0);
  LogRecord more;
  EXPECT_EQ(CallSlot<devnet::kOpFindNextLog>(*manager, d, h, &more), 0);
  EXPECT_EQ(devnet::GetLastError(), 0);
  // The first close returns 1; a second close on the same handle returns 0 and sets
  // kErrIllegalHandle.
  EXPECT_EQ(CallSlot<devnet::kOpFindLogClose>(*manager, d, h), 1);
  EXPECT_EQ(CallSlot<devnet::kOpFindLogClose>(*manager, d, h), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);

  // A reply that is not a whole number of records fails the search.
  logs->SetReplies({{std::vector<uint8_t>(170, 0), 1}});
  EXPECT_EQ(Find(d, r), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  EXPECT_EQ(Open(d), 0);

  // The Dev61 log command is class 13 sub 3, and this family leaves the date-batch slot empty.
  EXPECT_EQ(CallSlot<devnet::kOpLogCmd>(*manager, d), 1);
  EXPECT_EQ(module->CountRequests(13, 3), 1u);
  EXPECT_FALSE(d->ops.Filled(devnet::kOpLogBatch));
}

TEST_F(LogSearch, Dev62EndsOnAnEmptyReplyKeepsEntriesOnATimeOutAndAllowsTwoSearches) {
  StartWithLogs(ModuleFamily::Dev62);
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  const auto rec = Dev62Record(3, 1, "user", "login", Fill(10, 0));
  // Two records, then an empty reply that ends the first search; the reply marked 1 is never read
  // before SetReplies replaces the list.
  logs->SetReplies({{Cat({rec, rec}), 0}, {{}, 0}, {rec, 1}});
  devnet::LogFindRequest r{};
  r.type = 9;
  r.start = Date(2015, 1, 2, 3, 4, 5);
  r.end = Date(2015, 1, 3, 3, 4, 5);
  devnet::SearchHandle* first = Find(d, r);
  ASSERT_NE(first, nullptr);
  const auto sent = LastRequest(*module, 8, 1);
  ASSERT_EQ(sent.payload.size(), 28u);
  EXPECT_EQ(devnet::ReadLe32(sent.payload.data()), 0u);  // type 9 travels as 0
  // 28 bytes are the 4-byte type and two 12-byte dates; the start date is read back from offset 4.
  devnet::SdkDateTime start = devnet::ReadDateTime(sent.payload.data() + 4);
  EXPECT_EQ(std::memcmp(&start, &r.start, sizeof start), 0);
  EXPECT_EQ(All(d, first).size(), 2u);  // the empty reply ended it

  // Replies that stop without a last one: the entries so far, with the time-out set.
  devnet::sdkSettings().replyTimeoutMs = 300;
  logs->SetReplies({{rec, 0}});
  devnet::SearchHandle* second = Find(d, r);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrRecvTimeout);
  EXPECT_EQ(All(d, second).size(), 1u);
  // `first` was never closed and `second` is still open, so a third find is refused: two searches
  // at once is the limit here.
  EXPECT_EQ(Find(d, r), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrHandleCountMax);
  EXPECT_EQ(CallSlot<devnet::kOpFindLogClose>(*manager, d, second), 1);

  // Batches of dates: at most 341 (4092 bytes).
  std::vector<devnet::SdkDateTime> dates(342, Date(2016, 2, 29, 23, 59, 58));
  // 342 dates are 4104 bytes, over 4092, so the call fails before anything is sent.
  EXPECT_EQ(CallSlot<devnet::kOpLogBatch>(*manager, d, uint32_t{342},
                                          static_cast<const devnet::SdkDateTime*>(dates.data())),
            0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(module->CountRequests(8, 3), 0u);
  EXPECT_EQ(CallSlot<devnet::kOpLogBatch>(*manager, d, uint32_t{341},
                                          static_cast<const devnet::SdkDateTime*>(dates.data())),
            1);
  // Zero dates with a null pointer succeed and send an empty payload, checked as batches[1] below.
  EXPECT_EQ(CallSlot<devnet::kOpLogBatch>(*manager, d, uint32_t{0}, static_cast<const devnet::SdkDateTime*>(nullptr)),
            1);
  std::vector<std::vector<uint8_t>> batches;
  for (const auto& q : module->Requests())
    if (q.packet.cls == 8 && q.packet.sub == 3) batches.push_back(q.packet.payload);
  ASSERT_EQ(batches.size(), 2u);
  ASSERT_EQ(batches[0].size(), 4092u);
  // Date 340, the last of 341, starts at 340 × 12 = 4080.
  devnet::SdkDateTime last = devnet::ReadDateTime(batches[0].data() + 340 * 12);
  EXPECT_EQ(std::memcmp(&last, &dates[340], sizeof last), 0);
  EXPECT_TRUE(batches[1].empty());
  // The Dev62 log command is class 8 sub 5.
  EXPECT_EQ(CallSlot<devnet::kOpLogCmd>(*manager, d), 1);
  EXPECT_EQ(module->CountRequests(8, 5), 1u);
  // The search still open is closed by the logout.
  EXPECT_EQ(manager->Logout(d), 1);
}
