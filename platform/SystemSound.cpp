#include "platform/SystemSound.h"

#include <cmath>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/AudioMixer.h"

namespace platform {
namespace {

constexpr int kRate = AudioMixer::kRate;
constexpr size_t kHistory = 1024;
constexpr size_t kMaxPendingSamples = kRate / 2;  // half a second: further tones are dropped

struct Tone {
  double frequency;  // Hz; 0 = noise
  int ms;
  double level;      // 0..1
};

Tone toneFor(SystemSoundID id) {
  switch (id) {
    case 1108: return {0, 70, 0.35};     // shutter: a short burst of noise
    case 1016: return {1760, 25, 0.30};  // trim step: a tick
    case 1255: return {880, 80, 0.35};   // trim at centre or end: a lower beep
    default: return {1000, 60, 0.30};
  }
}

// Mono samples at the mixer's rate.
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

// Process-wide player: an input of the shared output device from the first sound on, which
// SDL's audio thread drains in its mix.
class TonePlayer : private AudioMixer::Input {
 public:
  TonePlayer() : mixer_(AudioMixer::shared()) {}  // the mixer outlives this player
  ~TonePlayer() override {
    if (attached_) mixer_.detach(this);
  }

  void play(SystemSoundID id) {
    std::call_once(attachOnce_, [this] { attached_ = mixer_.attach(this); });
    std::lock_guard<std::mutex> lock(mutex_);
    history_.push_back(id);
    if (history_.size() > kHistory) history_.pop_front();
    if (!attached_ || pending_.size() > kMaxPendingSamples) return;
    const std::vector<int16_t> pcm = synthesise(toneFor(id));
    pending_.insert(pending_.end(), pcm.begin(), pcm.end());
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
  void mix(uint8_t* stream, int len) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const int frames = len / (2 * AudioMixer::kChannels);
    for (int f = 0; f < frames && !pending_.empty(); ++f) {
      const int16_t s = pending_.front();
      pending_.pop_front();
      for (int c = 0; c < AudioMixer::kChannels; ++c)
        mixPcm16(stream + (f * AudioMixer::kChannels + c) * 2, reinterpret_cast<const uint8_t*>(&s), 2);
    }
  }

  AudioMixer& mixer_;
  std::once_flag attachOnce_;
  bool attached_ = false;
  std::mutex mutex_;  // history and pending samples; taken inside the mixer's lock
  std::deque<SystemSoundID> history_;
  std::deque<int16_t> pending_;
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
