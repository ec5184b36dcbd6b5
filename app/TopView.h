#pragma once
#include <memory>

#include "platform/Button.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/View.h"

namespace skyhop {

// Formats a recording time as "%.2d:%.2d".
std::string recordTimeText(int minute, int second);
// The animated SD-card recording indicator ("DevRecord_h.png", "DevRecord.png", 1.0 s a cycle).
std::shared_ptr<platform::ImageView> makeDevRecordIndicator(platform::Rect frame);
// An image button with its normal image (and optionally a second one for `state`).
std::shared_ptr<platform::Button> makeImageButton(platform::Rect frame, const char* normal,
                                                  const char* second = nullptr,
                                                  unsigned state = platform::ControlStateHighlighted);
// A yellow, centred recording-time label: bold 30 on the pad layout, the default font otherwise.
std::shared_ptr<platform::Label> makeRecordTimeLabel(platform::Size size);

// The strip of image buttons across the top of the flight screen, with the phone recording's
// elapsed time and the SD-card recording indicator. It has no logic of its own: the flight screen
// attaches its actions and drives the state operations. Main thread only.
class TopView : public platform::View {
 public:
  TopView();

  void ChangeSpeedStatus(int level);
  void ChangeControlStatus(bool on);
  void ChangeGyroscopeStatus(bool on);
  void ChangeRecordStatus(bool recording);
  void ChangeHighLimitedStatus(bool on);
  void SetRecordTimeMinute(int minute, int second, bool show);
  void ClearRecordTime();
  void StartRecordAnimation();
  void StopRecordAnimation();
  bool getRecordAnimation() const { return animationFlag; }

  bool animationFlag = false;
  std::shared_ptr<platform::Button> btnReturn, btnPhoto, btnVideo, btnGallery, btnSpeed, btnLimited, btnGyroscope,
      btnControl, btnFlipScreen;
  // The bar builds no setup button: the ten buttons fill its width and the drop-down menu stays
  // without an opening button.
  std::shared_ptr<platform::Button> btnSetup;
  std::shared_ptr<platform::Label> lblRecordTime;
  std::shared_ptr<platform::ImageView> imgDevRecordState;
  std::shared_ptr<platform::Button> btnTwoScreen;
};

}  // namespace skyhop
