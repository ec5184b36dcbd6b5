#pragma once
#include <cstdint>

#include "platform/Geometry.h"

namespace platform {

enum class UserInterfaceIdiom { Phone, Pad };

// The three screen layouts every screen picks from when it builds its views.
enum class LayoutClass { Pad, FourInch, ThreeAndHalfInch };

// Interface orientations, numbered as the screens' rotation questions expect.
enum class InterfaceOrientation : int {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeRight = 3,
  LandscapeLeft = 4,
};

// Bit masks of orientations for supportedInterfaceOrientations.
namespace OrientationMask {
constexpr unsigned Portrait = 1u << 1;
constexpr unsigned PortraitUpsideDown = 1u << 2;
constexpr unsigned LandscapeRight = 1u << 3;
constexpr unsigned LandscapeLeft = 1u << 4;
constexpr unsigned Landscape = LandscapeLeft | LandscapeRight;
constexpr unsigned All = Portrait | PortraitUpsideDown | Landscape;
}  // namespace OrientationMask

constexpr unsigned orientationBit(InterfaceOrientation o) { return 1u << static_cast<int>(o); }

// The simulated device: idiom, main-screen bounds and orientation. Process-wide; every getter may be
// called from any thread (the values are atomics), the setters are meant for start-up and tests.
class Device {
 public:
  // Chooses idiom and main-screen bounds for a layout class (pad 1024x768, 4-inch 568x320,
  // 3.5-inch 480x320) and resets the orientation to landscape-right.
  static void configure(LayoutClass layout);
  // Screen size in points of a layout class (landscape).
  static Size screenSize(LayoutClass layout);
  // Parses "pad", "4inch"/"4-inch", "3.5inch"/"3.5-inch"; false for anything else.
  static bool parseLayoutClass(const char* text, LayoutClass* out);

  static UserInterfaceIdiom userInterfaceIdiom();
  // Whether the device answers the idiom query (always true here, settable for tests).
  static bool answersIdiomQuery();
  static void setAnswersIdiomQuery(bool answers);
  static void setUserInterfaceIdiom(UserInterfaceIdiom idiom);

  static Rect mainScreenBounds();
  static void setMainScreenBounds(Size size);
  static double systemVersion();

  // Pad when the idiom is pad, 4-inch when either side of the main-screen bounds is 568 points,
  // 3.5-inch otherwise.
  static LayoutClass layoutClass();

  static InterfaceOrientation statusBarOrientation();
  static void setStatusBarOrientation(InterfaceOrientation o);
  static bool statusBarHidden();
  static void setStatusBarHidden(bool hidden);

  static bool idleTimerDisabled();
  static void setIdleTimerDisabled(bool disabled);

  // The status bar's network activity indicator (shown only where the status bar is).
  static bool networkActivityIndicatorVisible();
  static void setNetworkActivityIndicatorVisible(bool visible);
};

}  // namespace platform
