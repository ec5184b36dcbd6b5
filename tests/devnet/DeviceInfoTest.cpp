// Device information, local time, device recording and the shot stream against the simulated module.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DEV_Net_SDK/DeviceInfo.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LinkOps.h"
#include "DEV_Net_SDK/ShotStream.h"
#include "DEV_Net_SDK/StreamContext.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/ModuleDevice.h"
#include "tests/devnet/StorageDevice.h"

namespace {

using devnet_test::ModuleDevice;
using modsim::ModuleFamily;

const ModuleFamily kFamilies[] = {ModuleFamily::Dev61, ModuleFamily::Dev62, ModuleFamily::Dev81};

struct DeviceInfoTest : testing::Test {
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    devnet::streamContext().Start();
  }
};

// A zero-filled key and serial would pass trivially, so distinct values are written into the
// device's capacity before it is read back.
TEST_F(DeviceInfoTest, InformationAndLocalTimeSendNothing) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  // Nine bytes copies the eight characters and their terminating zero.
  std::memcpy(m.device->capacity.chSerialNum, "SERIAL-7", 9);
  m.device->capacity.btVideoInNum = 3;
  devnet::DeviceCapacity info;
  // Filling the output with 0xEE means any byte that GetDeviceInfo leaves unwritten differs from
  // the capacity and fails the memcmp below.
  std::memset(&info, 0xEE, sizeof info);
  EXPECT_EQ(devnet::GetDeviceInfo(m.device, &info), 1);
  EXPECT_EQ(0, std::memcmp(&info, &m.device->capacity, sizeof info));

  // 2014-03-19 20:30:00 UTC in zone 27 (+8:00).
  m.device->timeZoneIndex = 27;
  // 20:30 UTC plus eight hours is 04:30 the next day, so the day rolls from 19 to 20 while the
  // month and year stay.
  devnet::SdkDateTime t{};
  EXPECT_EQ(devnet::GetLocalTime(m.device, 1395261000u, &t), 1);
  EXPECT_EQ(t.year, 2014);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 20);
  EXPECT_EQ(t.hour, 4);
  EXPECT_EQ(t.minute, 30);
  // The module recorded no request, so both calls were answered from what the device object
  // already holds.
  EXPECT_TRUE(m.module->Requests().empty());
}

TEST_F(DeviceInfoTest, RecordingRequestsOfEachFamily) {
  for (ModuleFamily f : kFamilies) {
    SCOPED_TRACE(static_cast<int>(f));
    const bool dev61 = f == ModuleFamily::Dev61;
    // Dev61 sends these requests under class 8 with its own sub numbers, and the other two
    // families under class 4.
    const uint8_t cls = dev61 ? 8 : 4;
    ModuleDevice m(f);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(devnet::StartDevRecord(m.device), 1);
    EXPECT_EQ(devnet::StopDevRecord(m.device), 1);
    EXPECT_EQ(devnet::SetDevRecordFlag(m.device, 0, 5), 1);
    EXPECT_EQ(devnet::SetDevRecordFlag(m.device, 0, 0), 1);
    // Received filters the module's requests by class and sub, so one entry each means start and
    // stop were each sent exactly once.
    EXPECT_EQ(m.Received(cls, dev61 ? 1 : 9).size(), 1u);
    EXPECT_EQ(m.Received(cls, dev61 ? 3 : 11).size(), 1u);
    const auto flags = m.Received(cls, dev61 ? 23 : 19);
    ASSERT_EQ(flags.size(), 2u);
    // The flag value 5 goes out as a one-byte payload of 1, and 0 goes out as 0.
    EXPECT_EQ(flags[0].payload, (std::vector<uint8_t>{1}));
    EXPECT_EQ(flags[1].payload, (std::vector<uint8_t>{0}));

    // A refused request is a failure with the device's code mapped by the family.
    m.Answer(cls, dev61 ? 1 : 9, {}, 1, 2);
    // The refusal is scripted on the start sub only, so start is the call that returns 0 here.
    EXPECT_EQ(devnet::StartDevRecord(m.device), 0);
  }
}

TEST_F(DeviceInfoTest, StateAndFlagReplyLengths) {
  // Each case scripts one reply for the state or flag request and gives the expected return and
  // output, where -7 means the output was left untouched. A Dev61 state reply is accepted only at
  // four bytes, read from its second byte; other state replies and all flag replies are accepted
  // only at one byte, with a nonzero byte such as 2 coming out as 1.
  struct Case {
    ModuleFamily family;
    bool state;  // state (else flag)
    std::vector<uint8_t> reply;
    int result;
    int out;
  } cases[] = {
      {ModuleFamily::Dev61, true, {0, 1, 0, 0}, 1, 1},
      {ModuleFamily::Dev61, true, {0, 0, 0, 0}, 1, 0},
      {ModuleFamily::Dev61, true, {1}, 0, -7},
      {ModuleFamily::Dev62, true, {2}, 1, 1},
      {ModuleFamily::Dev62, true, {1, 0, 0, 0}, 0, -7},
      {ModuleFamily::Dev81, true, {0}, 1, 0},
      {ModuleFamily::Dev61, false, {1}, 1, 1},
      {ModuleFamily::Dev61, false, {0, 0, 0, 0}, 0, -7},
      {ModuleFamily::Dev62, false, {0}, 1, 0},
      {ModuleFamily::Dev81, false, {}, 0, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.family) << (c.state ? " state " : " flag ")
                                    << c.reply.size());
    const bool dev61 = c.family == ModuleFamily::Dev61;
    ModuleDevice m(c.family);
    ASSERT_TRUE(m.ok());
    // The state and flag queries use different subs, and Dev61 numbers them apart from the other
    // families.
    const uint8_t sub = c.state ? (dev61 ? 5 : 13) : (dev61 ? 25 : 21);
    m.Answer(dev61 ? 8 : 4, sub, c.reply);
    int out = -7;
    // Clearing the last error first shows that kErrPacketSize is set by this call and not left
    // over from an earlier case.
    devnet::SetLastError(0);
    EXPECT_EQ(c.state ? devnet::GetDevRecordState(m.device, 0, &out) : devnet::GetDevRecordFlag(m.device, 0, &out),
              c.result);
    EXPECT_EQ(out, c.out);
    if (c.result == 0) {
      EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
    }
    // A reply of the wrong length is still one request, with no retry.
    EXPECT_EQ(m.Received(dev61 ? 8 : 4, sub).size(), 1u);
  }
}

TEST_F(DeviceInfoTest, ShotStreamDeliversPicturesAndIsOnePerDevice) {
  for (ModuleFamily f : kFamilies) {
    SCOPED_TRACE(static_cast<int>(f));
    const bool dev61 = f == ModuleFamily::Dev61;
    devnet_test::StorageDevice s(f);
    ASSERT_TRUE(s.ok());
    // Three frames of 500, 600 and 700 bytes, each filled with its own byte, let the sink's copies
    // be told apart and checked in order.
    modsim::FirstFamilyStorage::Stream stream;
    for (int i = 0; i < 3; ++i) {
      modsim::MediaFrame frame;
      frame.type = 0xA5;
      frame.frameNum = static_cast<uint8_t>(i);
      frame.pts = 1000u * static_cast<uint64_t>(i + 1);
      frame.data.assign(500 + static_cast<size_t>(i) * 100, static_cast<uint8_t>(0x30 + i));
      stream.frames.push_back(frame);
    }
    // The storage serves this stream on class 9 for Dev61 and class 16 otherwise, the same class
    // the start request is looked up under below.
    s.storage->SetStream(dev61 ? 9 : 16, 1, stream);

    devnet_test::FrameSink sink;
    devnet::StreamHandle* h = devnet::StartShotStream(s.device(), 0, &devnet_test::FrameSink::Callback, &sink);
    ASSERT_NE(h, nullptr);
    // The start request carries a one-byte payload of 1.
    const auto start = s.m.Received(dev61 ? 9 : 16, 1);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].payload, (std::vector<uint8_t>{1}));
    ASSERT_TRUE(sink.WaitFor(3, 5000));
    {
      // The sink is filled from an SDK thread, so its vectors are read under its lock.
      std::lock_guard<std::mutex> g(sink.lock);
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.dataTypes[i], 0);
        EXPECT_EQ(sink.infos[i].mediaType, devnet::kMediaPicture);
        EXPECT_EQ(sink.frames[i], stream.frames[i].data);
      }
    }

    // A second one is refused before any connection is made.
    EXPECT_EQ(devnet::StartShotStream(s.device(), 0, &devnet_test::FrameSink::Callback, &sink), nullptr);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrShotInProgress);
    // The start count is still one, so the refused second start sent nothing to the device.
    EXPECT_EQ(s.m.Received(dev61 ? 9 : 16, 1).size(), 1u);

    // A handle of another kind is not a shot stream.
    int other = 0;
    // The address of a plain int is not a shot-stream handle of this device, so the stop fails
    // with kErrIllegalHandle.
    EXPECT_EQ(devnet::StopShotStream(s.device(), reinterpret_cast<devnet::StreamHandle*>(&other)), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);

    EXPECT_EQ(devnet::StopShotStream(s.device(), h), 1);
    EXPECT_TRUE(s.storage->WaitForOpenStreams(0, 5000));  // its connection closed
    EXPECT_EQ(devnet::GetHandleCount(s.device(), devnet::kHandleShotStream), 0);
    // The handle was released by the first stop, so stopping it again fails.
    EXPECT_EQ(devnet::StopShotStream(s.device(), h), 0);

    // After a stop a new one opens; a cut stops it.
    h = devnet::StartShotStream(s.device(), 0, &devnet_test::FrameSink::Callback, &sink);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(s.storage->WaitForOpenStreams(1, 5000));
    // A cut releases the shot-stream handle and closes its connection without a call to
    // StopShotStream.
    devnet::ConnectCut(s.device());
    EXPECT_EQ(devnet::GetHandleCount(s.device(), devnet::kHandleShotStream), 0);
    EXPECT_TRUE(s.storage->WaitForOpenStreams(0, 5000));
  }
}

TEST_F(DeviceInfoTest, ShotStreamStartRefusedClosesItsConnection) {
  devnet_test::StorageDevice s(ModuleFamily::Dev62);
  ASSERT_TRUE(s.ok());
  modsim::FirstFamilyStorage::Stream refused;
  refused.result = 1;
  // A nonzero result makes the storage refuse the start request on class 16, the Dev62 shot class.
  s.storage->SetStream(16, 1, refused);
  devnet_test::FrameSink sink;
  EXPECT_EQ(devnet::StartShotStream(s.device(), 0, &devnet_test::FrameSink::Callback, &sink), nullptr);
  // A refused start leaves no shot-stream handle counted on the device.
  EXPECT_EQ(devnet::GetHandleCount(s.device(), devnet::kHandleShotStream), 0);
  EXPECT_TRUE(s.m.module->WaitForConnections(modsim::ConnectionRole::Unknown, 1, 5000));
}

}  // namespace
