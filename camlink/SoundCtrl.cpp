/*
 * Plays sound blocks from the HttpClient's audio queue. SoundPlay rebuilds the output queue,
 * starts it and primes every buffer. After that, the queue's callback refills each buffer as it
 * finishes playing. Each refill also passes the same bytes to the recorder.
 */
#include "camlink/SoundCtrl.h"

#include <cstring>
#include <string>

#include "camlink/HttpClient.h"
#include "platform/Log.h"

namespace camlink {

SoundCtrl::SoundCtrl(HttpClient* client) : g_httpClient(client) {}

SoundCtrl::~SoundCtrl() {
  std::lock_guard<std::mutex> g(lock_);
  audioQueue.reset();
}

void SoundCtrl::initAudio() {
  // Disposing of the old queue joins its callback thread, so no two queues ever play.
  audioQueue.reset();
  // These pointers belonged to the disposed queue. Clearing them means a failed create leaves none
  // behind.
  for (auto& b : audioQueueBuffers) b = nullptr;
  std::string error;
  audioQueue = platform::AudioQueue::create(
      audioDescription,
      [this](platform::AudioQueue& q, platform::AudioQueueBuffer* b) { SoundOutputCallback(this, q, b); }, &error);
  if (!audioQueue) {
    platform::Log("SoundCtrl: no audio output: %s", error.c_str());
    return;
  }
  // SoundPlay skips any buffer that stays null.
  for (auto& b : audioQueueBuffers) b = audioQueue->allocateBuffer(kBufferBytes);
}

void SoundCtrl::SoundPlay() {
  std::lock_guard<std::mutex> g(lock_);
  initAudio();
  if (!audioQueue) return;
  audioQueue->start();
  for (auto* b : audioQueueBuffers)
    if (b != nullptr) readPCMAndPlay(*audioQueue, b);
}

void SoundCtrl::SoundStop() {
  std::lock_guard<std::mutex> g(lock_);
  if (audioQueue) audioQueue->stop();
}

bool SoundCtrl::isPlaying() {
  std::lock_guard<std::mutex> g(lock_);
  return audioQueue && audioQueue->isRunning();
}

void SoundCtrl::readPCMAndPlay(platform::AudioQueue& queue, platform::AudioQueueBuffer* buffer) {
  // An undersized buffer is neither filled nor re-enqueued, so it drops out of the rotation.
  if (buffer == nullptr || buffer->audioData.size() < kBufferBytes) return;
  uint8_t block[kBufferBytes] = {};
  uint32_t length = 0;
  // A longer block is cut to the buffer; a shorter one is followed by silence.
  if (g_httpClient != nullptr)
    g_httpClient->GetSound(block, sizeof block, &length, nullptr, nullptr, nullptr, nullptr);
  // The full size is always played. The reported length is unused, and the zeroed rest of a short
  // block plays as silence.
  buffer->audioDataByteSize = kBufferBytes;
  std::memcpy(buffer->audioData.data(), block, kBufferBytes);
  if (g_httpClient != nullptr) g_httpClient->RecInputAudioData(block, static_cast<int>(kBufferBytes));
  queue.enqueueBuffer(buffer);
}

void SoundCtrl::checkUsedQueueBuffer(platform::AudioQueueBuffer* buffer) { (void)buffer; }

void SoundCtrl::SoundOutputCallback(void* userData, platform::AudioQueue& queue,
                                    platform::AudioQueueBuffer* buffer) {
  // With null user data the buffer is not re-enqueued.
  if (userData != nullptr) static_cast<SoundCtrl*>(userData)->readPCMAndPlay(queue, buffer);
}

}  // namespace camlink
