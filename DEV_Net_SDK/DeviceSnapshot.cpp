#include "DEV_Net_SDK/DeviceSnapshot.h"

#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {
namespace {

constexpr int kDev61HeadLength = 40;
constexpr int kDev61LengthOffset = 8;
constexpr int kFrameHeadLength = 44;
constexpr int kFrameLengthOffset = 16;

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Gathers exactly n plain bytes; each receive waits at most ms. false on time-out (2012) or a
// closed or failed connection (2009).
bool ReadFull(int fd, uint8_t* out, uint32_t n, int ms) {
  uint32_t got = 0;
  while (got < n) {
    const uint32_t want = n - got;
    const int ask = want > 0x10000000u ? 0x10000000 : static_cast<int>(want);
    const int r = SocketRecvTimeout(fd, out + got, ask, ms, false, true);
    if (r <= 0) return false;
    got += static_cast<uint32_t>(r);
  }
  return true;
}

// Closes the shot connection on every path.
struct ShotSocket {
  int fd;
  ~ShotSocket() { SocketClose(fd); }
};

}  // namespace

uint8_t ShotMode(const uint8_t* buffer, const uint32_t* length, int flag) {
  const bool wantPicture = buffer != nullptr && length != nullptr && *length > 0;
  return static_cast<uint8_t>((wantPicture ? 1 : 0) | (flag != 0 ? 2 : 0));
}

int DevShot(DeviceObject* device, uint32_t /*channel*/, int flag, uint8_t* buffer, uint32_t* length) {
  const char* localIp = device->localAddress[0] != '\0' ? device->localAddress : nullptr;
  const int fd = TCPSocketCreate(device->address, device->port, localIp, device->localPort);
  if (fd < 0) return 0;
  ShotSocket shot{fd};
  return DevShotOn(device, fd, flag, buffer, length);
}

int DevShotOn(DeviceObject* device, int fd, int flag, uint8_t* buffer, uint32_t* length) {
  const uint32_t capacity = length != nullptr ? *length : 0;
  // The exchange leaves the reply's payload in the request buffer: the mode is kept apart.
  const uint8_t mode = ShotMode(buffer, length, flag);
  uint8_t request[kCmdPayloadMax] = {};
  request[0] = mode;

  const bool dev61 = device->familyCode == kFamilyDev61;
  const int ms = sdkSettings().replyTimeoutMs.load(std::memory_order_relaxed);
  int requestLength = 1;
  if (!SendCommand(device->familyCode, fd, 1, kCmdSend | kCmdWait, device->user, device->password, dev61 ? 9 : 16, 1,
                   0, 0, request, &requestLength, nullptr, ms, true)) {
    return 0;
  }
  if ((mode & 1) == 0) return 1;

  // The head may arrive in several segments: gather all of it.
  uint8_t head[kFrameHeadLength] = {};
  const int headLength = dev61 ? kDev61HeadLength : kFrameHeadLength;
  if (!ReadFull(fd, head, static_cast<uint32_t>(headLength), ms)) return 0;
  // Unsigned in every family, so no announced length slips past the capacity check.
  const uint32_t pictureLength = ReadU32(head + (dev61 ? kDev61LengthOffset : kFrameLengthOffset));
  *length = pictureLength;
  if (pictureLength > capacity) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  if (pictureLength == 0) return 1;
  return ReadFull(fd, buffer, pictureLength, ms) ? 1 : 0;
}

}  // namespace devnet
