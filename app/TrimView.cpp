/*
 * Draws one trim control and keeps its value. The add and sub buttons and a tap on the bar all go
 * through TouchUpInside_Add or TouchUpInside_Sub, which move the value by kTrimStep and call
 * changed(). changed() moves the knob along the bar in proportion to the value and, once setMirror
 * has given a target, stores the value there for the send threads. The constructor ends with
 * changed(), so the knob is placed for 0 from the start.
 */
#include "app/TrimView.h"

#include <cstdio>

#include "app/LayoutClass.h"
#include "platform/ImageNamed.h"
#include "platform/SystemSound.h"

namespace skyhop {

using platform::Rect;

namespace {

struct TrimLayout {
  Rect bar, knob, add, sub;
};

// Vertical puts add at the top and sub below the bar; horizontal puts sub at the left and add at
// the right. Only the knob's size matters here, since the constructor recentres it.
TrimLayout layoutFor(int32_t type) {
  const bool pad = isPadLayout();
  if (type == kTrimVertical) {
    if (pad) return {{10, 50, 40, 250}, {0, 0, 53, 18}, {0, 0, 60, 60}, {0, 290, 60, 60}};
    return {{6, 23, 23, 147}, {0, 10, 30, 10}, {0, 0, 34, 34}, {0, 160, 34, 34}};
  }
  if (pad) return {{50, 10, 250, 40}, {0, 0, 18, 53}, {290, 0, 60, 60}, {0, 0, 60, 60}};
  return {{26, 5, 147, 23}, {93, 0, 10, 30}, {166, 0, 34, 34}, {0, 0, 34, 34}};
}

std::shared_ptr<platform::ImageView> imageView(Rect r, const char* name) {
  auto v = std::make_shared<platform::ImageView>(r);
  v->setImage(platform::imageNamed(name, r.size()));
  return v;
}

}  // namespace

TrimView::TrimView(Rect frame, int32_t trimType) : View(frame), g_type(trimType) {
  const bool vertical = trimType == kTrimVertical;
  const TrimLayout l = layoutFor(trimType);
  imgBackground = imageView(l.bar, vertical ? "trimVBg.png" : "trimHBg.png");
  imgForeground = imageView(l.knob, vertical ? "trimVFore.png" : "trimHFore.png");
  btnAdd = std::make_shared<platform::Button>(l.add);
  btnAdd->setImage(platform::imageNamed(vertical ? "trimUp.png" : "trimRight.png", l.add.size()));
  btnSub = std::make_shared<platform::Button>(l.sub);
  btnSub->setImage(platform::imageNamed(vertical ? "trimDown.png" : "trimLeft.png", l.sub.size()));
  btnAdd->addTarget(platform::ControlEventTouchUpInside, [this](platform::Button* b) { TouchUpInside_Add(b); });
  btnSub->addTarget(platform::ControlEventTouchUpInside, [this](platform::Button* b) { TouchUpInside_Sub(b); });
  tapSigleValueTrim = std::make_shared<platform::TapGestureRecognizer>(
      [this](platform::GestureRecognizer& g) { TapGR_ValueChange(g); });
  addGestureRecognizer(tapSigleValueTrim);
  addSubview(imgBackground);
  addSubview(imgForeground);
  addSubview(btnAdd);
  addSubview(btnSub);
  imgForeground->setCenter(imgBackground->center());
  changed();
}

void TrimView::setMirror(std::atomic<int32_t>* m) {
  mirror = m;
  // Publishing at once gives a new mirror the current value instead of waiting for the next step.
  changed();
}

void TrimView::changed() {
  ChangeTrimStatus();
  if (mirror) mirror->store(g_trimValue, std::memory_order_relaxed);
}

void TrimView::TouchUpInside_Add(platform::Button*) {
  // The value stops stepping once it passes 47: from 46 it goes to 48, and at 48 it stays put
  // while still playing the stop sound.
  if (g_trimValue <= 47) g_trimValue += kTrimStep;
  changed();
  // The stop sound also plays when the value reaches 0 from either side.
  platform::playSystemSound(g_trimValue == 48 || g_trimValue == 0 ? kTrimStopSound : kTrimClickSound);
}

void TrimView::TouchUpInside_Sub(platform::Button*) {
  if (g_trimValue >= -47) g_trimValue -= kTrimStep;
  changed();
  platform::playSystemSound(g_trimValue == -48 || g_trimValue == 0 ? kTrimStopSound : kTrimClickSound);
}

void TrimView::TapGR_ValueChange(platform::GestureRecognizer& g) {
  const platform::Point p = g.locationInView(this);
  const platform::Point c = imgBackground->center();
  std::printf("location.x=%f center.x=%f\n", p.x, c.x);
  // Vertical: a tap at or below the centre's y lowers the value. Horizontal: a tap left of the
  // centre lowers it.
  const bool minus = g_type == kTrimVertical ? p.y >= c.y : p.x < c.x;
  if (minus)
    TouchUpInside_Sub(nullptr);
  else
    TouchUpInside_Add(nullptr);
}

void TrimView::ChangeTrimStatus() {
  const double g = isPadLayout() ? 16 : 10;
  const Rect bar = imgBackground->frame();
  const Rect knob = imgForeground->frame();
  const platform::Point c = imgBackground->center();
  platform::Point k = imgForeground->center();
  if (g_type == kTrimVertical) {
    // half is the knob's travel from the centre. For the phone's vertical bar (147 high, knob 10,
    // margin g 10) half is 63.5, so value 48 moves the knob 63.5 toward smaller y, toward the add
    // button, and value 24 moves it 31.75.
    const float half = static_cast<float>((bar.height - knob.height - g) * 0.5);
    k.y = c.y - half * g_trimValue / 48.0;
  } else {
    const float half = static_cast<float>((bar.width - knob.width - g) * 0.5);
    // Here the offset is added, so positive values move the knob right, toward the add button.
    k.x = c.x + half * g_trimValue / 48.0;
  }
  imgForeground->setCenter(k);
}

void TrimView::setTrimValue(int32_t v) {
  g_trimValue = v;
  changed();
}

}  // namespace skyhop
