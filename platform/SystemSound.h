#pragma once
#include <cstdint>
#include <vector>

namespace platform {

using SystemSoundID = uint32_t;

// Plays the system sound `id` (1108 shutter, 1016 and 1255 trim clicks; any other id a plain
// beep): a short tone of our own through SDL audio when an output device opens, nothing
// audible otherwise. Never blocks on the sound; safe from any thread.
void playSystemSound(SystemSoundID id);

// The ids played so far in this process, oldest first (the most recent 1024), and its reset.
std::vector<SystemSoundID> playedSystemSounds();
void clearPlayedSystemSounds();

}  // namespace platform
