#include "platform/SystemSound.h"

#include <SDL.h>

#include <cmath>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/SdlAudio.h"

namespace platform {
namespace {

constexpr int kRate = 22050;
constexpr size_t kHistory = 1024;
constexpr Uint32 kMaxQueuedBytes = kRate;  // half a second of 16-bit mono: drop tones beyond that

struct Tone {
  double frequency;  // Hz; 0 = noise
  int ms;
  double level;      // 0..1
};

Tone toneFor(SystemSoundID id) {
  switch (id) {
    case 1108: return {0, 70, 0.35};       // shutter: a short burst of noise
    case 1016: return {1760, 25, 0.30};    // trim step: a tick
    case 1255: return {880, 80, 0.35};     // trim at centre or end: a lower beep
    default: return {1000, 60, 0.30};
  }
}

std::vector<int16_t> synthesise(const Tone& t) {
  const int n = kRate * t.ms / 1000;
  const int fade = kRate * 3 / 1000;
  std::vector<int16_t> pcm(static_cast<size_t>(n));
  uint32_t noise = 0x12345678u;
  for (int i = 0; i < n; ++i) {
    double v;
    if (t.frequency > 0) {
      v = std::sin(2.0 * M_PI * t.frequency * i / kRate);
    } else {
      noise = noise * 1664525u + 1013904223u;
      v = (static_cast<double>(noise >> 8) / double(1u << 24)) * 2.0 - 1.0;
      v *= 1.0 - static_cast<double>(i) / n;  // decaying
    }
    double env = 1.0;
    if (i < fade) env = static_cast<double>(i) / fade;
    if (n - i < fade) env = std::min(env, static_cast<double>(n - i) / fade);
    pcm[static_cast<size_t>(i)] = static_cast<int16_t>(v * env * t.level * 32767.0);
  }
  return pcm;
}

// Process-wide player: one output device opened at the first sound and kept open; SDL's audio
// thread plays the queued tones.
class TonePlayer {
 public:
  ~TonePlayer() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
  }

  void play(SystemSoundID id) {
    std::lock_guard<std::mutex> lock(mutex_);
    history_.push_back(id);
    if (history_.size() > kHistory) history_.pop_front();
    if (!tried_) open();
    if (device_ == 0 || SDL_GetQueuedAudioSize(device_) > kMaxQueuedBytes) return;
    const std::vector<int16_t> pcm = synthesise(toneFor(id));
    SDL_QueueAudio(device_, pcm.data(), static_cast<Uint32>(pcm.size() * sizeof(int16_t)));
  }

  std::vector<SystemSoundID> history() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {history_.begin(), history_.end()};
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    history_.clear();
  }

 private:
  void open() {
    tried_ = true;
    audio_ = std::make_unique<SdlAudioSession>();
    if (!audio_->ok()) return;
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
  }

  std::mutex mutex_;
  std::deque<SystemSoundID> history_;
  bool tried_ = false;
  std::unique_ptr<SdlAudioSession> audio_;  // declared before device_: closed after it
  SDL_AudioDeviceID device_ = 0;
};

TonePlayer& player() {
  static TonePlayer p;
  return p;
}

}  // namespace

void playSystemSound(SystemSoundID id) { player().play(id); }

std::vector<SystemSoundID> playedSystemSounds() { return player().history(); }

void clearPlayedSystemSounds() { player().clear(); }

}  // namespace platform
