#pragma once
#include <memory>

#include "platform/Button.h"
#include "platform/View.h"

namespace skyhop {

// The drop-down menu's frame under a setup button of frame `r`, with the offset for the layout.
platform::Rect pdMenuFrame(platform::Rect r, double offset);
// Offset of the menu and of its buttons: 112 on the pad layout, 46 otherwise.
double pdMenuOffset();

// A column of five image buttons dropping down under the top bar's setup slot: camera flip, split
// screen, headless mode, gyro calibration, drawn flight path. Main thread only.
class PDMenuView : public platform::View {
 public:
  explicit PDMenuView(platform::Rect frame);

  // Creates the five buttons, width x height each at x = 0, y = k * offset, in order.
  void setButtonWithWidth(double width, double height, double offset);

  std::shared_ptr<platform::Button> btnFlipScreen, btnSplitScreen, btnFlightPath, btnHeadless, btnGyroCalibrate;
};

}  // namespace skyhop
