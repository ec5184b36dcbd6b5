// iCamera's recording of the third family's stream into an AVI file.
#include "camlink/HttpClient.h"
#include "camlink/TimeHelpers.h"
#include "camlink/iCamera.h"

namespace camlink {

bool iCamera::iCameraRecStart(const char* path, int frameRate) {
  const bool started = httpClient()->RecStart(path, frameRate);
  // Stored even when the start fails, so GetRecordTime then counts from this attempt.
  saveRecordTime.store(GetTickCount());
  return started;
}

bool iCamera::iCameraRecStart() {
  const std::string path = GetVideoSavePath();
  // An empty path, which savePath returns on failure, is passed as null; 15 is the frame rate.
  return iCameraRecStart(path.empty() ? nullptr : path.c_str(), 15);
}

bool iCamera::iCameraRecStop() { return httpClient()->RecStop(); }

bool iCamera::iCameraGetisRecording() { return httpClient()->RecIsRecording(); }

// Whole seconds since the last start: a stored 10000 ms and a current 12500 ms give 2.
uint32_t iCamera::GetRecordTime() const { return (GetTickCount() - saveRecordTime.load()) / 1000; }

}  // namespace camlink
