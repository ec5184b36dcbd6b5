/*
 * Keeps the simulated device's settings in process-wide relaxed atomics, each read or written
 * alone. configure sets idiom, bounds and orientation together from a layout class. layoutClass
 * works back from the idiom and the bounds.
 */
#include "platform/Device.h"

#include <atomic>
#include <cstring>

namespace platform {
namespace {
// The defaults match configure(ThreeAndHalfInch): phone idiom, 480x320 and landscape-right, with
// the status bar hidden.
std::atomic<int> g_idiom{static_cast<int>(UserInterfaceIdiom::Phone)};
std::atomic<bool> g_answersIdiom{true};
std::atomic<int> g_screenW{480};
std::atomic<int> g_screenH{320};
std::atomic<int> g_orientation{static_cast<int>(InterfaceOrientation::LandscapeRight)};
std::atomic<bool> g_statusBarHidden{true};
std::atomic<bool> g_idleTimerDisabled{false};
std::atomic<bool> g_networkActivityIndicatorVisible{false};
}  // namespace

Size Device::screenSize(LayoutClass layout) {
  switch (layout) {
    case LayoutClass::Pad: return {1024, 768};
    case LayoutClass::FourInch: return {568, 320};
    // Breaks out to the 480x320 return shared with any other value.
    case LayoutClass::ThreeAndHalfInch: break;
  }
  return {480, 320};
}

void Device::configure(LayoutClass layout) {
  g_idiom.store(static_cast<int>(layout == LayoutClass::Pad ? UserInterfaceIdiom::Pad : UserInterfaceIdiom::Phone),
                std::memory_order_relaxed);
  // Turns the idiom answer back on, undoing an earlier setAnswersIdiomQuery(false).
  g_answersIdiom.store(true, std::memory_order_relaxed);
  setMainScreenBounds(screenSize(layout));
  setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
}

bool Device::parseLayoutClass(const char* text, LayoutClass* out) {
  if (!text || !out) return false;
  // Matching is exact and case-sensitive. On failure *out is left untouched.
  if (!std::strcmp(text, "pad")) *out = LayoutClass::Pad;
  else if (!std::strcmp(text, "4inch") || !std::strcmp(text, "4-inch")) *out = LayoutClass::FourInch;
  else if (!std::strcmp(text, "3.5inch") || !std::strcmp(text, "3.5-inch")) *out = LayoutClass::ThreeAndHalfInch;
  else return false;
  return true;
}

UserInterfaceIdiom Device::userInterfaceIdiom() {
  return static_cast<UserInterfaceIdiom>(g_idiom.load(std::memory_order_relaxed));
}
bool Device::answersIdiomQuery() { return g_answersIdiom.load(std::memory_order_relaxed); }
void Device::setAnswersIdiomQuery(bool answers) { g_answersIdiom.store(answers, std::memory_order_relaxed); }
void Device::setUserInterfaceIdiom(UserInterfaceIdiom idiom) {
  g_idiom.store(static_cast<int>(idiom), std::memory_order_relaxed);
}

Rect Device::mainScreenBounds() {
  return {0, 0, static_cast<double>(g_screenW.load(std::memory_order_relaxed)),
          static_cast<double>(g_screenH.load(std::memory_order_relaxed))};
}
void Device::setMainScreenBounds(Size size) {
  // Sizes are truncated to whole points.
  g_screenW.store(static_cast<int>(size.width), std::memory_order_relaxed);
  g_screenH.store(static_cast<int>(size.height), std::memory_order_relaxed);
}
// A fixed value, not read from any setting.
double Device::systemVersion() { return 7.0; }

LayoutClass Device::layoutClass() {
  // With the idiom query unanswered, a pad falls through to the size checks: 1024x768 has no side
  // of 568, so it reads as 3.5-inch.
  if (answersIdiomQuery() && userInterfaceIdiom() == UserInterfaceIdiom::Pad) return LayoutClass::Pad;
  const Rect b = mainScreenBounds();
  // Either side matches, so a portrait 320x568 is also 4-inch.
  if (b.width == 568 || b.height == 568) return LayoutClass::FourInch;
  return LayoutClass::ThreeAndHalfInch;
}

InterfaceOrientation Device::statusBarOrientation() {
  return static_cast<InterfaceOrientation>(g_orientation.load(std::memory_order_relaxed));
}
void Device::setStatusBarOrientation(InterfaceOrientation o) {
  g_orientation.store(static_cast<int>(o), std::memory_order_relaxed);
}
bool Device::statusBarHidden() { return g_statusBarHidden.load(std::memory_order_relaxed); }
void Device::setStatusBarHidden(bool hidden) { g_statusBarHidden.store(hidden, std::memory_order_relaxed); }
bool Device::idleTimerDisabled() { return g_idleTimerDisabled.load(std::memory_order_relaxed); }
void Device::setIdleTimerDisabled(bool disabled) { g_idleTimerDisabled.store(disabled, std::memory_order_relaxed); }
bool Device::networkActivityIndicatorVisible() {
  return g_networkActivityIndicatorVisible.load(std::memory_order_relaxed);
}
void Device::setNetworkActivityIndicatorVisible(bool visible) {
  g_networkActivityIndicatorVisible.store(visible, std::memory_order_relaxed);
}

}  // namespace platform
