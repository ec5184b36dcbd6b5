#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/GifSource.h"
#include "platform/Timer.h"
#include "platform/View.h"

namespace skyhop {

// A view that plays an animated GIF (from a file or from bytes) by showing one frame after the
// other as its layer contents on a repeating main-thread timer, looping, until it is removed from
// its superview. The frames come from the platform's GIF source (giflib). Main thread only.
class GifView : public platform::View {
 public:
  // Frame step every 0.12 s (from a file) or 0.05 s (from bytes).
  static constexpr double kFileInterval = 0.12;
  static constexpr double kDataInterval = 0.05;

  // The view and its timer; the first step runs at once.
  static std::shared_ptr<GifView> initWithFrame(platform::Rect frame, const std::string& filePath);
  static std::shared_ptr<GifView> initWithFrame(platform::Rect frame, const std::vector<uint8_t>& data);
  explicit GifView(platform::Rect frame);
  ~GifView() override;

  void play();
  void removeFromSuperview() override;

  uint64_t frameIndex() const { return index; }
  uint64_t frameCount() const { return count; }
  bool timerRunning() const { return timer && timer->isValid(); }

 private:
  void start(double interval);

  std::unique_ptr<platform::GifSource> gif;
  uint64_t index = 0;
  uint64_t count = 0;
  std::shared_ptr<platform::Timer> timer;
};

}  // namespace skyhop
