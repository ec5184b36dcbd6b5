#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Button.h"
#include "platform/ImageView.h"
#include "platform/TapGestureRecognizer.h"
#include "platform/View.h"

namespace skyhop {

enum TrimType : int32_t { kTrimHorizontal = 1, kTrimVertical = 2 };

// Trim steps and their sounds.
inline constexpr int kTrimStep = 2;
inline constexpr uint32_t kTrimClickSound = 1016;
inline constexpr uint32_t kTrimStopSound = 1255;

// One trim control: a bar with a sliding knob and a button at each end (plus: right or up). Its
// value runs -48..48 in steps of 2; a step plays a click, the centre and the ends another sound.
// Main thread only; the value is published to a mirror that the send threads read.
class TrimView : public platform::View {
 public:
  // initWithFrame:trimType:
  TrimView(platform::Rect frame, int32_t trimType);

  // Where the value is published for the send threads (not owned; null: nowhere).
  void setMirror(std::atomic<int32_t>* m);

  void TouchUpInside_Add(platform::Button* sender);
  void TouchUpInside_Sub(platform::Button* sender);
  void TapGR_ValueChange(platform::GestureRecognizer& g);
  // Places the knob for the value.
  void ChangeTrimStatus();

  // Stores the value without a range check and places the knob.
  void setTrimValue(int32_t v);
  int32_t trimValue() const { return g_trimValue; }
  int32_t type() const { return g_type; }

  platform::ImageView* bar() const { return imgBackground.get(); }
  platform::ImageView* knob() const { return imgForeground.get(); }
  platform::Button* addButton() const { return btnAdd.get(); }
  platform::Button* subButton() const { return btnSub.get(); }

 private:
  void changed();

  int32_t g_trimValue = 0;
  int32_t g_type;
  std::shared_ptr<platform::ImageView> imgBackground;
  std::shared_ptr<platform::ImageView> imgForeground;
  std::shared_ptr<platform::Button> btnAdd;
  std::shared_ptr<platform::Button> btnSub;
  std::shared_ptr<platform::TapGestureRecognizer> tapSigleValueTrim;
  std::atomic<int32_t>* mirror = nullptr;
};

}  // namespace skyhop
