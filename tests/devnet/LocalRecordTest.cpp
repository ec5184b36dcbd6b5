/*
 * Tests local recording on a StreamContext. In most tests, head frames built by modsim are fed
 * straight into FrameSteps; LocalRecordSlots instead records a live stream from the simulated
 * module. Of StartLocalRecord's last two arguments, the first is the mode: 3 writes raw H.264, 0
 * writes each FrameInfo with its payload, 2 writes AVI (with a path.idx file that lives only while
 * recording) and 1 writes MPEG-TS. The second selects the streams: 0 both, 1 video only, 2 audio
 * only. Files are checked byte by byte or through ProbeMedia. Frames before the first key frame
 * are left out, except in audio-only recording.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LiveView.h"
#include "DEV_Net_SDK/LocalRecord.h"
#include "DEV_Net_SDK/OpTable.h"
#include "DEV_Net_SDK/StreamContext.h"
#include "tests/devnet/FirstFamilyFixture.h"
#include "tests/devnet/MediaProbe.h"
#include "tests/support/TempDir.h"
#include "tools/modsim/first/MediaFrames.h"
#include "tests/support/WaitFor.h"

using devnet::StreamContext;
using devnet::StreamHandle;
using devnet_test::FirstFamilyFixture;
using devnet_test::ProbeMedia;
using devnet_test::ReadFileBytes;
using modsim::MediaFrame;
namespace fs = std::filesystem;

namespace {

// 16 kHz mono 16-bit PCM (format byte: rate code 2, size code 2, channel code 1): a tone of pcmBytes per frame.
MediaFrame Pcm(int index, size_t pcmBytes, uint64_t pts) {
  // Each frame gets type 0xA4; index is truncated to 8 bits for frameNum.
  MediaFrame f;
  f.type = 0xA4;
  f.frameNum = static_cast<uint8_t>(index);
  f.audioFormat = 0x62;
  f.pts = pts;
  f.data.resize(pcmBytes);
  // Two bytes per sample, so 320 bytes give 160 samples, the count per packet the AVI test
  // expects.
  const size_t samples = pcmBytes / 2;
  for (size_t k = 0; k < samples; ++k) {
    // The phase runs on as index * samples + k, so the tone stays continuous from one frame to the
    // next; the amplitude is 6000 at 440 Hz and a 16000 sample rate.
    const auto v = static_cast<int16_t>(6000 * std::sin((index * samples + k) * 2 * M_PI * 440 / 16000));
    // Each sample is copied in host byte order.
    std::memcpy(&f.data[2 * k], &v, 2);
  }
  return f;
}

// A picture frame: type 0xA5 with 300 bytes of 0xD8; frame-record mode leaves these out.
MediaFrame Picture() {
  MediaFrame f;
  f.type = 0xA5;
  f.data.assign(300, 0xD8);
  return f;
}

// The clip's 50 frames with an audio frame after each and a picture now and then; before them a
// P-frame and an audio frame that a recording waiting for its key frame leaves out.
std::vector<MediaFrame> Sequence(size_t pcmBytes, bool leadIn) {
  const auto clip = FirstFamilyFixture::ClipFrames();
  std::vector<MediaFrame> out;
  if (leadIn) {
    // The lead-in is a copy of clip[3] retyped to 0xA0, then audio at pts 0. The frame-record test
    // skips these two by starting at index 2, and audio-only AVI keeps the audio, which is why it
    // has 51 packets.
    MediaFrame p = clip[3];
    p.type = 0xA0;
    out.push_back(p);
    out.push_back(Pcm(0, pcmBytes, 0));
  }
  for (size_t i = 0; i < clip.size(); ++i) {
    out.push_back(clip[i]);
    // Audio frame i + 1 shares the pts of the video frame just before it.
    out.push_back(Pcm(static_cast<int>(i + 1), pcmBytes, clip[i].pts));
    // A picture follows i = 5, 15, 25, 35 and 45, so with the lead-in the sequence has 2 + 100 + 5
    // = 107 frames.
    if (i % 10 == 5) out.push_back(Picture());
  }
  return out;
}

void Feed(StreamContext& ctx, StreamHandle* h, const std::vector<MediaFrame>& frames) {
  for (const MediaFrame& f : frames) {
    auto w = modsim::MakeHeadFrame(f);
    // The wire frame is a 44-byte head followed by the payload; FrameSteps gets the head, the
    // payload start and the payload length.
    ctx.FrameSteps(h, w.data(), w.data() + 44, static_cast<uint32_t>(f.data.size()));
  }
}

struct Delivered {
  int aacTs = 0;
  static void Callback(StreamHandle*, int dataType, devnet::FrameInfo* info, const uint8_t*, int length, void* user) {
    // Counts the audio frames the callback receives with data type 1 and a positive length.
    if (dataType == 1 && info->mediaType == devnet::kMediaAudio && length > 0) ++static_cast<Delivered*>(user)->aacTs;
  }
};

// PES packets (payload unit start with payload; the PCR packets carry none) of a PID in an MPEG-TS file.
int PesStarts(const std::vector<uint8_t>& ts, uint16_t pid) {
  int n = 0;
  // Steps through whole 188-byte packets from offset 0 and ignores a partial tail. A packet counts
  // when it has payload_unit_start (0x40 in byte 1), has a payload (0x10 in byte 3), and its
  // 13-bit PID (low 5 bits of byte 1, then byte 2) matches.
  for (size_t at = 0; at + 188 <= ts.size(); at += 188)
    if ((ts[at + 1] & 0x40) && (ts[at + 3] & 0x10) && (((ts[at + 1] & 0x1F) << 8) | ts[at + 2]) == pid) ++n;
  return n;
}

}  // namespace

// Raw mode with video only: the file must equal the clip payloads concatenated. The lead-in
// P-frame, all audio and all pictures are absent, and 50 frames decode.
TEST(LocalRecord, RawModeWithVideoOnlyIsTheH264FromTheFirstKeyFrame) {
  skyhop_test::TempDir dir;
  const std::string path = (dir.path() / "raw.h264").string();
  StreamContext ctx;
  // No device and no callback, so frames only reach the recording.
  StreamHandle* h = ctx.CreateHandle(nullptr, 8, 0, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ctx.StartLocalRecord(h, path.c_str(), 3, 1), 1);
  Feed(ctx, h, Sequence(320, true));
  ASSERT_EQ(ctx.StopLocalRecord(h), 1);
  std::vector<uint8_t> expected;
  for (const auto& f : FirstFamilyFixture::ClipFrames()) expected.insert(expected.end(), f.data.begin(), f.data.end());
  EXPECT_EQ(ReadFileBytes(path), expected);
  const auto probed = ProbeMedia(path);
  ASSERT_TRUE(probed.opened);
  ASSERT_EQ(probed.streams.size(), 1u);
  EXPECT_EQ(probed.streams[0].decodedFrames, 50);
  ctx.DestroyHandle(h);
}

TEST(LocalRecord, FrameRecordModeWritesEachInfoWithItsLength) {
  skyhop_test::TempDir dir;
  const std::string path = (dir.path() / "frames.bin").string();
  StreamContext ctx;
  StreamHandle* h = ctx.CreateHandle(nullptr, 8, 0, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  // 321-byte audio payloads give lengths that are not a multiple of the 2-byte sample.
  ASSERT_EQ(ctx.StartLocalRecord(h, path.c_str(), 0, 0), 1);
  const auto frames = Sequence(321, true);
  Feed(ctx, h, frames);
  ASSERT_EQ(ctx.StopLocalRecord(h), 1);
  const auto file = ReadFileBytes(path);
  // From the first key frame on, pictures left out.
  std::vector<const MediaFrame*> want;
  for (size_t i = 2; i < frames.size(); ++i)
    if (frames[i].type != 0xA5) want.push_back(&frames[i]);
  size_t at = 0, n = 0;
  // Each record is a 32-byte FrameInfo followed by that frame's payload.
  while (at + 32 <= file.size() && n < want.size()) {
    devnet::FrameInfo info;
    std::memcpy(&info, &file[at], 32);
    const int lenAt = info.mediaType == devnet::kMediaAudio ? 25 : 17;
    // The length is 24-bit big-endian inside the info, at byte 25 for audio and byte 17 otherwise;
    // 321 is stored as 00 01 41.
    const uint32_t len = (file[at + lenAt] << 16) | (file[at + lenAt + 1] << 8) | file[at + lenAt + 2];
    ASSERT_EQ(len, want[n]->data.size()) << n;
    // Expected media types: 0xA1 maps to 0, 0xA4 to 3, and anything else to 1.
    EXPECT_EQ(info.mediaType, want[n]->type == 0xA1 ? 0 : want[n]->type == 0xA4 ? 3 : 1) << n;
    EXPECT_EQ(0, std::memcmp(&file[at + 32], want[n]->data.data(), len)) << n;
    at += 32 + len;
    ++n;
  }
  EXPECT_EQ(n, want.size());
  // Every wanted frame must be found, in order, with no bytes left over.
  EXPECT_EQ(at, file.size());
  ctx.DestroyHandle(h);
}

TEST(LocalRecord, AviModeMakesAFileAStandardReaderPlays) {
  struct Case {
    int selection;
    int videoPackets, audioPackets;
  } cases[] = {{0, 50, 50}, {1, 50, 0}, {2, 0, 51}};  // audio alone starts at once
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    skyhop_test::TempDir dir;
    const std::string path = (dir.path() / "rec.avi").string();
    StreamContext ctx;
    StreamHandle* h = ctx.CreateHandle(nullptr, 8, 0, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ctx.StartLocalRecord(h, path.c_str(), 2, c.selection), 1);
    EXPECT_TRUE(fs::exists(path + ".idx"));
    Feed(ctx, h, Sequence(320, true));
    ASSERT_EQ(ctx.StopLocalRecord(h), 1);
    EXPECT_FALSE(fs::exists(path + ".idx"));
    const auto file = ReadFileBytes(path);
    // The file must be long enough for the read at offset 264.
    ASSERT_GT(file.size(), 326u);
    // In the standard AVI header layout, offset 48 is the main header's total frame count, and 140
    // and 264 are the length fields of the video and audio stream headers.
    EXPECT_EQ(devnet::ReadLe32(&file[140]), static_cast<uint32_t>(c.videoPackets));
    EXPECT_EQ(devnet::ReadLe32(&file[264]), static_cast<uint32_t>(c.audioPackets));
    EXPECT_EQ(devnet::ReadLe32(&file[48]), static_cast<uint32_t>(c.videoPackets + c.audioPackets));
    const auto probed = ProbeMedia(path);
    ASSERT_TRUE(probed.opened);
    ASSERT_EQ(probed.streams.size(), 2u);  // the header always names both
    EXPECT_EQ(probed.streams[0].codec, "h264");
    EXPECT_EQ(probed.streams[0].packets, c.videoPackets);
    EXPECT_EQ(probed.streams[0].decodedFrames, c.videoPackets);
    if (c.videoPackets > 0) {
      EXPECT_EQ(probed.streams[0].width, 320);
      EXPECT_EQ(probed.streams[0].height, 240);
    }
    EXPECT_EQ(probed.streams[1].codec, "pcm_s16le");
    EXPECT_EQ(probed.streams[1].sampleRate, 16000);
    // 160 samples per 320-byte packet.
    EXPECT_EQ(probed.streams[1].decodedSamples, c.audioPackets * 160);
    EXPECT_EQ(probed.decodeErrors, 0);
    ctx.DestroyHandle(h);
  }
}

TEST(LocalRecord, TsModeRecordsTheAacOfEveryBlock) {
  // 4096-byte PCM frames fill two encoder blocks each: the file takes the packets of both,
  // whether the stream is delivered raw or as MPEG-TS.
  int filePes[2] = {};
  // Data type 1 runs first, so the callback count is compared with the file in that pass; both
  // passes must give the same audio PES count.
  for (int dataType : {1, 0}) {
    SCOPED_TRACE(dataType);
    skyhop_test::TempDir dir;
    const std::string path = (dir.path() / "rec.ts").string();
    StreamContext ctx;
    Delivered delivered;
    StreamHandle* h = ctx.CreateHandle(nullptr, 8, 0, nullptr, 0, 0, dataType, &Delivered::Callback, &delivered, 0,
                                       nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ctx.StartLocalRecord(h, path.c_str(), 1, 0), 1);
    Feed(ctx, h, Sequence(4096, false));
    ASSERT_EQ(ctx.StopLocalRecord(h), 1);
    const auto file = ReadFileBytes(path);
    // PID 0x152 holds the audio and PID 0x151 the video: one PES start per clip frame (50), and
    // more than 50 for audio because each 4096-byte frame yields two blocks.
    filePes[dataType] = PesStarts(file, 0x152);
    if (dataType == 1) {
      EXPECT_EQ(filePes[1], delivered.aacTs);
    }
    EXPECT_EQ(PesStarts(file, 0x151), 50);
    EXPECT_GT(filePes[dataType], 50);
    const auto probed = ProbeMedia(path);
    ASSERT_TRUE(probed.opened);
    EXPECT_EQ(probed.format, "mpegts");
    ASSERT_EQ(probed.streams.size(), 2u);
    // The probe's stream order is not fixed, so the video stream is chosen by its flag.
    const auto& v = probed.streams[0].video ? probed.streams[0] : probed.streams[1];
    const auto& a = probed.streams[0].video ? probed.streams[1] : probed.streams[0];
    EXPECT_EQ(v.codec, "h264");
    EXPECT_GE(v.decodedFrames, 25);  // from the key frame after the first tables
    EXPECT_EQ(a.codec, "aac");
    EXPECT_EQ(a.sampleRate, 16000);
    EXPECT_GT(a.decodedFrames, 40);
    ctx.DestroyHandle(h);
  }
  EXPECT_EQ(filePes[0], filePes[1]);
}

TEST(LocalRecord, StartRefusals) {
  skyhop_test::TempDir dir;
  StreamContext ctx;
  StreamHandle* h = ctx.CreateHandle(nullptr, 8, 0, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  const std::string first = (dir.path() / "first.bin").string();
  ASSERT_EQ(ctx.StartLocalRecord(h, first.c_str(), 3, 0), 1);
  const std::string second = (dir.path() / "second.bin").string();
  // A second start while recording fails with kErrIllegalParameter and never creates its file; the
  // first recording goes on.
  EXPECT_EQ(ctx.StartLocalRecord(h, second.c_str(), 3, 0), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_FALSE(fs::exists(second));
  Feed(ctx, h, {FirstFamilyFixture::ClipFrames()[0]});
  EXPECT_EQ(ctx.StopLocalRecord(h), 1);
  EXPECT_GT(fs::file_size(first), 0u) << "the first recording went on";
  // Stopping with no recording open still returns 1, unlike stopping with an unknown handle.
  EXPECT_EQ(ctx.StopLocalRecord(h), 1) << "nothing to stop";

  std::string longPath = dir.str() + "/";
  longPath += std::string(1020 - longPath.size(), 'a');  // 1020 characters: 1024 with ".idx" and no room left
  const std::string blocked = (dir.path() / "blocked.avi").string();
  // A directory already named blocked.avi.idx keeps the index file from being made.
  fs::create_directory(blocked + ".idx");
  struct Case {
    const char* what;
    StreamHandle* handle;
    const char* path;
    int mode;
    int error;
  } cases[] = {
      {"null handle", nullptr, first.c_str(), 3, devnet::kErrIllegalHandle},
      {"unlisted handle", reinterpret_cast<StreamHandle*>(&ctx), first.c_str(), 3, devnet::kErrIllegalHandle},
      {"no path", h, nullptr, 3, devnet::kErrIllegalParameter},
      {"empty path", h, "", 3, devnet::kErrIllegalParameter},
      {"path too long for its index", h, longPath.c_str(), 2, devnet::kErrIllegalParameter},
      {"missing folder", h, "/nonexistent-folder/x.avi", 2, devnet::kErrOpenFile},
      {"index file cannot be made", h, blocked.c_str(), 2, devnet::kErrOpenFile},
  };
  for (const auto& c : cases) {
    // Cleared first, so each case's error can only come from its own call.
    devnet::SetLastError(0);
    EXPECT_EQ(ctx.StartLocalRecord(c.handle, c.path, c.mode, 0), 0) << c.what;
    EXPECT_EQ(devnet::GetLastError(), c.error) << c.what;
  }
  // The handle is still free to record.
  const std::string again = (dir.path() / "again.avi").string();
  // None of the refusals left the handle marked as recording.
  EXPECT_EQ(ctx.StartLocalRecord(h, again.c_str(), 2, 0), 1);
  EXPECT_EQ(ctx.StopLocalRecord(h), 1);
  EXPECT_EQ(ctx.StopLocalRecord(reinterpret_cast<StreamHandle*>(&ctx)), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
  ctx.DestroyHandle(h);
}

TEST(LocalRecord, AviStoppedBeforeAnyFrameLeavesAnEmptyFileAndNoIndex) {
  skyhop_test::TempDir dir;
  const std::string path = (dir.path() / "empty.avi").string();
  StreamContext ctx;
  StreamHandle* h = ctx.CreateHandle(nullptr, 8, 0, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ctx.StartLocalRecord(h, path.c_str(), 2, 0), 1);
  // Only audio and a picture, with no key frame before them, so nothing is written: the file stays
  // at 0 bytes and the index is removed.
  Feed(ctx, h, {Pcm(0, 320, 0), Picture()});  // nothing before the first key frame
  EXPECT_EQ(ctx.StopLocalRecord(h), 1);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_FALSE(fs::exists(path + ".idx"));
  ctx.DestroyHandle(h);
}

TEST(LocalRecord, DestroyingARecordingStreamFinishesItsFile) {
  skyhop_test::TempDir dir;
  const std::string path = (dir.path() / "cut.avi").string();
  StreamContext ctx;
  StreamHandle* h = ctx.CreateHandle(nullptr, 8, 0, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  // Video only; DestroyHandle must close the AVI well enough that all 10 frames decode.
  ASSERT_EQ(ctx.StartLocalRecord(h, path.c_str(), 2, 1), 1);
  auto clip = FirstFamilyFixture::ClipFrames();
  clip.resize(10);
  Feed(ctx, h, clip);
  ASSERT_EQ(ctx.DestroyHandle(h), 1);
  EXPECT_FALSE(fs::exists(path + ".idx"));
  const auto probed = ProbeMedia(path);
  ASSERT_TRUE(probed.opened);
  EXPECT_EQ(probed.streams[0].packets, 10);
  EXPECT_EQ(probed.streams[0].decodedFrames, 10);
}

// The slots of the families on live streams from the simulated module.
struct LocalRecordSlots : FirstFamilyFixture {
  // Counts every delivered frame under a lock, since RecordClip polls it from the test thread.
  struct Count {
    std::mutex lock;
    size_t frames = 0;
    static void Callback(StreamHandle*, int, devnet::FrameInfo*, const uint8_t*, int, void* user) {
      auto* c = static_cast<Count*>(user);
      std::lock_guard<std::mutex> l(c->lock);
      ++c->frames;
    }
    size_t Get() {
      std::lock_guard<std::mutex> l(lock);
      return frames;
    }
  };

  // Live view of the clip with a local recording from the start; returns after every frame came.
  StreamHandle* RecordClip(modsim::ModuleFamily family, const std::string& path, int mode, Count* count,
                           devnet::DeviceObject** device) {
    const auto clip = ClipFrames();
    StartModule(family, clip, 1, 2, 1000);  // the recording is open well before the first frame
    devnet::DeviceObject* d = Login();
    EXPECT_NE(d, nullptr);
    if (d == nullptr) return nullptr;
    devnet::PreviewInfo info{};
    info.stream = 1;
    // Here the callback is given at the start. The recording goes through the device's
    // kOpStartLocalRecord op with both streams selected.
    StreamHandle* h = manager->StartRealPlay(d, &info, 0, &Count::Callback, count);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return nullptr;
    EXPECT_EQ(d->ops.Get<devnet::kOpStartLocalRecord>()(d, h, path.c_str(), mode, 0), 1);
    // A timeout only fails the EXPECT, so the handle is still returned and the caller can stop it.
    EXPECT_TRUE(skyhop_test::waitFor([&] { return count->Get() >= clip.size(); }));
    *device = d;
    return h;
  }
};

TEST_F(LocalRecordSlots, Dev62LiveViewRecordedAsAvi) {
  skyhop_test::TempDir dir;
  const std::string path = (dir.path() / "live.avi").string();
  Count count;
  devnet::DeviceObject* d = nullptr;
  StreamHandle* h = RecordClip(modsim::ModuleFamily::Dev62, path, 2, &count, &d);
  ASSERT_NE(h, nullptr);
  // A second start through the op fails while the recording is open.
  EXPECT_EQ(d->ops.Get<devnet::kOpStartLocalRecord>()(d, h, path.c_str(), 2, 0), 0) << "already recording";
  EXPECT_EQ(d->ops.Get<devnet::kOpStopLocalRecord>()(d, h), 1);
  EXPECT_FALSE(fs::exists(path + ".idx"));
  const auto probed = ProbeMedia(path);
  ASSERT_TRUE(probed.opened);
  EXPECT_EQ(probed.format, "avi");
  // At least 25 frames, since the recording starts from a key frame.
  EXPECT_GE(probed.streams[0].packets, 25);  // from a key frame on
  EXPECT_EQ(probed.streams[0].decodedFrames, probed.streams[0].packets);
  EXPECT_EQ(manager->StopRealPlay(h), 1);
  // After StopRealPlay the handle is gone, so stopping its recording fails with kErrIllegalHandle.
  EXPECT_EQ(d->ops.Get<devnet::kOpStopLocalRecord>()(d, h), 0) << "a stopped stream";
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
}

TEST_F(LocalRecordSlots, Dev61StopRealPlayFinishesATsRecording) {
  skyhop_test::TempDir dir;
  const std::string path = (dir.path() / "live.ts").string();
  Count count;
  devnet::DeviceObject* d = nullptr;
  StreamHandle* h = RecordClip(modsim::ModuleFamily::Dev61, path, 1, &count, &d);
  ASSERT_NE(h, nullptr);
  // StopRealPlay alone must finish the TS file, with no separate stop of the recording.
  EXPECT_EQ(manager->StopRealPlay(h), 1);
  const auto probed = ProbeMedia(path);
  ASSERT_TRUE(probed.opened);
  EXPECT_EQ(probed.format, "mpegts");
  const auto& v = probed.streams[0].video ? probed.streams[0] : probed.streams[1];
  EXPECT_EQ(v.codec, "h264");
  EXPECT_GE(v.decodedFrames, 1);
  EXPECT_EQ(probed.decodeErrors, 0);
}
