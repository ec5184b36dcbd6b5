#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Image.h"

namespace platform {

// The frames of an animated GIF, decoded with giflib and composed onto the full canvas at load
// (each frame drawn over the canvas its predecessor left, after that predecessor's disposal:
// keep, clear its area to transparent, or restore what was under it). Immutable once made, so
// any thread may read it.
class GifSource {
 public:
  // Limits on what a GIF may make us hold: canvas and frame sides, frames, composed bytes.
  static constexpr int kMaxSide = 8192;
  static constexpr int64_t kMaxCanvasPixels = 16'000'000;
  static constexpr size_t kMaxFrames = 10'000;
  static constexpr size_t kMaxComposedBytes = 256u << 20;
  static constexpr size_t kMaxFileBytes = 64u << 20;

  // Null with a reason in *error for a missing file, bytes that are no GIF, a truncated or
  // corrupt GIF, or one beyond the limits.
  static std::unique_ptr<GifSource> fromFile(const std::string& path, std::string* error = nullptr);
  static std::unique_ptr<GifSource> fromData(const uint8_t* data, size_t size, std::string* error = nullptr);

  int width() const { return width_; }
  int height() const { return height_; }
  size_t frameCount() const { return frames_.size(); }
  // The composed RGBA32 canvas after frame `index`; null when out of range.
  ImagePtr frame(size_t index) const { return index < frames_.size() ? frames_[index].image : nullptr; }
  // The frame's display time in milliseconds as the file states it (0 when none or out of range).
  int delayMs(size_t index) const { return index < frames_.size() ? frames_[index].delayMs : 0; }

 private:
  struct Frame {
    ImagePtr image;
    int delayMs = 0;
  };
  GifSource(int width, int height, std::vector<Frame> frames)
      : width_(width), height_(height), frames_(std::move(frames)) {}

  int width_;
  int height_;
  std::vector<Frame> frames_;
};

}  // namespace platform
