/*
 * Checks camlink's AviWriter two ways: against hand-read byte offsets, and against the two
 * independent readers from AviProbe. The AviWriterFile fixture makes a fresh TempDir per test and
 * opens 64x48 MJPEG writers, with optional 8000 Hz mono 16-bit audio. Offsets used throughout are
 * these: the header region fills the first 2048 bytes, the movie list's size sits at 2040, its
 * "movi" tag at 2044, chunks start at 2048, and index offsets count from 2044. Failure tests swap
 * the descriptor, cap the file size, lower sizeLimit or skip the close, then check that the file
 * still reads.
 */
#include "camlink/AviWriter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/camlink/AviProbe.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

using namespace camlink;
using namespace skyhop_test;

namespace {

// Filler PCM whose bytes vary with index and seed, wrapping at 256; the samples are only counted,
// never decoded.
std::vector<uint8_t> pcmBlock(size_t bytes, int seed) {
  std::vector<uint8_t> b(bytes);
  for (size_t i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

struct IndexEntry {
  std::string code;
  uint32_t flags, offset, length;
};

// The idx1 entries of a closed file, found from the movie list length.
std::vector<IndexEntry> readIndex(const std::vector<uint8_t>& f) {
  // The size stored at 2040 counts from the "movi" tag at 2044, so idx1 begins at 2044 plus that
  // size; an empty file stores 4 there, which puts idx1 at 2048.
  const size_t at = 2044 + le32(f, 2040);
  EXPECT_EQ(fourcc(f, at), "idx1");
  // Each entry is 16 bytes: code, flags, offset and length, so a 48-byte idx1 holds 3 entries.
  const uint32_t n = le32(f, at + 4) / 16;
  std::vector<IndexEntry> out;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = at + 8 + 16 * i;
    out.push_back({fourcc(f, e), le32(f, e + 4), le32(f, e + 8), le32(f, e + 12)});
  }
  return out;
}

// Every index entry names a chunk with that code and length at its offset.
void expectIndexMatchesChunks(const std::vector<uint8_t>& f) {
  for (const IndexEntry& e : readIndex(f)) {
    // Index offsets are relative to the "movi" tag, so the first chunk, at 2048, has offset 4.
    const size_t chunk = 2044 + e.offset;
    EXPECT_EQ(fourcc(f, chunk), e.code);
    EXPECT_EQ(le32(f, chunk + 4), e.length);
  }
}

// Passes only if ffprobe is clean and libavcodec reads and decodes exactly the given frame count,
// with no decode errors and the given audio byte total.
void expectReadable(const std::string& path, int frames, int64_t audioBytes) {
  const FfprobeResult probe = ffprobeAvi(path);
  EXPECT_TRUE(probe.clean) << probe.output;
  const AviDecodeResult d = decodeAvi(path);
  ASSERT_TRUE(d.opened) << d.error;
  EXPECT_EQ(d.videoCodec, "mjpeg");
  EXPECT_EQ(d.videoPackets, frames);
  EXPECT_EQ(d.decodedFrames, frames);
  EXPECT_EQ(d.decodeErrors, 0);
  EXPECT_EQ(d.audioBytes, audioBytes);
}

class AviWriterFile : public testing::Test {
 protected:
  std::string path(const char* name = "out.avi") const { return (dir.path() / name).string(); }
  // With audio set, one 8000 Hz mono 16-bit stream is added; fps defaults to 15. On failure the
  // function returns null after an already-failed expectation.
  AviWriter* open(const char* name = "out.avi", bool audio = false, double fps = 15) {
    AviWriter* w = AviWriterOpen(path(name).c_str());
    EXPECT_NE(w, nullptr);
    if (w == nullptr) return nullptr;
    AviWriterSetVideo(w, 64, 48, "MJPG", fps);
    if (audio) AviWriterSetAudio(w, 1, 8000, 16, 1);
    return w;
  }
  TempDir dir;
};

TEST_F(AviWriterFile, VideoOnlyFileHasOneStreamAndReadsBack) {
  {  // A longer file already at the path ends up replaced, not mixed in.
    std::ofstream old(path(), std::ios::binary);
    old << std::string(100000, 'x');
  }
  AviWriter* w = open();
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 5; ++i) {
    frames.push_back(makeJpeg(64, 48, i, i == 2));
    ASSERT_EQ(AviWriterWriteVideo(w, frames.back().data(), static_cast<long>(frames.back().size())), 0);
  }
  ASSERT_EQ(AviWriterClose(w), 0);

  const std::vector<uint8_t> f = readFileBytes(path());
  EXPECT_EQ(fourcc(f, 0), "RIFF");
  // The RIFF size equals the file size minus 8, which also shows that the older 100000-byte file
  // was cut to the new length.
  EXPECT_EQ(le32(f, 4), f.size() - 8);
  EXPECT_EQ(fourcc(f, 8), "AVI ");
  EXPECT_EQ(le32(f, 16), 200u);
  EXPECT_EQ(le32(f, 32), 66667u);  // 1000000 / 15, rounded
  EXPECT_EQ(le32(f, 36), 10000000u);
  EXPECT_EQ(le32(f, 44), 0x10010u);
  EXPECT_EQ(le32(f, 48), 5u);
  EXPECT_EQ(le32(f, 56), 1u);
  EXPECT_EQ(le32(f, 64), 64u);
  EXPECT_EQ(le32(f, 68), 48u);
  EXPECT_EQ(fourcc(f, 108), "vids");
  EXPECT_EQ(fourcc(f, 112), "MJPG");
  EXPECT_EQ(le32(f, 128), 66667u);
  EXPECT_EQ(le32(f, 132), 1000000u);
  EXPECT_EQ(le32(f, 140), 5u);
  EXPECT_EQ(le32(f, 148), 0xFFFFFFFFu);
  EXPECT_EQ(le16(f, 192), 1u);
  EXPECT_EQ(le16(f, 194), 24u);
  EXPECT_EQ(fourcc(f, 196), "MJPG");
  // Image size as width times height: 64 × 48 = 3072.
  EXPECT_EQ(le32(f, 200), 64u * 48u);
  EXPECT_EQ(fourcc(f, 220), "JUNK");
  // 220 + 8 + 1808 = 2036, where LIST movi begins, so the padding ends the header region at the
  // same place.
  EXPECT_EQ(le32(f, 224), 1808u);
  EXPECT_EQ(fourcc(f, 2036), "LIST");
  EXPECT_EQ(fourcc(f, 2044), "movi");
  EXPECT_EQ(fourcc(f, 2048), "00dc");

  const std::vector<IndexEntry> index = readIndex(f);
  ASSERT_EQ(index.size(), 5u);
  EXPECT_EQ(index[0].offset, 4u);
  for (size_t i = 0; i < index.size(); ++i) {
    EXPECT_EQ(index[i].code, "00dc");
    EXPECT_EQ(index[i].flags, 0x10u);
    EXPECT_EQ(index[i].length, frames[i].size());
  }
  // The odd chunk keeps its odd length and is followed by one zero byte.
  ASSERT_EQ(frames[2].size() % 2, 1u);
  const size_t odd = 2044 + index[2].offset;
  EXPECT_EQ(f[odd + 8 + frames[2].size()], 0);
  // The pad byte shifts the next offset by one: the 8 header bytes, plus the odd payload, plus 1.
  EXPECT_EQ(index[3].offset, index[2].offset + 8 + frames[2].size() + 1);
  expectIndexMatchesChunks(f);

  expectReadable(path(), 5, 0);
  const AviDecodeResult d = decodeAvi(path());
  EXPECT_EQ(d.frameWidth, 64);
  EXPECT_EQ(d.frameHeight, 48);
  ASSERT_EQ(d.videoPayloads.size(), frames.size());
  // Payloads read back byte for byte, so padding never lands inside chunk data.
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(d.videoPayloads[i], frames[i]) << i;
}

TEST_F(AviWriterFile, VideoAndAudioFileHasTwoStreams) {
  AviWriter* w = open("av.avi", true);
  int64_t audio = 0;
  for (int i = 0; i < 4; ++i) {
    const std::vector<uint8_t> jpeg = makeJpeg(64, 48, i);
    ASSERT_EQ(AviWriterWriteVideo(w, jpeg.data(), static_cast<long>(jpeg.size())), 0);
    const std::vector<uint8_t> pcm = pcmBlock(1280, i);
    ASSERT_EQ(AviWriterWriteAudio(w, pcm.data(), 1280), 0);
    audio += 1280;
  }
  ASSERT_EQ(AviWriterClose(w), 0);

  const std::vector<uint8_t> f = readFileBytes(path("av.avi"));
  // 308 = 200 plus the audio stream list, which is 100 bytes plus its 8-byte LIST header.
  EXPECT_EQ(le32(f, 16), 308u);
  EXPECT_EQ(le32(f, 56), 2u);
  EXPECT_EQ(fourcc(f, 220), "LIST");
  EXPECT_EQ(le32(f, 224), 100u);
  EXPECT_EQ(fourcc(f, 240), "auds");
  EXPECT_EQ(le32(f, 260), 2u);      // block align
  EXPECT_EQ(le32(f, 264), 16000u);  // rate
  // Length in samples: 4 × 1280 = 5120 bytes over a block align of 2 gives 2560.
  EXPECT_EQ(le32(f, 272), static_cast<uint32_t>(audio / 2));
  EXPECT_EQ(le32(f, 284), 2u);
  EXPECT_EQ(le16(f, 312), 1u);
  EXPECT_EQ(le16(f, 314), 1u);
  EXPECT_EQ(le32(f, 316), 8000u);
  EXPECT_EQ(le32(f, 320), 16000u);
  EXPECT_EQ(le16(f, 324), 2u);
  EXPECT_EQ(le16(f, 326), 16u);
  EXPECT_EQ(fourcc(f, 328), "JUNK");
  // 328 + 8 + 1700 = 2036 again; the padding shrinks by the audio list's 108 bytes, so movi stays
  // put.
  EXPECT_EQ(le32(f, 332), 1700u);
  const std::vector<IndexEntry> index = readIndex(f);
  ASSERT_EQ(index.size(), 8u);
  EXPECT_EQ(index[1].code, "01wb");
  // Audio entries carry flags 0, while the video entries in the earlier test carry 0x10.
  EXPECT_EQ(index[1].flags, 0u);
  expectIndexMatchesChunks(f);

  expectReadable(path("av.avi"), 4, audio);
  struct stat st {};
  ASSERT_EQ(stat(path("av.avi").c_str(), &st), 0);
  // The test expects the file to be created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const AviDecodeResult d = decodeAvi(path("av.avi"));
  EXPECT_EQ(d.streams, 2);
  EXPECT_EQ(d.audioCodec, "pcm_s16le");
  EXPECT_EQ(d.sampleRate, 8000);
  EXPECT_EQ(d.channels, 1);
}

// Header values that follow from the settings rather than from the chunks.
TEST_F(AviWriterFile, HeaderEdgeCases) {
  struct Case {
    const char* name;
    double fps;
    int channels;
    bool writeAudio;
    uint32_t usPerFrame, streams, hdrl;
  } cases[] = {
      {"zero-rate.avi", 0, 1, false, 0, 1, 200},
      {"tiny-rate.avi", 0.0005, 1, false, 0, 1, 200},
      {"rate-30.avi", 30, 1, true, 33333, 2, 308},
      // Audio written but no channels: no audio list, so the header claims one stream.
      {"no-channels.avi", 15, 0, true, 66667, 1, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AviWriter* w = AviWriterOpen(path(c.name).c_str());
    ASSERT_NE(w, nullptr);
    AviWriterSetVideo(w, 64, 48, "MJPG", c.fps);
    AviWriterSetAudio(w, c.channels, 8000, 16, 1);
    const std::vector<uint8_t> jpeg = makeJpeg(64, 48, 1);
    ASSERT_EQ(AviWriterWriteVideo(w, jpeg.data(), static_cast<long>(jpeg.size())), 0);
    if (c.writeAudio) {
      ASSERT_EQ(AviWriterWriteAudio(w, pcmBlock(640, 1).data(), 640), 0);
    }
    ASSERT_EQ(AviWriterClose(w), 0);
    const std::vector<uint8_t> f = readFileBytes(path(c.name));
    // 1000000 / 30 rounds to 33333; for fps 0 and 0.0005 the test expects 0 in both header fields.
    EXPECT_EQ(le32(f, 32), c.usPerFrame);
    EXPECT_EQ(le32(f, 128), c.usPerFrame);
    EXPECT_EQ(le32(f, 56), c.streams);
    EXPECT_EQ(le32(f, 16), c.hdrl);
  }
}

TEST_F(AviWriterFile, EmptyFileClosesWithEmptyIndex) {
  AviWriter* w = open("empty.avi");
  ASSERT_EQ(AviWriterClose(w), 0);
  const std::vector<uint8_t> f = readFileBytes(path("empty.avi"));
  // 2056 = the 2048-byte header region plus an 8-byte idx1 with no entries, so the RIFF size is
  // 2048.
  ASSERT_EQ(f.size(), 2056u);
  EXPECT_EQ(le32(f, 48), 0u);
  // The movie list holds only its own 4-byte tag.
  EXPECT_EQ(le32(f, 2040), 4u);
  EXPECT_EQ(fourcc(f, 2048), "idx1");
  EXPECT_EQ(le32(f, 2052), 0u);
  EXPECT_EQ(le32(f, 4), 2048u);
  const FfprobeResult probe = ffprobeAvi(path("empty.avi"));
  EXPECT_TRUE(probe.clean) << probe.output;
}

TEST_F(AviWriterFile, OpenFailsForMissingFolder) {
  AviWriterError = 0;
  EXPECT_EQ(AviWriterOpen(path("no/such/dir.avi").c_str()), nullptr);
  // The test expects error 2 for a path whose folder is missing; a null path also yields null.
  EXPECT_EQ(AviWriterError.load(), 2);
  EXPECT_EQ(AviWriterOpen(nullptr), nullptr);
}

TEST_F(AviWriterFile, SizeLimitRefusesChunkAndLeavesFileUnchanged) {
  AviWriter* w = open("limit.avi");
  const std::vector<uint8_t> small = makeJpeg(64, 48, 1);
  const std::vector<uint8_t> big = makeJpeg(64, 48, 2);
  // Room for the first chunk and a small one, not for the big one.
  w->sizeLimit = 2048 + (8 + small.size() + 1) * 2 + 16 * 2 + 32 + 4;
  ASSERT_EQ(AviWriterWriteVideo(w, small.data(), static_cast<long>(small.size())), 0);
  // Appending 4096 zero bytes keeps the large frame past the remaining room, whatever size the big
  // JPEG itself has.
  std::vector<uint8_t> large(big.size() + 4096, 0);
  std::copy(big.begin(), big.end(), large.begin());
  AviWriterError = 0;
  EXPECT_EQ(AviWriterWriteVideo(w, large.data(), static_cast<long>(large.size())), -1);
  EXPECT_EQ(AviWriterError.load(), 1);
  // The refused chunk left behind neither an index entry nor a frame count.
  EXPECT_EQ(w->index.size(), 1u);
  EXPECT_EQ(w->videoFrames, 1u);
  EXPECT_EQ(AviWriterWriteVideo(w, small.data(), static_cast<long>(small.size())), 0);
  // The second small chunk used up the room the limit left, so a third one is refused.
  EXPECT_EQ(AviWriterWriteVideo(w, small.data(), static_cast<long>(small.size())), -1);
  ASSERT_EQ(AviWriterClose(w), 0);
  expectReadable(path("limit.avi"), 2, 0);
  // A negative length is refused before anything is checked or written.
  AviWriter* n = open("neg.avi");
  EXPECT_EQ(AviWriterWriteVideo(n, small.data(), -1), -1);
  EXPECT_EQ(AviWriterClose(n), 0);
}

// The writer's descriptor replaced by a read-only one on the same file: every write fails.
class ReadOnlySwap {
 public:
  // dup keeps the writable descriptor, and dup2 puts a read-only one on the same number, so the
  // writer's writes fail while its fd value stays unchanged.
  ReadOnlySwap(AviWriter* w, const std::string& path) : w_(w) {
    saved_ = dup(w->fd);
    const int ro = ::open(path.c_str(), O_RDONLY);
    dup2(ro, w->fd);
    close(ro);
  }
  ~ReadOnlySwap() { restore(); }
  // Running restore twice is harmless: saved_ becomes -1 after the first call, so the destructor
  // does nothing once restore has run.
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, w_->fd);
    close(saved_);
    saved_ = -1;
  }

 private:
  AviWriter* w_;
  int saved_ = -1;
};

TEST_F(AviWriterFile, FailedChunkWriteLeavesNoIndexEntry) {
  AviWriter* w = open("fail.avi", true);
  const std::vector<uint8_t> a = makeJpeg(64, 48, 1);
  const std::vector<uint8_t> b = makeJpeg(64, 48, 2);
  ASSERT_EQ(AviWriterWriteVideo(w, a.data(), static_cast<long>(a.size())), 0);
  const uint64_t before = w->position;
  {
    ReadOnlySwap swap(w, path("fail.avi"));
    AviWriterError = 0;
    EXPECT_EQ(AviWriterWriteVideo(w, b.data(), static_cast<long>(b.size())), -1);
    // The test expects error 4 for a chunk write that fails.
    EXPECT_EQ(AviWriterError.load(), 4);
    EXPECT_EQ(AviWriterWriteAudio(w, pcmBlock(1280, 0).data(), 1280), -1);
  }
  // After the failed writes, position, index, frame count and audio bytes are all as they were
  // before.
  EXPECT_EQ(w->position, before);
  EXPECT_EQ(w->index.size(), 1u);
  EXPECT_EQ(w->videoFrames, 1u);
  EXPECT_EQ(w->audioBytes, 0u);
  // An audio chunk now takes the failed video chunk's place; the index names it as audio.
  ASSERT_EQ(AviWriterWriteAudio(w, pcmBlock(1280, 1).data(), 1280), 0);
  ASSERT_EQ(AviWriterWriteVideo(w, b.data(), static_cast<long>(b.size())), 0);
  ASSERT_EQ(AviWriterClose(w), 0);
  const std::vector<uint8_t> f = readFileBytes(path("fail.avi"));
  // Three entries: video a, the audio chunk, then video b.
  ASSERT_EQ(readIndex(f).size(), 3u);
  expectIndexMatchesChunks(f);
  expectReadable(path("fail.avi"), 2, 1280);
}

using skyhop_test::FileSizeLimit;

TEST_F(AviWriterFile, FailedIndexWriteStillWritesHeadersAndReportsFailure) {
  AviWriter* w = open("noindex.avi");
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> j = makeJpeg(64, 48, i);
    ASSERT_EQ(AviWriterWriteVideo(w, j.data(), static_cast<long>(j.size())), 0);
  }
  const uint64_t moviEnd = w->position;
  int r = 0;
  {
    // The limit sits 4 bytes past the end of the movie list, too little for idx1, and it lasts
    // only for the close call.
    FileSizeLimit limit(moviEnd + 4);
    AviWriterError = 0;
    r = AviWriterClose(w);
  }
  EXPECT_EQ(r, -1);
  EXPECT_EQ(AviWriterError.load(), 5);
  const std::vector<uint8_t> f = readFileBytes(path("noindex.avi"));
  EXPECT_EQ(f.size(), moviEnd);  // cut at the end of the movie list, no partial index
  // This value is 0x10010 from the indexed case minus its 0x10 bit.
  EXPECT_EQ(le32(f, 44), 0x10000u);
  EXPECT_EQ(le32(f, 48), 3u);
  // The headers were still rewritten after the index failed: the RIFF size and frame count match
  // the cut file.
  EXPECT_EQ(le32(f, 4), f.size() - 8);
  expectReadable(path("noindex.avi"), 3, 0);
}

TEST_F(AviWriterFile, FailedHeaderWriteReportsFailureAndLeavesAReadableFile) {
  AviWriter* w = open("nohead.avi", true);
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> j = makeJpeg(64, 48, i);
    ASSERT_EQ(AviWriterWriteVideo(w, j.data(), static_cast<long>(j.size())), 0);
    ASSERT_EQ(AviWriterWriteAudio(w, pcmBlock(1280, i).data(), 1280), 0);
  }
  ReadOnlySwap swap(w, path("nohead.avi"));
  AviWriterError = 0;
  // The close routine is called directly so the test can restore the descriptor, then close it and
  // delete the writer itself.
  EXPECT_EQ(AVI_close_output_file(w), -1);
  // Any error code from 5 up is accepted.
  EXPECT_GE(AviWriterError.load(), 5);
  // The writable descriptor goes back first, so the following close releases the file the writer
  // opened.
  swap.restore();
  close(w->fd);
  w->fd = -1;
  delete w;
  // The provisional header written before the first chunk lets a reader scan the chunks.
  expectReadable(path("nohead.avi"), 3, 3 * 1280);
}

// A writer that never reaches its close (the process dies while recording).
TEST_F(AviWriterFile, InterruptedRecordingIsReadable) {
  const std::string p = path("crash.avi");
  std::vector<uint8_t> frames[4];
  for (int i = 0; i < 4; ++i) frames[i] = makeJpeg(64, 48, i, i == 1);
  const std::vector<uint8_t> pcm = pcmBlock(1280, 3);
  // The child writes four frames, each followed by an audio block, then leaves with _exit without
  // ever closing the writer, as a killed process would; the file has no index.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AviWriter* w = AviWriterOpen(p.c_str());
    if (w == nullptr) _exit(1);
    AviWriterSetVideo(w, 64, 48, "MJPG", 15);
    AviWriterSetAudio(w, 1, 8000, 16, 1);
    for (const auto& f : frames) {
      if (AviWriterWriteVideo(w, f.data(), static_cast<long>(f.size())) != 0) _exit(2);
      if (AviWriterWriteAudio(w, pcm.data(), 1280) != 0) _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Only a normal exit with status 0 proves that every write succeeded before the parent reads the
  // file.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  expectReadable(p, 4, 4 * 1280);
}

}  // namespace
