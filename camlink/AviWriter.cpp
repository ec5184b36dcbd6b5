/*
 * Writes an AVI file through a plain handle. Open truncates the file, writes a zeroed 2048-byte
 * header area and puts the write position after it. The set-calls only store format fields. Each
 * write appends one chunk at the position with pwritev and keeps a 16-byte index entry in memory.
 * Before the first chunk a provisional header area is written, so an interrupted file still has
 * headers. Close writes the idx1 index after the movie data, rewrites the header area with the
 * final counts and truncates the file. Failures return -1 and store a code in AviWriterError
 * instead of throwing.
 */
#include "camlink/AviWriter.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <new>

namespace camlink {

// Codes stored here: 1 size limit, 2 path or open, 4 bad arguments or a failed write, 5 index not
// written, 6 final headers or truncation, 8 allocation.
std::atomic<int> AviWriterError{0};

namespace {

// "movi" sits 8 bytes after the movie LIST (2036 + 8), and every index offset is measured from it.
constexpr uint32_t kMoviCode = 2044;      // offset of the "movi" code
constexpr uint32_t kMoviListAt = 2036;    // offset of the movie "LIST"
// 220 = 12 + 8 + 200 (RIFF header, then the hdrl LIST and its size); with audio 328 = 12 + 8 +
// 308.
constexpr uint32_t kVideoListEnd = 220;   // end of the headers without audio
constexpr uint32_t kAudioListEnd = 328;   // with audio

void fail(int code) { AviWriterError.store(code, std::memory_order_relaxed); }

// Little-endian fields into the header area.
class Area {
 public:
  explicit Area(uint8_t* p) : p_(p) {}
  // Lowest byte first: 0x12345678 becomes 78 56 34 12.
  void u32(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void u16(uint32_t at, uint32_t v) {
    p_[at] = static_cast<uint8_t>(v);
    p_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void code(uint32_t at, const char* c) { std::memcpy(p_ + at, c, 4); }

 private:
  uint8_t* p_;
};

uint32_t microsPerFrame(double fps) {
  // The negated comparison also sends NaN to 0. At 25 fps this gives 40000 µs; values past 32 bits
  // clamp to the maximum.
  if (!(fps >= 0.001)) return 0;
  const double us = std::lround(1000000.0 / fps);
  return us > 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
}

uint32_t blockAlign(const AviWriter* w) {
  // Bytes per sample rounded up, times channels: 16-bit stereo gives 2 * 2 = 4, 12-bit mono gives
  // 2. A result of 0 becomes 1 so the audio length division cannot divide by zero.
  const long align = static_cast<long>((w->bitsPerSample + 7) / 8) * w->channels;
  return align > 0 ? static_cast<uint32_t>(align) : 1;
}

// The 2048-byte header area. Final: counts as written, the movie list up to `moviEnd`, the
// index flag as given. Provisional (written before the first chunk): no counts, a movie list
// and a RIFF length of 0, which readers take as "to the end of the file".
bool buildHeaders(const AviWriter* w, uint8_t* buf, bool provisional, uint64_t moviEnd, uint64_t fileEnd,
                  bool indexWritten) {
  std::memset(buf, 0, AviWriter::kHeaderBytes);
  Area a(buf);
  // The final headers keep the audio stream only if audio bytes were written, so a file set up for
  // audio without any audio chunks ends with video-only headers.
  const bool audio = w->channels != 0 && (provisional || w->audioBytes > 0);
  const uint32_t headersEnd = audio ? kAudioListEnd : kVideoListEnd;
  if (headersEnd + 8 > kMoviListAt) return false;  // no room for the JUNK chunk
  const uint32_t frames = provisional ? 0 : w->videoFrames;
  const uint32_t us = microsPerFrame(w->fps);

  a.code(0, "RIFF");
  a.u32(4, provisional ? 0 : static_cast<uint32_t>(fileEnd - 8));
  a.code(8, "AVI ");
  a.code(12, "LIST");
  // 4 ("hdrl") + 64 (avih chunk) + 132 (video strl LIST) = 200; audio adds its 108-byte strl LIST
  // for 308.
  a.u32(16, audio ? 308 : 200);
  a.code(20, "hdrl");
  a.code(24, "avih");
  a.u32(28, 56);
  a.u32(32, us);
  a.u32(36, 10000000);
  // The 0x10 bit is set only when the index was written.
  a.u32(44, 0x10000 | (indexWritten ? 0x10 : 0));
  a.u32(48, frames);
  a.u32(56, audio ? 2 : 1);
  a.u32(64, static_cast<uint32_t>(w->width));
  a.u32(68, static_cast<uint32_t>(w->height));

  a.code(88, "LIST");
  a.u32(92, 124);
  a.code(96, "strl");
  a.code(100, "strh");
  a.u32(104, 64);
  a.code(108, "vids");
  std::memcpy(buf + 112, w->compressor, 4);
  a.u32(128, us);
  // With the scale above set to the frame time, rate / scale = 1000000 / 40000 = 25 frames a
  // second.
  a.u32(132, 1000000);
  a.u32(140, frames);
  a.u32(148, 0xFFFFFFFFu);
  a.code(172, "strf");
  a.u32(176, 40);
  a.u32(180, 40);
  a.u32(184, static_cast<uint32_t>(w->width));
  a.u32(188, static_cast<uint32_t>(w->height));
  a.u16(192, 1);
  a.u16(194, 24);
  std::memcpy(buf + 196, w->compressor, 4);
  a.u32(200, static_cast<uint32_t>(w->width) * static_cast<uint32_t>(w->height));

  if (audio) {
    const uint32_t align = blockAlign(w);
    const uint32_t rate = static_cast<uint32_t>(w->sampleRate);
    a.code(220, "LIST");
    a.u32(224, 100);
    a.code(228, "strl");
    a.code(232, "strh");
    a.u32(236, 64);
    a.code(240, "auds");
    a.u32(260, align);
    a.u32(264, align * rate);
    // Length in blocks: 4000 bytes of 16-bit stereo is 1000.
    a.u32(272, provisional ? 0 : static_cast<uint32_t>(w->audioBytes / align));
    a.u32(280, 0xFFFFFFFFu);
    a.u32(284, align);
    a.code(304, "strf");
    a.u32(308, 16);
    a.u16(312, static_cast<uint32_t>(w->audioFormat));
    a.u16(314, static_cast<uint32_t>(w->channels));
    a.u32(316, rate);
    a.u32(320, align * rate);
    a.u16(324, align);
    a.u16(326, static_cast<uint32_t>(w->bitsPerSample));
  }

  a.code(headersEnd, "JUNK");
  // JUNK fills the gap up to the movie LIST: video 220 + 8 + 1808 = 2036.
  a.u32(headersEnd + 4, 2028 - headersEnd);
  a.code(kMoviListAt, "LIST");
  // Counts from the "movi" code to the end of the last chunk.
  a.u32(kMoviListAt + 4, provisional ? 0 : static_cast<uint32_t>(moviEnd - kMoviCode));
  a.code(kMoviCode, "movi");
  return true;
}

// A short write counts as failure; it is not retried.
bool writeAllAt(int fd, const struct iovec* iov, int count, uint64_t at) {
  size_t want = 0;
  for (int i = 0; i < count; ++i) want += iov[i].iov_len;
  const ssize_t n = pwritev(fd, iov, count, static_cast<off_t>(at));
  return n >= 0 && static_cast<size_t>(n) == want;
}

bool writeHeaderArea(AviWriter* w, bool provisional, uint64_t moviEnd, uint64_t fileEnd, bool indexWritten) {
  uint8_t buf[AviWriter::kHeaderBytes];
  if (!buildHeaders(w, buf, provisional, moviEnd, fileEnd, indexWritten)) return false;
  struct iovec v = {buf, sizeof buf};
  return writeAllAt(w->fd, &v, 1, 0);
}

int writeChunk(AviWriter* w, const char* code, uint32_t flags, const void* data, long length) {
  if (w == nullptr || w->fd < 0) return -1;
  if (length < 0 || (data == nullptr && length > 0)) {
    fail(4);
    return -1;
  }
  const uint64_t len = static_cast<uint64_t>(length);
  // Room is kept for the index already owed (16 bytes per entry) and 32 more bytes: a 1000-byte
  // chunk at 5000 with 10 entries needs 6192 within sizeLimit.
  if (len + w->position + 16 * static_cast<uint64_t>(w->index.size()) + 32 > w->sizeLimit) {
    fail(1);
    return -1;
  }
  // The index grows in fixed steps before anything is written, so an allocation failure leaves the
  // file and the index as they were, and the push_back after the write does not reallocate.
  if (w->index.size() == w->index.capacity()) {
    try {
      w->index.reserve(w->index.capacity() + AviWriter::kIndexGrowth);
    } catch (const std::bad_alloc&) {
      fail(8);
      return -1;
    }
  }
  if (!w->provisionalWritten) {
    // Best effort: without it only an interrupted file is lost, which is no worse than before.
    w->provisionalWritten = writeHeaderArea(w, true, 0, 0, false);
  }
  // Code, then length, little-endian; an odd length gets one zero pad byte, which the stored
  // length leaves out.
  uint8_t head[8];
  std::memcpy(head, code, 4);
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(len >> (8 * i));
  static const uint8_t pad = 0;
  struct iovec v[3] = {{head, sizeof head}, {const_cast<void*>(data), static_cast<size_t>(len)},
                       {const_cast<uint8_t*>(&pad), static_cast<size_t>(len & 1)}};
  if (!writeAllAt(w->fd, v, 3, w->position)) {
    // The next chunk overwrites what may have landed; the index never names it.
    fail(4);
    return -1;
  }
  AviWriter::IndexEntry e{};
  std::memcpy(e.code, code, 4);
  e.flags = flags;
  // The first chunk, at 2048, gets offset 4.
  e.offset = static_cast<uint32_t>(w->position - kMoviCode);
  e.length = static_cast<uint32_t>(len);
  w->index.push_back(e);
  // A 5-byte chunk moves the position by 8 + 5 + 1 = 14.
  w->position += 8 + len + (len & 1);
  return 0;
}

}  // namespace

AviWriter* AviWriterOpen(const char* path) {
  if (path == nullptr) {
    fail(2);
    return nullptr;
  }
  auto* w = new (std::nothrow) AviWriter();
  if (w == nullptr) {
    fail(8);
    return nullptr;
  }
  // Truncated at once: a file at this path is replaced either way, and a recording that never
  // reaches its close must not end in the old file's bytes.
  w->fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (w->fd < 0) {
    delete w;
    fail(2);
    return nullptr;
  }
  // Reserves bytes 0 to 2047 so the first chunk lands at kHeaderBytes.
  uint8_t zeros[AviWriter::kHeaderBytes] = {};
  struct iovec v = {zeros, sizeof zeros};
  if (!writeAllAt(w->fd, &v, 1, 0)) {
    close(w->fd);
    delete w;
    fail(4);
    return nullptr;
  }
  w->position = AviWriter::kHeaderBytes;
  return w;
}

int AviWriterSetVideo(AviWriter* w, int width, int height, const char* compressor, double fps) {
  if (w == nullptr) return -1;
  w->width = width;
  w->height = height;
  w->fps = fps;
  std::memset(w->compressor, 0, sizeof w->compressor);
  // The memset leaves a code shorter than 4 characters zero-padded.
  if (compressor != nullptr) std::strncpy(w->compressor, compressor, 4);
  return 0;
}

int AviWriterSetAudio(AviWriter* w, int channels, int sampleRate, int bits, int formatTag) {
  if (w == nullptr) return -1;
  w->channels = channels;
  w->sampleRate = sampleRate;
  w->bitsPerSample = bits;
  w->audioFormat = formatTag;
  return 0;
}

int AviWriterWriteVideo(AviWriter* w, const void* data, long length) {
  // Video entries get index flag 0x10; frames count only on success.
  const int r = writeChunk(w, "00dc", 0x10, data, length);
  if (r == 0) ++w->videoFrames;
  return r;
}

int AviWriterWriteAudio(AviWriter* w, const void* data, long length) {
  const int r = writeChunk(w, "01wb", 0, data, length);
  if (r == 0) w->audioBytes += static_cast<uint64_t>(length);
  return r;
}

int AVI_close_output_file(AviWriter* w) {
  if (w == nullptr || w->fd < 0) return -1;
  // The index goes where the next chunk would have gone, past any bytes from failed chunk writes.
  const uint64_t moviEnd = w->position;
  const size_t n = w->index.size();
  uint8_t head[8] = {'i', 'd', 'x', '1'};
  const uint64_t indexBytes = 16 * static_cast<uint64_t>(n);
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(indexBytes >> (8 * i));
  std::vector<uint8_t> entries;
  bool indexOk = true;
  try {
    // One allocation for the whole index; if it fails, the file ends at moviEnd without an index.
    entries.resize(indexBytes);
  } catch (const std::bad_alloc&) {
    indexOk = false;
  }
  if (indexOk) {
    for (size_t i = 0; i < n; ++i) {
      const AviWriter::IndexEntry& e = w->index[i];
      uint8_t* p = entries.data() + 16 * i;
      std::memcpy(p, e.code, 4);
      Area a(p);
      a.u32(4, e.flags);
      a.u32(8, e.offset);
      a.u32(12, e.length);
    }
    struct iovec v[2] = {{head, sizeof head}, {entries.data(), entries.size()}};
    indexOk = writeAllAt(w->fd, v, 2, moviEnd);
  }
  uint64_t end = moviEnd;
  if (indexOk) {
    end = moviEnd + 8 + indexBytes;
  } else {
    fail(5);
  }
  // The header area is written last so its counts cover every chunk, and the truncation drops
  // bytes beyond the end from failed writes or an earlier longer file.
  if (!writeHeaderArea(w, false, moviEnd, end, indexOk) || ftruncate(w->fd, static_cast<off_t>(end)) != 0) {
    fail(6);
    return -1;
  }
  // A missing index still leaves a finished file but reports -1.
  return indexOk ? 0 : -1;
}

// The handle is freed and its descriptor closed even when finishing fails; the result of finishing
// is returned.
int AviWriterClose(AviWriter* w) {
  if (w == nullptr) return -1;
  const int r = AVI_close_output_file(w);
  if (w->fd >= 0) close(w->fd);
  delete w;
  return r;
}

}  // namespace camlink
