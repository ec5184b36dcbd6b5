// Encoded pictures from files and modules: JPEG, PNG and GIF decoding must reject anything
// damaged without crashing, hanging or reading out of bounds.
#include <cstddef>
#include <cstdint>

#include "platform/GifSource.h"
#include "platform/ImageFile.h"
#include "platform/Jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto img = platform::imageWithData(data, size)) {
    volatile uint8_t sink = img->pixels()[static_cast<size_t>(img->stride()) * img->height() - 1];
    (void)sink;
  }
  if (auto gif = platform::GifSource::fromData(data, size)) {
    for (size_t i = 0; i < gif->frameCount(); ++i) (void)gif->frame(i)->pixel(gif->width() - 1, gif->height() - 1);
  }
  return 0;
}
