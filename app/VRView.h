#pragma once
#include <memory>

#include "platform/Button.h"
#include "platform/GestureRecognizer.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/TapGestureRecognizer.h"
#include "platform/Timer.h"
#include "platform/View.h"

namespace skyhop {

// Auto-hide: the strip hides on the tick after the count has passed this.
inline constexpr int kVRHideAfterTicks = 2;

// The full-screen split-screen overlay: the live picture once per eye, with a strip of photo,
// video, gallery and leave-VR buttons over each half, the recording time and the SD-card recording
// indicator per eye. The strip hides itself a few seconds after it was last shown or tapped; a tap
// off the buttons shows or hides it. Main thread only (its timer runs on the main run loop from
// creation to destruction).
class VRView : public platform::View, public platform::GestureRecognizerDelegate {
 public:
  VRView();
  ~VRView() override;

  void ShowTop();
  void ChangeRecordStatus(bool recording);
  void SetRecordTimeMinute(int minute, int second, bool show);
  void ClearRecordTime();
  void StartRecordAnimation();
  void StopRecordAnimation();
  bool getRecordAnimation() const { return animationFlag; }

  void tapGR_showViewTopBtn(platform::GestureRecognizer& g);
  bool gestureRecognizerShouldReceiveTouch(platform::GestureRecognizer* g, platform::Touch* t) override;
  void handleTimer_ShowHideBtn(platform::Timer& t);

  int tickCount() const { return cnt; }

  std::shared_ptr<platform::View> topView;
  std::shared_ptr<platform::Label> lblRecordTimeLeft, lblRecordTimeRight;
  std::shared_ptr<platform::ImageView> imgDevRecordStateLeft, imgDevRecordStateRight;
  bool animationFlag = false;
  std::shared_ptr<platform::Timer> timerShowHideBtn;
  int cnt = 0;
  std::shared_ptr<platform::Button> btnPhotoLeft, btnVideoLeft, btnGalleryLeft, btnPhotoRight, btnGalleryRight,
      btnVideoRight, btnVRLeft, btnVRRight;
  std::shared_ptr<platform::ImageView> imgLeft, imgRight;

 private:
  std::shared_ptr<platform::TapGestureRecognizer> tap;
};

}  // namespace skyhop
