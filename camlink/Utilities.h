#pragma once
#include <memory>
#include <optional>
#include <string>

namespace platform {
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
  // An alert with no title and no buttons, held in one process-wide reference until
  // StopProgressionAlert dismisses it.
  static void createProgressionAlertWithMessage(const std::string& message);
  static void StopProgressionAlert();
  // The alert createProgressionAlertWithMessage shows, or null.
  static platform::AlertView* progressionAlert();
};

}  // namespace camlink
