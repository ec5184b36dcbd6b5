// Recording and picture searches, batch commands and downloads against the simulated module.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FamilyOps.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LinkOps.h"
#include "DEV_Net_SDK/PictureSearch.h"
#include "DEV_Net_SDK/RecordSearch.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/StreamContext.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/FirstFamilyFixture.h"
#include "tests/devnet/StorageDevice.h"

namespace {

using devnet::DownloadRequest;
using devnet::PictureInfo;
using devnet::SearchHandle;
using devnet_test::StorageDevice;
using modsim::ModuleFamily;
using Bytes = std::vector<uint8_t>;

// Dev61 differs from Dev62 and Dev81 in record sizes and in command classes, so the helpers below
// branch on it.
bool Dev61(ModuleFamily f) { return f == ModuleFamily::Dev61; }

// Builds recording i with every field derived from i. Each record in a series then differs and can
// be matched after a round trip; channel and type cycle through 0..2.
DownloadRequest Recording(int i) {
  DownloadRequest r{};
  r.channel = static_cast<uint8_t>(i % 3);
  r.type = static_cast<uint8_t>(i % 3);
  r.flag = static_cast<uint8_t>(0x10 + i);
  r.first = 0x1111000000000000ull + static_cast<uint64_t>(i);
  r.second = 0x2222000000000000ull + static_cast<uint64_t>(i);
  r.third = 0x3333000000000000ull + static_cast<uint64_t>(i);
  return r;
}

// Same pattern as Recording, with a fourth 64-bit field and flags starting at 0x20.
PictureInfo Picture(int i) {
  PictureInfo p{};
  p.channel = static_cast<uint8_t>(i % 3);
  p.type = static_cast<uint8_t>(i % 3);
  p.flag = static_cast<uint8_t>(0x20 + i);
  p.first = 0x1111000000000000ull + static_cast<uint64_t>(i);
  p.second = 0x2222000000000000ull + static_cast<uint64_t>(i);
  p.third = 0x3333000000000000ull + static_cast<uint64_t>(i);
  p.fourth = 0x4444000000000000ull + static_cast<uint64_t>(i);
  return p;
}

// The wire form of records 0..n-1 in the family.
Bytes RecordWire(ModuleFamily f, int from, int n) {
  // Encodes records from through from+n-1 back to back, the way a device reply carries them.
  Bytes out;
  for (int i = from; i < from + n; ++i) {
    // The Dev62 size serves as the buffer for both families. The Dev61 form is shorter (29 bytes
    // against 34), and only its own length is appended.
    uint8_t w[devnet::kRecordWireDev62];
    if (Dev61(f)) {
      devnet::EncodeRecordDev61(Recording(i), w);
      out.insert(out.end(), w, w + devnet::kRecordWireDev61);
    } else {
      devnet::EncodeRecordDev62(Recording(i), w);
      out.insert(out.end(), w, w + devnet::kRecordWireDev62);
    }
  }
  return out;
}

Bytes PictureWire(ModuleFamily f, int from, int n) {
  Bytes out;
  for (int i = from; i < from + n; ++i) {
    // Pictures follow the same scheme at 37 bytes for Dev61 and 42 for Dev62.
    uint8_t w[devnet::kPictureWireDev62];
    if (Dev61(f)) {
      devnet::EncodePictureDev61(Picture(i), w);
      out.insert(out.end(), w, w + devnet::kPictureWireDev61);
    } else {
      devnet::EncodePictureDev62(Picture(i), w);
      out.insert(out.end(), w, w + devnet::kPictureWireDev62);
    }
  }
  return out;
}

devnet::SdkDateTime Date(int y, int mo, int d, int h, int mi, int s) {
  devnet::SdkDateTime t{};
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint8_t>(mo);
  t.day = static_cast<uint8_t>(d);
  t.hour = static_cast<uint8_t>(h);
  t.minute = static_cast<uint8_t>(mi);
  t.second = static_cast<uint8_t>(s);
  return t;
}

// Channel 2 and the masked type 6 & 3 = 2 both come out as 2 on the wire. The start and end are
// local times on the device.
devnet::RecordFindRequest FindRequest() {
  devnet::RecordFindRequest q{};
  q.channel = 2;
  q.selectorCount = 3;
  q.selectors[0] = 7;
  q.selectors[1] = 8;
  q.selectors[2] = 9;
  q.type = 6;  // only the low 2 bits travel
  q.start = Date(2014, 3, 20, 4, 30, 0);
  q.end = Date(2014, 3, 21, 0, 0, 0);
  return q;
}

// Dev61 searches on class 8 for recordings and 9 for pictures. Dev62 and Dev81 use class 5 for
// both and tell them apart by sub-command, 11 against 25.
uint8_t SearchClass(ModuleFamily f, bool pictures) { return Dev61(f) ? (pictures ? 9 : 8) : 5; }
uint8_t SearchSub(ModuleFamily f, bool pictures) { return Dev61(f) ? (pictures ? 3 : 11) : (pictures ? 25 : 11); }

SearchHandle* Find(devnet::DeviceObject* d, bool pictures, const devnet::RecordFindRequest& q) {
  return pictures ? devnet::FindPicture(d, &q) : devnet::FindRecord(d, &q);
}

struct SearchTest : testing::Test {
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    // Each search test starts the shared stream context on top of the fast settings.
    devnet::streamContext().Start();
  }
};

TEST_F(SearchTest, RequestPayloadsOfEachFamily) {
  for (ModuleFamily f : {ModuleFamily::Dev61, ModuleFamily::Dev62, ModuleFamily::Dev81}) {
    for (bool pictures : {false, true}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(f) << (pictures ? " pictures" : " recordings"));
      StorageDevice s(f);
      ASSERT_TRUE(s.ok());
      s.device()->timeZoneIndex = 27;  // +8:00
      // A single empty final reply ends the search at once with no records, so only the request
      // payload is examined.
      s.storage->SetSearch(SearchClass(f, pictures), SearchSub(f, pictures), {{{}, 1}});
      SearchHandle* h = Find(s.device(), pictures, FindRequest());
      ASSERT_NE(h, nullptr);
      const auto sent = s.m.Received(SearchClass(f, pictures), SearchSub(f, pictures));
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].continuation, 0);
      const Bytes& p = sent[0].payload;
      if (Dev61(f)) {
        // The Dev61 form is 21 bytes: one byte, a little-endian 32-bit value, then start and end
        // as 64-bit UTC microseconds. At +8:00, 04:30 local becomes 20:30 the day before.
        ASSERT_EQ(p.size(), 21u);
        EXPECT_EQ(p[0], 2);
        EXPECT_EQ(devnet::ReadLe32(&p[1]), 2u);
        EXPECT_EQ(devnet::ReadLe64(&p[5]), 1395261000ull * 1000000u);  // 2014-03-19 20:30 UTC
        EXPECT_EQ(devnet::ReadLe64(&p[13]), 1395331200ull * 1000000u);  // 2014-03-20 16:00 UTC
      } else {
        // The Dev62 and Dev81 form is 50 bytes: count byte, 20 selector bytes, 4, 1, then two
        // 12-byte dates. The dates stay in local time, with the year 2014 as DE 07.
        ASSERT_EQ(p.size(), 50u);
        EXPECT_EQ(p[0], 3);
        EXPECT_EQ(Bytes(p.begin() + 1, p.begin() + 5), (Bytes{7, 8, 9, 0}));
        EXPECT_EQ(devnet::ReadLe32(&p[21]), 2u);
        EXPECT_EQ(p[25], 2);
        EXPECT_EQ(Bytes(p.begin() + 26, p.begin() + 38), (Bytes{0xDE, 0x07, 3, 20, 0, 4, 30, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Bytes(p.begin() + 38, p.begin() + 50), (Bytes{0xDE, 0x07, 3, 21, 0, 0, 0, 0, 0, 0, 0, 0}));
      }
      EXPECT_EQ(pictures ? devnet::FindPictureClose(s.device(), h) : devnet::FindRecordClose(s.device(), h), 1);
    }
  }
}

TEST_F(SearchTest, RepliesBecomeRecordsInOrder) {
  struct Case {
    ModuleFamily family;
    bool pictures;
    std::vector<int> replyRecords;  // records per reply; the last one ends the search
    int extraBytes;                 // added to the last reply
    int expect;                     // records, or -1 for a failed search
  } cases[] = {
      {ModuleFamily::Dev62, false, {2, 1}, 0, 3},
      {ModuleFamily::Dev81, false, {1, 0, 2}, 0, 3},
      {ModuleFamily::Dev61, false, {2}, 0, 2},
      {ModuleFamily::Dev61, false, {1}, 1, -1},  // 30 bytes
      {ModuleFamily::Dev62, false, {1}, 5, -1},
      {ModuleFamily::Dev62, true, {2}, 0, 2},   // 84 bytes
      {ModuleFamily::Dev62, true, {2}, 1, -1},  // 85 bytes
      {ModuleFamily::Dev61, true, {1, 2}, 0, 3},
      {ModuleFamily::Dev61, true, {1, 1}, 36, -1},  // a later reply refused: nothing is kept
      {ModuleFamily::Dev62, false, {0}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.family) << (c.pictures ? " pictures " : " recordings ")
                                    << c.replyRecords.size() << " replies, extra " << c.extraBytes);
    StorageDevice s(c.family);
    ASSERT_TRUE(s.ok());
    // Records are numbered on from one reply to the next. Padding goes on the last reply only, and
    // only that reply carries the final flag.
    std::vector<modsim::FirstFamilyStorage::Part> parts;
    int next = 0;
    for (size_t i = 0; i < c.replyRecords.size(); ++i) {
      const int n = c.replyRecords[i];
      Bytes payload = c.pictures ? PictureWire(c.family, next, n) : RecordWire(c.family, next, n);
      next += n;
      const bool last = i + 1 == c.replyRecords.size();
      // Padding that is not a whole record makes the reply length fail. For example, one Dev61
      // recording is 29 bytes, and adding 1 gives 30.
      if (last) payload.resize(payload.size() + static_cast<size_t>(c.extraBytes), 0);
      parts.push_back({payload, static_cast<uint8_t>(last ? 1 : 0)});
    }
    s.storage->SetSearch(SearchClass(c.family, c.pictures), SearchSub(c.family, c.pictures), parts);
    SearchHandle* h = Find(s.device(), c.pictures, FindRequest());
    const int kind = c.pictures ? devnet::kHandlePictureSearch : devnet::kHandleRecordSearch;
    // A bad reply, even after good ones, fails the whole search: no handle is returned or counted,
    // and the module sees the search connection close.
    if (c.expect < 0) {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
      EXPECT_EQ(devnet::GetHandleCount(s.device(), kind), 0);
      EXPECT_TRUE(s.m.module->WaitForConnections(modsim::ConnectionRole::Unknown, 1, 5000));  // search link closed
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(devnet::GetHandleCount(s.device(), kind), 1);
    // Cleared so the check after the last record shows that reading past the end sets no error.
    devnet::SetLastError(0);
    for (int i = 0; i < c.expect; ++i) {
      if (c.pictures) {
        PictureInfo got;
        // Filled with 0xCC so any field the call leaves unwritten shows up as a mismatch.
        std::memset(&got, 0xCC, sizeof got);
        ASSERT_EQ(devnet::FindNextPicture(s.device(), h, &got), 1);
        PictureInfo want = Picture(i);
        if (Dev61(c.family)) want.channel = 0;  // the Dev61 record carries none
        EXPECT_EQ(got.channel, want.channel);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.flag, want.flag);
        EXPECT_EQ(got.first, want.first);
        EXPECT_EQ(got.fourth, want.fourth);
      } else {
        DownloadRequest got;
        std::memset(&got, 0xCC, sizeof got);
        ASSERT_EQ(devnet::FindNextRecord(s.device(), h, &got), 1);
        DownloadRequest want = Recording(i);
        if (Dev61(c.family)) want.channel = 0;
        EXPECT_EQ(got.channel, want.channel);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.flag, want.flag);
        EXPECT_EQ(got.first, want.first);
        EXPECT_EQ(got.second, want.second);
        EXPECT_EQ(got.third, want.third);
      }
    }
    // One more fetch after the last record must return 0.
    PictureInfo pi;
    DownloadRequest dr;
    EXPECT_EQ(c.pictures ? devnet::FindNextPicture(s.device(), h, &pi) : devnet::FindNextRecord(s.device(), h, &dr), 0);
    EXPECT_EQ(devnet::GetLastError(), 0);  // the end is no error
    // Closing releases the handle, so the count for its kind returns to 0.
    EXPECT_EQ(c.pictures ? devnet::FindPictureClose(s.device(), h) : devnet::FindRecordClose(s.device(), h), 1);
    EXPECT_EQ(devnet::GetHandleCount(s.device(), kind), 0);
  }
}

TEST_F(SearchTest, SilenceKeepsTheRecordsSoFar) {
  StorageDevice s(ModuleFamily::Dev62);
  ASSERT_TRUE(s.ok());
  // One reply of two records without the final flag, and then no further replies.
  s.storage->SetSearch(5, 11, {{RecordWire(ModuleFamily::Dev62, 0, 2), 0}});
  const devnet::RecordFindRequest q = FindRequest();
  SearchHandle* h = devnet::FindRecord(s.device(), &q);
  // The search still returns a handle holding the two records received. The time-out shows only in
  // the last error.
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrRecvTimeout);
  EXPECT_EQ(h->Count(), 2);
  EXPECT_EQ(devnet::FindRecordClose(s.device(), h), 1);
}

TEST_F(SearchTest, ADeviceThatNeverEndsTheSearchIsCutOff) {
  // Hundreds of replies back to back: a slow run must not end the search by a time-out instead.
  devnet::sdkSettings().replyTimeoutMs = 2000;
  StorageDevice s(ModuleFamily::Dev62);
  ASSERT_TRUE(s.ok());
  // 600 replies of 120 records each, none marked final, so only the record limit can end the
  // search.
  const Bytes reply = RecordWire(ModuleFamily::Dev62, 0, 120);
  s.storage->SetSearch(5, 11, std::vector<modsim::FirstFamilyStorage::Part>(600, {reply, 0}));
  const devnet::RecordFindRequest q = FindRequest();
  SearchHandle* h = devnet::FindRecord(s.device(), &q);
  ASSERT_NE(h, nullptr);
  // The search stops once at least kSearchRecordMax records are held. It takes whole replies, so
  // it overshoots by less than one reply of 120.
  EXPECT_GE(h->Count(), devnet::kSearchRecordMax);
  EXPECT_LT(h->Count(), devnet::kSearchRecordMax + 120);
  EXPECT_EQ(devnet::FindRecordClose(s.device(), h), 1);
}

TEST_F(SearchTest, LimitsAndForeignHandles) {
  StorageDevice s(ModuleFamily::Dev62);
  ASSERT_TRUE(s.ok());
  s.storage->SetSearch(5, 11, {{RecordWire(ModuleFamily::Dev62, 0, 1), 1}});
  s.storage->SetSearch(5, 25, {{PictureWire(ModuleFamily::Dev62, 0, 1), 1}});
  const devnet::RecordFindRequest q = FindRequest();
  // A record search and a picture search can be open together; the limit is one open search per
  // kind.
  SearchHandle* records = devnet::FindRecord(s.device(), &q);
  SearchHandle* pictures = devnet::FindPicture(s.device(), &q);
  ASSERT_NE(records, nullptr);
  ASSERT_NE(pictures, nullptr);

  // One search of each kind at a time, refused before anything is sent.
  EXPECT_EQ(devnet::FindRecord(s.device(), &q), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrHandleCountMax);
  EXPECT_EQ(devnet::FindPicture(s.device(), &q), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrHandleCountMax);
  // The refused searches sent nothing, so each sub-command still holds only its first request.
  EXPECT_EQ(s.m.Received(5, 11).size(), 1u);
  EXPECT_EQ(s.m.Received(5, 25).size(), 1u);

  // A handle is only good for its own kind.
  DownloadRequest r;
  EXPECT_EQ(devnet::FindNextRecord(s.device(), pictures, &r), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
  EXPECT_EQ(devnet::FindPictureClose(s.device(), records), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);

  EXPECT_EQ(devnet::FindRecordClose(s.device(), records), 1);
  // A handle already closed is no longer recognised.
  EXPECT_EQ(devnet::FindRecordClose(s.device(), records), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);

  // More than 20 selectors would run into the type and dates: refused, nothing sent.
  devnet::RecordFindRequest tooMany = q;
  // Dev62 carries 20 selector bytes after the count byte. 21 is refused before sending, and 20 is
  // the largest count accepted.
  tooMany.selectorCount = 21;
  EXPECT_EQ(devnet::FindRecord(s.device(), &tooMany), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(s.m.Received(5, 11).size(), 1u);
  tooMany.selectorCount = 20;
  records = devnet::FindRecord(s.device(), &tooMany);
  ASSERT_NE(records, nullptr);

  // A cut releases both searches.
  devnet::ConnectCut(s.device());
  EXPECT_EQ(devnet::GetHandleCount(s.device(), devnet::kHandleRecordSearch), 0);
  EXPECT_EQ(devnet::GetHandleCount(s.device(), devnet::kHandlePictureSearch), 0);
}

TEST_F(SearchTest, StatusAndQueryOnDev61) {
  StorageDevice s(ModuleFamily::Dev61);
  ASSERT_TRUE(s.ok());
  // Reply bytes are numbered 1..14 so it can be seen where each one lands in the status.
  Bytes reply(14);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i + 1);
  s.m.Answer(8, 7, reply);
  // The second queued reply is 13 bytes, one short, and serves the second call.
  s.m.Answer(8, 7, Bytes(13));
  devnet::RecordStatus st{};
  EXPECT_EQ(devnet::GetRecordStatus(s.device(), 2, &st), 1);
  EXPECT_EQ(st.valid, 1);
  // Reply bytes 3 and 4 are skipped, so the status keeps bytes 1-2 and 5-14, 12 in all.
  EXPECT_EQ(Bytes(st.bytes, st.bytes + 12), (Bytes{1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  st = {};
  EXPECT_EQ(devnet::GetRecordStatus(s.device(), 9, &st), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  // The failed call leaves valid at 0.
  EXPECT_EQ(st.valid, 0);
  const auto status = s.m.Received(8, 7);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].payload, (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(status[1].payload, (Bytes{0, 0, 0, 0}));  // a kind outside 0..2 goes as 0

  // With index 14 the expected payload times equal the given times, so no shift applies.
  // 2014-03-20 00:00 is 1395273600, 12600 seconds after 20:30.
  s.device()->timeZoneIndex = 14;
  const devnet::SdkDateTime a = Date(2014, 3, 19, 20, 30, 0), b = Date(2014, 3, 20, 0, 0, 0);
  // Three replies are queued, one per call: 1 (found), 0 (not found, with no error), and a 1-byte
  // reply that is too short.
  s.m.Answer(8, 9, {1, 0, 0, 0});
  s.m.Answer(8, 9, {0, 0, 0, 0});
  s.m.Answer(8, 9, {1});
  EXPECT_EQ(devnet::QueryRecord(s.device(), 0, 7, &a, &b), 1);
  devnet::SetLastError(0);
  EXPECT_EQ(devnet::QueryRecord(s.device(), 0, 1, &a, &b), 0);
  EXPECT_EQ(devnet::GetLastError(), 0);
  EXPECT_EQ(devnet::QueryRecord(s.device(), 0, 1, &a, &b), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  const auto query = s.m.Received(8, 9);
  ASSERT_EQ(query.size(), 3u);
  ASSERT_EQ(query[0].payload.size(), 21u);
  EXPECT_EQ(query[0].payload[0], 0);
  // The type 7 goes out as 3, its low 2 bits.
  EXPECT_EQ(devnet::ReadLe32(&query[0].payload[1]), 3u);
  EXPECT_EQ(devnet::ReadLe64(&query[0].payload[5]), 1395261000ull * 1000000u);
  EXPECT_EQ(devnet::ReadLe64(&query[0].payload[13]), 1395273600ull * 1000000u);

  // Dev62 and Dev81 carry "Not support" stubs in these slots.
  std::unique_ptr<devnet::DeviceObject> d62(devnet::Dev62Create());
  // The stubs fail with kErrNotSupport on a device object that was never connected.
  EXPECT_EQ(d62->ops.Get<devnet::kOpGetRecordStatus>()(d62.get(), 0, &st), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotSupport);
  EXPECT_EQ(d62->ops.Get<devnet::kOpQueryRecord>()(d62.get(), 0, 0, &a, &b), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotSupport);
}

// Batch commands: which command each operation sends and how the records are cut into commands.
TEST_F(SearchTest, BatchesGoInTens) {
  // Each op names its batch function and its sub-command per family. A 0 marks a family that lacks
  // the operation.
  struct Op {
    const char* name;
    bool pictures;
    int (*records)(devnet::DeviceObject*, int, const DownloadRequest*);
    int (*pics)(devnet::DeviceObject*, int, const PictureInfo*);
    uint8_t sub61, sub62, sub81;
  } ops[] = {
      {"RecordBatchA", false, &devnet::RecordBatchA, nullptr, 13, 15, 15},
      {"RecordBatchB", false, &devnet::RecordBatchB, nullptr, 15, 17, 17},
      {"RecordBatchC", false, &devnet::RecordBatchC, nullptr, 17, 13, 13},
      {"PictureBatchA", true, nullptr, &devnet::PictureBatchA, 5, 0, 0},
      {"PictureBatchB", true, nullptr, &devnet::PictureBatchB, 7, 0, 0},
      {"PictureBatchC", true, nullptr, &devnet::PictureBatchC, 9, 27, 13},
  };
  std::vector<DownloadRequest> recs;
  std::vector<PictureInfo> pics;
  for (int i = 0; i < 25; ++i) {
    recs.push_back(Recording(i));
    pics.push_back(Picture(i));
  }
  recs[3].type = 7;  // travels as 0
  for (ModuleFamily f : {ModuleFamily::Dev61, ModuleFamily::Dev62, ModuleFamily::Dev81}) {
    StorageDevice s(f);
    ASSERT_TRUE(s.ok());
    for (const Op& op : ops) {
      const uint8_t sub = Dev61(f) ? op.sub61 : f == ModuleFamily::Dev62 ? op.sub62 : op.sub81;
      if (sub == 0) continue;  // Dev61 only
      const uint8_t cls = Dev61(f) ? (op.pictures ? 9 : 8) : 5;
      // Wire size of one record: 29 or 34 bytes for recordings, 37 or 42 for pictures, with the
      // Dev61 size first in each pair.
      const size_t wire = op.pictures ? (Dev61(f) ? 37 : 42) : (Dev61(f) ? 29 : 34);
      for (int count : {0, 10, 11, 25}) {
        // Counts what the sub-command already holds so that only this call's commands are
        // compared.
        const size_t sent = s.m.Received(cls, sub).size();
        SCOPED_TRACE(testing::Message() << static_cast<int>(f) << " " << op.name << " " << count);
        EXPECT_EQ(op.pictures ? op.pics(s.device(), count, pics.data()) : op.records(s.device(), count, recs.data()), 1);
        const auto got = s.m.Received(cls, sub);
        std::vector<size_t> sizes;
        for (size_t i = sent; i < got.size(); ++i) sizes.push_back(got[i].payload.size());
        std::vector<size_t> want;
        // Records go at most 10 per command. 25 records give commands of 10, 10 and 5; a count of
        // 0 sends nothing yet still returns 1.
        for (int left = count; left > 0; left -= 10) want.push_back(static_cast<size_t>(left < 10 ? left : 10) * wire);
        EXPECT_EQ(sizes, want);
        if (count == 25) {
          const Bytes all = op.pictures ? PictureWire(f, 0, 25) : RecordWire(f, 0, 25);
          Bytes joined;
          // The commands joined together must equal all 25 records encoded in order.
          for (size_t i = sent; i < got.size(); ++i) joined.insert(joined.end(), got[i].payload.begin(), got[i].payload.end());
          Bytes expect = all;
          if (!op.pictures) {
            // Record 3 was given type 7: on the wire it is 0.
            const size_t at = 3 * wire + (Dev61(f) ? 0 : 21);
            expect[at] = 0;
          }
          EXPECT_EQ(joined, expect);
        }
      }
    }
  }
}

TEST_F(SearchTest, BatchStopsAtTheFirstRefusalAndDev62HasNoPictureBatchA) {
  StorageDevice s(ModuleFamily::Dev62);
  ASSERT_TRUE(s.ok());
  std::vector<DownloadRequest> recs(25);
  // The first 5/15 command is answered normally; the second is answered with a refusal.
  s.m.Answer(5, 15, {});
  s.m.Answer(5, 15, {}, 1, 1);
  // 25 records make three commands. The refusal of the second stops the batch, so the third is
  // never sent and the call returns 0.
  EXPECT_EQ(devnet::RecordBatchA(s.device(), 25, recs.data()), 0);
  EXPECT_EQ(s.m.Received(5, 15).size(), 2u);
  // A negative count is refused with kErrIllegalParameter.
  EXPECT_EQ(devnet::RecordBatchA(s.device(), -1, recs.data()), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);

  std::unique_ptr<devnet::DeviceObject> d62(devnet::Dev62Create());
  std::unique_ptr<devnet::DeviceObject> d81(devnet::Dev81Create());
  std::vector<PictureInfo> pics(3);
  for (devnet::DeviceObject* d : {d62.get(), d81.get()}) {
    // The fresh objects borrow the connected command socket so that any send would reach the
    // module. The checks on 5/27 and 5/13 then show that nothing was sent.
    d->commandSocket = s.device()->commandSocket;
    devnet::SetLastError(0);
    EXPECT_EQ(d->ops.Get<devnet::kOpPictureBatchA>()(d, 3, pics.data()), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotSupport);
    EXPECT_EQ(d->ops.Get<devnet::kOpPictureBatchB>()(d, 3, pics.data()), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotSupport);
    // The borrowed socket is cleared again before the objects are destroyed.
    d->commandSocket = 0;
  }
  EXPECT_EQ(s.m.Received(5, 27).size(), 0u);
  EXPECT_EQ(s.m.Received(5, 13).size(), 0u);
}

// For Dev61 the start reply is the id as a little-endian 32-bit value. Frame data differ in length
// (300+i) and fill byte (i+1), so each frame can be told apart.
modsim::FirstFamilyStorage::Stream DownloadStream(ModuleFamily f, uint32_t id, int frames) {
  modsim::FirstFamilyStorage::Stream st;
  if (Dev61(f)) st.reply = {static_cast<uint8_t>(id), 0, 0, 0};
  for (int i = 0; i < frames; ++i) {
    modsim::MediaFrame m;
    m.type = i == 0 ? 0xA1 : 0xA0;
    m.frameNum = static_cast<uint8_t>(i);
    m.pts = 40000u * static_cast<uint64_t>(i);
    m.width = 320;
    m.height = 240;
    m.data.assign(300 + static_cast<size_t>(i), static_cast<uint8_t>(i + 1));
    st.frames.push_back(m);
  }
  return st;
}

TEST_F(SearchTest, DownloadsCarryTheRecordAndStopByIdOrDescriptor) {
  struct Case {
    ModuleFamily family;
    bool pictures;
  } cases[] = {{ModuleFamily::Dev61, false}, {ModuleFamily::Dev62, false}, {ModuleFamily::Dev81, false},
               {ModuleFamily::Dev61, true},  {ModuleFamily::Dev62, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.family) << (c.pictures ? " picture" : " recording"));
    const bool dev61 = Dev61(c.family);
    const uint8_t cls = dev61 ? (c.pictures ? 9 : 8) : 5;
    // Start and stop sub-commands per family and kind. In every case the stop sub-command is the
    // start plus 2.
    const uint8_t startSub = dev61 ? (c.pictures ? 11 : 19) : (c.pictures ? 29 : 19);
    const uint8_t stopSub = dev61 ? (c.pictures ? 13 : 21) : (c.pictures ? 31 : 21);
    StorageDevice s(c.family);
    ASSERT_TRUE(s.ok());
    // Every start on this sub-command is answered with the same four-frame stream, carrying id 77
    // for Dev61.
    s.storage->SetStream(cls, startSub, DownloadStream(c.family, 77, 4));

    devnet_test::FrameSink sink[4];
    DownloadRequest rec = Recording(5);
    PictureInfo pic = Picture(5);
    auto start = [&](devnet_test::FrameSink* k) {
      // Only the recording download fed to sink[2] asks for data type 1; pictures take no data
      // type.
      return c.pictures ? devnet::StartPicDownload(s.device(), &pic, &devnet_test::FrameSink::Callback, k)
                        : devnet::StartRecDownload(s.device(), &rec, k == &sink[2] ? 1 : 0,
                                                   &devnet_test::FrameSink::Callback, k);
    };
    auto stop = [&](devnet::StreamHandle* h, int sendStop) {
      return c.pictures ? devnet::StopPicDownload(s.device(), h, sendStop)
                        : devnet::StopRecDownload(s.device(), h, sendStop);
    };
    // Three downloads are opened at once, which is the per-kind limit.
    devnet::StreamHandle* h[3];
    for (int i = 0; i < 3; ++i) {
      h[i] = start(&sink[i]);
      ASSERT_NE(h[i], nullptr);
    }
    const auto starts = s.m.Received(cls, startSub);
    ASSERT_EQ(starts.size(), 3u);
    const Bytes wire = c.pictures ? PictureWire(c.family, 5, 1) : RecordWire(c.family, 5, 1);
    for (int i = 0; i < 3; ++i) {
      Bytes expect = wire;
      // Dev62 and Dev81 prefix the record with the download socket as a little-endian 32-bit
      // value. Dev61 sends the record alone.
      if (!dev61) {
        uint8_t fd[4];
        devnet::WriteLe32(fd, static_cast<uint32_t>(devnet::StreamHandleSocket(h[i])));
        expect.insert(expect.begin(), fd, fd + 4);
      }
      EXPECT_EQ(starts[static_cast<size_t>(i)].payload, expect);
    }
    // The frames reach the callback as they were sent; a recording keeps the caller's data type.
    ASSERT_TRUE(sink[0].WaitFor(4, 5000));
    {
      std::lock_guard<std::mutex> g(sink[0].lock);
      for (int t : sink[0].dataTypes) EXPECT_EQ(t, 0);
      EXPECT_EQ(sink[0].frames[3], DownloadStream(c.family, 77, 4).frames[3].data);
    }
    EXPECT_EQ(h[2]->dataType, c.pictures ? 0 : 1);

    // A fourth waits for one of the three to stop.
    EXPECT_EQ(start(&sink[3]), nullptr);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrHandleCountMax);
    // The refused start sent nothing to the device.
    EXPECT_EQ(s.m.Received(cls, startSub).size(), 3u);
    const int fd0 = devnet::StreamHandleSocket(h[0]);
    EXPECT_EQ(stop(h[0], 1), 1);
    const auto stops = s.m.Received(cls, stopSub);
    ASSERT_EQ(stops.size(), 1u);
    ASSERT_EQ(stops[0].payload.size(), 4u);
    // The stop names the download: the device's id 77 on Dev61, and the download socket on the
    // other families.
    EXPECT_EQ(devnet::ReadLe32(stops[0].payload.data()), dev61 ? 77u : static_cast<uint32_t>(fd0));
    // With one download stopped, the fourth start now succeeds.
    h[0] = start(&sink[3]);
    ASSERT_NE(h[0], nullptr);

    // Without send-stop nothing is sent, the handle still goes; a stopped handle is foreign.
    EXPECT_EQ(stop(h[1], 0), 1);
    EXPECT_EQ(s.m.Received(cls, stopSub).size(), 1u);
    EXPECT_EQ(stop(h[1], 1), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);

    // Logout stops the rest, telling the device.
    devnet::Logout(s.device(), 1);
    // The two downloads still open each get a stop: 1 + 2 = 3.
    EXPECT_EQ(s.m.Received(cls, stopSub).size(), 3u);
    EXPECT_TRUE(s.storage->WaitForOpenStreams(0, 5000));
  }
}

TEST_F(SearchTest, DownloadStartFailures) {
  // Dev61: the id reply must be 4 bytes; the connection is closed and nothing is kept.
  StorageDevice s(ModuleFamily::Dev61);
  ASSERT_TRUE(s.ok());
  modsim::FirstFamilyStorage::Stream bad = DownloadStream(ModuleFamily::Dev61, 1, 0);
  // A 2-byte id reply instead of the 4 bytes required.
  bad.reply = {1, 0};
  s.storage->SetStream(8, 19, bad);
  DownloadRequest rec = Recording(1);
  devnet_test::FrameSink sink;
  EXPECT_EQ(devnet::StartRecDownload(s.device(), &rec, 0, &devnet_test::FrameSink::Callback, &sink), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  EXPECT_EQ(devnet::GetHandleCount(s.device(), devnet::kHandleRecordDownload), 0);
  EXPECT_TRUE(s.m.module->WaitForConnections(modsim::ConnectionRole::Unknown, 1, 5000));

  // A refused start.
  modsim::FirstFamilyStorage::Stream refused;
  // The device refuses the start with result 3, and that result becomes the last error.
  refused.result = 3;
  s.storage->SetStream(9, 11, refused);
  PictureInfo pic = Picture(1);
  EXPECT_EQ(devnet::StartPicDownload(s.device(), &pic, &devnet_test::FrameSink::Callback, &sink), nullptr);
  EXPECT_EQ(devnet::GetLastError(), 3);
  EXPECT_EQ(devnet::GetHandleCount(s.device(), devnet::kHandlePictureDownload), 0);
  // A null picture is refused before anything is sent.
  EXPECT_EQ(devnet::StartPicDownload(s.device(), nullptr, &devnet_test::FrameSink::Callback, &sink), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
}

// The public path: the manager dispatches the download to the device and finds its owner to stop it.
struct DownloadManager : devnet_test::FirstFamilyFixture {};

TEST_F(DownloadManager, StartAndStopThroughTheManager) {
  // The storage serves three frames on 5/19, the Dev62 recording download start, and the module
  // passes every request to it.
  auto storage = std::make_shared<modsim::FirstFamilyStorage>(ModuleFamily::Dev62);
  storage->SetStream(5, 19, DownloadStream(ModuleFamily::Dev62, 0, 3));
  modsim::FirstFamilyModule::Options o;
  o.family = ModuleFamily::Dev62;
  o.handler = [storage](int fd, std::mutex& l, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
    return storage->Handle(fd, l, q, stop);
  };
  module = std::make_unique<modsim::FirstFamilyModule>(o);
  ASSERT_TRUE(module->Start());
  devnet::DeviceObject* d = Login();
  ASSERT_NE(d, nullptr);
  DownloadRequest rec = Recording(2);
  rec.flag = 2;
  devnet_test::FrameSink sink;
  // The manager takes the device for the start. The stop takes only the handle, and the manager
  // finds the owning device from it.
  devnet::StreamHandle* h = manager->StartRecDownload(d, &rec, 0, &devnet_test::FrameSink::Callback, &sink);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(sink.WaitFor(3, 5000));
  EXPECT_EQ(manager->StopRecDownload(h), 1);
  // The stop reached the module as a 5/21 request.
  EXPECT_TRUE(module->WaitForRequests(5, 21, 1, 5000));
  EXPECT_TRUE(storage->WaitForOpenStreams(0, 5000));
  // A second stop of the same handle fails because it is no longer owned by any device.
  EXPECT_EQ(manager->StopRecDownload(h), 0);
}

}  // namespace
