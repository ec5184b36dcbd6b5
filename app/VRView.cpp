/*
 * Builds a split screen of two equal image halves under one top bar. The bar holds two mirrored
 * sets of photo, video, gallery and full-screen buttons, with a time label and an SD-card
 * indicator under each video button. Each record operation applies the same change to both sets. A
 * tap outside the buttons toggles the bar, and a repeating one-second timer counts ticks in cnt
 * and hides the bar once the count exceeds kVRHideAfterTicks. A tap or ShowTop resets the count.
 */
#include "app/VRView.h"

#include "app/LayoutClass.h"
#include "app/TopView.h"
#include "platform/ImageNamed.h"

namespace skyhop {

using platform::Rect;

VRView::VRView() {
  const bool pad = isPadLayout();
  setFrame(byLayout<Rect>({0, 0, 1024, 768}, {0, 0, 568, 320}, {0, 0, 480, 320}));
  setBackgroundColor(platform::Color::black());

  // The two halves leave a gap between them: for example, halves 282 wide at x 0 and x 286 leave 4
  // between.
  const Rect left = byLayout<Rect>({0, 213, 509, 341}, {0, 80, 282, 160}, {0, 80, 238, 160});
  const Rect right = byLayout<Rect>({515, 213, 509, 341}, {286, 80, 282, 160}, {242, 80, 238, 160});
  const char* background = byLayout<const char*>("main_background-hd.png", "main_background-568h.png",
                                                 "main_background.png");
  imgLeft = std::make_shared<platform::ImageView>(left);
  imgLeft->setImage(platform::imageNamed(background, left.size()));
  imgRight = std::make_shared<platform::ImageView>(right);
  imgRight->setImage(platform::imageNamed(background, right.size()));

  topView = std::make_shared<platform::View>(byLayout<Rect>({0, 0, 1024, 120}, {0, 0, 568, 60}, {0, 0, 480, 60}));
  const platform::Size size = byLayout<platform::Size>({108, 108}, {55, 52}, {52, 49});
  // Each row holds one layout's eight x positions: the first four for the left set, the last four
  // for the right. Each right position is offset by the right image's x, so 286 + 10 gives 296 and
  // 515 + 16 gives 531.
  const double xs[3][8] = {{16, 135, 254, 373, 531, 650, 769, 888},
                           {10, 78, 146, 214, 296, 364, 432, 500},
                           {9, 64, 119, 174, 251, 306, 361, 416}};
  const double* x = xs[byLayout(0, 1, 2)];
  auto at = [&](int i) { return Rect{x[i], 0, size.width, size.height}; };
  btnPhotoLeft = makeImageButton(at(0), "topPhoto.png", "topPhoto_h.png");
  btnVideoLeft = makeImageButton(at(1), "topVideo.png");
  btnGalleryLeft = makeImageButton(at(2), "topGallery.png", "topGallery_h.png");
  btnVRLeft = makeImageButton(at(3), "fullscreen1.png");
  btnPhotoRight = makeImageButton(at(4), "topPhoto.png", "topPhoto_h.png");
  btnVideoRight = makeImageButton(at(5), "topVideo.png");
  btnGalleryRight = makeImageButton(at(6), "topGallery.png", "topGallery_h.png");
  btnVRRight = makeImageButton(at(7), "fullscreen1.png");

  const platform::Size labelSize = pad ? platform::Size{120, 50} : platform::Size{70, 30};
  const double down = pad ? 60 : 32;
  const double side = pad ? 20 : 15;
  // Each label and indicator sits at the same point, down below its video button's centre.
  auto under = [&](const platform::Button& b) { return platform::Point{b.center().x, b.center().y + down}; };
  lblRecordTimeLeft = makeRecordTimeLabel(labelSize);
  lblRecordTimeLeft->setCenter(under(*btnVideoLeft));
  lblRecordTimeRight = makeRecordTimeLabel(labelSize);
  lblRecordTimeRight->setCenter(under(*btnVideoRight));
  imgDevRecordStateLeft = makeDevRecordIndicator({0, 0, side, side});
  imgDevRecordStateLeft->setCenter(under(*btnVideoLeft));
  imgDevRecordStateRight = makeDevRecordIndicator({0, 0, side, side});
  imgDevRecordStateRight->setCenter(under(*btnVideoRight));

  addSubview(imgLeft);
  addSubview(imgRight);
  addSubview(topView);
  for (auto* b : {&btnPhotoLeft, &btnVideoLeft, &btnGalleryLeft, &btnVRLeft, &btnPhotoRight, &btnVideoRight,
                  &btnGalleryRight, &btnVRRight})
    topView->addSubview(*b);
  topView->addSubview(lblRecordTimeLeft);
  topView->addSubview(lblRecordTimeRight);
  topView->addSubview(imgDevRecordStateLeft);
  topView->addSubview(imgDevRecordStateRight);

  tap = std::make_shared<platform::TapGestureRecognizer>(
      [this](platform::GestureRecognizer& g) { tapGR_showViewTopBtn(g); });
  // The delegate hook gestureRecognizerShouldReceiveTouch decides which touches reach this tap.
  tap->setDelegate(this);
  addGestureRecognizer(tap);
  if (!timerShowHideBtn)
    timerShowHideBtn = platform::Timer::scheduled(1.0, true, [this](platform::Timer& t) { handleTimer_ShowHideBtn(t); });
}

VRView::~VRView() {
  // The timer callback captures this, so the timer is stopped here before the view goes away.
  if (timerShowHideBtn) timerShowHideBtn->invalidate();
}

void VRView::ShowTop() {
  // Resetting the count gives the bar the full hiding delay again.
  cnt = 0;
  topView->setHidden(false);
}

void VRView::ChangeRecordStatus(bool recording) {
  for (auto* b : {btnVideoLeft.get(), btnVideoRight.get()})
    b->setImage(platform::imageNamed(recording ? "topVideo_h.png" : "topVideo.png", b->frame().size()));
}

void VRView::SetRecordTimeMinute(int minute, int second, bool show) {
  for (auto* l : {lblRecordTimeLeft.get(), lblRecordTimeRight.get()}) {
    if (show) l->setHidden(false);
    l->setText(recordTimeText(minute, second));
  }
}

void VRView::ClearRecordTime() {
  for (auto* l : {lblRecordTimeLeft.get(), lblRecordTimeRight.get()}) {
    l->setText("");
    l->setHidden(true);
  }
}

void VRView::StartRecordAnimation() {
  for (auto* v : {imgDevRecordStateLeft.get(), imgDevRecordStateRight.get()}) {
    v->setHidden(false);
    v->startAnimating();
  }
  animationFlag = true;
}

void VRView::StopRecordAnimation() {
  for (auto* v : {imgDevRecordStateLeft.get(), imgDevRecordStateRight.get()}) {
    v->stopAnimating();
    v->setHidden(true);
  }
  animationFlag = false;
}

void VRView::tapGR_showViewTopBtn(platform::GestureRecognizer&) {
  cnt = 0;
  // The tap toggles rather than shows, so it hides a visible bar at once. Either way the count
  // restarts.
  topView->setHidden(!topView->hidden());
}

bool VRView::gestureRecognizerShouldReceiveTouch(platform::GestureRecognizer*, platform::Touch* t) {
  // Touches on a button are refused so that pressing one does not also toggle the bar. A null
  // touch is accepted.
  return t == nullptr || dynamic_cast<platform::Button*>(t->view()) == nullptr;
}

void VRView::handleTimer_ShowHideBtn(platform::Timer&) {
  // With kVRHideAfterTicks = N, after a reset ticks 1 to N+1 raise cnt to N+1 and tick N+2 hides
  // the bar. cnt then stays at N+1 until the next reset.
  if (cnt > kVRHideAfterTicks) {
    if (!topView->hidden()) topView->setHidden(true);
  } else {
    ++cnt;
  }
}

}  // namespace skyhop
