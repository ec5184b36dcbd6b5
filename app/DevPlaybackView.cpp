/*
 * Builds the replay overlay from frames chosen by the device's layout class, then keeps the time
 * label, the slider and the single or split picture in step. The constructor lays out the bars and
 * controls from framesFor, reads the global VR mode into screen_3d_flag and wires the split button
 * to ChangeVRMode. ChangeVRMode toggles the flag and InitVRStatus reloads it; each then updates
 * the button image and calls ChangeVRScreen. ChangeVRScreen re-reads the frames and either places
 * the two image views side by side or stretches the left one over the whole view and hides the
 * right.
 */
#include "app/DevPlaybackView.h"

#include <algorithm>
#include <cstdio>

#include "app/Settings.h"
#include "platform/Device.h"
#include "platform/ImageNamed.h"

namespace skyhop {

namespace {

using platform::Rect;

// Frames and font sizes for one screen size; the brace lists in framesFor fill the rects in field
// order (view, top, bottom, done, slider, label, vr, left, right), then doneFont and labelFont.
struct OverlayFrames {
  Rect view, top, bottom, done, slider, label, vr, left, right;
  double doneFont, labelFont;
};

// Any layout class other than Pad and FourInch gets the 480x320 frames. The two eye frames have
// equal height and sit side by side with a small gap: on Pad, left spans x 0..509 and right starts
// at 515.
OverlayFrames framesFor(platform::LayoutClass c) {
  switch (c) {
    case platform::LayoutClass::Pad:
      return {{0, 0, 1024, 768}, {0, 0, 1024, 50},  {0, 718, 1024, 50},  {4, 5, 60, 40},    {80, 10, 760, 31},
              {858, 0, 160, 50}, {0, 5, 50, 40},    {0, 213, 509, 341},  {515, 213, 509, 341}, 17, 17};
    case platform::LayoutClass::FourInch:
      return {{0, 0, 568, 320}, {0, 0, 568, 40},  {0, 280, 568, 40}, {2, 5, 50, 30},     {55, 5, 390, 31},
              {414, 0, 150, 40}, {4, 5, 40, 30},  {0, 80, 282, 160}, {286, 80, 282, 160}, 15, 12};
    case platform::LayoutClass::ThreeAndHalfInch:
    default:
      return {{0, 0, 480, 320}, {0, 0, 480, 40},  {0, 280, 480, 40}, {2, 5, 50, 30},     {55, 5, 300, 31},
              {326, 0, 150, 40}, {4, 5, 40, 30},  {0, 80, 238, 160}, {242, 80, 238, 160}, 15, 12};
  }
}

}  // namespace

DevPlaybackView::DevPlaybackView() {
  const OverlayFrames f = framesFor(platform::Device::layoutClass());
  setFrame(f.view);
  const platform::Color bar = {0, 0, 0, 153};  // black, alpha 0.6
  viewPlaybackTop = std::make_shared<platform::View>(f.top);
  viewPlaybackTop->setBackgroundColor(bar);
  viewPlaybackBottom = std::make_shared<platform::View>(f.bottom);
  viewPlaybackBottom->setBackgroundColor(bar);

  btnDevPlaybackDone = std::make_shared<platform::Button>(f.done);
  btnDevPlaybackDone->setTitle("Done");
  btnDevPlaybackDone->setTitleColor(platform::Color::white());
  btnDevPlaybackDone->setTitleFont(platform::Font::systemFont(f.doneFont));
  sliderPlayback = std::make_shared<platform::Slider>(f.slider);
  currentTimeLabel = std::make_shared<platform::Label>(f.label);
  currentTimeLabel->setFont(platform::Font::systemFont(f.labelFont));
  currentTimeLabel->setTextColor(platform::Color::white());
  currentTimeLabel->setTextAlignment(platform::TextAlignment::Right);
  currentTimeLabel->setBackgroundColor(platform::Color::clear());

  imgLeft = std::make_shared<platform::ImageView>(f.left);
  imgRight = std::make_shared<platform::ImageView>(f.right);
  imgLeft->setImage(platform::imageNamed("black.png"));
  imgRight->setImage(platform::imageNamed("black.png"));

  btnVR = std::make_shared<platform::Button>(f.vr);
  // The button image follows the stored mode at once, but ChangeVRScreen is not called here. Both
  // image views keep their split frames and stay visible until InitVRStatus or ChangeVRMode runs.
  screen_3d_flag = g_vrMode.load() != 0;
  btnVR->setImage(platform::imageNamed(screen_3d_flag ? "3D_h.png" : "3D.png"));
  btnVR->addTarget(platform::ControlEventTouchUpInside, [this](platform::Button*) { ChangeVRMode(); });

  // Shows "00:00:00/00:00:00" with a full slider, because a zero total gives the value 1.0.
  PlaybackCurrentTime(0, 0);

  // Subview order sets stacking: the image views go first so the translucent bars draw over the
  // picture.
  addSubview(imgLeft);
  addSubview(imgRight);
  addSubview(viewPlaybackTop);
  addSubview(viewPlaybackBottom);
  viewPlaybackTop->addSubview(btnDevPlaybackDone);
  viewPlaybackTop->addSubview(sliderPlayback);
  viewPlaybackTop->addSubview(currentTimeLabel);
  viewPlaybackBottom->addSubview(btnVR);
  setBackgroundColor(platform::Color::black());
}

std::string DevPlaybackView::timeText(int32_t cur, int32_t tot) {
  char buf[64];
  // Minutes are cur / 60 and are never wrapped into hours: 3725 s prints "00:62:05". %.2d pads to
  // two digits; PlaybackCurrentTime clamps before calling, so it passes no negative value.
  std::snprintf(buf, sizeof buf, "00:%.2d:%.2d/00:%.2d:%.2d", cur / 60, cur % 60, tot / 60, tot % 60);
  return buf;
}

void DevPlaybackView::PlaybackCurrentTime(int32_t current, int32_t total) {
  // A position within the replay: never before its start, never past its end.
  total = std::max(total, 0);
  // std::clamp needs lo <= hi, which the max above guarantees. For example, (90, 60) shows 60 of
  // 60 and (-5, 60) shows 0 of 60.
  current = std::clamp(current, 0, total);
  currentTimeLabel->setText(timeText(current, total));
  // The slider takes the fraction played: 30 of 120 gives 0.25.
  sliderPlayback->setValue(total != 0 ? static_cast<float>(current) / static_cast<float>(total) : 1.0);
}

void DevPlaybackView::InitVRStatus() {
  // Resyncs with g_vrMode. ChangeVRMode, by contrast, toggles only this view's flag and never
  // writes g_vrMode.
  screen_3d_flag = g_vrMode.load() != 0;
  btnVR->setImage(platform::imageNamed(screen_3d_flag ? "3D_h.png" : "3D.png"));
  ChangeVRScreen();
}

void DevPlaybackView::ChangeVRMode() {
  screen_3d_flag = !screen_3d_flag;
  btnVR->setImage(platform::imageNamed(screen_3d_flag ? "3D_h.png" : "3D.png"));
  ChangeVRScreen();
}

void DevPlaybackView::ChangeVRScreen() {
  // The frames are computed again on each switch rather than kept from the constructor.
  const OverlayFrames f = framesFor(platform::Device::layoutClass());
  if (screen_3d_flag) {
    imgLeft->setFrame(f.left);
    imgRight->setFrame(f.right);
    imgRight->setHidden(false);
  } else {
    // In single mode the left view covers the whole overlay, beneath both bars.
    imgLeft->setFrame(f.view);
    imgRight->setHidden(true);
  }
}

}  // namespace skyhop
