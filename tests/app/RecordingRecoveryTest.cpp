#include "app/RecordingRecovery.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "app/AppDelegate.h"
#include "app/Mp4Finisher.h"
#include "app/Mp4Recorder.h"
#include "camlink/iCamera.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "tests/app/H264Clip.h"
#include "tests/app/H264Units.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OwnerAccessOnly.h"
#include "tests/support/SyncFolderFault.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace skyhop {
namespace {

namespace fs = std::filesystem;
using skyhop_test::Bytes;
using skyhop_test::Concat;
using skyhop_test::Mp4Contents;

std::vector<Bytes> Frames(const std::string& clip, int repeat) {
  const std::vector<Bytes> aus = skyhop_test::SplitAccessUnits(skyhop_test::ReadFile(skyhop_test::ClipPath(clip)));
  std::vector<Bytes> out;
  for (int r = 0; r < repeat; ++r) out.insert(out.end(), aus.begin(), aus.end());
  return out;
}

// Index of the last IDR picture among the first n frames.
size_t LastKeyBefore(const std::vector<Bytes>& frames, size_t n) {
  size_t key = 0;
  for (size_t k = 0; k < n && k < frames.size(); ++k) {
    if (skyhop_test::HasNalUnitOfType(frames[k], 5)) key = k;
  }
  return key;
}

// What a normal close of the first n frames leaves.
void RecordNormally(const std::vector<Bytes>& frames, size_t n, const std::string& path) {
  Mp4Recorder recorder;
  ASSERT_EQ(recorder.open(path.c_str(), 15), 1);
  for (size_t k = 0; k < n; ++k) recorder.input(frames[k].data(), int32_t(frames[k].size()), 0);
  ASSERT_EQ(recorder.close(), 1);
}

// What a kill after the first n frames leaves: the recording's bytes while it is open, up to
// its last complete box.
Bytes RecordCrashCopy(const std::vector<Bytes>& frames, size_t n) {
  skyhop_test::TempDir scratch;
  const std::string path = (scratch.path() / "crash.mp4").string();
  Mp4Recorder recorder;
  EXPECT_EQ(recorder.open(path.c_str(), 15), 1);
  for (size_t k = 0; k < n; ++k) recorder.input(frames[k].data(), int32_t(frames[k].size()), 0);
  Bytes copy = skyhop_test::ReadFile(mp4_recording_path(path));
  recorder.close();
  return copy;
}

void WriteBytes(const fs::path& path, const Bytes& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
  std::fclose(f);
}

struct TopBox {
  std::string type;
  size_t offset, size;
};

// The complete top-level boxes of a file.
std::vector<TopBox> TopBoxes(const Bytes& f) {
  std::vector<TopBox> boxes;
  for (size_t i = 0; f.size() - i >= 8;) {
    const size_t size = size_t(f[i]) << 24 | size_t(f[i + 1]) << 16 | size_t(f[i + 2]) << 8 | f[i + 3];
    if (size < 8 || size > f.size() - i) break;
    boxes.push_back({std::string(reinterpret_cast<const char*>(&f[i + 4]), 4), i, size});
    i += size;
  }
  return boxes;
}

void ExpectSamePackets(const Mp4Contents& got, const Mp4Contents& want, const std::string& what) {
  ASSERT_EQ(got.packets.size(), want.packets.size()) << what;
  for (size_t k = 0; k < got.packets.size(); ++k) {
    EXPECT_EQ(got.packets[k].dts, want.packets[k].dts) << what << " " << k;
    EXPECT_EQ(got.packets[k].pts, want.packets[k].pts) << what << " " << k;
    EXPECT_EQ(got.packets[k].duration, want.packets[k].duration) << what << " " << k;
    EXPECT_EQ(got.packets[k].key, want.packets[k].key) << what << " " << k;
    EXPECT_TRUE(got.packets[k].data == want.packets[k].data) << what << " " << k;
  }
}

void ExpectStandardFile(const Mp4Contents& mp4, const std::string& what) {
  ASSERT_TRUE(mp4.ok) << what;
  EXPECT_FALSE(mp4.hasMovieExtends) << what;
  EXPECT_FALSE(mp4.hasEditList) << what;
  EXPECT_EQ(mp4.timeBaseDen, 90000) << what;
  EXPECT_EQ(mp4.movieTimeScale, 90000u) << what;
  EXPECT_EQ(mp4.videoStreams, 1) << what;
  EXPECT_EQ(mp4.audioStreams, 0) << what;
  ASSERT_FALSE(mp4.topLevel.empty()) << what;
  EXPECT_EQ(mp4.topLevel.back(), "moov") << what;
  EXPECT_EQ(std::count(mp4.topLevel.begin(), mp4.topLevel.end(), "moov"), 1) << what;
  EXPECT_EQ(std::count(mp4.topLevel.begin(), mp4.topLevel.end(), "moof"), 0) << what;
}

uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Frames with the pictures before the first key frame and without that key frame: the first
// parameter sets go with the first picture after it.
std::vector<Bytes> WithoutFirstKeyFrame(const std::vector<Bytes>& frames) {
  Bytes sets;
  for (const Bytes& u : skyhop_test::SplitNalUnits(frames[0])) {
    const uint8_t type = u[u[2] == 1 ? 3 : 4] & 0x1F;
    if (type == 7 || type == 8) sets.insert(sets.end(), u.begin(), u.end());
  }
  std::vector<Bytes> out(frames.begin() + 1, frames.end());
  out[0] = Concat({sets, out[0]});
  return out;
}

// A recovered file plays without a decoder complaint, as the kept frames do as a raw stream.
void ExpectPlaysAs(const std::string& path, const std::vector<Bytes>& frames, const std::vector<size_t>& kept,
                   const fs::path& scratch, const std::string& what) {
  const skyhop_test::ProbeResult probe = skyhop_test::Probe(path);
  EXPECT_TRUE(probe.ok) << what << ": " << probe.output;
  EXPECT_EQ(std::count(probe.output.begin(), probe.output.end(), '\n'), 1) << what << ": " << probe.output;
  EXPECT_NE(probe.output.find("nb_read_frames=" + std::to_string(kept.size())), std::string::npos)
      << what << ": " << probe.output;
  Bytes stream;
  for (size_t k : kept) stream.insert(stream.end(), frames[k].begin(), frames[k].end());
  const fs::path raw = scratch / "kept.h264";
  WriteBytes(raw, stream);
  const std::vector<Bytes> pictures = skyhop_test::DecodePictures(path, "mov");
  EXPECT_EQ(pictures.size(), kept.size()) << what;
  EXPECT_TRUE(pictures == skyhop_test::DecodePictures(raw.string(), "h264")) << what;
  fs::remove(raw);
}

// A finish of `damaged` cut short after its index was written and synchronised, before anything
// else: the next recovery makes the same file as the finish that was not cut short.
void ExpectInterruptedFinishGivesTheSameFile(const Bytes& damaged, const Bytes& done, const fs::path& recording,
                                             const std::string& finished, const std::string& what) {
  ASSERT_GT(done.size(), damaged.size()) << what;
  Bytes interrupted = damaged;
  interrupted.insert(interrupted.end(), done.begin() + ptrdiff_t(damaged.size()), done.end());
  WriteBytes(recording, interrupted);
  ASSERT_EQ(RecoverRecording(recording.string(), nullptr), RecoveryResult::Recovered) << what;
  EXPECT_TRUE(skyhop_test::ReadFile(finished) == done) << what;
  fs::remove(finished);
}

// The recorder in a process of its own (mp4_record_child), fed frame by frame over a pipe.
class ChildRecorder {
 public:
  ~ChildRecorder() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // With `stamped`, every frame is sent with a time stamp.
  bool Start(const std::string& path, bool stamped = false) {
    stamped_ = stamped;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    const std::string bin = SKYHOP_RECORD_CHILD;  // nothing is allocated after the fork
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (stamped)
        execl(bin.c_str(), "mp4_record_child", path.c_str(), "15", "stamped", static_cast<char*>(nullptr));
      else
        execl(bin.c_str(), "mp4_record_child", path.c_str(), "15", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    pid_ = pid;
    return pid_ > 0 && Expect('o');
  }
  // True once the child has the frame.
  bool Send(const Bytes& frame, uint64_t microseconds = 0) {
    const uint32_t n = uint32_t(frame.size());
    const uint8_t len[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    uint8_t stamp[8];
    for (int i = 0; i < 8; ++i) stamp[i] = uint8_t(microseconds >> (8 * i));
    return WriteAll(len, sizeof len) && (!stamped_ || WriteAll(stamp, sizeof stamp)) &&
           WriteAll(frame.data(), frame.size()) && Expect('k');
  }
  // SIGKILL to the child this object started (and only to it); true with its status once it
  // has ended.
  bool Kill(int* status) {
    if (pid_ <= 0) return false;
    if (kill(pid_, SIGKILL) != 0) return false;
    const bool ended = skyhop_test::waitChild(pid_, 10000, status);
    if (ended) pid_ = -1;
    return ended;
  }

 private:
  bool WriteAll(const uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t w = write(to_, p, n);
      if (w <= 0) return false;
      p += w;
      n -= size_t(w);
    }
    return true;
  }
  bool Expect(char want) {
    pollfd p{from_, POLLIN, 0};
    char c = 0;
    return poll(&p, 1, 10000) == 1 && read(from_, &c, 1) == 1 && c == want;
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool stamped_ = false;
};

TEST(RecordingRecoveryTest, ARecordingKilledWhileItRecordsIsRecoveredAtTheNextStart) {
  struct Case {
    const char* clip;
    int repeat;
    size_t killAfter;
  } cases[] = {{"baseline", 2, 40}, {"bframes", 2, 60}};
  for (const Case& c : cases) {
    skyhop_test::TempDir home;
    const fs::path day = home.path() / "Video" / "20240101";
    fs::create_directories(day);
    const std::string path = (day / "1200000.mp4").string();
    const std::vector<Bytes> frames = Frames(c.clip, c.repeat);
    {
      ChildRecorder child;
      ASSERT_TRUE(child.Start(path)) << c.clip;
      for (size_t k = 0; k < c.killAfter; ++k) ASSERT_TRUE(child.Send(frames[k])) << c.clip << " " << k;
      int status = 0;
      ASSERT_TRUE(child.Kill(&status)) << c.clip;
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.clip;
    }
    EXPECT_FALSE(fs::exists(path)) << c.clip;
    ASSERT_TRUE(fs::exists(mp4_recording_path(path))) << c.clip;

    std::vector<std::string> album;
    const AlbumCopy toAlbum = [&](const std::string& p) { album.push_back(p); };
    EXPECT_EQ(RecoverRecordings((home.path() / "Video").string(), toAlbum), 1);
    EXPECT_EQ(album, std::vector<std::string>{path}) << c.clip;
    EXPECT_FALSE(fs::exists(mp4_recording_path(path))) << c.clip;
    const Mp4Contents got = skyhop_test::ReadMp4(path);
    ExpectStandardFile(got, c.clip);
    // Frame killAfter - 1 was in when the kill came, so the one before it had been written.
    const size_t n = got.packets.size();
    EXPECT_GE(n, LastKeyBefore(frames, c.killAfter - 1)) << c.clip << ": every frame before the last key frame";
    EXPECT_LE(n, c.killAfter) << c.clip;

    // The file a normal close of those frames leaves, rendering offsets included.
    const std::string reference = (home.path() / "reference.mp4").string();
    RecordNormally(frames, n, reference);
    ExpectSamePackets(got, skyhop_test::ReadMp4(reference), c.clip);
    // And it plays back as those frames do.
    Bytes prefix;
    for (size_t k = 0; k < n; ++k) prefix.insert(prefix.end(), frames[k].begin(), frames[k].end());
    WriteBytes(home.path() / "prefix.h264", prefix);
    const std::vector<Bytes> pictures = skyhop_test::DecodePictures(path, "mov");
    EXPECT_EQ(pictures.size(), n) << c.clip;
    EXPECT_TRUE(pictures == skyhop_test::DecodePictures((home.path() / "prefix.h264").string(), "h264")) << c.clip;
  }
}

// Recordings of streams that begin their access units with a delimiter, change their picture
// size, or reorder their pictures, each frame with a time stamp of its own (30 fps in whole
// milliseconds: samples last 33 or 34 ms; for reordered pictures the stamps are decoding times,
// or presentation times as a capture clock gives them): killed while they record, they are
// finished at the next start with every sample the recorder's reader finds in them and its
// duration, the rendering offsets worked out for those durations, and they play as the frames
// they kept do, as long as those frames' stamps cover.
TEST(RecordingRecoveryTest, ARecordingOfStampedFramesKilledWhileItRecordsIsRecovered) {
  const Bytes aud = {0, 0, 0, 1, 9, 0xF0};
  std::vector<Bytes> sizes = Frames("sizes", 1);
  for (Bytes& f : sizes) f = Concat({aud, f});
  struct Case {
    const char* what;
    std::vector<Bytes> frames;
    size_t killAfter;
    bool shownOrder;  // the stamps are presentation times
  } cases[] = {{"a delimiter first and the size changed twice", sizes, 28, false},
               {"reordered pictures", Frames("bframes", 1), 40, false},
               {"reordered pictures stamped in display order", Frames("bframes", 1), 40, true}};
  // The stamp of the frame at position p.
  const auto stampAt = [](size_t p) { return uint64_t((4000000 + p * 33333) / 1000 * 1000); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    skyhop_test::TempDir home;
    const fs::path day = home.path() / "Video" / "20240101";
    fs::create_directories(day);
    const std::string path = (day / "1200000.mp4").string();
    std::vector<uint64_t> stamps(c.frames.size());
    const std::vector<size_t> shown = skyhop_test::DisplayOrder(c.frames);
    ASSERT_EQ(shown.size(), c.frames.size());
    for (size_t p = 0; p < c.frames.size(); ++p) stamps[c.shownOrder ? shown[p] : p] = stampAt(p);
    {
      ChildRecorder child;
      ASSERT_TRUE(child.Start(path, true));
      for (size_t k = 0; k < c.killAfter; ++k) ASSERT_TRUE(child.Send(c.frames[k], stamps[k])) << k;
      int status = 0;
      ASSERT_TRUE(child.Kill(&status));
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    // What the recorder's own reader finds in the leftover.
    std::vector<Mp4SampleRef> left;
    {
      const int fd = open(mp4_recording_path(path).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      Mp4Finisher scan(fd);
      ASSERT_EQ(scan.Scan(nullptr), Mp4Finisher::Status::Ready);
      left = scan.videoSamples();
      close(fd);
    }
    const size_t n = left.size();
    ASSERT_GE(n, LastKeyBefore(c.frames, c.killAfter - 1));
    ASSERT_LE(n, c.killAfter);
    std::vector<std::string> album;
    EXPECT_EQ(RecoverRecordings((home.path() / "Video").string(), [&](const std::string& p) { album.push_back(p); }),
              1);
    EXPECT_EQ(album, std::vector<std::string>{path});
    const Mp4Contents got = skyhop_test::ReadMp4(path);
    ExpectStandardFile(got, c.what);
    ASSERT_EQ(got.packets.size(), n);
    // Each sample keeps its duration (the demuxer's packet durations of reordered pictures are its
    // own guess: the decode times tell).
    int64_t end = 0;
    for (size_t k = 0; k < n; ++k) {
      EXPECT_EQ(got.packets[k].dts, end) << k;
      end += left[k].duration;
    }
    const double span = double(stampAt(n) - stampAt(0)) / 1e6;  // the frames' own time, to the one after
    EXPECT_NEAR(double(end) / 90000, span, span * 0.05);
    std::vector<size_t> kept(n);
    for (size_t k = 0; k < n; ++k) kept[k] = k;
    ExpectPlaysAs(path, c.frames, kept, home.path(), c.what);
    // Shown in display order at the cadence the frames came at, moved on by the reorder depth.
    std::vector<int64_t> pts;
    for (const auto& p : got.packets) pts.push_back(p.pts);
    std::sort(pts.begin(), pts.end());
    size_t depth = 0;
    while (depth < n && got.packets[depth].dts < pts[0]) ++depth;
    for (size_t k = 0; k + depth < n; ++k) EXPECT_EQ(pts[k], got.packets[k + depth].dts) << k;
  }
}

TEST(RecordingRecoveryTest, FramesReceivedBeforeAStallReachTheFileAndSurviveAKill) {
  const std::vector<Bytes> frames = Frames("baseline", 1);
  // Within the first fragment: no key frame after the first, and less than a second of video.
  const size_t sent = 5;
  ASSERT_EQ(LastKeyBefore(frames, sent), 0u);
  skyhop_test::TempDir home;
  const fs::path day = home.path() / "Video" / "20240101";
  fs::create_directories(day);
  const std::string path = (day / "1200000.mp4").string();
  const std::string recording = mp4_recording_path(path);
  auto samplesInFile = [&] {
    const int fd = open(recording.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return size_t(0);
    Mp4Finisher scan(fd);
    const size_t n = scan.Scan(nullptr) == Mp4Finisher::Status::Ready ? scan.videoSamples().size() : 0;
    close(fd);
    return n;
  };
  {
    ChildRecorder child;
    ASSERT_TRUE(child.Start(path));
    for (size_t k = 0; k < sent; ++k) ASSERT_TRUE(child.Send(frames[k])) << k;
    // The stream stalls: no further frame, and what came reaches the file all the same.
    EXPECT_TRUE(skyhop_test::waitFor([&] { return samplesInFile() == sent; }, 5000)) << samplesInFile();
    int status = 0;
    ASSERT_TRUE(child.Kill(&status));
  }
  std::vector<std::string> album;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RecoverRecordings((home.path() / "Video").string(), [&](const std::string& p) { album.push_back(p); }),
            1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(album, std::vector<std::string>{path});
  const std::string reference = (home.path() / "reference.mp4").string();
  RecordNormally(frames, sent, reference);
  ExpectSamePackets(skyhop_test::ReadMp4(path), skyhop_test::ReadMp4(reference), "stalled");
}

TEST(RecordingRecoveryTest, AFragmentCutOffAtTheTailIsHandled) {
  const std::vector<Bytes> frames = Frames("bframes", 1);
  skyhop_test::TempDir dir;
  const Bytes crash = RecordCrashCopy(frames, 46);
  const std::vector<TopBox> boxes = TopBoxes(crash);
  ASSERT_GE(boxes.size(), 6u);
  ASSERT_EQ(boxes.back().type, "mdat");
  const TopBox& moof = boxes[boxes.size() - 2];
  const TopBox& mdat = boxes.back();
  ASSERT_EQ(moof.type, "moof");
  // The fragmented file as it is, read by the demuxer: where each sample lies.
  WriteBytes(dir.path() / "fragmented.mp4", crash);
  const Mp4Contents whole = skyhop_test::ReadMp4((dir.path() / "fragmented.mp4").string());
  const size_t all = whole.packets.size();
  size_t inLast = 0;
  for (const auto& p : whole.packets) inLast += size_t(p.pos) >= mdat.offset ? 1 : 0;
  ASSERT_GE(inLast, 3u);
  const size_t before = all - inLast;
  const auto& third = whole.packets[before + 2];
  struct Case {
    const char* what;
    size_t cut;
    size_t samples;
  } cases[] = {
      {"complete", crash.size(), all},
      {"in the last mdat, inside its third sample", size_t(third.pos) + 1, before + 2},
      {"in the last mdat, at the end of its third sample", size_t(third.pos) + third.data.size(), before + 3},
      {"in the last mdat's header", mdat.offset + 4, before},
      {"after the last moof", mdat.offset, before},
      {"inside the last moof", moof.offset + moof.size / 2, before},
      {"in the last moof's header", moof.offset + 3, before},
  };
  for (const Case& c : cases) {
    const fs::path recording = dir.path() / ".1200000.recording";
    WriteBytes(recording, Bytes(crash.begin(), crash.begin() + ptrdiff_t(c.cut)));
    std::string placed;
    ASSERT_EQ(RecoverRecording(recording.string(), &placed), RecoveryResult::Recovered) << c.what;
    EXPECT_EQ(placed, (dir.path() / "1200000.mp4").string()) << c.what;
    const Mp4Contents got = skyhop_test::ReadMp4(placed);
    ExpectStandardFile(got, c.what);
    const std::string reference = (dir.path() / "reference.mp4").string();
    RecordNormally(frames, c.samples, reference);
    ExpectSamePackets(got, skyhop_test::ReadMp4(reference), c.what);
    fs::remove(placed);
    fs::remove(reference);
  }
}

TEST(RecordingRecoveryTest, AFinishCutShortIsTakenUpAgain) {
  const std::vector<Bytes> frames = Frames("bframes", 1);
  skyhop_test::TempDir dir;
  const Bytes crash = RecordCrashCopy(frames, 46);
  const fs::path recording = dir.path() / ".1200000.recording";
  const std::string finished = (dir.path() / "1200000.mp4").string();
  WriteBytes(recording, crash);
  ASSERT_EQ(RecoverRecording(recording.string(), nullptr), RecoveryResult::Recovered);
  const Bytes done = skyhop_test::ReadFile(finished);
  fs::remove(finished);
  ASSERT_GT(done.size(), crash.size());
  // The finish appends the index, then overwrites the file type, the fragments' movie header
  // and each moof's type; states between those steps are rebuilt from the finished file.
  const std::vector<TopBox> fragments = TopBoxes(crash);
  auto unpatched = [&](size_t everyNth) {
    Bytes b = done;
    std::copy(crash.begin(), crash.begin() + 40, b.begin());
    size_t n = 0;
    for (const TopBox& box : fragments) {
      if (box.type != "moof" || n++ % everyNth != 0) continue;
      std::copy_n(crash.begin() + ptrdiff_t(box.offset + 4), 4, b.begin() + ptrdiff_t(box.offset + 4));
    }
    return b;
  };
  const size_t indexSize = done.size() - crash.size();
  // A power cut before the index's sync can leave holes in it, while the fragments still hold
  // everything: here its sample sizes read as zeros.
  auto holes = [&](Bytes b) {
    const std::string stsz = "stsz";
    const auto found = std::search(b.begin() + ptrdiff_t(crash.size()), b.end(), stsz.begin(), stsz.end());
    EXPECT_NE(found, b.end());
    if (found == b.end()) return b;
    const size_t entries = size_t(found - b.begin()) + 16;
    EXPECT_GT(Be32(b, entries - 4), 0u);
    std::fill_n(b.begin() + ptrdiff_t(entries), 4 * Be32(b, entries - 4), 0);
    return b;
  };
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"index cut short", Bytes(done.begin(), done.begin() + ptrdiff_t(crash.size() + indexSize / 2))},
      {"index written, nothing overwritten", unpatched(1)},
      {"index written with holes, nothing overwritten", holes(unpatched(1))},
      {"index written, some fragments retired", unpatched(2)},
      {"all written, not renamed", done},
  };
  // For the first case the bytes before the index are still those of the fragments.
  std::copy(crash.begin(), crash.end(), cases[0].file.begin());
  for (const Case& c : cases) {
    WriteBytes(recording, c.file);
    ASSERT_EQ(RecoverRecording(recording.string(), nullptr), RecoveryResult::Recovered) << c.what;
    EXPECT_TRUE(skyhop_test::ReadFile(finished) == done) << c.what;
    fs::remove(finished);
  }
}

using FileOp = Mp4Finisher::FileOp;

// The recovery of one leftover, with every change its finish makes to the file.
std::vector<FileOp> RecoverObserved(const fs::path& recording, const std::string& what) {
  std::vector<FileOp> ops;
  const int fd = open(recording.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0) << what;
  if (fd < 0) return ops;
  Mp4Finisher finisher(fd);
  finisher.ObserveFileOps([&](const FileOp& op) { ops.push_back(op); });
  std::string why, placed;
  EXPECT_EQ(finisher.Scan(&why), Mp4Finisher::Status::Ready) << what << ": " << why;
  finisher.SetRenderingOffsets(RecoveredRenderingOffsets(finisher));
  EXPECT_EQ(finisher.Finish(recording.string(), mp4_final_path(recording.string()), &placed, &why),
            Mp4Finisher::Status::Finished)
      << what << ": " << why;
  close(fd);
  return ops;
}

void Apply(const FileOp& op, Bytes* file) {
  if (op.kind == FileOp::Kind::Write) {
    if (file->size() < op.offset + op.bytes.size()) file->resize(op.offset + op.bytes.size());
    std::copy(op.bytes.begin(), op.bytes.end(), file->begin() + ptrdiff_t(op.offset));
  } else if (op.kind == FileOp::Kind::Truncate) {
    file->resize(op.offset);
  }
}

struct CutShortFinish {
  std::string what;
  Bytes file;
  bool renamed = false;  // the file has its final name
};

// What a finish of `leftover` cut short leaves, at every one of its changes: killed after it (the
// file as the process left it), or the power lost after it: the file as of the last sync before
// it, plus none, any one, or all but one of the changes made since.
std::vector<CutShortFinish> StatesOfACutShortFinish(const Bytes& leftover, const std::vector<FileOp>& ops) {
  std::vector<CutShortFinish> states;
  std::map<std::pair<bool, Bytes>, bool> seen;
  auto add = [&](std::string what, const Bytes& synced, const std::vector<size_t>& since) {
    CutShortFinish s{std::move(what), synced, false};
    for (size_t i : since) {
      Apply(ops[i], &s.file);
      s.renamed = s.renamed || ops[i].kind == FileOp::Kind::Rename;
    }
    if (seen.emplace(std::make_pair(s.renamed, s.file), true).second) states.push_back(std::move(s));
  };
  Bytes synced = leftover;
  std::vector<size_t> since;
  for (size_t k = 0; k < ops.size(); ++k) {
    if (ops[k].kind == FileOp::Kind::Sync) {
      for (size_t i : since) Apply(ops[i], &synced);
      since.clear();
      continue;
    }
    since.push_back(k);
    const std::string after = "after change " + std::to_string(k);
    add("killed " + after, synced, since);
    add("power lost " + after + ", none since the sync", synced, {});
    for (size_t j = 0; j < since.size(); ++j) {
      add("power lost " + after + ", only change " + std::to_string(since[j]), synced, {since[j]});
      std::vector<size_t> allBut = since;
      allBut.erase(allBut.begin() + ptrdiff_t(j));
      add("power lost " + after + ", all but change " + std::to_string(since[j]), synced, allBut);
    }
  }
  return states;
}

// Leftovers of every shape a finish changes in its own way: a tail to close, to seal or to cut
// away, damage between fragments or right after the movie header. A finish cut short at any of
// its changes, by a kill or a power cut, is completed at the next start into the same file as a
// finish that was not cut short: no frame is lost and none is added.
TEST(RecordingRecoveryTest, EveryStateAFinishCutShortLeavesIsCompletedWithoutLoss) {
  skyhop_test::TempDir dir;
  const fs::path recording = dir.path() / ".1200000.recording";
  const fs::path finished = dir.path() / "1200000.mp4";
  const Bytes plain = RecordCrashCopy(Frames("baseline", 2), Frames("baseline", 2).size());
  const Bytes bframes = RecordCrashCopy(Frames("bframes", 1), 46);
  std::vector<TopBox> moofs, mdats;
  for (const TopBox& b : TopBoxes(plain)) (b.type == "moof" ? moofs : mdats).push_back(b);
  ASSERT_EQ(moofs.size(), 3u);
  const TopBox& lastMdat = mdats.back();
  const TopBox& lastMoof = moofs.back();
  auto prefix = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + ptrdiff_t(n)); };
  auto zeroed = [](Bytes b, size_t at, size_t n) {
    std::fill_n(b.begin() + ptrdiff_t(at), std::min(n, b.size() - at), 0);
    return b;
  };
  // The index that a finish of the whole fragments appends, cut in half.
  WriteBytes(recording, plain);
  ASSERT_EQ(RecoverRecording(recording.string(), nullptr), RecoveryResult::Recovered);
  const Bytes plainDone = skyhop_test::ReadFile(finished.string());
  fs::remove(finished);
  const Bytes halfAnIndex = prefix(plainDone, plain.size() + (plainDone.size() - plain.size()) / 2);
  const size_t page = moofs[1].offset / 4096 * 4096;
  ASSERT_GT(page, moofs[0].offset);
  ASSERT_LT(page + 4096, moofs[2].offset);
  struct Case {
    const char* what;
    Bytes leftover;
  } cases[] = {
      {"whole fragments", plain},
      {"cut off inside the last mdat", prefix(plain, lastMdat.offset + lastMdat.size / 2)},
      {"cut off inside the last moof", prefix(plain, lastMoof.offset + lastMoof.size / 2)},
      {"zeros from inside the last mdat on", zeroed(plain, lastMdat.offset + lastMdat.size / 2, plain.size())},
      {"a zeroed page over the second fragment's header", zeroed(plain, page, 4096)},
      {"the first moof's header zeroed", zeroed(plain, moofs[0].offset, 8)},
      {"the first and the second moof's headers zeroed", zeroed(zeroed(plain, moofs[0].offset, 8), moofs[1].offset, 8)},
      {"the first moof's header and a page over the second zeroed",
       zeroed(zeroed(plain, moofs[0].offset, 8), page, 4096)},
      {"an earlier finish's index cut short", Concat({plain, Bytes(halfAnIndex.begin() + ptrdiff_t(plain.size()),
                                                                   halfAnIndex.end())})},
      {"b-frames, cut off inside the last mdat", prefix(bframes, TopBoxes(bframes).back().offset + 200)},
  };
  std::vector<std::string> lost;
  size_t walked = 0;
  for (const Case& c : cases) {
    WriteBytes(recording, c.leftover);
    const std::vector<FileOp> ops = RecoverObserved(recording, c.what);
    ASSERT_TRUE(fs::exists(finished)) << c.what;
    const Bytes done = skyhop_test::ReadFile(finished.string());
    const Mp4Contents want = skyhop_test::ReadMp4(finished.string());
    ExpectStandardFile(want, c.what);
    ASSERT_FALSE(want.packets.empty()) << c.what;
    fs::remove(finished);
    const std::vector<CutShortFinish> states = StatesOfACutShortFinish(c.leftover, ops);
    // The walk holds the leftover as it was (the power lost before the first sync), the file as a
    // kill after each change leaves it, and last of those the finished file under its name.
    auto walked_state = [&](bool renamed, const Bytes& file) {
      return std::any_of(states.begin(), states.end(),
                         [&](const CutShortFinish& s) { return s.renamed == renamed && s.file == file; });
    };
    EXPECT_TRUE(walked_state(false, c.leftover)) << c.what << ": the untouched leftover is not walked";
    Bytes killed = c.leftover;
    bool renamed = false;
    for (size_t k = 0; k < ops.size(); ++k) {
      if (ops[k].kind == FileOp::Kind::Sync) continue;
      Apply(ops[k], &killed);
      renamed = renamed || ops[k].kind == FileOp::Kind::Rename;
      EXPECT_TRUE(walked_state(renamed, killed)) << c.what << ": no state of a kill after change " << k;
    }
    ASSERT_TRUE(renamed && killed == done) << c.what << ": the changes do not give the finished file";
    walked += states.size();
    for (const CutShortFinish& s : states) {
      const std::string what = std::string(c.what) + ", " + s.what;
      WriteBytes(s.renamed ? finished : recording, s.file);
      std::string err;
      RecoveryResult result = RecoveryResult::Recovered;
      if (!s.renamed) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        result = RecoverRecording(recording.string(), nullptr);
        testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
      }
      if (result != RecoveryResult::Recovered || fs::exists(recording) || !fs::exists(finished)) {
        lost.push_back(what + ": not finished " + err);
      } else if (skyhop_test::ReadFile(finished.string()) != done) {
        const size_t frames = skyhop_test::ReadMp4(finished.string()).packets.size();
        lost.push_back(what + ": " + std::to_string(frames) + " of " + std::to_string(want.packets.size()) +
                       " frames, not the same file");
      }
      fs::remove(recording);
      fs::remove(finished);
    }
  }
  std::string shown;
  for (size_t i = 0; i < lost.size() && i < 12; ++i) shown += "\n  " + lost[i];
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << walked << " states not completed:" << shown;
}

// A recording finished under its name is handed on though its folder cannot be synced after the
// rename (a power cut may undo the name: the next start would finish the hidden name again).
TEST(RecordingRecoveryTest, AFolderThatCannotBeSyncedAfterTheRenameStillGivesTheRecording) {
  skyhop_test::TempDir dir;
  const fs::path recording = dir.path() / ".1200000.recording";
  WriteBytes(recording, RecordCrashCopy(Frames("baseline", 1), 20));
  std::string placed;
  testing::internal::CaptureStderr();
  {
    skyhop_test::SyncFolderFault fault(dir.path(), EIO);
    EXPECT_EQ(RecoverRecording(recording.string(), &placed), RecoveryResult::Recovered);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(placed, (dir.path() / "1200000.mp4").string());
  EXPECT_NE(err.find("its folder cannot be synced"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(recording));
  ExpectStandardFile(skyhop_test::ReadMp4(placed), "folder not synced");
}

// The file's size reached the disk and the end of its data did not: zeros from some offset on.
// Only the samples wholly before the zeros are kept; a file left without a key frame is not
// published.
TEST(RecordingRecoveryTest, ZerosWhereTheDataDidNotReachTheDiskAreNotTakenForVideo) {
  struct Recording {
    std::vector<Bytes> frames;
    Bytes crash;
    Mp4Contents fragmented;  // where each sample lies
    std::vector<TopBox> boxes;
  };
  skyhop_test::TempDir dir;
  auto record = [&](std::vector<Bytes> frames) {
    Recording r;
    r.frames = std::move(frames);
    r.crash = RecordCrashCopy(r.frames, r.frames.size());
    WriteBytes(dir.path() / "fragmented.mp4", r.crash);
    r.fragmented = skyhop_test::ReadMp4((dir.path() / "fragmented.mp4").string());
    r.boxes = TopBoxes(r.crash);
    return r;
  };
  const Recording keyFirst = record(Frames("baseline", 2));
  const Recording keyLater = record(WithoutFirstKeyFrame(Frames("baseline", 2)));
  const auto& p = keyFirst.fragmented.packets;
  ASSERT_EQ(p.size(), 45u) << "three fragments of 15 frames; the fourth is not written yet";
  ASSERT_FALSE(keyLater.fragmented.packets[0].key);
  ASSERT_TRUE(keyLater.fragmented.packets[14].key);
  auto at = [&](size_t k, int64_t delta) { return size_t(p[k].pos + delta); };
  auto end = [&](size_t k, int64_t delta) { return size_t(p[k].pos + int64_t(p[k].data.size()) + delta); };
  const TopBox& thirdMoof = keyFirst.boxes[6];
  ASSERT_EQ(thirdMoof.type, "moof");
  struct Case {
    const char* what;
    const Recording& rec;
    size_t zerosFrom;
    RecoveryResult result;
  } cases[] = {
      {"inside the first key frame", keyFirst, at(0, 40), RecoveryResult::Unrecoverable},
      {"inside a picture", keyFirst, end(7, -int64_t(p[7].data.size() / 2)), RecoveryResult::Recovered},
      {"over the last byte of a picture", keyFirst, end(7, -1), RecoveryResult::Recovered},
      {"right after a picture", keyFirst, end(7, 0), RecoveryResult::Recovered},
      {"inside the length of a picture's first unit", keyFirst, at(20, 2), RecoveryResult::Recovered},
      {"at a page boundary in the second fragment", keyFirst, at(25, 0) / 4096 * 4096, RecoveryResult::Recovered},
      {"inside the third fragment's moof", keyFirst, thirdMoof.offset + 30, RecoveryResult::Recovered},
      {"inside the second fragment's key frame, none before it", keyLater,
       size_t(keyLater.fragmented.packets[14].pos + 100), RecoveryResult::Unrecoverable},
  };
  const fs::path recording = dir.path() / ".1200000.recording";
  const std::string finished = (dir.path() / "1200000.mp4").string();
  for (const Case& c : cases) {
    Bytes damaged = c.rec.crash;
    ASSERT_LT(c.zerosFrom, damaged.size()) << c.what;
    std::fill(damaged.begin() + ptrdiff_t(c.zerosFrom), damaged.end(), 0);
    std::vector<size_t> kept;
    for (size_t k = 0; k < c.rec.fragmented.packets.size(); ++k) {
      const auto& q = c.rec.fragmented.packets[k];
      if (size_t(q.pos) + q.data.size() <= c.zerosFrom) kept.push_back(k);
    }
    WriteBytes(recording, damaged);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RecoverRecording(recording.string(), nullptr), c.result) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.result != RecoveryResult::Recovered) {
      EXPECT_FALSE(fs::exists(finished)) << c.what;
      ASSERT_TRUE(fs::exists(recording)) << c.what;
      EXPECT_TRUE(skyhop_test::ReadFile(recording.string()) == damaged) << c.what << ": left as it was";
      EXPECT_NE(err.find("cannot be recovered"), std::string::npos) << c.what << ": " << err;
      fs::remove(recording);
      continue;
    }
    const Mp4Contents got = skyhop_test::ReadMp4(finished);
    ExpectStandardFile(got, c.what);
    EXPECT_EQ(got.packets.size(), kept.size()) << c.what;
    const std::string reference = (dir.path() / "reference.mp4").string();
    RecordNormally(c.rec.frames, kept.size(), reference);
    ExpectSamePackets(got, skyhop_test::ReadMp4(reference), c.what);
    fs::remove(reference);
    ExpectPlaysAs(finished, c.rec.frames, kept, dir.path(), c.what);
    const Bytes done = skyhop_test::ReadFile(finished);
    EXPECT_GE(done.size(), damaged.size()) << c.what << ": nothing cut away";
    fs::remove(finished);
    ExpectInterruptedFinishGivesTheSameFile(damaged, done, recording, finished, c.what);
  }
}

// A zeroed page in the middle of a recording loses what it covers: the samples before it are
// kept, and after it every later fragment from its first key frame on.
TEST(RecordingRecoveryTest, ADamagedPageLosesOnlyWhatItCovers) {
  struct Case {
    const char* what;
    const char* clip;
    int repeat;
    size_t fragment;  // the fragment the page damages, from 0
    bool header;      // over the start of its moof, else inside its data
  } cases[] = {
      {"over the third fragment's header", "baseline", 6, 2, true},
      {"over the sixth fragment's header", "baseline", 6, 5, true},
      {"inside the fourth fragment's data", "baseline", 6, 3, false},
      {"over the second fragment's header, the third without a key frame", "bframes", 3, 1, true},
  };
  constexpr size_t kPage = 4096;
  skyhop_test::TempDir dir;
  const fs::path recording = dir.path() / ".1200000.recording";
  const std::string finished = (dir.path() / "1200000.mp4").string();
  for (const Case& c : cases) {
    const std::vector<Bytes> frames = Frames(c.clip, c.repeat);
    const Bytes crash = RecordCrashCopy(frames, frames.size());
    WriteBytes(dir.path() / "fragmented.mp4", crash);
    const Mp4Contents whole = skyhop_test::ReadMp4((dir.path() / "fragmented.mp4").string());
    std::vector<TopBox> moofs;
    for (const TopBox& b : TopBoxes(crash)) {
      if (b.type == "moof") moofs.push_back(b);
    }
    ASSERT_GT(moofs.size(), c.fragment + 2) << c.what;
    const TopBox& hit = moofs[c.fragment];
    const size_t dataEnd = moofs[c.fragment + 1].offset;
    const size_t page = (c.header ? hit.offset : hit.offset + hit.size + (dataEnd - hit.offset - hit.size) / 2) /
                        kPage * kPage;
    ASSERT_LT(page + kPage, dataEnd) << c.what;
    Bytes damaged = crash;
    std::fill_n(damaged.begin() + ptrdiff_t(page), kPage, 0);
    // Kept: what lies before the page, then from the first key frame after the damaged fragment.
    std::vector<size_t> kept;
    bool after = false;
    for (size_t k = 0; k < whole.packets.size(); ++k) {
      const auto& q = whole.packets[k];
      after = after || (size_t(q.pos) >= dataEnd && q.key);
      if (after || size_t(q.pos) + q.data.size() <= page) kept.push_back(k);
    }
    ASSERT_TRUE(after) << c.what;
    WriteBytes(recording, damaged);
    ASSERT_EQ(RecoverRecording(recording.string(), nullptr), RecoveryResult::Recovered) << c.what;
    const Mp4Contents got = skyhop_test::ReadMp4(finished);
    ExpectStandardFile(got, c.what);
    ASSERT_EQ(got.packets.size(), kept.size()) << c.what << " of " << whole.packets.size();
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_TRUE(got.packets[i].data == whole.packets[kept[i]].data) << c.what << " " << i;
      EXPECT_EQ(got.packets[i].key, whole.packets[kept[i]].key) << c.what << " " << i;
      EXPECT_EQ(got.packets[i].dts, int64_t(i) * 6000) << c.what << " " << i;
    }
    ExpectPlaysAs(finished, frames, kept, dir.path(), c.what);
    const Bytes done = skyhop_test::ReadFile(finished);
    EXPECT_GE(done.size(), damaged.size()) << c.what << ": nothing cut away";
    fs::remove(finished);
    ExpectInterruptedFinishGivesTheSameFile(damaged, done, recording, finished, c.what);
  }
}

TEST(RecordingRecoveryTest, WhatCannotBeRecoveredIsLeftAloneAndAnEmptyOneRemoved) {
  const std::vector<Bytes> frames = Frames("baseline", 1);
  const Bytes crash = RecordCrashCopy(frames, 20);
  const std::vector<TopBox> boxes = TopBoxes(crash);
  ASSERT_GE(boxes.size(), 4u);
  ASSERT_EQ(boxes[1].type, "moov");
  const size_t header = boxes[1].offset + boxes[1].size;
  skyhop_test::TempDir dir;
  const std::string finished = (dir.path() / "1200000.mp4").string();
  RecordNormally(frames, frames.size(), finished);
  const Bytes standard = skyhop_test::ReadFile(finished);
  fs::remove(finished);
  const TopBox& moof = boxes[2];
  const TopBox& mdat = boxes[3];
  ASSERT_EQ(moof.type, "moof");
  ASSERT_EQ(mdat.type, "mdat");
  auto prefix = [&](size_t n) { return Bytes(crash.begin(), crash.begin() + ptrdiff_t(n)); };
  // The first fragment without its last byte: every sample but the last is whole.
  const Bytes firstFragmentCut = prefix(mdat.offset + mdat.size - 1);
  auto zeroed = [&](Bytes b, size_t at, size_t n) {
    std::fill_n(b.begin() + ptrdiff_t(at), n, 0);
    return b;
  };
  // The movie header's first child box (mvhd) zeroed: the header can no longer be read.
  const Bytes unreadableHeader = zeroed(firstFragmentCut, boxes[1].offset + 8, 8);
  struct Case {
    const char* what;
    Bytes file;
    RecoveryResult result;
  } cases[] = {
      {"no MP4", Bytes(5000, 0x5A), RecoveryResult::Unrecoverable},
      {"a standard file cut before its index",
       Bytes(standard.begin(), standard.begin() + ptrdiff_t(standard.size() / 2)), RecoveryResult::Unrecoverable},
      {"a file type box, then other data", Concat({prefix(boxes[0].size), Bytes(5000, 0x5A)}),
       RecoveryResult::Unrecoverable},
      // Whole frames that the finisher cannot index are not proof of an empty recording.
      {"the first moof's header zeroed, cut in its mdat", zeroed(firstFragmentCut, moof.offset, 8),
       RecoveryResult::Unrecoverable},
      {"the movie header unreadable, cut in the first mdat", unreadableHeader, RecoveryResult::Unrecoverable},
      {"the movie header unreadable, cut before the first mdat", zeroed(prefix(moof.offset + 20), boxes[1].offset + 8, 8),
       RecoveryResult::Empty},
      {"nothing", Bytes(), RecoveryResult::Empty},
      {"one byte", prefix(1), RecoveryResult::Empty},
      {"a part of a file type box", prefix(6), RecoveryResult::Empty},
      {"seven bytes", prefix(7), RecoveryResult::Empty},
      {"the header cut off", prefix(header - 100), RecoveryResult::Empty},
      {"only the header", prefix(header), RecoveryResult::Empty},
      {"the header and a part of a box header", prefix(header + 3), RecoveryResult::Empty},
      {"the first fragment cut in its moof's header", prefix(moof.offset + 5), RecoveryResult::Empty},
      {"the first fragment cut in its moof", prefix(moof.offset + 20), RecoveryResult::Empty},
      {"the first moof whole, no mdat", prefix(mdat.offset), RecoveryResult::Empty},
      {"the first fragment cut in its mdat's header", prefix(mdat.offset + 4), RecoveryResult::Empty},
      {"the first fragment cut in its first sample", prefix(mdat.offset + 8 + 100), RecoveryResult::Empty},
  };
  for (const Case& c : cases) {
    const fs::path recording = dir.path() / ".1200000.recording";
    WriteBytes(recording, c.file);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecoverRecording(recording.string(), nullptr), c.result) << c.what;
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(finished)) << c.what;
    if (c.result == RecoveryResult::Unrecoverable) {
      ASSERT_TRUE(fs::exists(recording)) << c.what;
      EXPECT_TRUE(skyhop_test::ReadFile(recording.string()) == c.file) << c.what << ": left as it was";
      EXPECT_NE(err.find("cannot be recovered"), std::string::npos) << c.what << ": " << err;
    } else {
      EXPECT_FALSE(fs::exists(recording)) << c.what;
      EXPECT_NE(out.find("removed the empty recording"), std::string::npos) << c.what << ": " << out;
    }
    fs::remove(recording);
  }
}

TEST(RecordingRecoveryTest, AFinishCutShortAfterItLinkedTheFinalNameLeavesOneFile) {
  const std::vector<Bytes> frames = Frames("baseline", 1);
  struct Case {
    const char* what;
    const char* finished;  // the name the finish gave it
    bool sameFile;         // the hidden name is that file, not a copy of it
    const char* placed;    // where the recovery leaves it
    size_t files;          // in the folder afterwards
  } cases[] = {
      {"linked under the final name", "1200000.mp4", true, "1200000.mp4", 1},
      {"linked under the next free name", "1200000_01.mp4", true, "1200000_01.mp4", 2},
      {"a copy under the hidden name", "1200000.mp4", false, "1200000_01.mp4", 2},
  };
  for (const Case& c : cases) {
    skyhop_test::TempDir root;
    const fs::path day = root.path() / "20240101";
    fs::create_directories(day);
    // A recording that took the final name earlier.
    if (std::string(c.finished) != "1200000.mp4") RecordNormally(frames, 10, (day / "1200000.mp4").string());
    const fs::path finished = day / c.finished;
    RecordNormally(frames, 20, finished.string());
    const Bytes done = skyhop_test::ReadFile(finished.string());
    const fs::path hidden = day / ".1200000.recording";
    if (c.sameFile) {
      ASSERT_EQ(link(finished.c_str(), hidden.c_str()), 0) << c.what;
    } else {
      fs::copy_file(finished, hidden);
    }
    std::vector<std::string> album;
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecoverRecordings(root.str(), [&](const std::string& p) { album.push_back(p); }), 1) << c.what;
    testing::internal::GetCapturedStdout();
    const fs::path placed = day / c.placed;
    EXPECT_EQ(album, std::vector<std::string>{placed.string()}) << c.what;
    EXPECT_FALSE(fs::exists(hidden)) << c.what;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(day)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, c.files) << c.what;
    EXPECT_TRUE(skyhop_test::ReadFile(placed.string()) == done) << c.what;
    EXPECT_EQ(fs::hard_link_count(placed), 1u) << c.what;
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// Room for 1 GiB more than the process has mapped now (the sanitizers map their own shadow
// memory and are left unlimited).
void LimitAddressSpace() {
  if (kSanitized) return;
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlimit r{rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30), RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &r);
}

// 65,536 boxes nested in 512 KiB, as the fragments' movie header or as an index after them:
// the recovery passes over such a leftover in little memory, logs it and leaves it as it is,
// and goes on with the next one.
TEST(RecordingRecoveryDeathTest, DeeplyNestedBoxesAreLeftAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes crash = RecordCrashCopy(Frames("baseline", 1), 20);
  const std::vector<TopBox> boxes = TopBoxes(crash);
  ASSERT_EQ(boxes[1].type, "moov");
  constexpr size_t kLevels = 65536;
  Bytes nested;
  for (size_t level = 0; level < kLevels; ++level) {
    const uint32_t size = uint32_t(8 * (kLevels - level));
    nested.insert(nested.end(), {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), 'm',
                                 'o', 'o', 'v'});
  }
  ASSERT_EQ(nested.size(), 512u * 1024);
  const auto from = [&](size_t begin, size_t end) {
    return Bytes(crash.begin() + ptrdiff_t(begin), crash.begin() + ptrdiff_t(end));
  };
  const size_t fragments = boxes[2].offset;
  Bytes retired = crash;
  std::copy_n("free", 4, retired.begin() + ptrdiff_t(boxes[1].offset + 4));
  skyhop_test::TempDir root;
  const fs::path day = root.path() / "20240101";
  fs::create_directories(day);
  const std::vector<std::pair<fs::path, Bytes>> leftovers = {
      {day / ".1000000.recording", Concat({from(0, boxes[0].size), nested, from(fragments, crash.size())})},
      {day / ".1100000.recording", Concat({retired, nested})},
  };
  for (const auto& l : leftovers) WriteBytes(l.first, l.second);
  WriteBytes(day / ".1200000.recording", crash);
  EXPECT_EXIT(
      {
        LimitAddressSpace();
        const int recovered = RecoverRecordings(root.str(), nullptr);
        bool leftAlone = true;
        for (const auto& l : leftovers) leftAlone = leftAlone && skyhop_test::ReadFile(l.first.string()) == l.second;
        const bool next = fs::exists(day / "1200000.mp4");
        std::fprintf(stderr, "recovered %d, left alone %d, next one finished %d\n", recovered, leftAlone, next);
        std::_Exit(recovered == 1 && leftAlone && next ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "1000000.recording cannot be recovered, left as it is(.|\n)*"
      "1100000.recording cannot be recovered, left as it is");
}

TEST(RecordingRecoveryTest, ARecordingInProgressIsNeitherListedNorTakenByARecovery) {
  const std::vector<Bytes> frames = Frames("bframes", 1);
  skyhop_test::TempDir root;
  const fs::path day = root.path() / "20240101";
  fs::create_directories(day);
  // A re-mux copy of an earlier version goes where its original is there, and stays otherwise.
  const std::string old = (day / "1100000.mp4").string();
  RecordNormally(frames, 10, old);
  std::filesystem::copy_file(old, old + ".remux");
  std::filesystem::copy_file(old, (day / "1000000.mp4.remux").string());
  const std::string path = (day / "1200000.mp4").string();
  Mp4Recorder recorder;
  ASSERT_EQ(recorder.open(path.c_str(), 15), 1);
  for (size_t k = 0; k < 30; ++k) ASSERT_EQ(recorder.input(frames[k].data(), int32_t(frames[k].size()), 0), 1);
  auto listed = [&](const char* filter) {
    std::map<std::string, camlink::FilePathInfo> files;
    camlink::iCamera::ListFileInPath(day.string(), files, filter);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);
    return names;
  };
  EXPECT_EQ(listed(".mp4"), (std::vector<std::string>{"1000000.mp4.remux", "1100000.mp4", "1100000.mp4.remux"}));
  EXPECT_TRUE(listed(".jpg").empty());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(RecoverRecordings(root.str(), nullptr), 0);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(mp4_recording_path(path))) << "locked by the recorder";
  EXPECT_EQ(listed(".mp4"), (std::vector<std::string>{"1000000.mp4.remux", "1100000.mp4"}));
  for (size_t k = 30; k < frames.size(); ++k) recorder.input(frames[k].data(), int32_t(frames[k].size()), 0);
  ASSERT_EQ(recorder.close(), 1);
  EXPECT_EQ(listed(".mp4"), (std::vector<std::string>{"1000000.mp4.remux", "1100000.mp4", "1200000.mp4"}));
  EXPECT_EQ(skyhop_test::ReadMp4(path).packets.size(), frames.size());
}

// A pass says why each recording it left unfinished for now was not finished (here two that this
// thread may not write), and nothing of those it recovered, removed, left for good or found busy.
TEST(RecordingRecoveryTest, APassSaysWhyEachRecordingLeftForTheNextStartWasNotFinished) {
  const std::vector<Bytes> frames = Frames("baseline", 1);
  const Bytes crash = RecordCrashCopy(frames, 20);
  skyhop_test::TempDir root;
  const fs::path day = root.path() / "20240101";
  fs::create_directories(day);
  WriteBytes(day / ".1000000.recording", crash);                    // recovered
  WriteBytes(day / ".1100000.recording", Bytes());                  // removed: empty
  WriteBytes(day / ".1200000.recording", Bytes(5000, 0x5A));        // left for good: no MP4
  WriteBytes(day / ".1300000.recording", crash);                    // read-only: not now
  WriteBytes(root.path() / ".1400000.recording", crash);            // read-only: not now
  fs::permissions(day / ".1300000.recording", fs::perms::owner_read);
  fs::permissions(root.path() / ".1400000.recording", fs::perms::owner_read);
  const std::string busyPath = (day / "1500000.mp4").string();
  Mp4Recorder busy;
  ASSERT_EQ(busy.open(busyPath.c_str(), 15), 1);  // in progress: busy
  std::vector<std::string> album, notNow;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int recovered = 0;
  {
    skyhop_test::OwnerAccessOnly ownerOnly;
    recovered = RecoverRecordings(root.str(), [&](const std::string& p) { album.push_back(p); }, &notNow);
  }
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(recovered, 1);
  EXPECT_EQ(album, std::vector<std::string>{(day / "1000000.mp4").string()});
  const std::string denied = std::string("cannot be opened: ") + std::strerror(EACCES);
  EXPECT_EQ(notNow, (std::vector<std::string>{denied, denied})) << err;
  EXPECT_TRUE(fs::exists(day / ".1300000.recording"));
  EXPECT_TRUE(fs::exists(root.path() / ".1400000.recording"));
  EXPECT_TRUE(fs::exists(day / ".1200000.recording"));
  EXPECT_FALSE(fs::exists(day / ".1100000.recording"));

  std::string why = "untouched";
  EXPECT_EQ(RecoverRecording(mp4_recording_path(busyPath), nullptr, &why), RecoveryResult::Busy);
  EXPECT_EQ(why, "untouched");
  busy.close();
}

TEST(RecordingRecoveryTest, TheApplicationFinishesLeftRecordingsWhenItStarts) {
  skyhop_test::TempDir home;
  platform::Paths::setHome(home.str());
  platform::UserDefaults::reopenStandardForTests();
  const fs::path day = platform::Paths::documents() / "Video" / "20240101";
  fs::create_directories(day);
  WriteBytes(day / ".1200000.recording", RecordCrashCopy(Frames("baseline", 1), 20));
  const fs::path inAlbum = platform::Paths::album() / "1200000.mp4";
  {
    AppDelegate app;
    ASSERT_TRUE(app.didFinishLaunchingWithOptions());
    EXPECT_TRUE(platform::MainQueue::pumpUntil([&] { return fs::exists(inAlbum); }, 20000));
  }
  EXPECT_FALSE(fs::exists(day / ".1200000.recording"));
  const Mp4Contents got = skyhop_test::ReadMp4((day / "1200000.mp4").string());
  ExpectStandardFile(got, "recovered");
  EXPECT_EQ(got.packets.size(), 15u) << "the first fragment: the second key frame was not written yet";
  EXPECT_TRUE(skyhop_test::ReadFile(inAlbum.string()) == skyhop_test::ReadFile((day / "1200000.mp4").string()));
}

}  // namespace
}  // namespace skyhop
