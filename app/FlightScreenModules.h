#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/KZDecode.h"
#include "app/Mp4Recorder.h"
#include "platform/ImageView.h"

namespace skyhop {

class MainViewController;

// Why a request the pilot made was not asked of a module: none is connected yet.
constexpr char kNoModuleConnected[] = "no module is connected";

// What the flight screen's actions ask of the module families, the live decoder and the phone's
// MP4 recorder. The photo and recorder calls run on the global work queue, CameraFlip and
// stopRealPlay on the module-step thread (ModuleSteps); the others on the main thread. Integer
// results follow the 1/0 convention.
class FlightScreenModules {
 public:
  virtual ~FlightScreenModules() = default;
  // A photo from the connected family (1 first, 2 second) saved as a new file `path`, or under the
  // next free "_NN" name when that is taken; 1 when saved, with the name used in *placed and, when
  // its folder cannot be synced, that reason in *why (folder_not_synced; else left as it was). 0
  // otherwise, with the reason in *why when the module delivered a photo that could not be saved
  // (left as it was when the module delivered none).
  virtual int snapPhoto(int32_t connect, const std::string& path, std::string* placed, std::string* why) = 0;
  // Flips the camera image of the connected family: 1 when the module took it, else 0 with why
  // in *why.
  virtual int CameraFlip(int32_t connect, std::string* why) = 0;
  // The second family's last heartbeat reported an SD card.
  virtual bool getCardStatus() = 0;
  // The first family's live frame-rate estimate.
  virtual int getFrameRate() = 0;
  // The decoder's picture width (0 when none is open).
  virtual int pictureWidth() = 0;
  // Ends the first family's live view.
  virtual void stopRealPlay() = 0;
  // Second-family replay request, HD mode and replay flag.
  virtual void setPlayback(bool flag, const char* cardPath, int32_t start, int32_t end) = 0;
  virtual void setHDMode(int32_t value) = 0;
  virtual void setPlaybackStatus(bool replay) = 0;
  // Where the decoder draws: one view, or both eyes of the VR overlay.
  virtual void ChangeDecodeImgView(const std::shared_ptr<platform::ImageView>& main,
                                   const std::shared_ptr<platform::ImageView>& second) = 0;
  // The phone's MP4 recording. Close gives the name the file got (the next free one when its
  // own was taken); the failure is why the last open, write or close failed (empty: none did).
  // `stopped` is called, on the thread whose write failed, when the recording stops taking frames
  // (Mp4Recorder::StopListener). Closed tells how the last close left its recording.
  virtual int mp4rec_open(const char* path, double fps, std::function<void()> stopped) = 0;
  virtual int mp4rec_input(const uint8_t* bytes, int32_t length, int kind) = 0;
  virtual int mp4rec_close(std::string* finalPath) = 0;
  virtual std::string mp4rec_failure() = 0;
  virtual Mp4Closed mp4rec_closed() = 0;
  // A frame with the module's time stamp (microseconds); unless overridden, without it.
  virtual int mp4rec_input_at(const uint8_t* bytes, int32_t length, int kind, uint64_t microseconds) {
    (void)microseconds;
    return mp4rec_input(bytes, length, kind);
  }
  // How long the open recording plays so far, in milliseconds, never waiting; -1 when not known.
  virtual int64_t mp4rec_recorded_ms() { return -1; }
};

// The modules as the main controller holds them: both families and the decoder through the
// controller's objects, the process-wide MP4 recorder.
class ConnectedModules : public FlightScreenModules {
 public:
  explicit ConnectedModules(MainViewController& owner) : owner_(owner) {}
  int snapPhoto(int32_t connect, const std::string& path, std::string* placed, std::string* why) override;
  int CameraFlip(int32_t connect, std::string* why) override;
  bool getCardStatus() override;
  int getFrameRate() override;
  int pictureWidth() override;
  void stopRealPlay() override;
  void setPlayback(bool flag, const char* cardPath, int32_t start, int32_t end) override;
  void setHDMode(int32_t value) override;
  void setPlaybackStatus(bool replay) override;
  void ChangeDecodeImgView(const std::shared_ptr<platform::ImageView>& main,
                           const std::shared_ptr<platform::ImageView>& second) override;
  int mp4rec_open(const char* path, double fps, std::function<void()> stopped) override;
  int mp4rec_input(const uint8_t* bytes, int32_t length, int kind) override;
  int mp4rec_close(std::string* finalPath) override;
  std::string mp4rec_failure() override;
  Mp4Closed mp4rec_closed() override;
  int mp4rec_input_at(const uint8_t* bytes, int32_t length, int kind, uint64_t microseconds) override;
  int64_t mp4rec_recorded_ms() override;

 private:
  MainViewController& owner_;
};

}  // namespace skyhop
