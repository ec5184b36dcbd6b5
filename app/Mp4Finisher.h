#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace skyhop {

// Where a recording is written until it is finished: beside its final file, hidden, and under a
// name that no listing filter matches: "<dir>/.<stem>.recording" for "<dir>/<stem>.mp4".
std::string mp4_recording_path(const std::string& finalPath);
// The final name of a recording in progress ("<dir>/<stem>.mp4"), or empty for another name.
std::string mp4_final_path(const std::string& recordingPath);

// One sample of a track: where its bytes lie in the file, and its timing in track ticks.
struct Mp4SampleRef {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t duration = 0;
  int32_t compositionOffset = 0;
  bool sync = false;
};

// Makes a fragmented recording (ftyp, a moov with mvex, then moof and mdat pairs, perhaps cut
// off anywhere at the tail or damaged in between) into the standard single-index MP4, in place
// and without copying sample data: every complete sample stays where it is, one moov that
// indexes them all is appended, the moov and moof boxes of the fragments become free boxes,
// damaged parts join the box before them, tracks without samples are left out, and the file is
// renamed to its final name. No byte that may hold a fragment is cut away. The steps are
// ordered, and synchronised one after the other, so that a finish cut short (killed, or the power
// lost after any write) leaves a file that the next Scan and Finish take up again without losing
// a sample:
//   1. the file is made to end with a whole box: a fragment cut off at the tail is closed where
//      the file ends, damage at the tail joins the box before it, an unfinished index of an
//      earlier finish is cut away;
//   2. the index is appended;
//   3. the file type and the fragments' header are overwritten: from the first of these writes
//      on, the index is taken as it is;
//   4. damaged parts between the boxes join the box before them;
//   5. the file gets its final name.
//
// No thread of its own: the recorder's close and the recovery at start use one each, on the
// calling thread. The file descriptor stays the caller's (open for reading and writing, and
// locked against other finishers).
class Mp4Finisher {
 public:
  enum class Status {
    Ready,          // Scan: the file can be finished
    Finished,       // Finish: the file is complete under its final name
    Empty,          // nothing was recorded: no byte past the file header, or a leftover cut off
                    // before its first complete frame
    Unrecoverable,  // not a recording of this recorder, or no complete video sample in it
    NoKeyFrame,     // complete video samples, but not one key frame: nothing in them decodes
    Failed,         // reading or writing failed; the file is as a crash would have left it
  };

  // Whose file a scan reads. A leftover's samples are kept only where their bytes are what the
  // recorder writes (a crash or a power cut can leave zeros or other data where samples were
  // indexed) and only with a key frame among them; the recorder's own file at its close is
  // taken as its fragments index it.
  enum class Source { Leftover, OwnRecording };

  // Bounds on what is read from the file.
  static constexpr uint64_t kMaxHeaderBox = 64u << 20;  // a moov or a moof
  static constexpr size_t kMaxTracks = 16;
  static constexpr size_t kMaxSamples = size_t(1) << 24;  // all tracks: over 150 hours at 30 fps
  // The movie header is moov > trak > mdia > minf > stbl: no deeper, and a few boxes a track.
  static constexpr int kMaxHeaderDepth = 8;
  static constexpr size_t kMaxHeaderBoxes = 4096;
  // A recording cut off in its header is no larger than this.
  static constexpr uint64_t kMaxCutHeader = 64 * 1024;

  // A box of the movie header with, for the containers the index is rebuilt from, its children.
  // It points into the buffer it was parsed from.
  struct Node {
    uint32_t type = 0;
    const uint8_t* box = nullptr;  // the whole box, header included
    size_t size = 0;
    uint32_t header = 0;
    std::vector<Node> children;
  };

  // A change Finish makes to the file, reported as it is made.
  struct FileOp {
    enum class Kind { Write, Truncate, Sync, Rename };
    Kind kind = Kind::Write;
    uint64_t offset = 0;         // Write: where the bytes go; Truncate: the new size
    std::vector<uint8_t> bytes;  // Write
    std::string to;              // Rename: the name the file got
  };
  using FileOpObserver = std::function<void(const FileOp&)>;

  explicit Mp4Finisher(int fd) : fd_(fd) {}

  // Sees every change that Finish makes, once it is made (for tests that replay a finish cut
  // short at each step).
  void ObserveFileOps(FileOpObserver observer) { observer_ = std::move(observer); }

  // Reads the file's structure; `why` tells what made it Empty, Unrecoverable or NoKeyFrame.
  // Damaged parts between whole fragments are passed over; the work is linear in the file size.
  Status Scan(std::string* why, Source source = Source::Leftover);
  // After a Ready scan: the video samples in decoding order and the video track's avcC.
  const std::vector<Mp4SampleRef>& videoSamples() const;
  const std::vector<uint8_t>& avcC() const { return avcC_; }
  // The index is on disk already (an interrupted finish): offsets can no longer be set.
  bool indexWritten() const { return indexWritten_; }
  // Rendering offsets of the video samples in track ticks, one per sample in decoding order
  // (missing ones count as 0), in place of those the fragments carry.
  void SetRenderingOffsets(const std::vector<uint32_t>& offsets);
  // Reads n bytes at an offset of the file; false when they are not all there.
  bool ReadAt(uint64_t offset, void* buf, size_t n) const;

  // After a Ready scan: writes the index, turns the fragment headers into free boxes and renames
  // recordingPath to finalPath, or to the next free name "<stem>_NN.mp4" when that is taken
  // (never replacing a file). The name used goes to *placed. A folder that cannot be synced after
  // the rename is logged and said in `why` (folder_not_synced); the recording is Finished all the
  // same.
  Status Finish(const std::string& recordingPath, const std::string& finalPath, std::string* placed,
                std::string* why);
  // The system's error (errno) of the read or write that made the last Finish Failed; 0 when it
  // did not fail so. ENOSPC, EDQUOT or EFBIG: the file is left for want of room.
  int error() const { return error_; }

 private:
  struct Box {
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t header = 0;
    bool afterGap = false;  // the walk went on here after a damaged part
  };
  // Bytes between two boxes (or after the last one) that hold no box the walk could read.
  struct Gap {
    uint64_t begin = 0, end = 0;
    size_t after = 0;  // index in boxes_ of the box that ends where the gap begins
  };
  struct Track {
    uint32_t id = 0;
    uint32_t timeScale = 0;
    uint32_t handler = 0;
    uint32_t defaultDuration = 0, defaultSize = 0, defaultFlags = 0;
    const Node* trak = nullptr;
    std::vector<Mp4SampleRef> samples;
    uint64_t dataEnd = 0;   // where the last whole sample ends: the next one lies after it
    bool broken = false;    // a sample of this fragment is missing or damaged: the rest is skipped
    bool needKey = false;   // samples were lost: the next one kept is a key frame
  };

  // What a tfhd box gives the samples of its traf.
  struct TrackFragment {
    Track* track = nullptr;  // none: a track not in the header, or a malformed box
    uint64_t base = 0;
    uint32_t duration = 0, size = 0, sampleFlags = 0;
  };

  // How a leftover found to hold no complete video sample ends.
  enum class Ending {
    Other,             // any other shape: more of the file, or a box that is not where it belongs
    BeforeSampleData,  // after the movie header, before the first mdat's payload
    InFirstMdat,       // inside the first mdat, after a moof small enough to be whole
  };

  bool WalkTopLevel(std::string* why);
  Ending WhereItEnds() const;
  // Where the walk goes on after a damaged part that begins before `from`: the next moof (or moof
  // that a finish retired) whose header is whole and followed by an mdat header, or an index that
  // ends the file; the file size when there is none.
  uint64_t FindResumePoint(uint64_t from);
  bool PlausibleFragment(uint64_t offset, const uint8_t* head) const;
  bool PlausibleIndex(uint64_t offset, const uint8_t* head) const;
  // An index at the end of the file that an earlier finish wrote and synchronised.
  bool TrustedIndex();
  bool ParseHeader(std::string* why);
  void ParseFragment(const Box& moof);
  // Returns where the traf's data ends.
  uint64_t ParseTraf(uint64_t moofOffset, uint64_t previousEnd, const uint8_t* payload, size_t n);
  TrackFragment ReadTfhd(const uint8_t* payload, size_t n, uint64_t moofOffset, uint64_t previousEnd);
  void ParseTrun(const TrackFragment& f, const uint8_t* payload, size_t n, bool firstRun, uint64_t* pos);
  void TakeSample(Track* track, const Mp4SampleRef& s);
  bool InsideMdat(uint64_t offset, uint64_t size) const;
  // The sample's bytes are NAL units as the recorder writes them.
  bool SampleIsWhole(const Mp4SampleRef& s);
  std::vector<uint8_t> BuildMoov() const;
  bool WriteAll(uint64_t offset, const uint8_t* data, size_t n) const;
  bool Truncate(uint64_t size) const;
  bool Sync() const;
  // Makes a gap part of the box before it, or a free box of its own, so that the finished file is
  // a sequence of boxes again.
  bool SealGap(const Gap& gap);

  int fd_;
  int error_ = 0;
  FileOpObserver observer_;
  Source source_ = Source::Leftover;
  uint64_t fileSize_ = 0;
  std::vector<Box> boxes_;     // complete top-level boxes, in file order
  std::vector<Gap> gaps_;      // damaged parts between them
  bool hasTail_ = false;       // bytes after the last complete box
  uint64_t tailOffset_ = 0;
  uint32_t tailType_ = 0;      // the type of the box cut off there, when its header is there
  // Where the boxes that follow each other from the start of the file end (the first damaged
  // part, or the tail), with the header found there: type, size and header length 0 when none
  // could be read.
  Box runEnd_;
  bool salvageTail_ = false;   // the tail is an mdat cut short whose complete samples count
  bool dropTail_ = false;      // the tail is an index an earlier finish left unfinished
  bool indexWritten_ = false;
  std::vector<uint8_t> header_;  // the fragments' movie header, which moov_ points into
  Node moov_;
  std::vector<Box> mdats_;     // payload ranges of the mdat boxes (offset, size of the payload)
  std::vector<Track> tracks_;
  int video_ = -1;             // index into tracks_
  size_t sampleCount_ = 0;     // over all tracks
  std::vector<uint8_t> avcC_;
  std::vector<uint8_t> scratch_;  // sample bytes being checked
};

}  // namespace skyhop
