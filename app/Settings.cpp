#include "app/Settings.h"

#include <algorithm>
#include <vector>

#include "platform/NoReplaceRename.h"
#include "platform/UserDefaults.h"

namespace skyhop {

std::atomic<int32_t> g_appActive{0};
std::atomic<int32_t> g_permission{0};
std::atomic<int32_t> g_highLimited{0};
std::atomic<int32_t> g_rightHand{0};
std::atomic<int32_t> g_previewMode{0};
std::atomic<int32_t> g_trimSave{0};
std::atomic<int32_t> g_rudderTrim{0};
std::atomic<int32_t> g_aileronTrim{0};
std::atomic<int32_t> g_elevatorTrim{0};
std::atomic<int32_t> g_speedLevel{3};
std::atomic<int32_t> g_landscapeBoth{1};
std::atomic<int32_t> g_vrMode{0};

namespace {

int32_t readInt(const char* key) { return storedSetting(key); }

// A damaged store must not place a trim outside its bar.
int32_t readTrim(const char* key) { return std::clamp<int32_t>(readInt(key), -kTrimLimit, kTrimLimit); }

}  // namespace

void loadSettings() {
  g_permission.store(readInt(kPermissionFlagKey));
  g_highLimited.store(readInt(kHighLimitedFlagKey));
  g_trimSave.store(readInt(kTrimSaveFlagKey));
  g_rightHand.store(readInt(kRightHandFlagKey));
  g_previewMode.store(readInt(kPreviewModeKey));
  g_landscapeBoth.store(1);
  if (g_trimSave.load() != 0) {
    g_rudderTrim.store(readTrim(kRudderTrimValueKey));
    g_elevatorTrim.store(readTrim(kElevatorTrimValueKey));
    g_aileronTrim.store(readTrim(kAileronTrimValueKey));
  } else {
    g_rudderTrim.store(0);
    g_elevatorTrim.store(0);
    g_aileronTrim.store(0);
  }
}

bool storeSetting(const char* key, int value, std::string* error) {
  return platform::UserDefaults::standard().setInteger(value, key, error);
}

bool storeSettings(std::initializer_list<std::pair<const char*, int>> values, std::string* error) {
  std::vector<std::pair<std::string, int64_t>> all;
  all.reserve(values.size());
  for (const auto& [key, value] : values) all.emplace_back(key, value);
  return platform::UserDefaults::standard().setIntegers(all, error);
}

int32_t storedSetting(const char* key) {
  return static_cast<int32_t>(platform::UserDefaults::standard().integerForKey(key));
}

const char* settingFailureTitle(const std::string& why) {
  return platform::is_folder_not_synced(why) ? "settingNotSynced_localized" : "settingNotSaved_localized";
}

const char* trimsFailureTitle(const std::string& why) {
  return platform::is_folder_not_synced(why) ? "trimsNotSynced_localized" : "trimsNotSaved_localized";
}

}  // namespace skyhop
