#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/Image.h"

namespace platform {
class ActivityIndicatorView;
class AlertView;
}

namespace camlink {

// Path and text conversions and alert helpers of the camera link SDK. The alert helpers are for
// the main thread.
class Utilities {
 public:
  // The resources folder with `component` appended.
  static std::string bundlePath(const std::string& component);
  // The Documents folder with `component` appended (a "/" between them); nothing is created.
  static std::string documentsPath(const std::string& component);
  // The bytes decoded as GB 18030, as UTF-8; none when they are not valid GB 18030.
  static std::optional<std::string> strToNsstr(const std::string& bytes);
  // The numeric value of the system version.
  static float GetCurOSVer();
  // An alert with no title, the message and one button "OK"; false when no window shows.
  static bool ShowAlert(const std::string& message);
  // Shows or hides the status bar's network activity indicator.
  static void ShowNetWorkIcon(bool on);
  // An alert with no title and no buttons, with a large white spinner turning at x 132, y 50 of
  // its box, held in one process-wide reference until StopProgressionAlert dismisses it.
  static void createProgressionAlertWithMessage(const std::string& message);
  static void StopProgressionAlert();
  // The alert createProgressionAlertWithMessage shows, or null.
  static platform::AlertView* progressionAlert();
  // The image file bundlePath/name, read afresh (not through the image cache); null when it is
  // missing or not an image.
  static platform::ImagePtr imageNamedSafe(const std::string& name);
};

}  // namespace camlink
