/*
 * Sets up the first-family tests. One helper shortens the SDK's waits and gives this process its
 * own UDP ports, one builds a module key from text, and one builds the media options a simulated
 * module streams from the clip.
 */
#include "tests/app/FirstFamilySdk.h"

#include <unistd.h>

#include <cstring>

#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/UdpPortPool.h"
#include "platform/Image.h"
#include "platform/Jpeg.h"
#include "tools/modsim/AnnexB.h"

namespace skyhop_test {

void UseQuickFirstFamilySdk(int connectMs, int replyMs) {
  devnet::SdkSettings& s = devnet::sdkSettings();
  s.connectTimeoutMs = connectMs;
  s.replyTimeoutMs = replyMs;
  s.frameBodyTimeoutMs = replyMs;
  s.notifyPollMs = 20;
  s.reconnectIntervalMs = 60;
  // Each process gets a band of 100 ports. For pid 1234, 1234 % 300 = 34, so the base is 13400.
  // The base stays between 10000 and 39900, and all three device kinds share it.
  const uint16_t base = static_cast<uint16_t>(10000 + (getpid() % 300) * 100);
  s.udpBasePortDev61 = base;
  s.udpBasePortDev62 = base;
  s.udpBasePortDev81 = base;
  // Counts down in steps of 64. For pid 1234, 1234 % 80 = 34, so the base is 60000 − 2176 = 57824,
  // and it is never below 54944.
  devnet::sdkTuning().udpPortBase = static_cast<uint16_t>(60000 - (getpid() % 80) * 64);
}

modsim::ModuleKey KeyOf(const char* text) {
  modsim::ModuleKey k{};
  // Always copies k.size() bytes, so `text` must hold at least that many characters. A shorter
  // string is read past its end.
  std::memcpy(k.data(), text, k.size());
  return k;
}

modsim::FirstFamilyMedia::Options ClipMediaOptions(const std::string& host, const modsim::ModuleKey& key, int loops) {
  modsim::FirstFamilyMedia::Options mo;
  mo.host = host;
  mo.key = key;
  mo.frames = modsim::FirstFamilyMedia::FramesFromH264(
      modsim::readFileBytes(std::string(SKYHOP_CLIP_DIR) + "/clip-320x240.h264"), 320, 240, 40000);
  mo.loops = loops;
  mo.continueAcrossLoops = true;
  mo.frameIntervalMs = 40;
  // The snapshot is a solid 64×48 image encoded as a JPEG at quality 80.
  mo.snapshotJpeg = platform::encodeJpeg(*platform::Image::filled(64, 48, platform::Color::rgb(200, 40, 10)), 80);
  return mo;
}

}  // namespace skyhop_test
