/*
 * Runs the video player screen. The main thread builds two picture views and two tool bars from
 * per-device frames and handles taps, buttons and the slider, while a worker thread started by
 * viewDidLoad opens the file, paces pictures to its frame rate and hands each to the main queue
 * synchronously. The sides share atomics: play_flag pauses, exit_flag ends the worker, seconds
 * with positionValue_flag queues a seek, and screen_3d_flag decides whether the second view gets
 * each picture. After its loop the worker closes the decoder and starts a main-thread timer that
 * calls stop, alerting first when the file cannot be played.
 */
#include "app/GlassesPlayerViewController.h"

#include <chrono>
#include <cstdio>

#include "app/Settings.h"
#include "platform/AlertView.h"
#include "platform/Device.h"
#include "platform/ImageNamed.h"
#include "platform/LocalizedString.h"
#include "platform/MainQueue.h"
#include "platform/Tick.h"

namespace skyhop {

namespace {

using platform::Rect;
using platform::LayoutClass;

struct PlayerFrames {
  Rect second, leftSplit, leftSplitSwitch, top, done, slider, label, bottom, play, scale, glasses;
  double labelFont;
};

// Any other class gets the 480-point layout. In split mode the two pictures sit side by side: on a
// 568-point screen the left one is 282 wide at x 0 and the right one 282 wide at x 286.
PlayerFrames framesFor(LayoutClass c) {
  switch (c) {
    case LayoutClass::Pad:
      return {{515, 213, 509, 341}, {0, 213, 509, 341}, {0, 213, 512, 341}, {0, 0, 1024, 50}, {4, 5, 50, 40},
              {80, 10, 760, 31},    {858, 0, 160, 50},  {0, 718, 1024, 50}, {482, 5, 40, 40}, {974, 5, 40, 40},
              {0, 5, 50, 40},       17};
    case LayoutClass::FourInch:
      return {{286, 80, 282, 160}, {0, 80, 282, 160}, {0, 80, 284, 160}, {0, 0, 568, 40}, {2, 5, 40, 30},
              {45, 5, 400, 31},    {414, 0, 150, 40}, {0, 280, 568, 40}, {269, 5, 30, 30}, {528, 5, 30, 30},
              {2, 5, 40, 30},      12};
    case LayoutClass::ThreeAndHalfInch:
    default:
      return {{242, 80, 238, 160}, {0, 80, 238, 160}, {0, 80, 240, 160}, {0, 0, 480, 40}, {2, 5, 40, 30},
              {45, 5, 310, 31},    {326, 0, 150, 40}, {0, 280, 480, 40}, {225, 5, 30, 30}, {440, 5, 30, 30},
              {2, 5, 40, 30},      12};
  }
}

void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The end picture's play circle, in the points of its 568 x 320 drawing: the ring's centre and its
// outer edge.
constexpr double kEndDrawingWidth = 568, kEndDrawingHeight = 320;
constexpr double kEndCircleX = 284, kEndCircleY = 150, kEndCircleRadius = 50;

}  // namespace

GlassesPlayerViewController::GlassesPlayerViewController() = default;

// Both timers are invalidated before the worker is asked to leave and is joined.
GlassesPlayerViewController::~GlassesPlayerViewController() {
  if (hideTimer_) hideTimer_->invalidate();
  if (timer) timer->invalidate();
  joinWorker();
}

// Setting exit_flag ends the worker's loop and its frame-interval wait, and clearing play_flag
// keeps it from showing another picture; a thread never started or already joined is left alone.
void GlassesPlayerViewController::joinWorker() {
  exit_flag.store(1);
  play_flag.store(false);
  if (!worker_.joinable()) return;
  // The worker may be waiting for the main queue: keep it running until the worker has ended.
  if (platform::MainQueue::isMainThread()) {
    while (worker_running.load()) {
      platform::MainQueue::drain();
      sleepMs(1);
    }
  }
  worker_.join();
}

uint32_t GlassesPlayerViewController::GetTickCount() { return platform::GetTickCount(); }

// Milliseconds per frame, truncated and held to 1..4294967295: 25 fps gives 40, 29.97 gives 33,
// and 2000 gives 1 since 0.5 truncates to 0; a zero, negative or NaN rate gives 1.
uint32_t GlassesPlayerViewController::frameIntervalFor(double rate) {
  if (!(rate > 0)) return 1;
  const double ms = 1.0 / rate * 1000.0;
  if (ms >= 4294967295.0) return 4294967295u;
  const auto v = static_cast<uint32_t>(ms);
  return v < 1 ? 1 : v;
}

// Hours, minutes and seconds in at least two digits each: position 3725 with total 5400 gives
// 01:02:05/01:30:00.
std::string GlassesPlayerViewController::timeText(int64_t position, int32_t total) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.2ld:%.2ld:%.2ld/%.2d:%.2d:%.2d", static_cast<long>(position / 3600),
                static_cast<long>(position % 3600 / 60), static_cast<long>(position % 60), total / 3600,
                total % 3600 / 60, total % 60);
  return buf;
}

int GlassesPlayerViewController::sourceWidth() const { return codecWidth_.load(); }
int GlassesPlayerViewController::sourceHeight() const { return codecHeight_.load(); }

Rect GlassesPlayerViewController::fullScreen() const {
  const platform::Size s = platform::Device::screenSize(platform::Device::layoutClass());
  return {0, 0, s.width, s.height};
}

void GlassesPlayerViewController::loadView() {
  auto v = std::make_shared<platform::View>(fullScreen());
  setView(v);
}

// The flags are set and the views built before the worker starts, since the worker reads the flags
// and showPicture sets the views; worker_running is set before the thread exists so that
// joinWorker cannot find it false too early.
void GlassesPlayerViewController::viewDidLoad() {
  setTitle("Player");
  view()->setBackgroundColor(platform::Color::black());
  play_flag.store(true);
  // Split mode starts from the global VR setting.
  screen_3d_flag.store(g_vrMode.load() != 0);
  showTool_flag.store(true);
  initMainView();
  exit_flag.store(0);
  saveHideToolTime.store(GetTickCount());
  tapGR = std::make_shared<platform::TapGestureRecognizer>([this](platform::GestureRecognizer& g) {
    if (g.state() == platform::GestureState::Ended) tapOnPicture(g);
  });
  // As delegate, the controller keeps touches on buttons away from this recognizer.
  tapGR->setDelegate(this);
  view()->addGestureRecognizer(tapGR);
  scheduleToolHide();
  worker_running.store(true);
  worker_ = std::thread([this] { initVideo(); });
}

void GlassesPlayerViewController::initMainView() {
  using platform::Button;
  using platform::ImageView;
  using platform::imageNamed;
  // In split mode the first picture takes the left half and the second is shown on the right;
  // otherwise the first fills the screen and the second is hidden. The 3D and scale button images
  // follow the same mode.
  const PlayerFrames f = framesFor(platform::Device::layoutClass());
  const bool split = screen_3d_flag.load();

  imgPlayerViewSecond = std::make_shared<ImageView>(f.second);
  imgPlayerView = std::make_shared<ImageView>(split ? f.leftSplit : fullScreen());
  imgPlayerViewSecond->setHidden(!split);
  view()->addSubview(imgPlayerView);
  view()->addSubview(imgPlayerViewSecond);

  const platform::Color bar = {0, 0, 0, 153};  // black, alpha 0.6
  topToolView = std::make_shared<platform::View>(f.top);
  topToolView->setBackgroundColor(bar);
  buttomToolView = std::make_shared<platform::View>(f.bottom);
  buttomToolView->setBackgroundColor(bar);

  btnDone = std::make_shared<Button>(f.done);
  btnDone->setImage(imageNamed("done.png"));
  btnDone->setBackgroundColor(platform::Color::clear());
  btnDone->addTarget(platform::ControlEventTouchUpInside, [this](Button*) { TouchUpInside_backVideoList(); });

  pSlider = std::make_shared<platform::Slider>(f.slider);
  pSlider->setUserInteractionEnabled(true);
  pSlider->addTarget(platform::ControlEventValueChanged, [this](platform::Slider* s) { changeProgressSlider(s); });

  currentTimeLabel = std::make_shared<platform::Label>(f.label);
  currentTimeLabel->setFont(platform::Font::systemFont(f.labelFont));
  currentTimeLabel->setTextColor(platform::Color::white());
  currentTimeLabel->setTextAlignment(platform::TextAlignment::Right);
  currentTimeLabel->setBackgroundColor(platform::Color::clear());

  btnPlay = std::make_shared<Button>(f.play);
  btnPlay->setImage(imageNamed("stopPlay.png"));
  btnPlay->addTarget(platform::ControlEventTouchUpInside, [this](Button* b) { TouchUpInside_playPause(b); });
  btnscale = std::make_shared<Button>(f.scale);
  btnscale->addTarget(platform::ControlEventTouchUpInside, [this](Button* b) { TouchUpInside_screenSwitch(b); });
  btnGlasses = std::make_shared<Button>(f.glasses);
  btnGlasses->addTarget(platform::ControlEventTouchUpInside, [this](Button* b) { TouchUpInside_glassesSwitch(b); });
  btnGlasses->setImage(imageNamed(split ? "3D_h.png" : "3D.png"));
  btnscale->setImage(imageNamed(split ? "fullscreen.png" : "fullscreen_exit.png"));

  topToolView->addSubview(btnDone);
  topToolView->addSubview(pSlider);
  topToolView->addSubview(currentTimeLabel);
  buttomToolView->addSubview(btnPlay);
  buttomToolView->addSubview(btnscale);
  buttomToolView->addSubview(btnGlasses);
  view()->addSubview(topToolView);
  view()->addSubview(buttomToolView);
}

bool GlassesPlayerViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  return o == platform::InterfaceOrientation::LandscapeLeft || o == platform::InterfaceOrientation::LandscapeRight;
}

// A touch whose view is a button goes to the button only; a null touch, or one on any other view,
// reaches the tap recognizer.
bool GlassesPlayerViewController::gestureRecognizerShouldReceiveTouch(platform::GestureRecognizer*,
                                                                      platform::Touch* touch) {
  return dynamic_cast<platform::Button*>(touch ? touch->view() : nullptr) == nullptr;
}

// Each tap shows both bars and restarts the hide timer, so they hide kToolHideSeconds after the
// last tap.
void GlassesPlayerViewController::showToolViewTapGR() {
  saveHideToolTime.store(GetTickCount());
  topToolView->setHidden(false);
  buttomToolView->setHidden(false);
  showTool_flag.store(true);
  scheduleToolHide();
}

void GlassesPlayerViewController::tapOnPicture(const platform::GestureRecognizer& tap) {
  // A tap on the end picture's play circle resumes playing from the start: the worker queued the
  // rewind to 0 when it met the end.
  if (endPictureCircleTapped(tap)) startPlaying();
  showToolViewTapGR();
}

// Maps the tap from the rectangle the picture fills to the 568 × 320 drawing and tests it against
// the circle: with the picture at {0, 0, 1136, 640}, a tap at (568, 300) maps to (284, 150), the
// centre. An empty or NaN rectangle gives false.
bool GlassesPlayerViewController::endPictureCircleContains(platform::Rect shown, platform::Point p) {
  if (!(shown.width > 0) || !(shown.height > 0)) return false;
  // In the drawing's points: the picture may be stretched unevenly into its view.
  const double dx = (p.x - shown.x) / shown.width * kEndDrawingWidth - kEndCircleX;
  const double dy = (p.y - shown.y) / shown.height * kEndDrawingHeight - kEndCircleY;
  return dx * dx + dy * dy <= kEndCircleRadius * kEndCircleRadius;
}

bool GlassesPlayerViewController::endPictureCircleTapped(const platform::GestureRecognizer& tap) const {
  // Only a visible view whose image is the very image imageNamed returns for the end picture
  // counts; its drawn rectangle follows the view's content mode, so the circle is found under
  // aspect fit as well as under fill.
  const platform::ImagePtr endPicture = platform::imageNamed("video_null.png");
  for (const auto& v : {imgPlayerView, imgPlayerViewSecond}) {
    if (!v || v->hidden() || v->image() != endPicture) continue;
    const platform::Rect shown = platform::contentRect(
        v->contentMode(), {static_cast<double>(endPicture->width()), static_cast<double>(endPicture->height())},
        {0, 0, v->frame().width, v->frame().height});
    if (endPictureCircleContains(shown, tap.locationInView(v.get()))) return true;
  }
  return false;
}

void GlassesPlayerViewController::scheduleToolHide() {
  if (hideTimer_) hideTimer_->invalidate();
  // A new schedule cancels the pending hide; the weak pointer lets the controller be released
  // first, and the block hides the bars only while they are marked shown.
  std::weak_ptr<ViewController> weak = weak_from_this();
  hideTimer_ = platform::Timer::scheduled(kToolHideSeconds, false, [weak](platform::Timer&) {
    auto self = std::static_pointer_cast<GlassesPlayerViewController>(weak.lock());
    if (!self || !self->showTool_flag.load()) return;
    self->showTool_flag.store(false);
    self->topToolView->setHidden(true);
    self->buttomToolView->setHidden(true);
  });
}

void GlassesPlayerViewController::TouchUpInside_backVideoList() {
  // Only asks the worker to leave; its exit path then schedules stop, which dismisses the player.
  play_flag.store(false);
  exit_flag.store(1);
}

void GlassesPlayerViewController::TouchUpInside_playPause(platform::Button*) {
  if (play_flag.load()) {
    play_flag.store(false);
    btnPlay->setImage(platform::imageNamed("startPlay_H.png"));
  } else {
    startPlaying();
  }
}

void GlassesPlayerViewController::startPlaying() {
  btnPlay->setImage(platform::imageNamed("stopPlay.png"));
  play_flag.store(true);
}

// The slider holds a fraction of the duration: with 300 s, 0.25 seeks to 75 s. The worker performs
// the seek, and showSought_ makes it show the landed picture when paused.
void GlassesPlayerViewController::changeProgressSlider(platform::Slider* sender) {
  seconds.store(duration.load() * (sender ? sender->value() : pSlider->value()));
  showSought_.store(true);
  positionValue_flag.store(true);
}

void GlassesPlayerViewController::TouchUpInside_glassesSwitch(platform::Button*) {
  const PlayerFrames f = framesFor(platform::Device::layoutClass());
  // Turning split on copies the current picture to the second view at once, so that view does not
  // stay empty until the next frame.
  if (screen_3d_flag.load()) {
    screen_3d_flag.store(false);
    imgPlayerView->setFrame(fullScreen());
    imgPlayerViewSecond->setHidden(true);
    btnGlasses->setImage(platform::imageNamed("3D.png"));
  } else {
    screen_3d_flag.store(true);
    imgPlayerView->setFrame(f.leftSplitSwitch);
    imgPlayerViewSecond->setHidden(false);
    imgPlayerViewSecond->setImage(imgPlayerView->image());
    btnGlasses->setImage(platform::imageNamed("3D_h.png"));
  }
}

void GlassesPlayerViewController::TouchUpInside_screenSwitch(platform::Button*) {
  // Flips split mode and the button images as the 3D button does, but changes only the content
  // mode of both views (aspect fit when on, fill when off); their frames and the second view's
  // visibility stay as they are.
  const bool on = !screen_3d_flag.load();
  screen_3d_flag.store(on);
  const auto mode = on ? platform::ContentMode::AspectFit : platform::ContentMode::ScaleToFill;
  imgPlayerView->setContentMode(mode);
  imgPlayerViewSecond->setContentMode(mode);
  btnGlasses->setImage(platform::imageNamed(on ? "3D_h.png" : "3D.png"));
  btnscale->setImage(platform::imageNamed(on ? "fullscreen.png" : "fullscreen_exit.png"));
}

// Releasing the close timer here makes stop run once from it; the tap recognizer is removed only
// when the view is loaded.
void GlassesPlayerViewController::stop() {
  if (timer) {
    timer->invalidate();
    timer.reset();
  }
  if (hideTimer_) {
    hideTimer_->invalidate();
    hideTimer_.reset();
  }
  if (tapGR && isViewLoaded()) {
    view()->removeGestureRecognizer(tapGR.get());
    tapGR.reset();
  }
  dismissViewControllerAnimated(true);
}

// ---- decoding thread ----

bool GlassesPlayerViewController::readOneFrame() { return decoder_.readOneFrame(); }

void GlassesPlayerViewController::seekTime() {
  decoder_.seekTime(seconds.load());
  seeksDone_.fetch_add(1);
}

// Size and position are read on the worker; the sync call then blocks it until the main thread has
// set the image, the label and the slider, so pictures reach the screen in order. At 75 of 300 s
// the slider is set to 0.25, and an unknown total keeps it at 0.
void GlassesPlayerViewController::showPicture() {
  const platform::ImagePtr image = decoder_.picture();
  if (!image) return;  // a changed pixel format
  codecWidth_.store(decoder_.width());
  codecHeight_.store(decoder_.height());
  const int64_t position = decoder_.positionSeconds();
  position_.store(position);
  const int32_t total = duration.load();
  EnterMainFlag.store(true);
  platform::MainQueue::sync([&] {
    imgPlayerView->setImage(image);
    if (screen_3d_flag.load()) imgPlayerViewSecond->setImage(image);
    currentTimeLabel->setText(timeText(position, total));
    pSlider->setValue(total > 0 ? static_cast<double>(position) / total : 0.0);
  });
  picturesShown_.fetch_add(1);
  EnterMainFlag.store(false);
}

void GlassesPlayerViewController::showEndOfFile() {
  EnterMainFlag.store(true);
  platform::MainQueue::sync([&] {
    auto null = platform::imageNamed("video_null.png");
    imgPlayerView->setImage(null);
    imgPlayerViewSecond->setImage(null);
    btnPlay->setImage(platform::imageNamed("startPlay_H.png"));
    pSlider->setValue(0);
    // The flag is cleared on the main queue together with the play button image, so the screen and
    // play_flag turn to paused in the same step.
    play_flag.store(false);
  });
  EnterMainFlag.store(false);
}

// Worker body: the file is playable only when it opens and reports a positive rate. Each turn
// serves a queued seek, then idles one frame interval while paused, or reads a picture, waits out
// the rest of its interval and shows it, until exit_flag is set.
void GlassesPlayerViewController::initVideo() {
  EnterMainFlag.store(false);
  const bool opened = decoder_.open(movePath);
  if (opened) {
    codecWidth_.store(decoder_.width());
    codecHeight_.store(decoder_.height());
    duration.store(decoder_.durationSeconds());
    fps.store(decoder_.fps());
    seconds.store(0);
  }
  const bool playable = opened && fps.load() > 0;
  if (playable) {
    frameTimeInterval.store(frameIntervalFor(fps.load()));
    while (exit_flag.load() == 0) {
      if (positionValue_flag.load()) {
        positionValue_flag.store(false);
        const bool show = showSought_.exchange(false);
        seekTime();
        // Paused (at the end too), a slider seek shows where it landed; the rewind at the end
        // leaves the end picture.
        if (show && !play_flag.load() && readOneFrame() && exit_flag.load() == 0) showPicture();
      }
      if (!play_flag.load()) {
        sleepMs(frameTimeInterval.load());
        continue;
      }
      // The interval is timed from before the read, so decoding counts toward it: at 40 ms with 15
      // ms of decoding, the wait is about 25 ms. The unsigned tick difference stays right across a
      // wrap of the tick count.
      savePrevFrameTime = GetTickCount();
      // End of file or a decode error: a rewind to 0 is queued for the next turn, and the end
      // picture is shown unless the player was paused meanwhile.
      if (!readOneFrame()) {
        seconds.store(0);
        positionValue_flag.store(true);
        if (play_flag.load()) showEndOfFile();
        continue;
      }
      while (GetTickCount() - savePrevFrameTime < frameTimeInterval.load() && exit_flag.load() == 0) sleepMs(1);
      if (play_flag.load() && exit_flag.load() == 0) showPicture();
    }
  }
  sleepMs(300);
  while (EnterMainFlag.load()) sleepMs(10);
  decoder_.close();
  std::weak_ptr<ViewController> weak = weak_from_this();
  platform::MainQueue::sync([this, weak, playable] {
    // Nothing is done when a close timer already exists.
    if (timer) return;
    // The player closes itself; the alert stays over the gallery until it is answered.
    if (!playable)
      platform::AlertView::showMessage(platform::LocalizedString("cannotPlay_localized"),
                                       platform::LocalizedString("cannotPlayFile_localized"),
                                       platform::LocalizedString("ok"));
    // Repeats every 0.3 s until stop invalidates and releases it; when the controller is gone, the
    // timer invalidates itself.
    timer = platform::Timer::scheduled(0.3, true, [weak](platform::Timer& t) {
      auto self = std::static_pointer_cast<GlassesPlayerViewController>(weak.lock());
      if (!self) {
        t.invalidate();
        return;
      }
      self->stop();
    });
  });
  // Cleared last, after the main-queue call has returned, so joinWorker's draining loop on the
  // main thread ends only once the worker no longer needs the main queue.
  worker_running.store(false);
}

}  // namespace skyhop
