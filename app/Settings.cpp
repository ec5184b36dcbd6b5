/*
 * Keeps the process-wide settings as atomics, fills them from the user-defaults store at start-up,
 * and wraps the store's integer reads and writes. Until loadSettings runs, the atomics hold their
 * initial values. settingsDamageAlert turns the store's damage report into a localized title and
 * message. The failure-title helpers pick a strings key depending on whether a store error was
 * only a folder that could not be synced.
 */
#include "app/Settings.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/LocalizedString.h"
#include "platform/NoReplaceRename.h"
#include "platform/ShownText.h"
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
// loadSettings does not touch this value, so each run starts at 3.
std::atomic<int32_t> g_speedLevel{3};
// loadSettings sets this to 1 at start-up without reading the store.
std::atomic<int32_t> g_landscapeBoth{1};
std::atomic<int32_t> g_vrMode{0};

namespace {

// The dropped lines a damage alert names; the others are counted.
constexpr size_t kDroppedLinesShown = 4;

// A flag is 0 or 1 (a file edited by hand may hold any number: any other than 0 is on), so that
// every test of it agrees.
int32_t readFlag(const char* key) { return storedSetting(key) != 0 ? 1 : 0; }

// A damaged store must not place a trim outside its bar.
int32_t readTrim(const char* key) { return std::clamp<int32_t>(storedSetting(key), -kTrimLimit, kTrimLimit); }

}  // namespace

void loadSettings() {
  g_permission.store(readFlag(kPermissionFlagKey));
  g_highLimited.store(readFlag(kHighLimitedFlagKey));
  g_trimSave.store(readFlag(kTrimSaveFlagKey));
  g_rightHand.store(readFlag(kRightHandFlagKey));
  g_previewMode.store(readFlag(kPreviewModeKey));
  // Set before the trims, whatever the store holds.
  g_landscapeBoth.store(1);
  // Trims are read only while saving is on; with it off they start at 0 even when the store holds
  // values from an earlier run.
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
  // Keys become strings and values widen to 64 bits for the store's single batched write, in the
  // order given.
  for (const auto& [key, value] : values) all.emplace_back(key, value);
  return platform::UserDefaults::standard().setIntegers(all, error);
}

int32_t storedSetting(const char* key) {
  // Beyond 32 bits the nearest: a number cut to its low bits could read as 0, a flag off.
  return static_cast<int32_t>(std::clamp<int64_t>(platform::UserDefaults::standard().integerForKey(key), INT32_MIN,
                                                  INT32_MAX));
}

bool settingsDamageAlert(std::string* title, std::string* message) {
  using Kind = platform::UserDefaults::Damage::Kind;
  const platform::UserDefaults::Damage d = platform::UserDefaults::standard().damage();
  if (d.kind == Kind::None) return false;
  *title = platform::LocalizedString(d.kind == Kind::NotRegular ? "settingsNotRead_localized" : "settingsDamaged_localized");
  std::string text;
  if (d.kind == Kind::Lines) {
    text = platform::LocalizedString("settingsLinesDropped_localized");
    // droppedLines is the total and dropped holds the details: with 7 dropped, 4 are named, then
    // "3" plus the more-lines text.
    const size_t listed = std::min(d.dropped.size(), kDroppedLinesShown);
    for (size_t i = 0; i < listed; ++i)
      text += (i == 0 ? " " : "; ") + platform::LocalizedString("settingsLine_localized") + " " +
              std::to_string(d.dropped[i].line) + " \"" + d.dropped[i].text + "\" (" + d.dropped[i].why + ")";
    if (static_cast<size_t>(d.droppedLines) > listed)
      text += "; " + std::to_string(static_cast<size_t>(d.droppedLines) - listed) + " " +
              platform::LocalizedString("settingsMoreLines_localized");
  } else {
    // Any other kind of damage gives the store's reason and says that every value is back to its
    // default.
    text = d.why + ". " + platform::LocalizedString("settingsAllDefaults_localized");
  }
  // Closes the sentence with a period unless it already ends with one.
  if (!text.empty() && text.back() != '.') text += '.';
  // Where the damaged file was kept wins; the reason it was not kept is shown only when there is
  // no kept path.
  if (!d.keptAs.empty())
    text += " " + platform::LocalizedString("settingsKeptAs_localized") + " " + d.keptAs.string() + ".";
  else if (!d.notKept.empty())
    text += " " + platform::LocalizedString("settingsNotKept_localized") + " " + d.notKept + ".";
  if (!d.notRewritten.empty())
    text += " " + platform::LocalizedString("settingsNotRewritten_localized") + " " +
            platform::lastClause(d.notRewritten) + ".";
  *message = text;
  return true;
}

const char* settingFailureTitle(const std::string& why) {
  // Returns a strings-table key, not the text itself.
  return platform::is_folder_not_synced(why) ? "settingNotSynced_localized" : "settingNotSaved_localized";
}

const char* trimsFailureTitle(const std::string& why) {
  return platform::is_folder_not_synced(why) ? "trimsNotSynced_localized" : "trimsNotSaved_localized";
}

}  // namespace skyhop
