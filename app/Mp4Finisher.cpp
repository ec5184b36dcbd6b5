#include "app/Mp4Finisher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/NoReplaceRename.h"

namespace skyhop {

namespace {

constexpr uint32_t Fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kFtyp = Fourcc("ftyp"), kMoov = Fourcc("moov"), kMoof = Fourcc("moof"), kMdat = Fourcc("mdat"),
                   kFree = Fourcc("free"), kMvhd = Fourcc("mvhd"), kMvex = Fourcc("mvex"), kTrex = Fourcc("trex"),
                   kTrak = Fourcc("trak"), kTkhd = Fourcc("tkhd"), kEdts = Fourcc("edts"), kMdia = Fourcc("mdia"),
                   kMdhd = Fourcc("mdhd"), kHdlr = Fourcc("hdlr"), kMinf = Fourcc("minf"), kStbl = Fourcc("stbl"),
                   kStsd = Fourcc("stsd"), kStco = Fourcc("stco"), kCo64 = Fourcc("co64"), kTraf = Fourcc("traf"),
                   kTfhd = Fourcc("tfhd"), kTrun = Fourcc("trun"), kAvcC = Fourcc("avcC"), kVide = Fourcc("vide"),
                   kMfhd = Fourcc("mfhd"), kSkip = Fourcc("skip");

constexpr const char* kSuffix = ".recording";
constexpr const char* kExtension = ".mp4";

// The file type box of a standard recording: major brand isom, version 0x200, four brands.
constexpr uint8_t kStandardFtyp[32] = {0,   0,   0,   32,  'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0,   0,   2,   0,
                                       'i', 's', 'o', 'm', 'i', 's', 'o', '2', 'a', 'v', 'c', '1', 'm', 'p', '4', '1'};

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
void SetBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Big-endian output with boxes whose sizes are filled in when they end.
class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) {
    u8(uint8_t(v >> 8));
    u8(uint8_t(v));
  }
  void u32(uint32_t v) {
    const size_t at = out_.size();
    out_.resize(at + 4);
    SetBe32(out_.data() + at, v);
  }
  void u64(uint64_t v) {
    u32(uint32_t(v >> 32));
    u32(uint32_t(v));
  }
  void bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  void bytes(const std::vector<uint8_t>& b) { bytes(b.data(), b.size()); }
  size_t begin(uint32_t type) {
    const size_t at = out_.size();
    u32(0);
    u32(type);
    return at;
  }
  // A full box: version and flags after the header.
  size_t begin(uint32_t type, uint8_t version, uint32_t flags) {
    const size_t at = begin(type);
    u32(uint32_t(version) << 24 | (flags & 0xFFFFFF));
    return at;
  }
  void end(size_t at) { SetBe32(out_.data() + at, uint32_t(out_.size() - at)); }
  std::vector<uint8_t>& data() { return out_; }

 private:
  std::vector<uint8_t> out_;
};

// Calls fn(type, box, size, header) for each child box in a payload of n bytes; false when one
// runs past the payload or is malformed.
template <typename Fn>
bool ForEachChild(const uint8_t* p, size_t n, Fn&& fn) {
  size_t pos = 0;
  while (n - pos >= 8) {
    uint64_t size = Be32(p + pos);
    uint32_t header = 8;
    if (size == 1) {
      if (n - pos < 16) return false;
      size = Be64(p + pos + 8);
      header = 16;
    } else if (size == 0) {
      size = n - pos;
    }
    if (size < header || size > n - pos) return false;
    fn(Be32(p + pos + 4), p + pos, size_t(size), header);
    pos += size_t(size);
  }
  return pos == n;
}

bool IsRebuiltContainer(uint32_t type) {
  return type == kMoov || type == kTrak || type == kMdia || type == kMinf || type == kStbl || type == kMvex;
}

}  // namespace

std::string mp4_recording_path(const std::string& finalPath) {
  const size_t slash = finalPath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  const size_t ext = std::strlen(kExtension);
  if (name.size() > ext && name.compare(name.size() - ext, ext, kExtension) == 0) name.resize(name.size() - ext);
  return dir + "." + name + kSuffix;
}

std::string mp4_final_path(const std::string& recordingPath) {
  const size_t slash = recordingPath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : recordingPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? recordingPath : recordingPath.substr(slash + 1);
  const size_t suffix = std::strlen(kSuffix);
  if (name.size() <= suffix + 1 || name[0] != '.' || name.compare(name.size() - suffix, suffix, kSuffix) != 0) {
    return std::string();
  }
  return dir + name.substr(1, name.size() - suffix - 1) + kExtension;
}

bool Mp4Finisher::ReadAt(uint64_t offset, void* buf, size_t n) const {
  uint8_t* out = static_cast<uint8_t*>(buf);
  while (n > 0) {
    if (offset > uint64_t(INT64_MAX)) return false;
    const ssize_t r = ::pread(fd_, out, n, off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    out += r;
    n -= size_t(r);
    offset += uint64_t(r);
  }
  return true;
}

bool Mp4Finisher::WriteAll(uint64_t offset, const uint8_t* data, size_t n) const {
  const uint8_t* const begin = data;
  const uint64_t at = offset;
  while (n > 0) {
    const ssize_t r = ::pwrite(fd_, data, n, off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = EIO;
      return false;
    }
    data += r;
    n -= size_t(r);
    offset += uint64_t(r);
  }
  if (observer_) observer_(FileOp{FileOp::Kind::Write, at, std::vector<uint8_t>(begin, data), {}});
  return true;
}

bool Mp4Finisher::Truncate(uint64_t size) const {
  if (::ftruncate(fd_, off_t(size)) != 0) return false;
  if (observer_) observer_(FileOp{FileOp::Kind::Truncate, size, {}, {}});
  return true;
}

bool Mp4Finisher::Sync() const {
  if (::fdatasync(fd_) != 0) return false;
  if (observer_) observer_(FileOp{FileOp::Kind::Sync, 0, {}, {}});
  return true;
}

namespace {

// The box types of a recording and of a finished file at the top level; anything else there is
// taken for damage.
bool IsTopLevelType(uint32_t type) {
  return type == kFtyp || type == kMoov || type == kMoof || type == kMdat || type == kFree || type == kSkip;
}

// A box header at the start of n bytes: its type, size and header length; false when it is not
// all there or its size cannot be.
bool ReadBoxHeader(const uint8_t* h, uint64_t n, uint32_t* type, uint64_t* size, uint32_t* header) {
  if (n < 8) return false;
  *type = Be32(h + 4);
  *size = Be32(h);
  *header = 8;
  if (*size == 1) {
    if (n < 16) return false;
    *size = Be64(h + 8);
    *header = 16;
  }
  return *size >= *header;
}

}  // namespace

bool Mp4Finisher::WalkTopLevel(std::string* why) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    *why = std::string("cannot examine the file: ") + std::strerror(errno);
    return false;
  }
  fileSize_ = uint64_t(st.st_size);
  runEnd_ = Box{0, fileSize_, 0, 0};
  uint64_t pos = 0;
  bool afterGap = false;
  while (pos < fileSize_) {
    const uint64_t left = fileSize_ - pos;
    uint8_t h[16] = {};
    if (left < 8 || !ReadAt(pos, h, left < 16 ? size_t(left) : 16)) {
      if (gaps_.empty()) runEnd_ = Box{0, pos, 0, 0};
      break;
    }
    uint32_t type = 0, header = 0;
    uint64_t size = 0;
    const bool readable = ReadBoxHeader(h, left, &type, &size, &header);
    tailType_ = type;
    if (readable && size <= left && (pos == 0 || IsTopLevelType(type))) {
      boxes_.push_back(Box{type, pos, size, header, afterGap});
      if (type == kMdat) mdats_.push_back(Box{type, pos + header, size - header, header});
      pos += size;
      afterGap = false;
      continue;
    }
    // The walk leaves the boxes from the start here, by a gap or at the tail.
    if (gaps_.empty()) runEnd_ = readable ? Box{type, pos, size, header} : Box{0, pos, 0, 0};
    if (readable && size > left && type == kMdat && (header == 16 || left <= UINT32_MAX)) {
      // Cut off: the samples that did reach the file count.
      salvageTail_ = true;
      mdats_.push_back(Box{type, pos + header, left - header, header});
      break;
    }
    if (readable && size > left && type == kMoov && boxes_.size() >= 2) {
      // An index that an earlier finish did not complete: only a finish writes a moov there.
      dropTail_ = true;
      break;
    }
    // A file begins with its file type box; after that, damage is passed over.
    const uint64_t next = boxes_.empty() ? fileSize_ : FindResumePoint(pos + 1);
    if (next >= fileSize_) break;
    gaps_.push_back(Gap{pos, next, boxes_.size() - 1});
    pos = next;
    afterGap = true;
  }
  hasTail_ = pos < fileSize_;
  tailOffset_ = pos;
  if (!hasTail_) salvageTail_ = dropTail_ = false;
  return true;
}

// moof, or a free box that a finish made of one: a whole mfhd first, no larger than a header box,
// and an mdat header right after it.
bool Mp4Finisher::PlausibleFragment(uint64_t offset, const uint8_t* head) const {
  const uint64_t size = Be32(head);
  const uint32_t type = Be32(head + 4);
  if ((type != kMoof && type != kFree) || size < 8 + 16 || size > kMaxHeaderBox || Be32(head + 8) != 16 ||
      Be32(head + 12) != kMfhd || size > fileSize_ - offset) {
    return false;
  }
  const uint64_t mdat = offset + size;
  uint8_t h[16] = {};
  const uint64_t left = fileSize_ - mdat;
  if (left < 8 || !ReadAt(mdat, h, left < 16 ? size_t(left) : 16)) return false;
  uint32_t next = 0, header = 0;
  uint64_t mdatSize = 0;
  return ReadBoxHeader(h, left, &next, &mdatSize, &header) && next == kMdat;
}

// moov: an mvhd first, and the box ends the file.
bool Mp4Finisher::PlausibleIndex(uint64_t offset, const uint8_t* head) const {
  return Be32(head + 4) == kMoov && Be32(head) == fileSize_ - offset && Be32(head) <= kMaxHeaderBox &&
         Be32(head + 12) == kMvhd;
}

uint64_t Mp4Finisher::FindResumePoint(uint64_t from) {
  // The file is read once in chunks; each chunk overlaps the next by a box header and the header
  // of its first child, so that a candidate is judged from the chunk.
  constexpr size_t kChunk = 64 * 1024;
  constexpr size_t kHead = 16;
  scratch_.resize(kChunk + kHead);
  for (uint64_t at = from; at < fileSize_ && fileSize_ - at >= kHead;) {
    const size_t n = size_t(std::min<uint64_t>(fileSize_ - at, kChunk + kHead));
    if (!ReadAt(at, scratch_.data(), n)) return fileSize_;
    const uint8_t* p = scratch_.data();
    for (size_t i = 0; i + kHead <= n; ++i) {
      // A candidate is where a box's type would be "moof", "moov" or "free" (a retired moof, which
      // tells that the index after it was on disk).
      const uint8_t* t = p + i + 4;
      const bool moo = t[0] == 'm' && t[1] == 'o' && t[2] == 'o' && (t[3] == 'f' || t[3] == 'v');
      if (!moo && std::memcmp(t, "free", 4) != 0) continue;
      if (PlausibleFragment(at + i, p + i) || PlausibleIndex(at + i, p + i)) return at + i;
    }
    if (n < kChunk + kHead) break;
    at += kChunk;
  }
  return fileSize_;
}

namespace {

using Node = Mp4Finisher::Node;

// Splits a box into its children where it is one of the containers the index is rebuilt from,
// down to kMaxHeaderDepth levels and into at most *budget boxes in all. The nodes point into the
// bytes of the box.
bool ParseTree(const uint8_t* box, size_t size, uint32_t header, int depth, size_t* budget, Node* node) {
  if (*budget == 0) return false;
  --*budget;
  node->type = Be32(box + 4);
  node->box = box;
  node->size = size;
  node->header = header;
  if (!IsRebuiltContainer(node->type)) return true;
  if (depth >= Mp4Finisher::kMaxHeaderDepth) return false;
  bool ok = true;
  const bool children =
      ForEachChild(box + header, size - header, [&](uint32_t, const uint8_t* p, size_t n, uint32_t h) {
        if (!ok) return;
        node->children.emplace_back();
        ok = ParseTree(p, n, h, depth + 1, budget, &node->children.back());
      });
  return ok && children;
}

bool ParseHeaderBox(const std::vector<uint8_t>& raw, uint32_t header, Node* node) {
  size_t budget = Mp4Finisher::kMaxHeaderBoxes;
  return ParseTree(raw.data(), raw.size(), header, 1, &budget, node);
}

const Node* Child(const Node& n, uint32_t type) {
  for (const Node& c : n.children) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

// The payload of a box (after its header).
const uint8_t* Payload(const Node& n) { return n.box + n.header; }
size_t PayloadSize(const Node& n) { return n.size - n.header; }

// The avcC of the first sample entry of an stsd box, if that entry is avc1, avc3 or the like.
std::vector<uint8_t> FindAvcC(const Node& stsd) {
  // stsd: version and flags, entry count, then the entries; a visual sample entry holds 78 bytes
  // before its own boxes.
  constexpr size_t kVisualEntry = 78;
  if (PayloadSize(stsd) < 8 + 8 + kVisualEntry) return {};
  const uint8_t* entry = Payload(stsd) + 8;
  const size_t room = PayloadSize(stsd) - 8;
  const uint64_t entrySize = Be32(entry);
  if (entrySize < 8 + kVisualEntry || entrySize > room) return {};
  std::vector<uint8_t> avcC;
  ForEachChild(entry + 8 + kVisualEntry, size_t(entrySize) - 8 - kVisualEntry,
               [&](uint32_t type, const uint8_t* p, size_t n, uint32_t h) {
                 if (type == kAvcC && avcC.empty()) avcC.assign(p + h, p + n);
               });
  return avcC;
}

}  // namespace

bool Mp4Finisher::ParseHeader(std::string* why) {
  const Box& b = boxes_[1];
  if (b.size > kMaxHeaderBox) {
    *why = "movie header too large";
    return false;
  }
  header_.resize(size_t(b.size));
  Node moov;
  if (!ReadAt(b.offset, header_.data(), header_.size()) || !ParseHeaderBox(header_, b.header, &moov)) {
    *why = "unreadable movie header";
    return false;
  }
  const Node* mvex = Child(moov, kMvex);
  const Node* mvhd = Child(moov, kMvhd);
  if (mvex == nullptr || mvhd == nullptr || PayloadSize(*mvhd) < 4) {
    *why = "not a fragmented recording";
    return false;
  }
  if (PayloadSize(*mvhd) != (Payload(*mvhd)[0] == 1 ? 112u : 100u)) {
    *why = "unexpected movie header box";
    return false;
  }
  moov_ = std::move(moov);
  for (const Node& trak : moov_.children) {
    if (trak.type != kTrak) continue;
    if (tracks_.size() >= kMaxTracks) break;
    const Node* tkhd = Child(trak, kTkhd);
    const Node* mdia = Child(trak, kMdia);
    const Node* mdhd = mdia ? Child(*mdia, kMdhd) : nullptr;
    const Node* hdlr = mdia ? Child(*mdia, kHdlr) : nullptr;
    const Node* minf = mdia ? Child(*mdia, kMinf) : nullptr;
    const Node* stbl = minf ? Child(*minf, kStbl) : nullptr;
    const Node* stsd = stbl ? Child(*stbl, kStsd) : nullptr;
    if (!tkhd || !mdhd || !hdlr || !stsd || PayloadSize(*tkhd) < 4 || PayloadSize(*mdhd) < 4) continue;
    const uint8_t tkhdVersion = Payload(*tkhd)[0];
    const uint8_t mdhdVersion = Payload(*mdhd)[0];
    if (PayloadSize(*tkhd) != (tkhdVersion == 1 ? 96u : 84u) || PayloadSize(*mdhd) != (mdhdVersion == 1 ? 36u : 24u) ||
        PayloadSize(*hdlr) < 12) {
      continue;
    }
    Track track;
    track.id = Be32(Payload(*tkhd) + (tkhdVersion == 1 ? 20 : 12));
    track.timeScale = Be32(Payload(*mdhd) + (mdhdVersion == 1 ? 20 : 12));
    track.handler = Be32(Payload(*hdlr) + 8);
    track.trak = &trak;
    if (track.timeScale == 0) continue;
    if (track.handler == kVide && video_ < 0) {
      video_ = int(tracks_.size());
      avcC_ = FindAvcC(*stsd);
    }
    tracks_.push_back(std::move(track));
  }
  mvex = Child(moov_, kMvex);
  ForEachChild(Payload(*mvex), PayloadSize(*mvex), [&](uint32_t type, const uint8_t* p, size_t n, uint32_t h) {
    if (type != kTrex || n - h < 24) return;
    const uint8_t* q = p + h;
    for (Track& t : tracks_) {
      if (t.id != Be32(q + 4)) continue;
      t.defaultDuration = Be32(q + 12);
      t.defaultSize = Be32(q + 16);
      t.defaultFlags = Be32(q + 20);
    }
  });
  if (video_ < 0) {
    *why = "no video track";
    return false;
  }
  return true;
}

bool Mp4Finisher::InsideMdat(uint64_t offset, uint64_t size) const {
  // mdats_ is in file order: the last one starting at or before offset is the candidate.
  auto it = std::upper_bound(mdats_.begin(), mdats_.end(), offset,
                             [](uint64_t o, const Box& b) { return o < b.offset; });
  if (it == mdats_.begin()) return false;
  --it;
  return offset - it->offset <= it->size && size <= it->size - (offset - it->offset);
}

void Mp4Finisher::ParseFragment(const Box& moof) {
  for (Track& t : tracks_) {
    t.broken = false;
    t.needKey = t.needKey || moof.afterGap;
  }
  std::vector<uint8_t> raw;
  if (moof.size <= kMaxHeaderBox) raw.resize(size_t(moof.size));
  if (raw.empty() || !ReadAt(moof.offset, raw.data(), raw.size())) {
    for (Track& t : tracks_) t.needKey = true;
    return;
  }
  // A traf without a base of its own has its data after the data of the traf before it.
  uint64_t dataEnd = moof.offset;
  ForEachChild(raw.data() + moof.header, raw.size() - moof.header,
               [&](uint32_t type, const uint8_t* p, size_t n, uint32_t h) {
                 if (type == kTraf) dataEnd = ParseTraf(moof.offset, dataEnd, p + h, n - h);
               });
}

uint64_t Mp4Finisher::ParseTraf(uint64_t moofOffset, uint64_t previousEnd, const uint8_t* p, size_t n) {
  TrackFragment f;
  bool haveHeader = false, firstRun = true;
  uint64_t pos = previousEnd;
  ForEachChild(p, n, [&](uint32_t type, const uint8_t* box, size_t size, uint32_t h) {
    if (type == kTfhd && !haveHeader) {
      haveHeader = true;
      f = ReadTfhd(box + h, size - h, moofOffset, previousEnd);
      pos = f.base;
    } else if (type == kTrun && haveHeader) {
      ParseTrun(f, box + h, size - h, firstRun, &pos);
      firstRun = false;
    }
  });
  return pos;
}

// tfhd: flags, track id, then the optional base offset (0x1), description index (0x2), default
// duration (0x8), size (0x10) and flags (0x20); 0x20000 puts the base at the moof.
Mp4Finisher::TrackFragment Mp4Finisher::ReadTfhd(const uint8_t* q, size_t left, uint64_t moofOffset,
                                                 uint64_t previousEnd) {
  TrackFragment f;
  if (left < 8) return f;
  const uint32_t flags = Be32(q) & 0xFFFFFF;
  for (Track& t : tracks_) {
    if (t.id == Be32(q + 4)) f.track = &t;
  }
  if (f.track != nullptr) {
    f.duration = f.track->defaultDuration;
    f.size = f.track->defaultSize;
    f.sampleFlags = f.track->defaultFlags;
  }
  f.base = (flags & 0x20000) != 0 ? moofOffset : previousEnd;
  size_t at = 8;
  auto field = [&](uint32_t bit, size_t bytes) -> const uint8_t* {
    if ((flags & bit) == 0) return nullptr;
    if (left < at + bytes) {
      f.track = nullptr;
      return nullptr;
    }
    at += bytes;
    return q + at - bytes;
  };
  if (const uint8_t* v = field(0x1, 8)) f.base = Be64(v);
  field(0x2, 4);
  if (const uint8_t* v = field(0x8, 4)) f.duration = Be32(v);
  if (const uint8_t* v = field(0x10, 4)) f.size = Be32(v);
  if (const uint8_t* v = field(0x20, 4)) f.sampleFlags = Be32(v);
  return f;
}

// trun: version and flags, sample count, the optional data offset (0x1) and first sample's flags
// (0x4), then per sample its duration (0x100), size (0x200), flags (0x400) and composition
// offset (0x800).
void Mp4Finisher::ParseTrun(const TrackFragment& f, const uint8_t* q, size_t left, bool firstRun, uint64_t* pos) {
  Track* track = f.track;
  auto malformed = [&] {
    if (track != nullptr) track->broken = track->needKey = true;
  };
  if (left < 8) return malformed();
  const uint8_t version = q[0];
  const uint32_t flags = Be32(q) & 0xFFFFFF;
  const uint32_t count = Be32(q + 4);
  size_t at = 8;
  int64_t dataOffset = 0;
  uint32_t firstFlags = f.sampleFlags;
  if (flags & 0x1) {
    if (left < at + 4) return malformed();
    dataOffset = int32_t(Be32(q + at));
    at += 4;
  }
  if (flags & 0x4) {
    if (left < at + 4) return malformed();
    firstFlags = Be32(q + at);
    at += 4;
  }
  const size_t entry = 4 * (((flags >> 8) & 1) + ((flags >> 9) & 1) + ((flags >> 10) & 1) + ((flags >> 11) & 1));
  if (entry != 0 && count > (left - at) / entry) return malformed();
  if (flags & 0x1) {
    *pos = dataOffset < 0 && uint64_t(-dataOffset) > f.base ? 0 : f.base + uint64_t(dataOffset);
  } else if (firstRun) {
    *pos = f.base;
  }
  auto skipped = [&] { return track == nullptr || track->broken || sampleCount_ >= kMaxSamples; };
  for (uint32_t i = 0; i < count; ++i) {
    if (skipped() && (flags & 0x200) == 0) {
      *pos += uint64_t(count - i) * f.size;  // the rest of the run, all of the default size
      return;
    }
    Mp4SampleRef s;
    s.duration = f.duration;
    s.size = f.size;
    uint32_t sampleFlags = i == 0 ? firstFlags : f.sampleFlags;
    if (flags & 0x100) s.duration = Be32(q + at), at += 4;
    if (flags & 0x200) s.size = Be32(q + at), at += 4;
    if (flags & 0x400) sampleFlags = Be32(q + at), at += 4;
    if (flags & 0x800) {
      const uint32_t v = Be32(q + at);
      at += 4;
      s.compositionOffset = version == 0 ? int32_t(std::min<uint32_t>(v, INT32_MAX)) : int32_t(v);
    }
    s.offset = *pos;
    s.sync = (sampleFlags & 0x10000) == 0;
    *pos += s.size;
    if (!skipped()) TakeSample(track, s);
  }
}

// A sample is kept when it is wholly inside an mdat, after the one before it, and (for a
// leftover's video) whole; the first that is not ends what its fragment gives the track. After
// a loss the track goes on at a key frame: the pictures between would lack their references.
void Mp4Finisher::TakeSample(Track* track, const Mp4SampleRef& s) {
  const bool video = track == &tracks_[size_t(video_)];
  if (s.size == 0 || s.offset < track->dataEnd || !InsideMdat(s.offset, s.size)) {
    track->broken = track->needKey = true;
    return;
  }
  if (track->needKey && !s.sync) {
    track->dataEnd = s.offset + s.size;
    return;
  }
  if (video && source_ == Source::Leftover && !SampleIsWhole(s)) {
    track->broken = track->needKey = true;
    return;
  }
  track->dataEnd = s.offset + s.size;
  track->needKey = false;
  track->samples.push_back(s);
  ++sampleCount_;
}

// The recorder writes a sample as NAL units, each after its length: the units tile the sample,
// none is empty, none ends in a zero byte and none holds three zero bytes in a row (emulation
// prevention keeps those out of every NAL unit). Zeros where data did not reach the disk, or
// other data, fail one of these.
bool Mp4Finisher::SampleIsWhole(const Mp4SampleRef& s) {
  const size_t lengthSize = avcC_.size() >= 5 ? size_t(avcC_[4] & 3) + 1 : 4;
  constexpr size_t kChunk = 64 * 1024;
  scratch_.resize(kChunk);
  uint64_t unitLeft = 0;  // bytes of the current NAL unit still to come; 0: a length is read
  uint64_t length = 0;
  size_t lengthBytes = 0;
  int zeros = 0;
  for (uint64_t at = s.offset, end = s.offset + s.size; at < end;) {
    const size_t n = size_t(std::min<uint64_t>(end - at, kChunk));
    if (!ReadAt(at, scratch_.data(), n)) return false;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = scratch_[i];
      if (unitLeft == 0) {
        length = length << 8 | b;
        if (++lengthBytes < lengthSize) continue;
        // The unit's bytes follow this one.
        if (length == 0 || length > end - (at + i + 1)) return false;
        unitLeft = length;
        length = 0;
        lengthBytes = 0;
        zeros = 0;
        continue;
      }
      zeros = b == 0 ? zeros + 1 : 0;
      if (zeros == 3 || (--unitLeft == 0 && b == 0)) return false;
    }
    at += n;
  }
  return unitLeft == 0 && lengthBytes == 0;
}

// The recorder writes the file type, the movie header, then the first fragment's moof and mdat,
// and the first sample right at the start of that mdat.
Mp4Finisher::Ending Mp4Finisher::WhereItEnds() const {
  static constexpr uint32_t kOrder[] = {kFtyp, kMoov, kMoof, kMdat};
  // The smallest unit a disk writes: a loss inside a moof no larger than this also hits its own
  // header or the header of the mdat after it.
  constexpr uint64_t kSector = 512;
  size_t run = 0;  // boxes from the start in that order, with 32-bit sizes
  for (; run < boxes_.size() && boxes_[run].offset < runEnd_.offset; ++run) {
    const Box& b = boxes_[run];
    // A whole first mdat, or a moof that may hide a loss, is more than a cut.
    if (run == 3 || b.type != kOrder[run] || b.header != 8 || (run == 2 && b.size > kSector)) return Ending::Other;
  }
  // A cut in the file type or the movie header is judged by the scan.
  if (run < 2) return Ending::Other;
  const uint64_t left = fileSize_ - runEnd_.offset;
  if (left < 8) return Ending::BeforeSampleData;
  if (runEnd_.header != 8 || runEnd_.size <= left || runEnd_.type != kOrder[run]) return Ending::Other;
  return run == 2 ? Ending::BeforeSampleData : Ending::InFirstMdat;
}

Mp4Finisher::Status Mp4Finisher::Scan(std::string* why, Source source) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  source_ = source;
  if (!WalkTopLevel(why)) return Status::Failed;
  if (fileSize_ == 0) {
    *why = "empty file";
    return Status::Empty;
  }
  const bool leftover = source_ == Source::Leftover;
  if (leftover && fileSize_ < 8) {
    *why = "shorter than a box header";
    return Status::Empty;
  }
  uint8_t first[8] = {};
  if (fileSize_ < 8 || !ReadAt(0, first, 8) || Be32(first + 4) != kFtyp) {
    *why = "not an MP4 file";
    return Status::Unrecoverable;
  }
  // A leftover cut off before its first complete frame holds nothing, as one with only the file
  // header does. Judged before the index below is dropped from boxes_.
  const Ending ending = leftover ? WhereItEnds() : Ending::Other;
  // The header is written before any sample: a file that ends with it, or a small one cut off
  // inside it, holds nothing that was recorded.
  const bool cutInHeader = fileSize_ <= kMaxCutHeader &&
                           (boxes_.empty() || (boxes_.size() == 1 && (!hasTail_ || tailType_ == kMoov ||
                                                                      fileSize_ - tailOffset_ < 8)));
  const bool headerOnly = boxes_.size() == 2 && boxes_[1].type == kMoov && !hasTail_;
  if (cutInHeader || headerOnly) {
    *why = "only the file header";
    return Status::Empty;
  }
  if (boxes_.size() <= 1) {
    *why = "no movie header after the file type";
    return Status::Unrecoverable;
  }
  if (boxes_[1].type != kMoov && boxes_[1].type != kFree) {
    *why = "no movie header after the file type";
    return Status::Unrecoverable;
  }
  // An index written by an earlier finish is the last box; one cut short is a tail. It is taken
  // only once the finish has begun to retire the fragments, which it does after the index is
  // synchronised: before that, the index may hold what never reached the disk.
  if (!hasTail_ && boxes_.size() >= 3 && boxes_.back().type == kMoov) {
    if (TrustedIndex()) {
      indexWritten_ = true;
      return Status::Ready;
    }
    if (boxes_[1].type == kMoov) {
      // What the earlier finish began is dropped, and the index made again from the fragments.
      hasTail_ = dropTail_ = true;
      tailOffset_ = boxes_.back().offset;
      salvageTail_ = false;
      boxes_.pop_back();
    }
  }
  if (boxes_[1].type != kMoov) {
    *why = "fragment header overwritten without an index";
    return Status::Unrecoverable;
  }
  if (!ParseHeader(why)) {
    if (ending != Ending::BeforeSampleData) return Status::Unrecoverable;
    *why = "cut off before its first sample";
    return Status::Empty;
  }
  for (size_t i = 2; i < boxes_.size(); ++i) {
    if (boxes_[i].type == kMoof) ParseFragment(boxes_[i]);
  }
  const std::vector<Mp4SampleRef>& video = tracks_[size_t(video_)].samples;
  if (video.empty()) {
    if (ending == Ending::BeforeSampleData) {
      *why = "cut off before its first sample";
      return Status::Empty;
    }
    // The moof was read (the movie header with it) and its first video sample is not whole.
    if (ending == Ending::InFirstMdat && !avcC_.empty()) {
      *why = "cut off inside its first sample";
      return Status::Empty;
    }
    *why = "no complete video sample";
    return Status::Unrecoverable;
  }
  if (source_ == Source::Leftover && std::none_of(video.begin(), video.end(), [](const Mp4SampleRef& v) {
        return v.sync;
      })) {
    *why = "no key frame among the complete video samples";
    return Status::NoKeyFrame;
  }
  return Status::Ready;
}

bool Mp4Finisher::TrustedIndex() {
  const Box& last = boxes_.back();
  if (last.size > kMaxHeaderBox) return false;
  // The header retired, or a moof: a free box that begins with the fragment's mfhd.
  bool retired = boxes_[1].type == kFree;
  for (size_t i = 2; i + 1 < boxes_.size() && !retired; ++i) {
    uint8_t child[8];
    retired = boxes_[i].type == kFree && boxes_[i].size >= boxes_[i].header + 8 &&
              ReadAt(boxes_[i].offset + boxes_[i].header, child, 8) && Be32(child + 4) == kMfhd;
  }
  if (!retired) return false;
  std::vector<uint8_t> raw(size_t(last.size));
  Node moov;
  if (!ReadAt(last.offset, raw.data(), raw.size()) || !ParseHeaderBox(raw, last.header, &moov) ||
      Child(moov, kMvex) != nullptr) {
    return false;
  }
  const Node* trak = Child(moov, kTrak);
  const Node* mdia = trak ? Child(*trak, kMdia) : nullptr;
  const Node* minf = mdia ? Child(*mdia, kMinf) : nullptr;
  const Node* stbl = minf ? Child(*minf, kStbl) : nullptr;
  return stbl != nullptr && (Child(*stbl, kStco) != nullptr || Child(*stbl, kCo64) != nullptr);
}

const std::vector<Mp4SampleRef>& Mp4Finisher::videoSamples() const {
  static const std::vector<Mp4SampleRef> kNone;
  return video_ < 0 ? kNone : tracks_[size_t(video_)].samples;
}

void Mp4Finisher::SetRenderingOffsets(const std::vector<uint32_t>& offsets) {
  if (video_ < 0 || indexWritten_) return;
  std::vector<Mp4SampleRef>& samples = tracks_[size_t(video_)].samples;
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i].compositionOffset = i < offsets.size() ? int32_t(std::min<uint32_t>(offsets[i], INT32_MAX)) : 0;
  }
}

namespace {

uint64_t Rescale(uint64_t v, uint32_t from, uint32_t to) {
  if (from == to || from == 0) return v;
  return uint64_t((unsigned __int128)v * to / from);
}

// mvhd, tkhd and mdhd again with a new duration: full boxes that begin with their creation and
// modification times, written as version 1 when a value needs 64 bits. `rest(wide, duration)`
// writes the fields after the times, taking the source's from `from` (just after its times).
template <typename Fn>
void WriteTimedBox(Writer& w, uint32_t type, const Node& box, uint64_t duration, Fn&& rest) {
  const uint8_t* p = Payload(box);
  const bool v1 = p[0] == 1;
  const uint64_t created = v1 ? Be64(p + 4) : Be32(p + 4);
  const uint64_t modified = v1 ? Be64(p + 12) : Be32(p + 8);
  const bool wide = duration > UINT32_MAX || created > UINT32_MAX || modified > UINT32_MAX;
  const size_t at = w.begin(type, wide ? 1 : 0, Be32(p) & 0xFFFFFF);
  if (wide) {
    w.u64(created), w.u64(modified);
  } else {
    w.u32(uint32_t(created)), w.u32(uint32_t(modified));
  }
  auto writeDuration = [&] { wide ? w.u64(duration) : w.u32(uint32_t(duration)); };
  rest(p + (v1 ? 20 : 12), v1, writeDuration);
  w.end(at);
}

// After the times: time scale, duration, then rate, volume, matrix and the rest (80 bytes, the
// next track id last).
void WriteMvhd(Writer& w, const Node& box, uint64_t duration, uint32_t nextTrackId) {
  WriteTimedBox(w, kMvhd, box, duration, [&](const uint8_t* from, bool v1, auto&& writeDuration) {
    w.u32(Be32(from));
    writeDuration();
    w.bytes(from + (v1 ? 12 : 8), 76);
    w.u32(nextTrackId);
  });
}

// After the times: track id, a reserved word, duration, then layer, volume, matrix and size.
void WriteTkhd(Writer& w, const Node& box, uint32_t trackId, uint64_t duration) {
  WriteTimedBox(w, kTkhd, box, duration, [&](const uint8_t* from, bool v1, auto&& writeDuration) {
    w.u32(trackId);
    w.u32(0);
    writeDuration();
    w.bytes(from + (v1 ? 16 : 12), 60);
  });
}

// After the times: time scale, duration, language and quality.
void WriteMdhd(Writer& w, const Node& box, uint64_t duration) {
  WriteTimedBox(w, kMdhd, box, duration, [&](const uint8_t* from, bool v1, auto&& writeDuration) {
    w.u32(Be32(from));
    writeDuration();
    w.bytes(from + (v1 ? 12 : 8), 4);
  });
}

// One field of the samples as (count, value) runs, and the table entries of those runs.
template <typename Get>
void WriteRuns(Writer& w, const std::vector<Mp4SampleRef>& s, Get&& get) {
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (const Mp4SampleRef& x : s) {
    const uint32_t v = get(x);
    if (!runs.empty() && runs.back().second == v) {
      runs.back().first++;
    } else {
      runs.emplace_back(1, v);
    }
  }
  w.u32(uint32_t(runs.size()));
  for (const auto& r : runs) w.u32(r.first), w.u32(r.second);
}

// The sample tables of one track: durations, sync samples, rendering offsets, chunks, sizes and
// chunk offsets, in the order a standard file has them.
void WriteSampleTables(Writer& w, const std::vector<Mp4SampleRef>& s) {
  const uint32_t n = uint32_t(s.size());
  size_t at = w.begin(Fourcc("stts"), 0, 0);
  WriteRuns(w, s, [](const Mp4SampleRef& x) { return x.duration; });
  w.end(at);

  uint32_t syncCount = 0;
  for (const Mp4SampleRef& x : s) syncCount += x.sync ? 1 : 0;
  if (syncCount < n) {
    at = w.begin(Fourcc("stss"), 0, 0);
    w.u32(syncCount);
    for (uint32_t i = 0; i < n; ++i) {
      if (s[i].sync) w.u32(i + 1);
    }
    w.end(at);
  }

  bool reordered = false, negative = false;
  for (const Mp4SampleRef& x : s) {
    reordered = reordered || x.compositionOffset != 0;
    negative = negative || x.compositionOffset < 0;
  }
  if (reordered) {
    at = w.begin(Fourcc("ctts"), negative ? 1 : 0, 0);
    WriteRuns(w, s, [](const Mp4SampleRef& x) { return uint32_t(x.compositionOffset); });
    w.end(at);
  }

  // A chunk: samples that follow each other in the file.
  std::vector<std::pair<uint64_t, uint32_t>> chunks;
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0 && s[i].offset == s[i - 1].offset + s[i - 1].size) {
      chunks.back().second++;
    } else {
      chunks.emplace_back(s[i].offset, 1);
    }
  }
  at = w.begin(Fourcc("stsc"), 0, 0);
  std::vector<std::pair<uint32_t, uint32_t>> stsc;
  for (size_t c = 0; c < chunks.size(); ++c) {
    if (stsc.empty() || stsc.back().second != chunks[c].second) stsc.emplace_back(uint32_t(c + 1), chunks[c].second);
  }
  w.u32(uint32_t(stsc.size()));
  for (const auto& e : stsc) w.u32(e.first), w.u32(e.second), w.u32(1);
  w.end(at);

  at = w.begin(Fourcc("stsz"), 0, 0);
  bool same = true;
  for (const Mp4SampleRef& x : s) same = same && x.size == s[0].size;
  w.u32(same ? s[0].size : 0);
  w.u32(n);
  if (!same) {
    for (const Mp4SampleRef& x : s) w.u32(x.size);
  }
  w.end(at);

  bool wide = false;
  for (const auto& c : chunks) wide = wide || c.first > UINT32_MAX;
  at = w.begin(wide ? kCo64 : kStco, 0, 0);
  w.u32(uint32_t(chunks.size()));
  for (const auto& c : chunks) {
    if (wide) {
      w.u64(c.first);
    } else {
      w.u32(uint32_t(c.first));
    }
  }
  w.end(at);
}

}  // namespace

std::vector<uint8_t> Mp4Finisher::BuildMoov() const {
  uint32_t movieTimeScale = 0;
  for (const Node& c : moov_.children) {
    if (c.type == kMvhd) movieTimeScale = Be32(Payload(c) + (Payload(c)[0] == 1 ? 20 : 12));
  }
  uint64_t movieDuration = 0;
  uint32_t kept = 0;
  for (const Track& t : tracks_) {
    if (t.samples.empty()) continue;
    ++kept;
    uint64_t d = 0;
    for (const Mp4SampleRef& s : t.samples) d += s.duration;
    movieDuration = std::max(movieDuration, Rescale(d, t.timeScale, movieTimeScale));
  }
  Writer w;
  const size_t moov = w.begin(kMoov);
  uint32_t nextId = 1;
  for (const Node& c : moov_.children) {
    if (c.type == kMvhd) {
      WriteMvhd(w, c, movieDuration, kept + 1);
    } else if (c.type == kTrak) {
      const Track* track = nullptr;
      for (const Track& t : tracks_) {
        if (t.trak == &c) track = &t;
      }
      if (track == nullptr || track->samples.empty()) continue;
      uint64_t mediaDuration = 0;
      for (const Mp4SampleRef& s : track->samples) mediaDuration += s.duration;
      const size_t trak = w.begin(kTrak);
      for (const Node& tc : c.children) {
        if (tc.type == kTkhd) {
          WriteTkhd(w, tc, nextId, Rescale(mediaDuration, track->timeScale, movieTimeScale));
        } else if (tc.type == kMdia) {
          const size_t mdia = w.begin(kMdia);
          for (const Node& mc : tc.children) {
            if (mc.type == kMdhd) {
              WriteMdhd(w, mc, mediaDuration);
            } else if (mc.type == kMinf) {
              const size_t minf = w.begin(kMinf);
              for (const Node& ic : mc.children) {
                if (ic.type != kStbl) {
                  w.bytes(ic.box, ic.size);
                  continue;
                }
                const size_t stbl = w.begin(kStbl);
                for (const Node& sc : ic.children) {
                  if (sc.type == kStsd) w.bytes(sc.box, sc.size);
                }
                WriteSampleTables(w, track->samples);
                w.end(stbl);
              }
              w.end(minf);
            } else {
              w.bytes(mc.box, mc.size);
            }
          }
          w.end(mdia);
        } else if (tc.type != kEdts) {
          w.bytes(tc.box, tc.size);
        }
      }
      w.end(trak);
      ++nextId;
    } else if (c.type != kMvex) {
      w.bytes(c.box, c.size);
    }
  }
  w.end(moov);
  return std::move(w.data());
}

bool Mp4Finisher::SealGap(const Gap& gap) {
  Box& before = boxes_[gap.after];
  const uint64_t size = gap.end - before.offset;
  uint8_t field[16];
  if (before.type == kMdat || before.type == kMoof || before.type == kFree || before.type == kSkip) {
    if (before.header == 16) {
      SetBe32(field, uint32_t(size >> 32));
      SetBe32(field + 4, uint32_t(size));
      if (!WriteAll(before.offset + 8, field, 8)) return false;
      before.size = size;
      return true;
    }
    if (size <= UINT32_MAX) {
      SetBe32(field, uint32_t(size));
      if (!WriteAll(before.offset, field, 4)) return false;
      before.size = size;
      return true;
    }
  }
  // A free box of its own over the gap.
  const uint64_t n = gap.end - gap.begin;
  if (n < 8 || (n > UINT32_MAX && n < 16)) {
    errno = EINVAL;
    return false;
  }
  SetBe32(field, n > UINT32_MAX ? 1 : uint32_t(n));
  SetBe32(field + 4, kFree);
  SetBe32(field + 8, uint32_t(n >> 32));
  SetBe32(field + 12, uint32_t(n));
  return WriteAll(gap.begin, field, n > UINT32_MAX ? 16 : 8);
}

Mp4Finisher::Status Mp4Finisher::Finish(const std::string& recordingPath, const std::string& finalPath,
                                        std::string* placed, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  error_ = 0;
  auto failed = [&](const char* what) {
    error_ = errno;
    *why = std::string(what) + ": " + std::strerror(error_);
    return Status::Failed;
  };
  // Each step is on disk before the next begins: a power cut can lose any of a step's writes, but
  // none of the step before.
  if (!indexWritten_) {
    uint64_t appendAt = fileSize_;
    if (hasTail_) {
      if (salvageTail_) {
        // The last mdat, cut short, is closed where the file ends: else the index appended next
        // would be read as the samples that mdat lacks.
        const Box& m = mdats_.back();
        uint8_t size[8];
        const uint64_t actual = fileSize_ - tailOffset_;
        if (m.header == 16) {
          SetBe32(size, uint32_t(actual >> 32));
          SetBe32(size + 4, uint32_t(actual));
          if (!WriteAll(tailOffset_ + 8, size, 8)) return failed("cannot close the last fragment");
        } else {
          SetBe32(size, uint32_t(actual));
          if (!WriteAll(tailOffset_, size, 4)) return failed("cannot close the last fragment");
        }
      } else if (dropTail_) {
        // Only an index of an earlier finish is cut away; bytes that may hold fragments stay.
        if (!Truncate(tailOffset_)) return failed("cannot remove the unfinished index");
        appendAt = tailOffset_;
      } else {
        // Damage at the tail (a moof cut short among it) joins the box before it.
        if (!SealGap(Gap{tailOffset_, fileSize_, boxes_.size() - 1})) {
          return failed("cannot pass over the damaged tail");
        }
      }
      if (!Sync()) return failed("cannot sync the end of the file");
    }
    const std::vector<uint8_t> moov = BuildMoov();
    if (!WriteAll(appendAt, moov.data(), moov.size())) {
      const int e = errno;
      if (::ftruncate(fd_, off_t(appendAt)) != 0) {
        // Left as it is: the next scan drops an index cut short.
      }
      errno = e;
      return failed("cannot write the index");
    }
    // The index is on disk before anything it replaces is overwritten.
    if (!Sync()) return failed("cannot sync the index");
  }
  // The file type of a standard file, and one free box over the rest of the fragments' header
  // (and over damage right after it). Once any of these writes is on disk, the index is taken as
  // it is at the next scan, so that no fragment is read again.
  uint64_t headEnd = boxes_[0].size + boxes_[1].size;
  if (!gaps_.empty() && gaps_.front().after == 1 && gaps_.front().end - sizeof kStandardFtyp <= UINT32_MAX) {
    headEnd = gaps_.front().end;
  }
  if (headEnd < sizeof kStandardFtyp + 8 || headEnd - sizeof kStandardFtyp > UINT32_MAX) {
    *why = "unexpected file header";
    return Status::Unrecoverable;
  }
  uint8_t start[sizeof kStandardFtyp + 8];
  std::memcpy(start, kStandardFtyp, sizeof kStandardFtyp);
  SetBe32(start + sizeof kStandardFtyp, uint32_t(headEnd - sizeof kStandardFtyp));
  SetBe32(start + sizeof kStandardFtyp + 4, kFree);
  if (!WriteAll(0, start, sizeof start)) return failed("cannot write the file type");
  uint8_t freeType[4];
  SetBe32(freeType, kFree);
  for (size_t i = 2; i < boxes_.size(); ++i) {
    if (boxes_[i].type == kMoof && !WriteAll(boxes_[i].offset + 4, freeType, 4)) {
      return failed("cannot retire a fragment header");
    }
  }
  if (!Sync()) return failed("cannot sync the file");
  // Damage elsewhere joins the box before it, so that the file is a sequence of boxes again; until
  // then the next scan passes over it to the index, which ends the file.
  bool sealed = false;
  for (const Gap& gap : gaps_) {
    if (gap.after == 1 && gap.end == headEnd) continue;
    if (!SealGap(gap)) return failed("cannot pass over a damaged part");
    sealed = true;
  }
  if (sealed && !Sync()) return failed("cannot sync the file");
  // The final name, or the next free one: a file already there is never replaced.
  std::string name;
  if (!platform::rename_to_free_name(recordingPath, finalPath, &name)) {
    if (name.empty()) return failed("cannot give the recording its name");
    // Finished under its name, which a power cut may still undo: the next start then finishes the
    // hidden name again, its index already written.
    *why = platform::folder_not_synced(errno);
    std::fprintf(stderr, "recording %s: %s\n", name.c_str(), why->c_str());
  }
  if (placed != nullptr) *placed = name;
  if (observer_) observer_(FileOp{FileOp::Kind::Rename, 0, {}, name});
  return Status::Finished;
}

}  // namespace skyhop
