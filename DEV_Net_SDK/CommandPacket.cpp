/*
 * Builds, sends and parses the fixed-layout command packets of the device protocol. SendCommand
 * writes a request with BuildCommandPacket, then reads replies until one matches the request's
 * class and its sub-command + 1. It checks each reply with ParseCommandPacket and turns a non-zero
 * result code into the SDK's last error through MapResultCode. One stack buffer of kCmdPacketMax
 * bytes holds the request and then each reply in turn.
 */
#include "DEV_Net_SDK/CommandPacket.h"

#include <cstring>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {
namespace {

constexpr int kMaxReceives = 10;

// Copies at most size-1 bytes and relies on the packet having been zeroed, so the field always
// ends in a NUL. For example, a 40-character user name keeps 31 characters in the 32-byte field. A
// null text leaves the field zero.
void CopyField(uint8_t* field, int size, const char* text) {
  if (text == nullptr) return;
  size_t n = strnlen(text, static_cast<size_t>(size - 1));
  std::memcpy(field, text, n);
}

}  // namespace

uint8_t FamilyTag(int family) {
  switch (family) {
    case kFamilyDev61:
      return 0x61;
    case kFamilyDev62:
      return 0x62;
    case kFamilyDev81:
      return 0x81;
    default:
      return 0x00;
  }
}

int BuildCommandPacket(uint8_t* packet, int family, const char* user, const char* password, uint8_t cls,
                       uint8_t sub, uint8_t byte2, uint8_t byte81, const uint8_t* payload, int length,
                       uint8_t continuation) {
  if (length < 0 || length > kCmdPayloadMax) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  // Zeroing the whole packet leaves the result code and all unused bytes at 0.
  std::memset(packet, 0, kCmdPacketMax);
  packet[kCmdTag] = FamilyTag(family);
  packet[kCmdHeaderLength] = sdkSettings().headerLength;
  packet[kCmdChannel] = byte2;
  packet[kCmdClass] = cls;
  packet[kCmdSub] = sub;
  CopyField(packet + kCmdUser, kCmdUserField, user);
  CopyField(packet + kCmdPassword, kCmdPasswordField, password);
  packet[kCmdContinuation] = continuation;
  // The length field is the payload length + 1. For example, length 10 gives F = 11, and the
  // return value is 81 + 11 = 92 = kCmdPayload + 10 bytes to send. Length 0 still sends 82 bytes,
  // including the spare byte.
  const uint16_t f = static_cast<uint16_t>(length + 1);
  packet[kCmdLength] = static_cast<uint8_t>(f);
  packet[kCmdLength + 1] = static_cast<uint8_t>(f >> 8);
  packet[kCmdSpare] = byte81;
  if (payload != nullptr && length > 0) std::memcpy(packet + kCmdPayload, payload, static_cast<size_t>(length));
  return kCmdHeaderBytes + f;
}

bool ParseCommandPacket(const uint8_t* packet, int received, CommandPacketView* out) {
  if (packet == nullptr || received < kCmdHeaderBytes) return false;
  CommandPacketView v;
  v.tag = packet[kCmdTag];
  v.channel = packet[kCmdChannel];
  v.cls = packet[kCmdClass];
  v.sub = packet[kCmdSub];
  v.result = static_cast<uint32_t>(packet[kCmdResult]) | static_cast<uint32_t>(packet[kCmdResult + 1]) << 8 |
             static_cast<uint32_t>(packet[kCmdResult + 2]) << 16 | static_cast<uint32_t>(packet[kCmdResult + 3]) << 24;
  v.continuation = packet[kCmdContinuation];
  v.lengthField = static_cast<uint16_t>(packet[kCmdLength] | packet[kCmdLength + 1] << 8);
  // F values 0 and 1 both mean no payload. F = 11 means 10 payload bytes, which are accepted only
  // if at least 92 bytes arrived.
  v.payloadLength = v.lengthField < 2 ? 0 : v.lengthField - 1;
  if (v.payloadLength > 0) {
    if (v.payloadLength > kCmdPayloadMax || v.payloadLength > received - kCmdPayload) return false;
    v.payload = packet + kCmdPayload;
  }
  if (out != nullptr) *out = v;
  return true;
}

bool MapResultCode(int family, uint32_t deviceCode, int* mapped) {
  int code = static_cast<int>(deviceCode);
  switch (family) {
    case kFamilyDev61:
      // Only the family decides the translation. In families 62 and 81, codes 20 and 21 trade
      // places. The probe passes codes through unchanged. An unknown family sets no error at all.
      if (code == 21) code = 25;
      break;
    case kFamilyDev62:
    case kFamilyDev81:
      if (code == 20)
        code = 21;
      else if (code == 21)
        code = 20;
      break;
    case kFamilyProbe:
      break;
    default:
      return false;
  }
  *mapped = code;
  return true;
}

int SendCommand(int family, int socket, int framed, int mode, const char* user, const char* password, uint8_t cls,
                uint8_t sub, uint8_t byte2, uint8_t byte81, uint8_t* payload, int* length, uint8_t* continuation,
                int timeoutMs, bool reportTimeout) {
  // Socket values 0 and below are treated as not connected.
  if (socket < 1) return 0;
  uint8_t packet[kCmdPacketMax];
  if (mode & kCmdSend) {
    const int requestLength = length != nullptr ? *length : 0;
    const int n = BuildCommandPacket(packet, family, user, password, cls, sub, byte2, byte81, payload, requestLength,
                                     continuation != nullptr ? *continuation : 0);
    if (n == 0) return 0;
    if (!SocketSendAll(socket, packet, n, framed != 0)) return 0;
    // A send-only mode succeeds as soon as the request is out. A mode with neither bit set does
    // nothing and returns 0.
    if (!(mode & kCmdWait)) return 1;
  }
  if (!(mode & kCmdWait)) return 0;

  // The uint8_t cast wraps, so sub-command 0xFF expects reply sub 0x00.
  const uint8_t replySub = static_cast<uint8_t>(sub + 1);
  // At most ten packets are read. Packets that are unrelated but well-formed are skipped, and
  // running out of tries returns 0 without setting an error or the continuation byte.
  for (int i = 0; i < kMaxReceives; ++i) {
    std::memset(packet, 0, sizeof packet);
    const int r = SocketRecvTimeout(socket, packet, kCmdPacketMax, timeoutMs, framed != 0, reportTimeout);
    if (r <= 0) {
      if (continuation != nullptr) *continuation = 0xFF;
      return 0;
    }
    CommandPacketView v;
    if (!ParseCommandPacket(packet, r, &v)) {
      // Shorter than a header, or claiming payload that did not arrive: never a reply.
      SetLastError(kErrPacketSize);
      return 0;
    }
    if (v.cls != cls || v.sub != replySub) continue;
    // The reply payload is copied out even when the result code is non-zero, so callers can read
    // details of a failed command.
    if (payload != nullptr && v.payloadLength >= 1) std::memcpy(payload, v.payload, static_cast<size_t>(v.payloadLength));
    if (length != nullptr) *length = v.payloadLength;
    if (continuation != nullptr) *continuation = v.continuation;
    if (v.result == 0) return 1;
    int mapped = 0;
    if (MapResultCode(family, v.result, &mapped)) SetLastError(mapped);
    return 0;
  }
  return 0;
}

}  // namespace devnet
