#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/AppDelegate.h"
#include "app/FlightScreenModules.h"
#include "platform/Timer.h"
#include "tests/app/TimedSteps.h"
#include "tools/modsim/second/SecondModule.h"

namespace skyhop_test {

// The program's MP4 recorder, counting the frames it took from the first one that begins with a
// sequence parameter set (it drops the frames before that one).
class CountingModules : public skyhop::ConnectedModules {
 public:
  using ConnectedModules::ConnectedModules;
  int mp4rec_input(const uint8_t* bytes, int32_t length, int kind) override;
  int mp4rec_input_at(const uint8_t* bytes, int32_t length, int kind, uint64_t microseconds) override;
  uint64_t fed() const { return fed_.load(); }

 private:
  int count(const uint8_t* bytes, int32_t length, int kind, int taken);

  std::atomic<bool> counting_{false};
  std::atomic<uint64_t> fed_{0};
};

// A simulated second-family module with the 640x360 clip on `host` (loopback), the program's
// endpoints pointed at it and short module timeouts.
std::unique_ptr<modsim::SecondModule> startRecordingModule(const std::string& host);

// The program's delegate flying the simulated module and recording with the phone: Enter, the
// connection, Record, then, once `frames` frames are recorded, `whileRecording` runs once on the
// main thread and the loop goes on until it ends. Each wait has a 15 s deadline; a missed one
// fails the test and quits.
class RecordingFlight : public skyhop::AppDelegate {
 public:
  RecordingFlight(uint32_t frames, std::function<void()> whileRecording);
  bool didFinishLaunchingWithOptions() override;
  bool reachedRecording() const { return reached_; }
  // Frames the recorder took; final once the application loop has ended.
  uint64_t fed() const { return counter_ ? counter_->fed() : 0; }

 private:
  void turn(platform::Timer& t);

  uint32_t frames_;
  std::function<void()> whileRecording_;
  CountingModules* counter_ = nullptr;
  TimedSteps steps_;
  bool reached_ = false;
};

// Under `home`: exactly one recording in Documents/Video, a complete MP4 of `fed` frames lasting
// as long as their time stamps say (the simulated module's 25 fps), read back with libavformat,
// and the same bytes in Album/.
void expectCompleteRecordingInAlbum(const std::filesystem::path& home, uint64_t fed);

}  // namespace skyhop_test
