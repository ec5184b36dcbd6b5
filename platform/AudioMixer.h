#pragma once
#include <SDL.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

// The one SDL output device of the process, shared by every sound source (some SDL drivers
// open a single output device at a time). Sources attach as inputs and are mixed together.
// The device is opened at the first attach and closed at the last detach.
//
// Threads: SDL's audio thread runs the mix, calling each input's mix() in turn.
class AudioMixer {
 public:
  // The device format: signed 16-bit native order, interleaved.
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr SDL_AudioFormat kFormat = AUDIO_S16SYS;

  class Input {
   public:
    virtual ~Input() = default;
    // Adds this input's next `len` bytes into `stream` (SDL's audio thread, inputs locked).
    virtual void mix(uint8_t* stream, int len) = 0;
  };

  static AudioMixer& shared();
  ~AudioMixer();

  // False with *error set when no audio device opens.
  bool attach(Input* input, std::string* error = nullptr);
  // Returns once no mix of the input is running or can start.
  void detach(Input* input);
  // Returns once any mix running now has finished.
  void sync();

 private:
  AudioMixer() = default;
  static void callback(void* self, Uint8* stream, int len);

  std::mutex deviceMutex_;  // opening and closing; taken before inputsMutex_
  bool audioInit_ = false;
  SDL_AudioDeviceID device_ = 0;
  std::mutex inputsMutex_;  // held by the mix
  std::vector<Input*> inputs_;
};

// Adds `len` bytes of 16-bit samples from `src` into `dst`, saturating.
void mixPcm16(uint8_t* dst, const uint8_t* src, int len);

}  // namespace platform
