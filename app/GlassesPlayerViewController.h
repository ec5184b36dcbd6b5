#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/GlassesPlayerDecoder.h"
#include "platform/Button.h"
#include "platform/GestureRecognizer.h"
#include "platform/Image.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/Slider.h"
#include "platform/TapGestureRecognizer.h"
#include "platform/Timer.h"
#include "platform/ViewController.h"

namespace skyhop {

// Plays one video file from the phone, full screen or split side by side for viewing glasses,
// without sound. Presented modally by the video gallery, which hands it the path (setMovePath).
//
// Threads:
// - main thread: the views, the controls, the tool bars' 4 s auto-hide timer and the 0.3 s timer
//   that closes the player;
// - decoding thread (initVideo; owned, started by viewDidLoad, joined by the destructor):
//   demuxes and decodes the file (GlassesPlayerDecoder), paces the pictures by the frame rate
//   and shows each on the main queue while it waits; paused, it shows only the picture a slider
//   seek lands on. Each picture is an image of its own pixels.
//   A file it cannot open is announced in an alert before the player closes itself.
// The flags shared by the two are atomics.
class GlassesPlayerViewController : public platform::ViewController, public platform::GestureRecognizerDelegate {
 public:
  GlassesPlayerViewController();
  ~GlassesPlayerViewController() override;

  void setMovePath(const std::string& path) { movePath = path; }
  const std::string& getMovePath() const { return movePath; }

  void loadView() override;
  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;
  bool gestureRecognizerShouldReceiveTouch(platform::GestureRecognizer*, platform::Touch* touch) override;

  void initMainView();
  void showToolViewTapGR();
  // A tap on the picture: on the play circle of the end picture it plays the file again from the
  // start; every tap brings the tool bars back.
  void tapOnPicture(const platform::GestureRecognizer& tap);
  void TouchUpInside_backVideoList();
  void TouchUpInside_playPause(platform::Button* sender);
  void changeProgressSlider(platform::Slider* sender);
  void TouchUpInside_glassesSwitch(platform::Button* sender);
  void TouchUpInside_screenSwitch(platform::Button* sender);
  // Closes the player (main thread, by the close timer).
  void stop();

  // The size of the picture shown last (at open, the decoder's).
  int sourceWidth() const;
  int sourceHeight() const;
  static uint32_t GetTickCount();

  // Milliseconds per frame of a frame rate: at least 1.
  static uint32_t frameIntervalFor(double fps);
  // "HH:MM:SS/HH:MM:SS" of a position and a duration in seconds.
  static std::string timeText(int64_t position, int32_t duration);
  // Whether `p` falls on the play circle of the end picture drawn into `shown` (where the picture
  // lands in its view, in the same coordinates as p).
  static bool endPictureCircleContains(platform::Rect shown, platform::Point p);

  // Worker state, readable for tests.
  bool workerRunning() const { return worker_running.load(); }
  int32_t durationSeconds() const { return duration.load(); }
  double framesPerSecond() const { return fps.load(); }
  uint32_t frameTimeIntervalMs() const { return frameTimeInterval.load(); }
  int64_t lastPositionSeconds() const { return position_.load(); }
  uint64_t picturesShown() const { return picturesShown_.load(); }
  uint64_t seeksDone() const { return seeksDone_.load(); }
  bool isPlaying() const { return play_flag.load(); }
  bool is3D() const { return screen_3d_flag.load(); }
  bool toolsShown() const { return showTool_flag.load(); }
  bool closeScheduled() const { return timer != nullptr; }

  // Views (built by initMainView).
  std::shared_ptr<platform::ImageView> imgPlayerView, imgPlayerViewSecond;
  std::shared_ptr<platform::View> topToolView, buttomToolView;
  std::shared_ptr<platform::Button> btnDone, btnPlay, btnscale, btnGlasses;
  std::shared_ptr<platform::Slider> pSlider;
  std::shared_ptr<platform::Label> currentTimeLabel;
  std::shared_ptr<platform::TapGestureRecognizer> tapGR;

  // Auto-hide delay of the tool bars.
  static constexpr double kToolHideSeconds = 4.0;

 private:
  void initVideo();
  bool readOneFrame();
  void seekTime();
  void showPicture();
  void showEndOfFile();
  void startPlaying();
  bool endPictureCircleTapped(const platform::GestureRecognizer& tap) const;
  void scheduleToolHide();
  void joinWorker();
  platform::Rect fullScreen() const;

  // Decoder state (decoding thread only).
  GlassesPlayerDecoder decoder_;
  uint32_t savePrevFrameTime = 0;
  std::atomic<int> codecWidth_{0}, codecHeight_{0};

  std::atomic<int32_t> duration{0};
  std::atomic<double> fps{0};
  std::atomic<uint32_t> frameTimeInterval{40};
  std::atomic<int64_t> position_{0};
  std::atomic<uint64_t> picturesShown_{0}, seeksDone_{0};

  // Shared with the main thread.
  std::atomic<double> seconds{0};
  std::atomic<bool> positionValue_flag{false};
  // The pending seek is the slider's: while paused, the picture there is shown.
  std::atomic<bool> showSought_{false};
  std::atomic<bool> play_flag{true};
  std::atomic<int32_t> exit_flag{0};
  std::atomic<bool> EnterMainFlag{false};
  std::atomic<bool> screen_3d_flag{false};
  std::atomic<bool> showTool_flag{true};
  std::atomic<uint32_t> saveHideToolTime{0};

  std::shared_ptr<platform::Timer> timer;     // closes the player
  std::shared_ptr<platform::Timer> hideTimer_;  // hides the tool bars
  std::string movePath;

  std::thread worker_;
  std::atomic<bool> worker_running{false};
};

}  // namespace skyhop
