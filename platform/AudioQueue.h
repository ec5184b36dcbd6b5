#pragma once
#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioMixer.h"

namespace platform {

// Signed 16-bit PCM in native byte order, interleaved channels.
struct AudioStreamFormat {
  int sampleRate = 8000;
  int channels = 1;
  int bytesPerFrame() const { return 2 * channels; }
};

// One buffer of an output queue: fill audioData, set audioDataByteSize, enqueue.
struct AudioQueueBuffer {
  std::vector<uint8_t> audioData;   // fixed capacity, set at allocation
  uint32_t audioDataByteSize = 0;   // bytes of audioData to play
};

// An audio output queue on the shared SDL output device: buffers enqueued are played in order;
// each buffer the device has taken comes back through the output callback to be refilled.
// Stopped at creation.
//
// Threads: SDL's audio thread converts the waiting buffers to the device's format as it needs
// them (silence when none waits); the queue's own callback thread hands every buffer taken back
// to the output callback, with no lock held, so the callback may enqueue, start and stop.
class AudioQueue : private AudioMixer::Input {
 public:
  using OutputCallback = std::function<void(AudioQueue& queue, AudioQueueBuffer* buffer)>;

  // Null with a reason in *error when the format is unusable or no output device opens.
  static std::unique_ptr<AudioQueue> create(const AudioStreamFormat& format, OutputCallback callback,
                                            std::string* error = nullptr);
  // Disposes of the queue: stops at once, leaves the device, joins the callback thread and
  // frees the buffers. Must not run on the callback thread (from inside the callback).
  ~AudioQueue() override;
  AudioQueue(const AudioQueue&) = delete;
  AudioQueue& operator=(const AudioQueue&) = delete;

  // A buffer of `capacity` bytes owned by the queue; null for a capacity of 0 or above 16 MiB.
  AudioQueueBuffer* allocateBuffer(uint32_t capacity);
  // Queues a buffer of this queue for playing (a partial last frame is not played). False for a
  // foreign buffer, one already waiting or not yet called back, or a byte size above its
  // capacity.
  bool enqueueBuffer(AudioQueueBuffer* buffer);
  bool start();
  // Stops at once: the queue goes silent and buffers still waiting are dropped without a
  // callback (they stay allocated and may be enqueued again).
  void stop();
  bool isRunning() const { return running_.load(std::memory_order_relaxed); }

  const AudioStreamFormat& format() const { return format_; }
  // Bytes of enqueued audio taken by the device so far.
  uint64_t bytesPlayed() const { return bytesPlayed_.load(std::memory_order_relaxed); }

 private:
  AudioQueue(const AudioStreamFormat& format, OutputCallback callback);
  void mix(uint8_t* stream, int len) override;
  void callbackLoop();

  struct StreamFree {
    void operator()(SDL_AudioStream* s) const { SDL_FreeAudioStream(s); }
  };

  AudioStreamFormat format_;
  OutputCallback callback_;
  bool attached_ = false;

  std::mutex mutex_;  // everything below up to the atomics; taken inside the mixer's lock
  std::condition_variable wake_;
  std::unique_ptr<SDL_AudioStream, StreamFree> converter_;
  std::vector<uint8_t> scratch_;
  std::vector<std::unique_ptr<AudioQueueBuffer>> owned_;
  std::deque<AudioQueueBuffer*> waiting_;   // enqueued, not yet taken by the device
  std::deque<AudioQueueBuffer*> played_;    // taken by the device, not yet called back
  bool quit_ = false;

  std::atomic<bool> running_{false};
  std::atomic<uint64_t> bytesPlayed_{0};
  std::thread callbackThread_;
};

}  // namespace platform
