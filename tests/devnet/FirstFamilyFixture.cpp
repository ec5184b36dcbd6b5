#include "tests/devnet/FirstFamilyFixture.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "DEV_Net_SDK/FamilyConstructors.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/StreamContext.h"
#include "DEV_Net_SDK/UdpPortPool.h"
#include "tests/devnet/DevnetTestUtil.h"

namespace devnet_test {

void FirstFamilyFixture::SetUp() {
  UseFastSdkSettings();
  devnet::SdkSettings& s = devnet::sdkSettings();
  // Replies are waited for generously (a loaded or sanitized run answers late); a test of a
  // time-out sets a short one itself.
  s.replyTimeoutMs = 2000;
  s.frameBodyTimeoutMs = 2000;
  // Local UDP ports of this process, away from other test processes and from the defaults.
  const uint16_t base = static_cast<uint16_t>(10000 + (getpid() % 300) * 100);
  s.udpBasePortDev61 = base;
  s.udpBasePortDev62 = base;
  s.udpBasePortDev81 = base;
  devnet::sdkTuning().udpPortBase = static_cast<uint16_t>(60000 - (getpid() % 80) * 64);
  // What DEVNET_Init does before the manager's threads: free pool ports, stream threads running.
  devnet::udpPortPool().Reset(devnet::sdkTuning().udpPortBase);
  devnet::streamContext().Start();
  manager.reset(devnet::DeviceManager::Create(devnet::FamilyConstructors()));
  ASSERT_NE(manager, nullptr);
  manager->Init();
}

void FirstFamilyFixture::TearDown() {
  manager.reset();  // logs every device out and joins its threads before the module goes
  module.reset();
  media.reset();
}

void FirstFamilyFixture::StartModule(modsim::ModuleFamily family, std::vector<modsim::MediaFrame> frames, int loops,
                                     int frameIntervalMs, int startDelayMs) {
  modsim::FirstFamilyMedia::Options mo;
  mo.family = family;
  mo.frames = std::move(frames);
  mo.loops = loops;
  mo.frameIntervalMs = frameIntervalMs;
  mo.startDelayMs = startDelayMs;
  mo.preamble = preamble;
  if (serialWindow > 0) mo.serialWindow = serialWindow;
  media = std::make_unique<modsim::FirstFamilyMedia>(mo);
  modsim::FirstFamilyModule::Options o;
  o.family = family;
  o.receiveBuffer = moduleReceiveBuffer;
  modsim::FirstFamilyMedia* m = media.get();
  o.handler = [m, hs = handlers](int fd, std::mutex& lock, const modsim::WirePacket& q,
                                 const std::atomic<bool>& stop) {
    for (const auto& h : hs)
      if (h(fd, lock, q, stop)) return true;
    return m->Handle(fd, lock, q, stop);
  };
  module = std::make_unique<modsim::FirstFamilyModule>(o);
  ASSERT_TRUE(module->Start());
}

devnet::DeviceObject* FirstFamilyFixture::Login() {
  return manager->Login(module->host().c_str(), module->port(), "admin", "secret", nullptr, 0, &capacity);
}

std::vector<modsim::MediaFrame> FirstFamilyFixture::ClipFrames() {
  std::ifstream in(std::string(SKYHOP_CLIP_DIR) + "/clip-320x240.h264", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << "missing generated clip";
  return modsim::FirstFamilyMedia::FramesFromH264(bytes, 320, 240, 40000);
}

}  // namespace devnet_test
