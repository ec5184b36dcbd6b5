/*
 * Shares one SDL audio device among attached inputs. The first attach starts SDL's audio and opens
 * a device whose callback zeroes each buffer and lets every input mix into it. Detaching the last
 * input closes the device and ends SDL's audio. deviceMutex_ orders opening and closing, and
 * inputsMutex_ guards the list against the audio thread.
 */
#include "platform/AudioMixer.h"

#include "platform/SdlSurface.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace platform {

AudioMixer& AudioMixer::shared() {
  static AudioMixer m;
  return m;
}

AudioMixer::~AudioMixer() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (audioInit_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool AudioMixer::attach(Input* input, std::string* error) {
  SdlThreadScope tls;
  std::lock_guard<std::mutex> device(deviceMutex_);
  if (device_ == 0) {
    if (!audioInit_ && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      if (error) *error = SDL_GetError();
      return false;
    }
    audioInit_ = true;
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = kFormat;
    want.channels = kChannels;
    want.samples = 1024;
    want.callback = &AudioMixer::callback;
    want.userdata = this;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    // A failed open also ends the audio subsystem, so a later attach starts again from
    // SDL_InitSubSystem.
    if (device_ == 0) {
      if (error) *error = SDL_GetError();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      audioInit_ = false;
      return false;
    }
    SDL_PauseAudioDevice(device_, 0);
  }
  std::lock_guard<std::mutex> lock(inputsMutex_);
  inputs_.push_back(input);
  return true;
}

void AudioMixer::detach(Input* input) {
  SdlThreadScope tls;
  std::lock_guard<std::mutex> device(deviceMutex_);
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(inputsMutex_);
    // Every copy of the input is removed, including one attached twice. An input never attached
    // leaves the list as it was.
    inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
    last = inputs_.empty();
  }
  if (last && device_ != 0) {
    SDL_CloseAudioDevice(device_);  // joins SDL's audio thread
    device_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audioInit_ = false;
  }
}

// Taking and dropping the lock waits until any callback that is mixing now has finished.
void AudioMixer::sync() { std::lock_guard<std::mutex> lock(inputsMutex_); }

void AudioMixer::callback(void* self, Uint8* stream, int len) {
  auto* m = static_cast<AudioMixer*>(self);
  std::memset(stream, 0, static_cast<size_t>(len));
  std::lock_guard<std::mutex> lock(m->inputsMutex_);
  for (Input* in : m->inputs_) in->mix(stream, len);
}

void mixPcm16(uint8_t* dst, const uint8_t* src, int len) {
  // Adds native-order 16-bit samples and clamps the sum, so 30000 plus 10000 gives 32767. An odd
  // last byte is left as it was.
  for (int i = 0; i + 1 < len; i += 2) {
    int16_t a, b;
    std::memcpy(&a, dst + i, 2);
    std::memcpy(&b, src + i, 2);
    const int16_t s = static_cast<int16_t>(std::clamp(int{a} + int{b}, -32768, 32767));
    std::memcpy(dst + i, &s, 2);
  }
}

}  // namespace platform
