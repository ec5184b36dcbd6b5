#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Button.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/Slider.h"
#include "platform/View.h"

namespace skyhop {

// The full-screen overlay of a card replay: two image views the live decoder draws into (one
// picture, or side by side for viewing glasses), a translucent top bar with Done, a progress slider
// and the time, and a bottom bar with the split button. The main controller attaches Done's
// action. Main thread only.
class DevPlaybackView : public platform::View {
 public:
  DevPlaybackView();  // init

  // Label and slider for a position and total in seconds; the position is shown held within
  // 0..total (a negative total counts as 0).
  void PlaybackCurrentTime(int32_t current, int32_t total);
  void InitVRStatus();
  void ChangeVRMode();
  void ChangeVRScreen();

  // "00:MM:SS/00:MM:SS" of a replay position and total (minutes not wrapped into hours).
  static std::string timeText(int32_t current, int32_t total);
  bool is3D() const { return screen_3d_flag; }

  std::shared_ptr<platform::View> viewPlaybackTop, viewPlaybackBottom;
  std::shared_ptr<platform::Slider> sliderPlayback;
  std::shared_ptr<platform::Label> currentTimeLabel;
  std::shared_ptr<platform::Button> btnVR, btnDevPlaybackDone;
  std::shared_ptr<platform::ImageView> imgLeft, imgRight;

 private:
  bool screen_3d_flag = false;
};

}  // namespace skyhop
