/*
 * A drop-down menu view: the pad or phone offset and the frame under the setup button feed
 * setButtonWithWidth, which stacks five image buttons one offset apart and adds them in that
 * order.
 */
#include "app/PDMenuView.h"

#include "app/TopView.h"
#include "platform/Device.h"

namespace skyhop {

// Only the pad idiom, when the device answers the idiom query, gets 112; anything else gets 46.
double pdMenuOffset() {
  const bool pad = platform::Device::answersIdiomQuery() &&
                   platform::Device::userInterfaceIdiom() == platform::UserInterfaceIdiom::Pad;
  return pad ? 112 : 46;
}

// The menu sits at y = offset and is four of r's heights tall plus the offset: r 40 high with
// offset 46 gives 206.
platform::Rect pdMenuFrame(platform::Rect r, double offset) { return {r.x, offset, r.width, 4 * r.height + offset}; }

PDMenuView::PDMenuView(platform::Rect frame) : View(frame) { setBackgroundColor(platform::Color::clear()); }

void PDMenuView::setButtonWithWidth(double width, double height, double offset) {
  // Button k sits at y = k * offset, so with offset 46 the fifth (k = 4) starts at 184.
  auto at = [&](int k) { return platform::Rect{0, k * offset, width, height}; };
  btnFlipScreen = makeImageButton(at(0), "flipscreen.png");
  btnSplitScreen = makeImageButton(at(1), "splitscreen.png");
  btnHeadless = makeImageButton(at(2), "topHeadless.png", "topHeadless_h.png", platform::ControlStateSelected);
  btnGyroCalibrate = makeImageButton(at(3), "topGyroCalibrate.png", "topGyroCalibrate_h.png");
  btnFlightPath = makeImageButton(at(4), "topTrack.png", "topTrack_h.png", platform::ControlStateSelected);
  for (auto* b : {&btnFlipScreen, &btnSplitScreen, &btnHeadless, &btnGyroCalibrate, &btnFlightPath}) addSubview(*b);
}

}  // namespace skyhop
