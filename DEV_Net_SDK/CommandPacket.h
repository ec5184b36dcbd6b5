#pragma once
#include <cstdint>

namespace devnet {

// Family codes of the SDK; 255 is the login probe before the family is known.
enum FamilyCode : int {
  kFamilyDev61 = 1,
  kFamilyDev81 = 7,
  kFamilyDev62 = 8,
  kFamilyProbe = 255,
};

// Command packet (little-endian): an 81-byte header, one spare byte, then at most 4096 payload
// bytes. Offsets of the header fields:
constexpr int kCmdTag = 0;
constexpr int kCmdHeaderLength = 1;
constexpr int kCmdChannel = 2;
constexpr int kCmdClass = 3;
constexpr int kCmdSub = 4;
constexpr int kCmdResult = 5;     // u32
constexpr int kCmdUser = 10;      // 32 bytes
constexpr int kCmdPassword = 42;  // 36 bytes
constexpr int kCmdContinuation = 78;
constexpr int kCmdLength = 79;    // u16: payload length + 1
constexpr int kCmdSpare = 81;
constexpr int kCmdPayload = 82;
constexpr int kCmdHeaderBytes = 81;
constexpr int kCmdUserField = 32;
constexpr int kCmdPasswordField = 36;
constexpr int kCmdPayloadMax = 4096;
constexpr int kCmdPacketMax = kCmdPayload + kCmdPayloadMax;  // 4178

// Mode bits of SendCommand.
constexpr int kCmdSend = 1;
constexpr int kCmdWait = 2;

// Header tag of a family: 0x61, 0x62, 0x81, or 0x00 for the probe and any other code.
uint8_t FamilyTag(int family);

// Writes a request into packet (kCmdPacketMax bytes): its length, or 0 with 2004 when the
// payload length is below 0 or above 4096. User name and password are cut to their fields
// (31 and 35 characters with the NUL).
int BuildCommandPacket(uint8_t* packet, int family, const char* user, const char* password, uint8_t cls,
                       uint8_t sub, uint8_t byte2, uint8_t byte81, const uint8_t* payload, int length,
                       uint8_t continuation);

// The fields of a received packet, checked against the bytes that actually arrived.
struct CommandPacketView {
  uint8_t tag = 0;
  uint8_t channel = 0;
  uint8_t cls = 0;
  uint8_t sub = 0;
  uint32_t result = 0;
  uint8_t continuation = 0;
  uint16_t lengthField = 0;  // F
  int payloadLength = 0;     // F - 1, or 0 when F is below 2
  const uint8_t* payload = nullptr;
};

// false when fewer than the 81 header bytes arrived or the length field claims more payload
// than arrived (or more than 4096 bytes).
bool ParseCommandPacket(const uint8_t* packet, int received, CommandPacketView* out);

// The last error a device result code becomes in a family; false when the family sets none.
bool MapResultCode(int family, uint32_t deviceCode, int* mapped);

// One request/reply transaction on a connected socket (mode bit 0 send, bit 1 wait). 1 on
// success: request sent and, when awaited, a matching reply (class equal, sub-command + 1) with
// result code 0. The reply payload goes to payload (4096 bytes whenever a reply is awaited), its
// length to *length, its continuation byte to *continuation (0xFF when no reply came).
int SendCommand(int family, int socket, int framed, int mode, const char* user, const char* password, uint8_t cls,
                uint8_t sub, uint8_t byte2, uint8_t byte81, uint8_t* payload, int* length, uint8_t* continuation,
                int timeoutMs, bool reportTimeout);

}  // namespace devnet
