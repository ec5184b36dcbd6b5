// The notices over the screen, built once over the main view: no video, watching while the flight
// screen or a card replay shows; no control, watching while the flight screen shows with Control on.
#include "app/DevPlaybackView.h"
#include "app/KZDecode.h"
#include "app/MainViewController.h"
#include "app/NoControlNotice.h"
#include "app/NoVideoNotice.h"
#include "app/VRView.h"
#include "platform/AlertView.h"

namespace skyhop {

void MainViewController::InitNoVideoNotice() {
  if (noVideoNotice) return;
  noVideoNotice = std::make_shared<NoVideoNotice>(
      view()->bounds(),
      [this] {
        const auto* d = dynamic_cast<const KZDecode*>(g_decode.load());
        return d != nullptr ? d->picturesShown() : uint64_t{0};
      },
      [this] { return livePictureFrames(); });
  view()->addSubview(noVideoNotice);
}

void MainViewController::InitNoControlNotice() {
  if (noControlNotice) return;
  noControlNotice =
      std::make_shared<NoControlNotice>(view()->bounds(), [this] { return controlFramesSent.load(); });
  view()->addSubview(noControlNotice);
  watchControlFrames();
}

void MainViewController::watchControlFrames() {
  if (!noControlNotice) return;
  if (view_state.load() == kViewFlight && controlFlag.load()) {
    if (!noControlNotice->watching()) noControlNotice->startWatching();
  } else {
    noControlNotice->stopWatching();
  }
}

void MainViewController::setViewState(int32_t state) {
  // Counted before the screen is published: a step that sees the flight screen again sees its
  // visit over.
  if (state == kViewFlight && view_state.load() != kViewFlight) flightVisits.fetch_add(1);
  view_state.store(state);
  if (state == kViewFlight)
    platform::AlertView::leaveScreenFree(flightAlertArea());
  else
    platform::AlertView::holdScreen();
  watchControlFrames();
  if (!noVideoNotice) return;
  if (state == kViewFlight || state == kViewCardReplay)
    noVideoNotice->startWatching();
  else
    noVideoNotice->stopWatching();
}

std::vector<platform::Rect> MainViewController::livePictureFrames() {
  platform::View* root = view();
  auto inRoot = [root](const platform::View& v) { return v.convertRectToView(v.bounds(), root); };
  if (view_state.load() == kViewCardReplay && devPlaybackView && devPlaybackView->superview() == root) {
    std::vector<platform::Rect> out{inRoot(*devPlaybackView->imgLeft)};
    if (!devPlaybackView->imgRight->hidden()) out.push_back(inRoot(*devPlaybackView->imgRight));
    return out;
  }
  if (vrView && vrView->superview() == root) return {inRoot(*vrView->imgLeft), inRoot(*vrView->imgRight)};
  if (imgPlayerView) return {inRoot(*imgPlayerView)};
  return {};
}

}  // namespace skyhop
