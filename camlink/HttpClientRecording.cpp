#include "camlink/HttpClient.h"

namespace camlink {

// Recording is not built yet: nothing is ever recording.
bool HttpClient::RecStart(const char* path, int frameRate) {
  (void)path;
  (void)frameRate;
  return false;
}

void HttpClient::RecStop() {}

void HttpClient::RecInputVideoData(const uint8_t* bytes, int length) {
  (void)bytes;
  (void)length;
}

void HttpClient::RecInputAudioData(const uint8_t* bytes, int length) {
  (void)bytes;
  (void)length;
}

}  // namespace camlink
