/*
 * Checks byte by byte the AVI file that SdkAviWriter produces. Open writes a provisional header to
 * the data file and an idx1 header to the index file. WriteChunk appends chunks to the movi list.
 * Finish fills in the counts and the formats that LearnAviParams took from the first video and
 * first audio frame, and appends the index. AviFiles owns both temporary files, Fourcc and the
 * little-endian readers take fields at fixed offsets, and Index walks the idx1 entries after the
 * movi list. A test calls Open, then LearnAviParams and WriteChunk, then Finish with the same
 * AviParams, before reading the bytes back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/SdkAviWriter.h"
#include "tests/devnet/FirstFamilyFixture.h"
#include "tests/devnet/MediaProbe.h"
#include "tests/support/TempDir.h"

using devnet::AviParams;
using devnet::FrameInfo;
using devnet::ReadLe16;
using devnet::ReadLe32;
using devnet::SdkAviWriter;

namespace {

// The data and index files of one AVI, open for reading and writing.
struct AviFiles {
  skyhop_test::TempDir dir;
  std::string path = (dir.path() / "a.avi").string();
  std::string indexPath = path + ".idx";
  // "wb+" creates or truncates the file and lets the writer read back what it wrote.
  std::FILE* data = std::fopen(path.c_str(), "wb+");
  std::FILE* index = std::fopen(indexPath.c_str(), "wb+");
  // Closes only the files that Close has not already closed.
  ~AviFiles() {
    if (data) std::fclose(data);
    if (index) std::fclose(index);
  }
  AviParams Params() const {
    AviParams p;
    p.dataFile = data;
    p.indexFile = index;
    return p;
  }
  // Closing both files flushes them, so the bytes read by path are the complete file; the
  // AviParams handed out before must not be used after this.
  std::vector<uint8_t> Close() {
    std::fclose(data);
    std::fclose(index);
    // Clearing the pointers keeps the destructor from closing the files a second time.
    data = index = nullptr;
    return devnet_test::ReadFileBytes(path);
  }
};

std::string Fourcc(const std::vector<uint8_t>& f, size_t at) { return std::string(f.begin() + at, f.begin() + at + 4); }

FrameInfo VideoInfo(uint8_t type, uint16_t w, uint16_t h) {
  FrameInfo i{};
  i.mediaType = type;
  i.width = w;
  i.height = h;
  return i;
}

FrameInfo AudioInfo(uint32_t rate, uint8_t sizeAttr, uint8_t channelCode) {
  FrameInfo i{};
  i.mediaType = devnet::kMediaAudio;
  i.audio.sampleRate = rate;
  i.attribute = sizeAttr;
  i.channelCode = channelCode;
  return i;
}

struct Entry {
  std::string fourcc;
  uint32_t flags, offset, length;
};

// The idx1 entries at the end of a finished file (whose movi list size is at 318).
std::vector<Entry> Index(const std::vector<uint8_t>& f) {
  // The movi list size stored at 318 counts from 322, where the movi fourcc starts, so idx1
  // follows at 322 plus that size; for an empty list the size is 4, which gives 326, the
  // provisional file size.
  const size_t at = 322 + ReadLe32(&f[318]);
  EXPECT_EQ(Fourcc(f, at), "idx1");
  const uint32_t bytes = ReadLe32(&f[at + 4]);
  EXPECT_EQ(at + 8 + bytes, f.size()) << "idx1 ends the file";
  std::vector<Entry> out;
  // Each entry is 16 bytes: fourcc, flags, offset and length; the loop reads only whole entries.
  for (size_t p = at + 8; p + 16 <= at + 8 + bytes; p += 16)
    out.push_back({Fourcc(f, p), ReadLe32(&f[p + 4]), ReadLe32(&f[p + 8]), ReadLe32(&f[p + 12])});
  return out;
}

}  // namespace

TEST(SdkAviWriter, ProvisionalHeaderHasTheDefaultsAtTheirOffsets) {
  AviFiles files;
  auto w = SdkAviWriter::Open(files.Params());
  ASSERT_NE(w, nullptr);
  // The flush puts the index file's bytes on disk before it is read back by path.
  std::fflush(files.index);
  const auto idx = devnet_test::ReadFileBytes(files.indexPath);
  // Until chunks arrive, the index file holds only the idx1 fourcc and a zero size.
  EXPECT_EQ(idx, (std::vector<uint8_t>{'i', 'd', 'x', '1', 0, 0, 0, 0}));
  const auto f = files.Close();
  // 12 bytes of RIFF header, 8 + 294 of hdrl list (ending at 314), then 8 of LIST header and 4 of
  // movi fourcc give 326.
  ASSERT_EQ(f.size(), 326u);
  // The defaults: 40000 µs per frame and a video scale and rate of 40000/1000000 give 25 frames a
  // second at 720x576; audio is 16000 Hz 16-bit mono with scale 1000000/16000 = 62; 36 holds
  // (2400000 + 16000*16*1)/8 = 332000.
  struct {
    size_t at;
    uint32_t value;
  } u32[] = {{4, 0},         {16, 294},   {28, 56},       {32, 40000},   {36, 332000}, {44, 0x10},   {48, 0},
             {56, 2},        {60, 0x100000}, {64, 720},   {68, 576},     {92, 116},    {104, 56},    {128, 40000},
             {132, 1000000}, {140, 0},    {144, 0x100000}, {148, 0xFFFFFFFF}, {168, 40}, {172, 40},  {176, 720},
             {180, 576},     {216, 94},   {252, 62},      {256, 1000000}, {264, 0},    {268, 32000}, {292, 18},
             {300, 16000},   {304, 32000}, {318, 4}};
  for (const auto& c : u32) EXPECT_EQ(ReadLe32(&f[c.at]), c.value) << "offset " << c.at;
  struct {
    size_t at;
    const char* fourcc;
  } cc[] = {{0, "RIFF"},   {8, "AVI "},   {12, "LIST"}, {20, "hdrl"}, {24, "avih"}, {88, "LIST"},
            {96, "strl"},  {100, "strh"}, {108, "vids"}, {112, "H264"}, {164, "strf"}, {188, "H264"},
            {212, "LIST"}, {220, "strl"}, {224, "strh"}, {232, "auds"}, {288, "strf"}, {314, "LIST"}, {322, "movi"}};
  for (const auto& c : cc) EXPECT_EQ(Fourcc(f, c.at), c.fourcc) << "offset " << c.at;
  struct {
    size_t at;
    uint16_t value;
  } u16[] = {{156, 0}, {160, 720}, {162, 576}, {184, 1}, {186, 24}, {296, 1}, {298, 1}, {308, 2}, {310, 16}, {312, 18}};
  for (const auto& c : u16) EXPECT_EQ(ReadLe16(&f[c.at]), c.value) << "offset " << c.at;
}

TEST(SdkAviWriter, FinishedVideoFileHasItsCountsAndTheIndexAtTheEnd) {
  AviFiles files;
  AviParams p = files.Params();
  auto w = SdkAviWriter::Open(p);
  ASSERT_NE(w, nullptr);
  devnet::LearnAviParams(&p, VideoInfo(0, 320, 240));
  devnet::LearnAviParams(&p, VideoInfo(1, 640, 480));  // only the first video frame counts
  const std::vector<uint32_t> lengths = {101, 64, 7, 1000};
  // The movi size starts at 4 for its fourcc; each chunk adds 8 header bytes, its length and a pad
  // byte when the length is odd: 4 + 110 + 72 + 16 + 1008 = 1210.
  uint32_t movi = 4;
  for (size_t i = 0; i < lengths.size(); ++i) {
    std::vector<uint8_t> bytes(lengths[i], static_cast<uint8_t>(i + 1));
    // The third argument false makes a video chunk ("00dc"); the last one marks a key frame, here
    // only the first chunk.
    EXPECT_EQ(w->WriteChunk(bytes.data(), lengths[i], false, i == 0), 1);
    movi += 8 + lengths[i] + (lengths[i] & 1);
  }
  ASSERT_EQ(w->Finish(p), 1);
  const auto f = files.Close();
  // The RIFF size is the file size less the 8 bytes of its own fourcc and size field.
  EXPECT_EQ(ReadLe32(&f[4]), f.size() - 8);
  // The avih frame total and the video stream length count the four chunks; the audio stream
  // length stays 0.
  EXPECT_EQ(ReadLe32(&f[48]), 4u);
  EXPECT_EQ(ReadLe32(&f[140]), 4u);
  EXPECT_EQ(ReadLe32(&f[264]), 0u);
  EXPECT_EQ(ReadLe32(&f[318]), movi);
  EXPECT_EQ(ReadLe32(&f[64]), 320u);
  EXPECT_EQ(ReadLe32(&f[68]), 240u);
  EXPECT_EQ(ReadLe16(&f[160]), 320);
  EXPECT_EQ(ReadLe16(&f[162]), 240);
  EXPECT_EQ(ReadLe32(&f[176]), 320u);
  EXPECT_EQ(ReadLe32(&f[180]), 240u);
  const auto index = Index(f);
  ASSERT_EQ(index.size(), lengths.size());
  for (size_t i = 0; i < index.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(index[i].fourcc, "00dc");
    EXPECT_EQ(index[i].flags, i == 0 ? 0x10u : 0u);
    EXPECT_EQ(index[i].length, lengths[i]) << "the odd length is kept";
    // Index offsets are absolute file positions, which is why the first one is 326, right after
    // the movi fourcc.
    ASSERT_LT(index[i].offset + 8 + index[i].length, f.size());
    EXPECT_EQ(Fourcc(f, index[i].offset), "00dc");
    EXPECT_EQ(ReadLe32(&f[index[i].offset + 4]), lengths[i]);
    EXPECT_EQ(f[index[i].offset + 8], i + 1);
    if (lengths[i] & 1) {
      EXPECT_EQ(f[index[i].offset + 8 + lengths[i]], 0) << "pad byte";
    }
  }
  EXPECT_EQ(index[0].offset, 326u);
}

TEST(SdkAviWriter, AudioFormatComesFromTheFirstAudioFrame) {
  struct Case {
    FrameInfo info;
    uint32_t rate, bits, channels;
  } cases[] = {
      {AudioInfo(8000, 1, 0), 8000, 16, 1},
      {AudioInfo(44100, 1, 1), 44100, 16, 2},    // stereo: the wave format steps over both channels
      {AudioInfo(16000, 0, 0), 16000, 8, 1},
      {AudioInfo(48000, 2, 0), 48000, 32, 1},
      {AudioInfo(0, 0, 0), 16000, 8, 1},         // an unknown rate keeps the default
  };
  for (const auto& c : cases) {
    // The trace label only tells the cases apart.
    SCOPED_TRACE(c.rate * 10 + c.channels);
    AviFiles files;
    AviParams p = files.Params();
    auto w = SdkAviWriter::Open(p);
    ASSERT_NE(w, nullptr);
    devnet::LearnAviParams(&p, c.info);
    // A later audio frame with other values must change nothing.
    devnet::LearnAviParams(&p, AudioInfo(22050, 2, 1));  // ignored
    const uint8_t pcm[64] = {};
    EXPECT_EQ(w->WriteChunk(pcm, sizeof pcm, true, true), 1);
    ASSERT_EQ(w->Finish(p), 1);
    const auto f = files.Close();
    // Block align is channels*bits/8; for 44100 Hz stereo 16-bit it is 4, so the average rate is
    // 176400 bytes a second.
    const uint32_t align = c.channels * c.bits / 8;
    // The audio scale is 1000000 / rate, truncated: 8000 gives 125 and 44100 gives 22.
    EXPECT_EQ(ReadLe32(&f[252]), 1000000 / c.rate);
    EXPECT_EQ(ReadLe32(&f[264]), 1u);
    // The buffer size at 268 leaves out channels: the stereo case gives 44100*16/8 = 88200.
    EXPECT_EQ(ReadLe32(&f[268]), c.rate * c.bits / 8);
    EXPECT_EQ(ReadLe16(&f[298]), c.channels);
    EXPECT_EQ(ReadLe32(&f[300]), c.rate);
    EXPECT_EQ(ReadLe32(&f[304]), c.rate * align);
    EXPECT_EQ(ReadLe16(&f[308]), align);
    EXPECT_EQ(ReadLe16(&f[310]), c.bits);
    // For 8000 Hz 16-bit mono: (2400000 + 128000)/8 = 316000.
    EXPECT_EQ(ReadLe32(&f[36]), (2400000 + c.rate * c.bits * c.channels) / 8);
    const auto index = Index(f);
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].fourcc, "01wb");
    EXPECT_EQ(index[0].flags, 0u) << "audio never has the key flag";
  }
}

TEST(SdkAviWriter, AFullMoviListRefusesChunksAndTheFileStillFinishes) {
  AviFiles files;
  AviParams p = files.Params();
  // A cap of 4 + 3*108 = 328 leaves room for exactly three 100-byte chunks of 108 bytes each, so
  // the fourth would pass the cap.
  auto w = SdkAviWriter::Open(p, 4 + 3 * (8 + 100));
  ASSERT_NE(w, nullptr);
  const std::vector<uint8_t> frame(100, 0x42);
  int accepted = 0;
  // A refused chunk returns 0, so the sum counts only the accepted ones.
  for (int i = 0; i < 6; ++i) accepted += w->WriteChunk(frame.data(), 100, false, i == 0);
  EXPECT_EQ(accepted, 3);
  EXPECT_EQ(w->VideoChunks(), 3u);
  ASSERT_EQ(w->Finish(p), 1);
  const auto f = files.Close();
  EXPECT_EQ(ReadLe32(&f[318]), 4u + 3 * 108);
  EXPECT_EQ(Index(f).size(), 3u);
  EXPECT_EQ(ReadLe32(&f[4]), f.size() - 8);
}

TEST(SdkAviWriter, OpenNeedsBothFiles) {
  AviFiles files;
  AviParams p = files.Params();
  p.indexFile = nullptr;
  EXPECT_EQ(SdkAviWriter::Open(p), nullptr);
  p = files.Params();
  p.dataFile = nullptr;
  EXPECT_EQ(SdkAviWriter::Open(p), nullptr);
}

TEST(SdkAviWriter, AStandardReaderPlaysVideoAndAudio) {
  const auto clip = devnet_test::FirstFamilyFixture::ClipFrames();
  ASSERT_EQ(clip.size(), 50u);
  AviFiles files;
  AviParams p = files.Params();
  auto w = SdkAviWriter::Open(p);
  ASSERT_NE(w, nullptr);
  std::vector<uint8_t> pcm(640);
  // Each 640-byte chunk holds 320 16-bit mono samples, 40 ms at 8000 Hz, which matches one 25 fps
  // video frame; each sample's low byte is 0 and its high byte is i % 64.
  for (size_t i = 0; i < pcm.size(); i += 2) pcm[i + 1] = static_cast<uint8_t>(i % 64);
  for (const auto& fr : clip) {
    // Type 0xA1 becomes media type 0, which also marks the chunk as key; the two key packets
    // expected below are the clip's frames of that type.
    const FrameInfo v = VideoInfo(fr.type == 0xA1 ? 0 : 1, fr.width, fr.height);
    devnet::LearnAviParams(&p, v);
    ASSERT_EQ(w->WriteChunk(fr.data.data(), static_cast<uint32_t>(fr.data.size()), false, v.mediaType == 0), 1);
    const FrameInfo a = AudioInfo(8000, 1, 0);
    devnet::LearnAviParams(&p, a);
    ASSERT_EQ(w->WriteChunk(pcm.data(), static_cast<uint32_t>(pcm.size()), true, false), 1);
  }
  ASSERT_EQ(w->Finish(p), 1);
  // The file must be closed and flushed before the probe opens it by path.
  files.Close();
  const auto probed = devnet_test::ProbeMedia(files.path);
  ASSERT_TRUE(probed.opened);
  EXPECT_EQ(probed.format, "avi");
  ASSERT_EQ(probed.streams.size(), 2u);
  const auto& v = probed.streams[0];
  const auto& a = probed.streams[1];
  EXPECT_EQ(v.codec, "h264");
  EXPECT_EQ(v.width, 320);
  EXPECT_EQ(v.height, 240);
  EXPECT_EQ(v.packets, 50);
  EXPECT_EQ(v.keyPackets, 2);
  EXPECT_EQ(v.decodedFrames, 50);
  EXPECT_EQ(a.codec, "pcm_s16le");
  EXPECT_EQ(a.sampleRate, 8000);
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.decodedSamples, 50 * 320);
  EXPECT_EQ(probed.decodeErrors, 0);
}
