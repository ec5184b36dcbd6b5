/*
 * Records JPEG pictures and PCM blocks into an AVI file through the AviWriter functions. Start
 * opens the file with the formats set beforehand, Input hands data in under the mutex, and each
 * WriterPass moves that data out under the mutex and writes it outside the lock. WriterPass holds
 * video to a constant rate by repeating the current picture. Stop clears the running flag, joins
 * the writer (which closes the file) and resets the formats, so each Start needs them set again.
 */
#include "camlink/MjpegToAvi.h"

#include <cstdio>

#include "camlink/AviWriter.h"
#include "camlink/TimeHelpers.h"

namespace camlink {

MjpegToAvi::MjpegToAvi() = default;

MjpegToAvi::~MjpegToAvi() { Stop(); }

void MjpegToAvi::SetVideoFormat(int width, int height, int fps) {
  width_ = width;
  height_ = height;
  fps_ = fps;
  videoFormatSet_ = true;
  // A rate of 0 or below keeps the previous interval. Example: 15 fps gives 66 ms; 1000 fps or
  // more gives 1 ms.
  if (fps > 0) interval_ = fps >= 1000 ? 1 : 1000 / fps;
}

void MjpegToAvi::SetAudioFormat(int channels, int sampleRate, int bits) {
  channels_ = channels;
  sampleRate_ = sampleRate;
  bits_ = bits;
  audioFormatSet_ = true;
}

bool MjpegToAvi::Start(const char* path, bool withThread) {
  // An already running recorder is not reopened, and formats set since then are ignored.
  if (running_.load()) return true;
  AviWriter* w = AviWriterOpen(path);
  if (w == nullptr) return false;
  if (videoFormatSet_) AviWriterSetVideo(w, width_, height_, "MJPG", static_cast<double>(fps_));
  if (audioFormatSet_) AviWriterSetAudio(w, channels_, sampleRate_, bits_, 1);
  writer_ = w;
  closedClean_ = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // A picture left over from an earlier recording is dropped.
    pendingFrame_.clear();
    inputAudio_[0].clear();
  }
  running_.store(true);
  if (withThread) thread_ = std::thread([this] { WriterLoop(); });
  return true;
}

void MjpegToAvi::Input(const uint8_t* bytes, int length, int type) {
  if (bytes == nullptr || length < 0 || !running_.load()) return;
  std::lock_guard<std::mutex> g(mutex_);
  if (type == 0) {
    // This replaces any picture the writer has not taken yet, so only the newest one survives.
    pendingFrame_.assign(bytes, bytes + length);
  } else if (type == 1) {
    // A block takes the first empty slot. When all slots hold data, the block is dropped.
    for (auto& slot : inputAudio_) {
      if (!slot.empty()) continue;
      slot.assign(bytes, bytes + length);
      return;
    }
  }
}

void MjpegToAvi::writeCurrent() {
  AviWriterWriteVideo(writer_, currentFrame_.data(), static_cast<long>(currentFrame_.size()));
}

void MjpegToAvi::WriterPass(uint32_t now) {
  if (writer_ == nullptr) return;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!pendingFrame_.empty()) {
      // When no new picture came, currentFrame_ keeps the last one, which is written again when
      // due.
      currentFrame_.swap(pendingFrame_);
      pendingFrame_.clear();
    }
    for (int k = 0; k < kAudioSlots; ++k) {
      if (inputAudio_[k].empty()) continue;
      writerAudio_[k].swap(inputAudio_[k]);
      inputAudio_[k].clear();
    }
  }
  if (!currentFrame_.empty()) {
    if (!wroteVideo_) {
      wroteVideo_ = true;
      lastVideoWrite_ = now;
      writeCurrent();
    } else {
      const uint32_t elapsed = now - lastVideoWrite_;
      const uint32_t interval = static_cast<uint32_t>(interval_);
      // With a 66 ms interval and the last write at 1000: a pass at 1250 writes, moves to 1066,
      // finds a lateness of 184, writes one extra picture and ends at 1132. Unsigned differences
      // survive a tick wrap.
      if (elapsed >= interval) {
        writeCurrent();
        lastVideoWrite_ += interval;
        const uint32_t lateness = elapsed - interval;
        if (lateness >= interval) {
          for (uint32_t i = 0, extra = (lateness - interval) / interval; i < extra; ++i) {
            writeCurrent();
            lastVideoWrite_ += interval;
          }
        }
      }
    }
  }
  // Chunk failures are not fatal: the recording goes on with the next chunk.
  for (auto& block : writerAudio_) {
    if (block.empty()) continue;
    AviWriterWriteAudio(writer_, block.data(), static_cast<long>(block.size()));
    block.clear();
  }
}

void MjpegToAvi::WriterLoop() {
  // The loop ends once Stop clears running_.
  while (running_.load() && writer_ != nullptr) {
    WriterPass(GetTickCount());
    msleep(1);
  }
  // The file is closed on the writer thread, so closing never overlaps a write.
  closeWriter();
}

void MjpegToAvi::closeWriter() {
  if (writer_ != nullptr) {
    const int r = AviWriterClose(writer_);
    writer_ = nullptr;
    closedClean_ = r == 0;
    if (r != 0) std::printf("MjpegToAvi: closing the recording failed (%d)\n", AviWriterError.load());
  }
  currentFrame_.clear();
}

bool MjpegToAvi::Stop() {
  // The exchange makes a second Stop see false and skip the close.
  const bool wasRunning = running_.exchange(false);
  if (thread_.joinable()) {
    thread_.join();
  } else if (wasRunning) {
    closeWriter();  // started without a thread
  }
  audioFormatSet_ = false;
  videoFormatSet_ = false;
  lastVideoWrite_ = 0;
  wroteVideo_ = false;
  // The result is read once and reset, so a repeated Stop returns false.
  const bool clean = closedClean_;
  closedClean_ = false;
  return clean;
}

}  // namespace camlink
