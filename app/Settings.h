#pragma once
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace skyhop {

// Keys of the integer settings in the user-defaults store.
inline constexpr const char* kPermissionFlagKey = "permission_flag";
inline constexpr const char* kHighLimitedFlagKey = "HighLimited_Flag";
inline constexpr const char* kTrimSaveFlagKey = "trimparam_save_Flag";
inline constexpr const char* kRightHandFlagKey = "rightHandFlag";
inline constexpr const char* kPreviewModeKey = "previewMode";
inline constexpr const char* kRudderTrimValueKey = "rudderTrimValue";
inline constexpr const char* kAileronTrimValueKey = "aileronTrimValue";
inline constexpr const char* kElevatorTrimValueKey = "elevatorTrimValue";
inline constexpr const char* kGyroscopeFlagKey = "gyroscopeFlag";

// Trims run -48..48.
inline constexpr int kTrimLimit = 48;

// Process-wide live copies of the settings and screen states, shared by every thread.
extern std::atomic<int32_t> g_appActive;      // 1 while the application is active; gates both send paths
extern std::atomic<int32_t> g_permission;     // "permission_flag": the drawn flight path may be used
extern std::atomic<int32_t> g_highLimited;    // "HighLimited_Flag": height-limit mode
extern std::atomic<int32_t> g_rightHand;      // "rightHandFlag": throttle on the right stick
extern std::atomic<int32_t> g_previewMode;    // "previewMode": the second family's HD mode
extern std::atomic<int32_t> g_trimSave;       // "trimparam_save_Flag": trims survive a restart
extern std::atomic<int32_t> g_rudderTrim;     // current trims, -48..48
extern std::atomic<int32_t> g_aileronTrim;
extern std::atomic<int32_t> g_elevatorTrim;
extern std::atomic<int32_t> g_speedLevel;     // 1..3; 3 is the slowest
extern std::atomic<int32_t> g_landscapeBoth;  // 1: both landscape orientations allowed
extern std::atomic<int32_t> g_vrMode;         // 1 while the VR split-screen overlay shows

// Start-up: reads the settings into the values above ("permission_flag", "HighLimited_Flag",
// "trimparam_save_Flag", "rightHandFlag", "previewMode", each 1 when the store holds any number
// but 0; the three trims only when "trimparam_save_Flag" is set, each clamped to -48..48, else 0)
// and allows both landscape orientations.
void loadSettings();

// Stores one setting and synchronises the store at once (a local disk write, on the caller's
// thread). False when it could not be stored, with the reason in *error ("cannot write <file>:
// <the system's error>", logged too); the store then keeps the value it had, which is what the
// next start reads. False too, with a reason platform::is_folder_not_synced tells, when the file
// holds the value but its folder could not be synced: the store then holds the new value, which
// the next start reads unless a power cut undoes the write.
bool storeSetting(const char* key, int value, std::string* error = nullptr);
// Stores the settings together in one write, as storeSetting stores one: the file then holds all
// of them or, on a failure, none.
bool storeSettings(std::initializer_list<std::pair<const char*, int>> values, std::string* error = nullptr);
// The value the store holds for `key` (0 when none; beyond 32 bits the nearest 32-bit value):
// what the next start reads.
int32_t storedSetting(const char* key);

// When the read of the settings file at the start found it damaged or could not read it: the
// title and text of the alert that says so (the lines dropped, at most a few named, and where
// the damaged file is kept, or why it is not), and true; else false.
bool settingsDamageAlert(std::string* title, std::string* message);

// The strings-table key of the alert title for a setting, or for the trims, whose store failed
// with `why`: not saved, or saved with its folder not synced (platform::is_folder_not_synced:
// the store holds the new values all the same).
const char* settingFailureTitle(const std::string& why);
const char* trimsFailureTitle(const std::string& why);

}  // namespace skyhop
