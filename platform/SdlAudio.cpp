/*
 * Each session adds one SDL audio subsystem initialisation and removes it only if that succeeded;
 * one file-local mutex serialises both steps.
 */
#include "platform/SdlAudio.h"

#include <SDL.h>

#include <mutex>

namespace platform {
namespace {
std::mutex g_initMutex;
}

SdlAudioSession::SdlAudioSession() {
  std::lock_guard<std::mutex> lock(g_initMutex);
  ok_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

SdlAudioSession::~SdlAudioSession() {
  std::lock_guard<std::mutex> lock(g_initMutex);
  if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace platform
