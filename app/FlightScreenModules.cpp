/*
 * Routes each FlightScreenModules call to the module objects MainViewController currently holds,
 * or to the process-wide MP4 recorder functions. The helpers load the controller's slots and
 * downcast with dynamic_cast. A slot that is empty or holds another type gives null, and the call
 * then returns a neutral result (0, false, 15 fps, width 0) or does nothing. The recorder methods
 * pass straight through to the free mp4rec_* functions.
 */
#include "app/FlightScreenModules.h"

#include "app/KZ47Control.h"
#include "app/KZ58Control.h"
#include "app/MainViewController.h"
#include "app/Mp4Recorder.h"

namespace skyhop {

namespace {

// The frame rate a recording gets when no first-family estimate exists.
constexpr int kNoFrameRate = 15;

// The slots are read again on every call, so a module replaced or removed between calls is seen.
KZ47Control* firstFamily(MainViewController& mvc) { return dynamic_cast<KZ47Control*>(mvc.g_47_control.load()); }
KZ58Control* secondFamily(MainViewController& mvc) { return dynamic_cast<KZ58Control*>(mvc.g_58_control.load()); }
KZDecode* decoder(MainViewController& mvc) { return dynamic_cast<KZDecode*>(mvc.g_decode.load()); }

}  // namespace

// Any connect value other than the two families returns 0 and leaves *why untouched.
int ConnectedModules::snapPhoto(int32_t connect, const std::string& path, std::string* placed, std::string* why) {
  if (connect == kConnectSecondFamily) {
    KZ58Control* k = secondFamily(owner_);
    return k != nullptr && k->snapPhoto(path, placed, why) ? 1 : 0;
  }
  if (connect == kConnectFirstFamily) {
    KZ47Control* k = firstFamily(owner_);
    // The first family takes an extra argument and returns an int, reduced here to 1 or 0.
    return k != nullptr && k->snapPhoto(path, true, placed, why) != 0 ? 1 : 0;
  }
  return 0;
}

int ConnectedModules::CameraFlip(int32_t connect, std::string* why) {
  if (connect == kConnectSecondFamily) {
    // The second family's flip is a static call that needs no KZ58Control object; any result of 0
    // or more counts as taken.
    return KZ58Control::CameraFlip(why) >= 0 ? 1 : 0;
  }
  if (connect == kConnectFirstFamily) {
    // The first family's result is passed through unchanged. With no object, the call falls to 0
    // without setting *why.
    if (KZ47Control* k = firstFamily(owner_)) return k->CameraFlip(why);
  }
  return 0;
}

bool ConnectedModules::getCardStatus() {
  KZ58Control* k = secondFamily(owner_);
  return k != nullptr && k->getCardStatus() != 0;
}

int ConnectedModules::getFrameRate() {
  KZ47Control* k = firstFamily(owner_);
  // Without a first-family object, the recording rate is kNoFrameRate, 15.
  return k != nullptr ? k->getFrameRate() : kNoFrameRate;
}

int ConnectedModules::pictureWidth() {
  KZDecode* d = decoder(owner_);
  return d != nullptr ? d->getFCodecContextWidth() : 0;
}

void ConnectedModules::stopRealPlay() {
  if (KZ47Control* k = firstFamily(owner_)) k->stopRealPlay();
}

void ConnectedModules::setPlayback(bool flag, const char* cardPath, int32_t start, int32_t end) {
  if (KZ58Control* k = secondFamily(owner_)) k->setPlayback(flag, cardPath, start, end);
}

void ConnectedModules::setHDMode(int32_t value) {
  if (KZ58Control* k = secondFamily(owner_)) k->setHDMode(value);
}

void ConnectedModules::setPlaybackStatus(bool replay) {
  if (KZ58Control* k = secondFamily(owner_)) k->setPlaybackStatus(replay);
}

void ConnectedModules::ChangeDecodeImgView(const std::shared_ptr<platform::ImageView>& main,
                                           const std::shared_ptr<platform::ImageView>& second) {
  KZDecode* d = decoder(owner_);
  if (d == nullptr) return;
  // The decoder receives raw pointers taken from the shared ones; an empty second pointer arrives
  // as null.
  d->ChangeDecodeImgView(main.get(), second.get());
}

int ConnectedModules::mp4rec_open(const char* path, double fps, std::function<void()> stopped) {
  // The skyhop:: qualification calls the free function instead of this same-named member.
  return skyhop::mp4rec_open(path, fps, std::move(stopped));
}

int ConnectedModules::mp4rec_input(const uint8_t* bytes, int32_t length, int kind) {
  return skyhop::mp4rec_input(bytes, length, kind);
}

int ConnectedModules::mp4rec_close(std::string* finalPath) { return skyhop::mp4rec_close(finalPath); }

std::string ConnectedModules::mp4rec_failure() { return skyhop::mp4rec_failure(); }

Mp4Closed ConnectedModules::mp4rec_closed() { return skyhop::mp4rec_closed(); }

int ConnectedModules::mp4rec_input_at(const uint8_t* bytes, int32_t length, int kind, uint64_t microseconds) {
  return skyhop::mp4rec_input_at(bytes, length, kind, microseconds);
}

int64_t ConnectedModules::mp4rec_recorded_ms() { return skyhop::mp4rec_recorded_ms(); }

}  // namespace skyhop
