#include "platform/AudioQueue.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {
constexpr uint32_t kMaxBufferBytes = 16u << 20;
}

AudioQueue::AudioQueue(const AudioStreamFormat& format, OutputCallback callback)
    : format_(format), callback_(std::move(callback)) {}

std::unique_ptr<AudioQueue> AudioQueue::create(const AudioStreamFormat& format, OutputCallback callback,
                                               std::string* error) {
  if (format.sampleRate < 1000 || format.sampleRate > 192000 || format.channels < 1 || format.channels > 8) {
    if (error) *error = "unsupported audio format";
    return nullptr;
  }
  std::unique_ptr<AudioQueue> q(new AudioQueue(format, std::move(callback)));
  if (!q->audio_.ok()) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = format.sampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(format.channels);
  // About 32 ms per device period.
  int samples = 1;
  while (samples * 32 < format.sampleRate) samples *= 2;
  want.samples = static_cast<Uint16>(samples);
  want.callback = &AudioQueue::sdlCallback;
  want.userdata = q.get();
  q->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (q->device_ == 0) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  q->callbackThread_ = std::thread(&AudioQueue::callbackLoop, q.get());
  return q;
}

AudioQueue::~AudioQueue() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);  // SDL's thread ends here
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
  buf->audioData.assign(capacity, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  owned_.push_back(std::move(buf));
  return owned_.back().get();
}

bool AudioQueue::enqueueBuffer(AudioQueueBuffer* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool ours = std::any_of(owned_.begin(), owned_.end(), [&](const auto& b) { return b.get() == buffer; });
  if (!ours || buffer->audioDataByteSize > buffer->audioData.size()) return false;
  if (std::find(waiting_.begin(), waiting_.end(), buffer) != waiting_.end() ||
      std::find(played_.begin(), played_.end(), buffer) != played_.end())
    return false;
  waiting_.push_back(buffer);
  return true;
}

bool AudioQueue::start() {
  running_.store(true, std::memory_order_relaxed);
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void AudioQueue::stop() {
  running_.store(false, std::memory_order_relaxed);
  SDL_PauseAudioDevice(device_, 1);  // returns with SDL's callback finished and held off
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.clear();
  frontOffset_ = 0;
  played_.clear();
}

void AudioQueue::sdlCallback(void* self, Uint8* stream, int len) { static_cast<AudioQueue*>(self)->fill(stream, len); }

void AudioQueue::fill(Uint8* stream, int len) {
  const uint32_t frame = static_cast<uint32_t>(format_.bytesPerFrame());
  size_t done = 0;
  bool returned = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (done < static_cast<size_t>(len) && !waiting_.empty()) {
      AudioQueueBuffer* b = waiting_.front();
      const uint32_t size = b->audioDataByteSize - b->audioDataByteSize % frame;
      const size_t n = std::min<size_t>(size - std::min(frontOffset_, size), static_cast<size_t>(len) - done);
      std::memcpy(stream + done, b->audioData.data() + frontOffset_, n);
      done += n;
      frontOffset_ += static_cast<uint32_t>(n);
      if (frontOffset_ >= size) {
        waiting_.pop_front();
        frontOffset_ = 0;
        played_.push_back(b);
        returned = true;
      }
    }
  }
  bytesPlayed_.fetch_add(done, std::memory_order_relaxed);
  if (done < static_cast<size_t>(len)) std::memset(stream + done, 0, static_cast<size_t>(len) - done);
  if (returned) wake_.notify_one();
}

void AudioQueue::callbackLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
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
