/*
 * Writes an AVI file as two streams: media chunks go to the data file after a fixed header, and a
 * 16-byte idx1 entry for each chunk goes to a separate index file. Open writes a placeholder
 * header with zero counts and an idx1 head of size 0. WriteChunk appends chunks and entries and
 * keeps the counts and the movi size within moviLimit. Finish patches the index size, appends the
 * index file to the data file and rewrites the header with the final counts and sizes.
 * LearnAviParams fills the parameters from the first audio frame and the first video frame, and
 * every write error collects in writeFailed_ until Finish reports it.
 */
#include "DEV_Net_SDK/SdkAviWriter.h"

#include <sys/types.h>

#include <cstring>
#include <new>

#include "DEV_Net_SDK/FrameHead.h"

namespace devnet {
namespace {

constexpr uint32_t kCopyBuffer = 256 * 1024;
// One idx1 entry holds the fourcc, the flags, the chunk offset and the unpadded length, 4 bytes
// each.
constexpr uint32_t kIndexEntry = 16;
// These are the offsets of the video and audio chunk counts inside the header; only Finish's log
// lines use them.
constexpr uint32_t kVideoLengthPos = 140;
constexpr uint32_t kAudioLengthPos = 264;

// Sequential little-endian writer over the header bytes.
class Put {
 public:
  // Each call advances the cursor, so the caller's buffer must hold every byte that the chain
  // writes.
  explicit Put(uint8_t* p) : p_(p) {}
  Put& Fourcc(const char* f) {
    std::memcpy(p_, f, 4);
    p_ += 4;
    return *this;
  }
  Put& U32(uint32_t v) {
    WriteLe32(p_, v);
    p_ += 4;
    return *this;
  }
  Put& U16(uint32_t v) {
    WriteLe16(p_, static_cast<uint16_t>(v));
    p_ += 2;
    return *this;
  }
  uint8_t* At() const { return p_; }

 private:
  uint8_t* p_;
};

// A zero-length write counts as success without calling fwrite, so an empty chunk with a null
// pointer is accepted.
bool WriteAll(std::FILE* f, const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; }

}  // namespace

void LearnAviParams(AviParams* p, const FrameInfo& info) {
  if (info.mediaType == kMediaAudio) {
    // Only the first audio frame and the first video frame set parameters; later frames are
    // ignored.
    if (p->audioTaken) return;
    p->audioTaken = 1;
    // A zero sample rate, or an attribute or channel code outside the handled values, keeps the
    // earlier value; 8000 Hz, 16 bits and mono give an audio bit rate of 128000.
    if (info.audio.sampleRate != 0) p->audioSampleRate = info.audio.sampleRate;
    if (info.attribute == 2) p->bitsPerSample = 32;
    if (info.attribute == 1) p->bitsPerSample = 16;
    if (info.attribute == 0) p->bitsPerSample = 8;
    if (info.channelCode == 0) p->channels = 1;
    if (info.channelCode == 1) p->channels = 2;
    p->audioBitRate = p->audioSampleRate * p->bitsPerSample * p->channels;
  } else if (info.mediaType <= 2) {
    if (p->videoTaken) return;
    p->videoTaken = 1;
    p->width = info.width;
    p->height = info.height;
    // Video timing is fixed at 2500, which becomes 40000 microseconds per frame (25 per second),
    // and the bit rate is fixed at 2400000, whatever the frame reports.
    p->frameRate100 = 2500;
    p->videoBitRate = 2400000;
  }
}

void BuildAviHeader(const AviParams& a, uint32_t videoChunks, uint32_t audioChunks, uint32_t moviSize,
                    uint32_t riffSize, uint8_t* out) {
  // The field sequence below writes 326 bytes; each LIST size counts from that list's type fourcc
  // to its end, so 294 for hdrl.
  std::memset(out, 0, SdkAviWriter::kHeaderSize);
  const uint32_t usPerFrame = a.frameRate100 != 0 ? 100000000u / a.frameRate100 : 0;
  const uint32_t blockAlign = a.channels * (a.bitsPerSample / 8);
  Put w(out);
  w.Fourcc("RIFF").U32(riffSize).Fourcc("AVI ");
  w.Fourcc("LIST").U32(294).Fourcc("hdrl");
  w.Fourcc("avih").U32(56);
  w.U32(usPerFrame).U32((a.videoBitRate + a.audioBitRate) / 8).U32(0).U32(0x10);
  w.U32(videoChunks + audioChunks).U32(0).U32(2).U32(0x100000);
  w.U32(a.width).U32(a.height).U32(0).U32(0).U32(0).U32(0);
  // Video stream.
  w.Fourcc("LIST").U32(116).Fourcc("strl");
  w.Fourcc("strh").U32(56).Fourcc("vids").Fourcc("H264").U32(0).U16(0).U16(0).U32(0);
  // The scale is the frame duration in microseconds against a rate of 1000000, so 40000 gives 25
  // frames per second.
  w.U32(usPerFrame).U32(1000000).U32(0).U32(videoChunks);
  w.U32(0x100000).U32(0xFFFFFFFFu).U32(0);
  w.U16(0).U16(0).U16(a.width).U16(a.height);
  w.Fourcc("strf").U32(40).U32(40).U32(a.width).U32(a.height).U16(1).U16(24).Fourcc("H264");
  w.U32(0).U32(0).U32(0).U32(0).U32(0);
  // Audio stream.
  w.Fourcc("LIST").U32(94).Fourcc("strl");
  w.Fourcc("strh").U32(56).Fourcc("auds").U32(0).U32(0).U16(0).U16(0).U32(0);
  w.U32(a.audioSampleRate != 0 ? 1000000u / a.audioSampleRate : 0).U32(1000000).U32(0).U32(audioChunks);
  w.U32(a.audioSampleRate * a.bitsPerSample / 8).U32(0xFFFFFFFFu).U32(0);
  w.U32(0).U32(0);
  // With 2 channels of 16 bits, blockAlign is 4, so 8000 Hz gives 32000 bytes per second.
  w.Fourcc("strf").U32(18).U16(1).U16(a.channels).U32(a.audioSampleRate).U32(a.audioSampleRate * blockAlign);
  w.U16(blockAlign).U16(a.bitsPerSample).U16(18);
  w.Fourcc("LIST").U32(moviSize).Fourcc("movi");
}

std::unique_ptr<SdkAviWriter> SdkAviWriter::Open(const AviParams& params, uint32_t moviLimit) {
  if (params.dataFile == nullptr || params.indexFile == nullptr) return nullptr;
  std::unique_ptr<SdkAviWriter> w(new (std::nothrow) SdkAviWriter());
  if (!w) return nullptr;
  w->data_ = params.dataFile;
  w->index_ = params.indexFile;
  w->moviLimit_ = moviLimit;
  w->params_ = params;
  uint8_t header[kHeaderSize];
  // The header is only a placeholder with zero counts and a zero RIFF size; Finish rewrites it.
  BuildAviHeader(params, 0, 0, w->moviSize_, 0, header);
  std::fseek(w->data_, 0, SEEK_SET);
  w->writeFailed_ |= !WriteAll(w->data_, header, sizeof header);
  std::printf("AVI media offset is %u (AIM: v + a: 326, v: 224)\n", kHeaderSize);
  uint8_t start[8];
  std::memcpy(start, "idx1", 4);
  WriteLe32(start + 4, 0);
  std::fseek(w->index_, 0, SEEK_SET);
  w->writeFailed_ |= !WriteAll(w->index_, start, sizeof start);
  return w;
}

int SdkAviWriter::WriteChunk(const uint8_t* bytes, uint32_t length, bool audio, bool keyFrame) {
  // Chunk bodies are padded to an even length, so 1001 bytes take 1002 and grow moviSize_ by 1010
  // with the 8-byte chunk head.
  const uint64_t padded = uint64_t{length} + (length & 1);
  // Checked before anything is written, so a full file can still be finished.
  if (uint64_t{moviSize_} + 8 + padded > moviLimit_ || (bytes == nullptr && length > 0)) {
    if (!fullReported_) std::printf("avi file is full,must finish the file!!!\n");
    fullReported_ = true;
    return 0;
  }
  const char* fourcc = audio ? "01wb" : "00dc";
  uint8_t entry[kIndexEntry];
  std::memcpy(entry, fourcc, 4);
  WriteLe32(entry + 4, !audio && keyFrame ? 0x10 : 0);
  // This is the data file position before the chunk head is written, so the offset is absolute
  // within the file.
  WriteLe32(entry + 8, static_cast<uint32_t>(ftello(data_)));
  WriteLe32(entry + 12, length);
  writeFailed_ |= !WriteAll(index_, entry, sizeof entry);
  if (audio)
    ++audioChunks_;
  else
    ++videoChunks_;
  indexBytes_ += kIndexEntry;
  moviSize_ += 8 + static_cast<uint32_t>(padded);
  uint8_t chunk[8];
  std::memcpy(chunk, fourcc, 4);
  WriteLe32(chunk + 4, length);
  writeFailed_ |= !WriteAll(data_, chunk, sizeof chunk);
  writeFailed_ |= !WriteAll(data_, bytes, length);
  // The pad byte is written but not counted in the length that the chunk head and the index entry
  // record.
  if (length & 1) {
    const uint8_t zero = 0;
    writeFailed_ |= !WriteAll(data_, &zero, 1);
  }
  return 1;
}

int SdkAviWriter::Finish(const AviParams& params) {
  params_ = params;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyBuffer]);
  if (!buffer) {
    std::printf("Avi Export Finish: but malloc failed...\n");
    return 0;
  }
  std::fflush(index_);
  std::fseek(index_, 0, SEEK_END);
  const off_t indexSize = ftello(index_);
  const uint32_t frames = videoChunks_ + audioChunks_;
  std::printf("avi index file size %u, index len %u, frcnt %u(vcnt %u,acnt %u)\n", static_cast<uint32_t>(indexSize),
              indexBytes_, frames, videoChunks_, audioChunks_);
  // The index file must hold exactly its 8-byte head plus one entry for each chunk, so 56 bytes
  // for 3 chunks; otherwise Finish returns 0 before touching the data file.
  if (indexSize != static_cast<off_t>(indexBytes_) + 8) {
    std::printf("Avi Export Finish: but index size abnormal...\n");
    return 0;
  }
  uint8_t size[4];
  WriteLe32(size, indexBytes_);
  std::fseek(index_, 4, SEEK_SET);
  writeFailed_ |= !WriteAll(index_, size, sizeof size);
  std::fflush(index_);
  std::fseek(index_, 0, SEEK_SET);
  std::fseek(data_, 0, SEEK_END);
  // Appends the whole index file, head included, to the data file; a read that returns nothing
  // stops the copy and marks the write as failed.
  for (uint32_t left = indexBytes_ + 8; left > 0;) {
    const size_t want = left < kCopyBuffer ? left : kCopyBuffer;
    const size_t got = std::fread(buffer.get(), 1, want, index_);
    if (got == 0) {
      writeFailed_ = true;
      break;
    }
    writeFailed_ |= !WriteAll(data_, buffer.get(), got);
    left -= static_cast<uint32_t>(got);
  }
  std::fflush(data_);
  const off_t fileSize = ftello(data_);
  std::printf("avi index file size %u, index len %u, frcnt %u(vcnt %u,acnt %u)\n", static_cast<uint32_t>(indexSize),
              indexBytes_, frames, videoChunks_, audioChunks_);
  std::printf("video count fill pos is %u <aim is 140>\n", kVideoLengthPos);
  std::printf("audio count fill pos is %u <aim is 264>, auEnable is %d\n", kAudioLengthPos, params_.audioTaken);
  uint8_t header[kHeaderSize];
  // The RIFF size is the final file length minus its 8-byte head, and it now includes the appended
  // index.
  BuildAviHeader(params_, videoChunks_, audioChunks_, moviSize_, static_cast<uint32_t>(fileSize - 8), header);
  std::fseek(data_, 0, SEEK_SET);
  writeFailed_ |= !WriteAll(data_, header, sizeof header);
  writeFailed_ |= std::fflush(data_) != 0;
  // Any write error recorded since Open makes the result 0, even though the file has been
  // completed.
  if (writeFailed_) return 0;
  std::printf("avi file finish!!!\n");
  return 1;
}

}  // namespace devnet
