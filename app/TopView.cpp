/*
 * Builds the top bar of image buttons, the recording-time label and the blinking SD-card
 * indicator, laid out from the current layout class. The make helpers are also used by the split
 * VR screen. The state operations only swap button images, set label text and start or stop the
 * indicator. Each image is loaded at the size of its view's current frame.
 */
#include "app/TopView.h"

#include <cstdio>

#include "app/LayoutClass.h"
#include "platform/ImageNamed.h"

namespace skyhop {

using platform::Rect;

std::string recordTimeText(int minute, int second) {
  char text[32];
  // "%.2d" pads to two digits, so 5 and 7 give "05:07". The 32-byte buffer has room for any two
  // ints.
  std::snprintf(text, sizeof text, "%.2d:%.2d", minute, second);
  return text;
}

std::shared_ptr<platform::ImageView> makeDevRecordIndicator(Rect frame) {
  auto v = std::make_shared<platform::ImageView>(frame);
  // The still image matches the animation's first frame. The view starts hidden until
  // StartRecordAnimation shows it.
  v->setImage(platform::imageNamed("DevRecord_h.png", frame.size()));
  v->setAnimationImages(
      {platform::imageNamed("DevRecord_h.png", frame.size()), platform::imageNamed("DevRecord.png", frame.size())});
  v->setAnimationDuration(1.0);
  v->setAnimationRepeatCount(0);
  v->setHidden(true);
  return v;
}

std::shared_ptr<platform::Button> makeImageButton(Rect frame, const char* normal, const char* second, unsigned state) {
  auto b = std::make_shared<platform::Button>(frame);
  b->setImage(platform::imageNamed(normal, frame.size()));
  // Without a second name only the normal state gets an image. The state defaults to highlighted.
  if (second) b->setImage(platform::imageNamed(second, frame.size()), state);
  return b;
}

std::shared_ptr<platform::Label> makeRecordTimeLabel(platform::Size size) {
  auto l = std::make_shared<platform::Label>(Rect{0, 0, size.width, size.height});
  l->setFont(isPadLayout() ? platform::Font::boldSystemFont(30) : platform::Font{});
  l->setTextColor(platform::Color::rgb(255, 255, 0));
  l->setTextAlignment(platform::TextAlignment::Center);
  l->setBackgroundColor(platform::Color::clear());
  return l;
}

TopView::TopView() {
  const bool pad = isPadLayout();
  setFrame(byLayout<Rect>({0, 0, 1024, 110}, {0, 0, 568, 55}, {0, 0, 480, 55}));
  setBackgroundColor(platform::Color::clear());
  const double w = pad ? 100 : 48;
  const double h = pad ? 90 : 40;
  const double x0 = byLayout<double>(3, 6, 2);
  const double step = byLayout<double>(102, 57, 48);
  // Buttons sit side by side from x0, step apart. With x0 3 and step 102, button 9 starts at 921
  // and, at 100 wide, ends at 1021.
  auto at = [&](int i) { return Rect{x0 + step * i, 0, w, h}; };
  btnPhoto = makeImageButton(at(0), "topPhoto.png");
  btnVideo = makeImageButton(at(1), "topVideo.png");
  btnGallery = makeImageButton(at(2), "topGallery.png");
  btnControl = makeImageButton(at(3), "topControlOff.png");
  btnSpeed = makeImageButton(at(4), "topSpeedMin.png");
  btnGyroscope = makeImageButton(at(5), "topGyroscope.png");
  btnLimited = makeImageButton(at(6), "topLimited.png");
  btnFlipScreen = makeImageButton(at(7), "flipscreen.png");
  btnTwoScreen = makeImageButton(at(8), "splitscreen.png");
  btnReturn = makeImageButton(at(9), "return_main_new.png");

  const double down = pad ? 60 : 32;
  // The label and the indicator share this point below the video button's centre, and both start
  // hidden.
  const platform::Point c{btnVideo->center().x, btnVideo->center().y + down};
  lblRecordTime = makeRecordTimeLabel(pad ? platform::Size{120, 50} : platform::Size{60, 30});
  lblRecordTime->setCenter(c);
  lblRecordTime->setHidden(true);
  const double side = pad ? 20 : 15;
  imgDevRecordState = makeDevRecordIndicator({0, 0, side, side});
  imgDevRecordState->setCenter(c);

  // btnSetup is not in this list and stays null.
  for (auto* b : {&btnReturn, &btnPhoto, &btnVideo, &btnGallery, &btnSpeed, &btnLimited, &btnGyroscope, &btnControl,
                  &btnFlipScreen, &btnTwoScreen})
    addSubview(*b);
  addSubview(imgDevRecordState);
  addSubview(lblRecordTime);
}

void TopView::ChangeSpeedStatus(int level) {
  // Level 3 picks the minimum image and 2 the middle one. Any other level, including out-of-range
  // ones, picks the maximum.
  const char* name = level == 3 ? "topSpeedMin.png" : level == 2 ? "topSpeedMiddle.png" : "topSpeedMax.png";
  btnSpeed->setImage(platform::imageNamed(name, btnSpeed->frame().size()));
}

void TopView::ChangeControlStatus(bool on) {
  btnControl->setImage(platform::imageNamed(on ? "topControlOn.png" : "topControlOff.png", btnControl->frame().size()));
}

void TopView::ChangeGyroscopeStatus(bool on) {
  btnGyroscope->setImage(
      platform::imageNamed(on ? "topGyroscope_h.png" : "topGyroscope.png", btnGyroscope->frame().size()));
}

void TopView::ChangeRecordStatus(bool recording) {
  btnVideo->setImage(platform::imageNamed(recording ? "topVideo_h.png" : "topVideo.png", btnVideo->frame().size()));
}

void TopView::ChangeHighLimitedStatus(bool on) {
  btnLimited->setImage(platform::imageNamed(on ? "topLimited_h.png" : "topLimited.png", btnLimited->frame().size()));
}

void TopView::SetRecordTimeMinute(int minute, int second, bool show) {
  // With show false the label keeps its current visibility, but the text is updated either way.
  if (show) lblRecordTime->setHidden(false);
  lblRecordTime->setText(recordTimeText(minute, second));
}

void TopView::ClearRecordTime() {
  lblRecordTime->setText("");
  lblRecordTime->setHidden(true);
}

void TopView::StartRecordAnimation() {
  imgDevRecordState->setHidden(false);
  imgDevRecordState->startAnimating();
  // animationFlag follows these two calls and is what getRecordAnimation reports.
  animationFlag = true;
}

void TopView::StopRecordAnimation() {
  imgDevRecordState->stopAnimating();
  imgDevRecordState->setHidden(true);
  animationFlag = false;
}

}  // namespace skyhop
