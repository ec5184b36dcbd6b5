/*
 * Finishes, at start-up, recordings that a process left unfinished in the video folder.
 * RecoverRecordingsAtStart queues one pass on the global work queue. RecoverRecordings lists
 * regular files in the root and one folder level below it, removes re-mux leftovers whose original
 * exists, and passes every name that mp4_final_path accepts to RecoverRecording. That function
 * opens the file and locks it exclusively without waiting. It hands off a recording already linked
 * under a finished name; otherwise it scans the file with Mp4Finisher, rebuilding rendering
 * offsets through RecoveredRenderingOffsets when no index was written, and then finishes it.
 * Recovered paths go to the album callback, and reasons for recordings left for later are reported
 * once after the pass.
 */
#include "app/RecordingRecovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/AvcParser.h"
#include "app/Mp4Finisher.h"
#include "app/ReorderBuffer.h"
#include "camlink/iCamera.h"
#include "platform/GlobalQueue.h"
#include "platform/NoReplaceRename.h"

namespace skyhop {

namespace {

// Checked before the recording-name test, so a re-mux copy never reaches RecoverRecording.
constexpr const char* kRemuxSuffix = ".mp4.remux";

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  // The string must be longer than the suffix, so a string that is only the suffix does not match.
  return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

// Regular files and folders directly in a directory.
void ListEntries(const std::string& dir, std::vector<std::string>* files, std::vector<std::string>* dirs) {
  // A missing or unreadable directory adds nothing and is not reported.
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is neither a regular file nor a folder here
    // and is never listed.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && files != nullptr) files->push_back(path);
    if (S_ISDIR(st.st_mode) && dirs != nullptr) dirs->push_back(path);
  }
  ::closedir(d);
  // The caller appends several folders into one files vector, so the whole list, earlier entries
  // included, is sorted again on each call and a pass runs in path order.
  if (files != nullptr) std::sort(files->begin(), files->end());
  if (dirs != nullptr) std::sort(dirs->begin(), dirs->end());
}

// A re-mux copy is only ever a partial or complete duplicate of its original.
void CleanRemuxLeftover(const std::string& path) {
  // The caller only passes paths ending in ".mp4.remux", so "x.mp4.remux" becomes "x.mp4".
  const std::string original = path.substr(0, path.size() - std::strlen(".remux"));
  struct stat st {};
  // The copy is unlinked only when its original exists as a regular file; otherwise it may be the
  // only copy, so it is kept and logged.
  if (::stat(original.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (::unlink(path.c_str()) == 0) std::printf("removed the re-mux leftover %s\n", path.c_str());
  } else {
    std::fprintf(stderr, "re-mux leftover %s kept: %s is missing\n", path.c_str(), original.c_str());
  }
}

// The finished recording that is the same file as a recording's hidden name: a finish whose
// rename had to link the final name was cut short before it removed the hidden one. Looked for
// under the names a finish tries, in its order.
std::string FinishedUnderAnotherName(int fd, const std::string& finalPath) {
  struct stat self {};
  // A name with one link cannot also be a finished name, so the search is skipped; an fstat
  // failure also means no twin.
  if (::fstat(fd, &self) != 0 || self.st_nlink < 2) return {};
  // Candidates 0 to kMaxNameSuffix inclusive; the first whose device and inode equal the open
  // file's wins, and lstat keeps a link of that name from matching.
  for (int n = 0; n <= platform::kMaxNameSuffix; ++n) {
    const std::string path = platform::free_name_candidate(finalPath, n);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == self.st_dev && st.st_ino == self.st_ino) return path;
  }
  return {};
}

}  // namespace

std::vector<uint32_t> RecoveredRenderingOffsets(const Mp4Finisher& finisher) {
  const std::vector<Mp4SampleRef>& samples = finisher.videoSamples();
  const std::vector<uint8_t>& avcC = finisher.avcC();
  // avcC: version, profile, compatibility, level, NAL length size - 1, then the parameter sets.
  if (avcC.size() < 7 || samples.empty()) return {};
  // The low two bits hold the prefix size minus one, so they give 1 to 4 bytes; e.g. 0xFF gives 4.
  const size_t lengthSize = size_t(avcC[4] & 3) + 1;
  AvcParseState state{};
  std::vector<uint8_t> unit;
  // One parse state runs through the parameter sets and then every sample, so slice order counts
  // are worked out against the SPS and PPS fed first.
  auto feed = [&](const uint8_t* nal, size_t n) {
    unit.assign({0, 0, 0, 1});
    unit.insert(unit.end(), nal, nal + n);
    avc_is_new_picture(unit.data(), unit.size(), &state);
  };
  size_t pos = 5;
  for (int list = 0; list < 2; ++list) {
    if (pos >= avcC.size()) return {};
    // The SPS count is the low five bits of byte 5; the PPS count after the SPS entries is a full
    // byte. Each entry has a two-byte big-endian length, and any truncated or zero-length entry
    // empties the whole result.
    const size_t count = list == 0 ? (avcC[pos] & 0x1F) : avcC[pos];
    ++pos;
    for (size_t i = 0; i < count; ++i) {
      // Written as a subtraction so it cannot overflow; pos never exceeds avcC.size() here.
      if (avcC.size() - pos < 2) return {};
      const size_t len = size_t(avcC[pos]) << 8 | avcC[pos + 1];
      pos += 2;
      if (len == 0 || avcC.size() - pos < len) return {};
      feed(avcC.data() + pos, len);
      pos += len;
    }
  }
  std::vector<uint32_t> durations;
  durations.reserve(samples.size());
  for (const Mp4SampleRef& s : samples) durations.push_back(s.duration);
  // With every duration zero there is nothing to scale frame offsets by, so the result is empty
  // and the finisher's offsets are left alone.
  if (std::all_of(durations.begin(), durations.end(), [](uint32_t d) { return d == 0; })) return {};
  // Each sample is one picture: a delimiter before it ends the one before, as the units between
  // pictures did while recording. The order count and IDR flag of its last slice count.
  static constexpr uint8_t kDelimiter[] = {0x09, 0xF0};
  ReorderBuffer reorder;
  int32_t orderCount = 0;
  bool idr = false;
  std::vector<uint8_t> nal;
  for (const Mp4SampleRef& s : samples) {
    // The delimiter ends the previous picture in the parse state before this sample's units are
    // fed.
    feed(kDelimiter, sizeof kDelimiter);
    uint64_t at = s.offset;
    const uint64_t end = s.offset + s.size;
    // Needs room for more than one prefix. A failed read, a zero length or a length past the
    // sample's end stops this sample but keeps the counts already taken.
    while (end - at > lengthSize) {
      uint8_t prefix[4] = {};
      if (!finisher.ReadAt(at, prefix, lengthSize)) break;
      uint64_t len = 0;
      for (size_t i = 0; i < lengthSize; ++i) len = len << 8 | prefix[i];
      at += lengthSize;
      if (len == 0 || len > end - at) break;
      // The parsers read no further than their windows after the header byte.
      nal.resize(size_t(std::min<uint64_t>(len, kAvcSpsWindow + 1)));
      if (!finisher.ReadAt(at, nal.data(), nal.size())) break;
      feed(nal.data(), nal.size());
      const uint8_t type = nal[0] & 0x1F;
      if (avc_is_slice(type)) {
        // A sample with no slice keeps the previous sample's order count and IDR flag.
        orderCount = state.PicOrderCnt;
        idr = type == 5;
      }
      at += len;
    }
    reorder.add(orderCount, idr);
  }
  // Flushed so every picture has a display position before offsets are computed.
  reorder.flush();
  // No reordering: all zeros sized to the samples rather than empty, so the caller still sets
  // them.
  if (reorder.max_offset() == 0) return std::vector<uint32_t>(samples.size(), 0);
  return reorder.rendering_offsets(durations);
}

RecoveryResult RecoverRecording(const std::string& recordingPath, std::string* placed, std::string* notNow) {
  const std::string finalPath = mp4_final_path(recordingPath);
  // A path with no final name is not a recording: Unrecoverable, and the file is never opened.
  if (finalPath.empty()) return RecoveryResult::Unrecoverable;
  // With O_NOFOLLOW a link at the hidden name fails to open and is reported as Failed with the
  // errno text.
  const int fd = ::open(recordingPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const std::string why = std::string("cannot be opened: ") + std::strerror(errno);
    std::fprintf(stderr, "recording %s %s\n", recordingPath.c_str(), why.c_str());
    if (notNow != nullptr) *notNow = why;
    return RecoveryResult::Failed;
  }
  // A holder of the lock, in this process or another, makes this Busy: the file is untouched and
  // notNow stays empty.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return RecoveryResult::Busy;
  }
  const std::string twin = FinishedUnderAnotherName(fd, finalPath);
  if (!twin.empty()) {
    // Finished already: only the hidden name goes, and the recording is handed on as recovered.
    const int error = ::unlink(recordingPath.c_str()) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0) {
      std::fprintf(stderr, "recording %s is finished as %s, its hidden name stays: %s\n", recordingPath.c_str(),
                   twin.c_str(), std::strerror(error));
      return RecoveryResult::Failed;
    }
    std::printf("recording %s was finished as %s; removed its hidden name\n", recordingPath.c_str(), twin.c_str());
    if (placed != nullptr) *placed = twin;
    return RecoveryResult::Recovered;
  }
  Mp4Finisher finisher(fd);
  std::string why;
  Mp4Finisher::Status status = finisher.Scan(&why);
  if (status == Mp4Finisher::Status::Ready) {
    // An index already written carries its offsets; they are rebuilt only when it is missing.
    if (!finisher.indexWritten()) {
      const std::vector<uint32_t> offsets = RecoveredRenderingOffsets(finisher);
      if (!offsets.empty()) finisher.SetRenderingOffsets(offsets);
    }
    status = finisher.Finish(recordingPath, finalPath, placed, &why);
  }
  // Statuses that the switch does not list end as Failed, and only those give notNow a reason.
  RecoveryResult result = RecoveryResult::Failed;
  switch (status) {
    case Mp4Finisher::Status::Finished:
      std::printf("recording %s recovered as %s\n", recordingPath.c_str(), placed ? placed->c_str() : "");
      result = RecoveryResult::Recovered;
      break;
    case Mp4Finisher::Status::Empty:
      // No complete frame reached the file: the same as a close without video.
      ::unlink(recordingPath.c_str());
      std::printf("removed the empty recording %s (%s)\n", recordingPath.c_str(), why.c_str());
      result = RecoveryResult::Empty;
      break;
    case Mp4Finisher::Status::Unrecoverable:
    // NoKeyFrame is handled like Unrecoverable: the file stays and no reason goes to the caller.
    case Mp4Finisher::Status::NoKeyFrame:
      std::fprintf(stderr, "recording %s cannot be recovered, left as it is: %s\n", recordingPath.c_str(),
                   why.c_str());
      result = RecoveryResult::Unrecoverable;
      break;
    default:
      std::fprintf(stderr, "recording %s not recovered now: %s\n", recordingPath.c_str(), why.c_str());
      if (notNow != nullptr) *notNow = why;
      break;
  }
  ::close(fd);
  return result;
}

int RecoverRecordings(const std::string& videoRoot, const AlbumCopy& album, std::vector<std::string>* notNow) {
  std::vector<std::string> files, dirs;
  // Subfolders are listed for files only (dirs is null), so no folder deeper than one level is
  // visited.
  ListEntries(videoRoot, &files, &dirs);
  for (const std::string& dir : dirs) ListEntries(dir, &files, nullptr);
  int recovered = 0;
  for (const std::string& path : files) {
    if (EndsWith(path, kRemuxSuffix)) {
      CleanRemuxLeftover(path);
      continue;
    }
    const std::string name = path.substr(path.rfind('/') + 1);
    // Only the bare name is tested here; RecoverRecording tests the full path again.
    if (mp4_final_path(name).empty()) continue;
    std::string placed, why;
    if (RecoverRecording(path, &placed, &why) != RecoveryResult::Recovered) {
      // Only Failed results carry a reason; Busy, Empty and Unrecoverable leave why empty and add
      // nothing.
      if (!why.empty() && notNow != nullptr) notNow->push_back(why);
      continue;
    }
    ++recovered;
    // For a recording finished earlier, placed is the finished name that was found, so the album
    // gets that file.
    if (album) album(placed);
  }
  return recovered;
}

void RecoverRecordingsAtStart(AlbumCopy album, NotRecoveredNow notNow) {
  const std::string root = camlink::iCamera::documentsPath("Video");
  // The root is resolved on the calling thread; the callbacks are moved into the queued task, so
  // the caller's copies need not outlive it.
  platform::GlobalQueue::dispatch([root, album = std::move(album), notNow = std::move(notNow)] {
    std::vector<std::string> reasons;
    RecoverRecordings(root, album, &reasons);
    // Called on the queue, once, and only when at least one recording was left for later.
    if (!reasons.empty() && notNow) notNow(reasons);
  });
}

}  // namespace skyhop
