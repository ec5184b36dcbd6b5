/*
 * Builds the view from a file or from bytes and starts a repeating timer whose step advances a
 * looping frame index and sets that frame as the layer contents. A failed load leaves the source
 * null: the timer still runs and the index still advances, but nothing is shown. Removal from the
 * superview invalidates and drops the timer, whose block holds the view.
 */
#include "app/GifView.h"

#include <cstdio>

namespace skyhop {

GifView::GifView(platform::Rect frame) : platform::View(frame) {}

GifView::~GifView() {
  if (timer) timer->invalidate();
  std::printf("dealloc\n");
}

std::shared_ptr<GifView> GifView::initWithFrame(platform::Rect frame, const std::string& filePath) {
  auto v = std::make_shared<GifView>(frame);
  std::string error;
  v->gif = platform::GifSource::fromFile(filePath, &error);
  if (!v->gif) std::printf("GIF %s not shown: %s\n", filePath.c_str(), error.c_str());
  v->start(kFileInterval);
  return v;
}

std::shared_ptr<GifView> GifView::initWithFrame(platform::Rect frame, const std::vector<uint8_t>& data) {
  auto v = std::make_shared<GifView>(frame);
  std::string error;
  v->gif = platform::GifSource::fromData(data.data(), data.size(), &error);
  if (!v->gif) std::printf("GIF bytes not shown: %s\n", error.c_str());
  v->start(kDataInterval);
  return v;
}

void GifView::start(double interval) {
  count = gif ? gif->frameCount() : 0;
  // The timer holds the view until it is removed from its superview.
  auto self = std::static_pointer_cast<GifView>(sharedSelf());
  timer = platform::Timer::scheduled(interval, true, [self](platform::Timer&) { self->play(); });
  play();
}

void GifView::play() {
  // Each step moves on before it shows, wrapping at the frame count: with 3 frames the shown
  // indexes run 1, 2, 0, 1, and so on.
  index += 1;
  if (count != 0) index %= count;
  if (!gif) return;
  if (platform::ImagePtr frame = gif->frame(static_cast<size_t>(index))) setLayerContents(std::move(frame));
}

void GifView::removeFromSuperview() {
  std::printf("removeFromSuperview\n");
  if (timer) {
    timer->invalidate();
    timer.reset();
  }
  platform::View::removeFromSuperview();
}

}  // namespace skyhop
