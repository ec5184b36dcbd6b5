#pragma once
// Shared driver of the fuzz targets that run a device operation against scripted replies: the
// device's side of the connection is one end of a socket pair, filled with the replies before the
// operation runs and then shut for writing, so every wait ends at once. Replies are command
// packets in valid "IT" frames (built with the SDK's own packet and frame code); plain bytes may
// follow them (a picture head, for example).
//
// Reply script, as read from the fuzz input: records of [flags u8][length u16] payload, where
// flags bit 0 is the continuation byte, bit 1 a device result code 5 instead of 0, bit 2 a
// sub-command other than the awaited one (a packet to skip), bits 4 and 5 which request it answers.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/ItFrame.h"
#include "DEV_Net_SDK/SdkSettings.h"

namespace fuzz_devnet {

// Quiet log, short waits: a fuzz run must neither print per input nor sleep.
inline void QuietSdk() {
  static const bool once = [] {
    devnet::SdkSettings& s = devnet::sdkSettings();
    s.logToStdout = 0;
    s.replyTimeoutMs = 10;
    s.frameBodyTimeoutMs = 10;
    s.connectTimeoutMs = 10;
    return true;
  }();
  (void)once;
}

inline int FamilyOf(uint8_t selector) {
  static const int kFamilies[] = {devnet::kFamilyDev61, devnet::kFamilyDev62, devnet::kFamilyDev81};
  return kFamilies[selector % 3];
}

// One reply of class cls to a request of sub-command sub, framed.
inline void AppendReply(std::vector<uint8_t>& wire, int family, uint8_t cls, uint8_t sub, uint8_t flags,
                        const uint8_t* payload, int length) {
  std::vector<uint8_t> packet(devnet::kCmdPacketMax);
  const uint8_t replySub = static_cast<uint8_t>(sub + ((flags & 4) != 0 ? 3 : 1));
  const int n = devnet::BuildCommandPacket(packet.data(), family, "", "", cls, replySub, 0, 0, payload, length,
                                           static_cast<uint8_t>(flags & 1));
  if (n <= 0) return;
  devnet::WriteLe32(packet.data() + devnet::kCmdResult, (flags & 2) != 0 ? 5u : 0u);
  std::vector<uint8_t> frame;
  if (devnet::ItFrameEncode(devnet::sdkSettings().EncryptKey(), packet.data(), n, frame))
    wire.insert(wire.end(), frame.begin(), frame.end());
}

// Reads reply records from data (advancing it) until maxReplies are taken or the input ends. Each
// answers one of the request sub-commands subs[0..count-1], chosen by flags bits 4 and 5.
inline void AppendScript(std::vector<uint8_t>& wire, int family, uint8_t cls, const uint8_t* subs, int count,
                         const uint8_t*& data, size_t& size, int maxReplies) {
  for (int i = 0; i < maxReplies && size >= 3; ++i) {
    const uint8_t flags = data[0];
    size_t n = static_cast<size_t>(data[1] | data[2] << 8);
    data += 3;
    size -= 3;
    if (n > size) n = size;
    if (n > static_cast<size_t>(devnet::kCmdPayloadMax)) n = devnet::kCmdPayloadMax;
    AppendReply(wire, family, cls, subs[((flags >> 4) & 3) % count], flags, data, static_cast<int>(n));
    data += n;
    size -= n;
  }
}

// A device object of the family whose command socket is the SDK's end of a socket pair.
class DeviceLink {
 public:
  explicit DeviceLink(int family) : device_(devnet::NewDeviceObject(family)) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
    // Room for every scripted reply and every request the operation sends meanwhile.
    const int room = 1 << 20;
    for (int fd : fds_) {
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    if (device_ != nullptr) device_->commandSocket = fds_[1];
  }
  ~DeviceLink() {
    if (device_ != nullptr) device_->commandSocket = -1;  // closed here, not by the object
    delete device_;
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  bool ok() const { return device_ != nullptr && fds_[0] >= 0; }
  devnet::DeviceObject* device() const { return device_; }
  int sdkEnd() const { return fds_[1]; }

  // The device's bytes, then its end shut for writing (the SDK then reads the end of the stream).
  // At most kMaxWire bytes, so that the write never waits for a reader.
  static constexpr size_t kMaxWire = 160 * 1024;
  void DeviceSends(const std::vector<uint8_t>& bytes) {
    size_t off = 0;
    const size_t total = bytes.size() < kMaxWire ? bytes.size() : kMaxWire;
    while (off < total) {
      const ssize_t w = write(fds_[0], bytes.data() + off, total - off);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    shutdown(fds_[0], SHUT_WR);
  }

 private:
  devnet::DeviceObject* device_;
  int fds_[2] = {-1, -1};
};

}  // namespace fuzz_devnet
