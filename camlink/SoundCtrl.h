#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/AudioQueue.h"

namespace camlink {

class HttpClient;

// Plays the third-family module's sound: PCM blocks (8000 samples per second, one channel,
// signed 16-bit) taken from the stream client's audio queue, through the platform's audio
// output queue with four buffers of 1280 bytes (80 ms each). An empty queue plays silence. Each
// block played, silence included, also goes to the stream client's recorder.
//
// Threads: SoundPlay and SoundStop run on the caller's thread; the refill (readPCMAndPlay) runs
// on the output queue's callback thread, once per buffer played.
class SoundCtrl {
 public:
  static constexpr int kBufferCount = 4;
  static constexpr uint32_t kBufferBytes = 1280;

  // init: binds the player to `client` (not owned; may be null: silence).
  explicit SoundCtrl(HttpClient* client);
  ~SoundCtrl();
  SoundCtrl(const SoundCtrl&) = delete;
  SoundCtrl& operator=(const SoundCtrl&) = delete;

  // A new output queue with its four buffers, stopped; the previous queue is disposed of first.
  void initAudio();
  // initAudio, start, then fill and enqueue each buffer once.
  void SoundPlay();
  // Stops at once (not after the queued audio).
  void SoundStop();
  // Fills one buffer with the next block (or silence) and enqueues it.
  void readPCMAndPlay(platform::AudioQueue& queue, platform::AudioQueueBuffer* buffer);
  void checkUsedQueueBuffer(platform::AudioQueueBuffer* buffer);
  // The output queue's callback: refills on the player given as user data.
  static void SoundOutputCallback(void* userData, platform::AudioQueue& queue, platform::AudioQueueBuffer* buffer);

  bool isPlaying();

  HttpClient* const g_httpClient;
  const platform::AudioStreamFormat audioDescription{8000, 1};
  std::unique_ptr<platform::AudioQueue> audioQueue;
  platform::AudioQueueBuffer* audioQueueBuffers[kBufferCount] = {};

 private:
  std::mutex lock_;  // SoundPlay, SoundStop and the queue reference
};

}  // namespace camlink
