/*
 * Plays PCM16 buffers through the shared mixer by moving each one through three stages.
 * enqueueBuffer puts an owned buffer on waiting_. On SDL's audio thread, mix() feeds waiting
 * buffers into an SDL_AudioStream that converts them to the mixer's 48 kHz stereo, then adds the
 * output to the device stream and moves each buffer to played_. callbackLoop, on its own thread,
 * pops played_ and calls the output callback with mutex_ released. mutex_ guards the deques, the
 * converter and scratch_, while running_ is read without it.
 */
#include "platform/AudioQueue.h"

#include <algorithm>
#include <cstring>

#include "platform/SdlSurface.h"

namespace platform {
namespace {
// 16u << 20 is 16,777,216 bytes, the largest capacity allocateBuffer accepts.
constexpr uint32_t kMaxBufferBytes = 16u << 20;
}

AudioQueue::AudioQueue(const AudioStreamFormat& format, OutputCallback callback)
    : format_(format), callback_(std::move(callback)) {}

std::unique_ptr<AudioQueue> AudioQueue::create(const AudioStreamFormat& format, OutputCallback callback,
                                               std::string* error) {
  // Any rate outside 1000..192000 Hz or channel count outside 1..8 is rejected before SDL is
  // touched.
  if (format.sampleRate < 1000 || format.sampleRate > 192000 || format.channels < 1 || format.channels > 8) {
    if (error) *error = "unsupported audio format";
    return nullptr;
  }
  SdlThreadScope tls;
  std::unique_ptr<AudioQueue> q(new AudioQueue(format, std::move(callback)));
  // Converts from the source format to the mixer's: 8000 Hz mono gives 6 times the frames and 2
  // channels, so about 12 output bytes per input byte.
  q->converter_.reset(SDL_NewAudioStream(AUDIO_S16SYS, static_cast<Uint8>(format.channels), format.sampleRate,
                                         AudioMixer::kFormat, AudioMixer::kChannels, AudioMixer::kRate));
  if (!q->converter_) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  // If attach fails below, the returned null destroys q, and its destructor stops and joins this
  // thread; attached_ stays false, so no detach runs.
  q->callbackThread_ = std::thread(&AudioQueue::callbackLoop, q.get());
  q->attached_ = AudioMixer::shared().attach(q.get(), error);
  if (!q->attached_) return nullptr;
  return q;
}

// Detaching first means no mix touches the queue while it is torn down. The loop returns on quit_
// without calling back buffers still in played_.
AudioQueue::~AudioQueue() {
  if (attached_) AudioMixer::shared().detach(this);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (callbackThread_.joinable()) callbackThread_.join();
}

AudioQueueBuffer* AudioQueue::allocateBuffer(uint32_t capacity) {
  if (capacity == 0 || capacity > kMaxBufferBytes) return nullptr;
  auto buf = std::make_unique<AudioQueueBuffer>();
  // Zero-filled, so bytes never written play as silence.
  buf->audioData.assign(capacity, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  // The pointer handed out stays valid while owned_ grows, because only the unique_ptrs move.
  owned_.push_back(std::move(buf));
  return owned_.back().get();
}

bool AudioQueue::enqueueBuffer(AudioQueueBuffer* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool ours = std::any_of(owned_.begin(), owned_.end(), [&](const auto& b) { return b.get() == buffer; });
  if (!ours || buffer->audioDataByteSize > buffer->audioData.size()) return false;
  // A buffer is in at most one of waiting_ and played_. Once the callback thread has popped it
  // from played_, it may be enqueued again, even from inside the callback.
  if (std::find(waiting_.begin(), waiting_.end(), buffer) != waiting_.end() ||
      std::find(played_.begin(), played_.end(), buffer) != played_.end())
    return false;
  waiting_.push_back(buffer);
  return true;
}

bool AudioQueue::start() {
  running_.store(true, std::memory_order_relaxed);
  return true;
}

void AudioQueue::stop() {
  running_.store(false, std::memory_order_relaxed);
  // After sync, no mix that saw running_ true is still running, so the clearing below leaves
  // nothing to play. Buffers in played_ are dropped without a callback.
  AudioMixer::shared().sync();  // a mix under way has finished; later ones see the flag
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.clear();
  played_.clear();
  // Drops converted samples still held, so a later start does not begin with stale audio.
  SDL_AudioStreamClear(converter_.get());
}

void AudioQueue::mix(uint8_t* stream, int len) {
  if (!running_.load(std::memory_order_relaxed)) return;
  const uint32_t frame = static_cast<uint32_t>(format_.bytesPerFrame());
  bool returned = false;
  int got = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Hand buffers to the converter until it holds a period of output.
    while (SDL_AudioStreamAvailable(converter_.get()) < len && !waiting_.empty()) {
      AudioQueueBuffer* b = waiting_.front();
      waiting_.pop_front();
      // Trims a partial frame: 1027 bytes of stereo (4-byte frames) becomes 1024.
      const uint32_t size = b->audioDataByteSize - b->audioDataByteSize % frame;
      // Only bytes the converter accepted count as played. The buffer goes back through played_
      // even when the put fails or size is 0.
      if (size > 0 && SDL_AudioStreamPut(converter_.get(), b->audioData.data(), static_cast<int>(size)) == 0)
        bytesPlayed_.fetch_add(size, std::memory_order_relaxed);
      played_.push_back(b);
      returned = true;
    }
    // scratch_ only grows, so after the largest period the audio thread stops allocating.
    if (scratch_.size() < static_cast<size_t>(len)) scratch_.resize(static_cast<size_t>(len));
    // got falls short of len when the converter runs dry; mixPcm16 then adds only got bytes and
    // leaves the rest of the stream as it was.
    got = SDL_AudioStreamGet(converter_.get(), scratch_.data(), len);
    if (got > 0) mixPcm16(stream, scratch_.data(), got);
  }
  if (returned) wake_.notify_one();
}

void AudioQueue::callbackLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The lock is released around the callback so the callback can call enqueueBuffer, start or
    // stop, which take mutex_.
    wake_.wait(lock, [&] { return quit_ || !played_.empty(); });
    if (quit_) return;
    AudioQueueBuffer* b = played_.front();
    played_.pop_front();
    lock.unlock();
    if (callback_) callback_(*this, b);
    lock.lock();
  }
}

}  // namespace platform
