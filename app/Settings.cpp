#include "app/Settings.h"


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

}  // namespace skyhop
