#pragma once

namespace platform {

// Holds SDL's audio subsystem initialised for as long as it lives (SDL counts the
// initialisations; this serialises them among our own users). ok() is false when SDL has no
// working audio driver.
class SdlAudioSession {
 public:
  SdlAudioSession();
  ~SdlAudioSession();
  SdlAudioSession(const SdlAudioSession&) = delete;
  SdlAudioSession& operator=(const SdlAudioSession&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace platform
