// HttpClient's recording front: the pictures it queues and the blocks the player plays go to the
// MJPEG recorder while a recording runs.
#include <cstdio>

#include "camlink/HttpClient.h"
#include "camlink/MjpegToAvi.h"

namespace camlink {

namespace {

// Rates above 30 are recorded at 30; negative ones and 0 (a file with no frame timing) at 15.
int recordingRate(int frameRate) {
  if (frameRate > 30) return 30;
  if (frameRate <= 0) return 15;
  return frameRate;
}

}  // namespace

bool HttpClient::RecStart(const char* path, int frameRate) {
  std::lock_guard<std::mutex> g(recLock);
  if (mjpegToAvi) return false;
  const int rate = recordingRate(frameRate);
  auto recorder = std::make_shared<MjpegToAvi>();
  const uint32_t w = g_width.load(std::memory_order_relaxed), h = g_height.load(std::memory_order_relaxed);
  recorder->SetVideoFormat(static_cast<int>(w), static_cast<int>(h), rate);
  recorder->SetAudioFormat(1, 8000, 16);
  const bool started = path != nullptr && recorder->Start(path);
  std::printf("g_width=%d,g_height=%d,framerate=%d\n", static_cast<int>(w), static_cast<int>(h), rate);
  if (!started) return false;
  mjpegToAvi = std::move(recorder);
  return true;
}

bool HttpClient::RecStop() {
  std::shared_ptr<MjpegToAvi> recorder;
  {
    std::lock_guard<std::mutex> g(recLock);
    recorder.swap(mjpegToAvi);
  }
  // An input that took its reference before the swap finds the recorder stopped and is ignored.
  return recorder && recorder->Stop();
}

bool HttpClient::RecIsRecording() {
  std::lock_guard<std::mutex> g(recLock);
  return mjpegToAvi != nullptr;
}

void HttpClient::RecInputVideoData(const uint8_t* bytes, int length) {
  std::shared_ptr<MjpegToAvi> recorder;
  {
    std::lock_guard<std::mutex> g(recLock);
    recorder = mjpegToAvi;
  }
  if (recorder) recorder->Input(bytes, length, 0);
}

void HttpClient::RecInputAudioData(const uint8_t* bytes, int length) {
  std::shared_ptr<MjpegToAvi> recorder;
  {
    std::lock_guard<std::mutex> g(recLock);
    recorder = mjpegToAvi;
  }
  if (recorder) recorder->Input(bytes, length, 1);
}

}  // namespace camlink
