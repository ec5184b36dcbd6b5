/*
 * Lays out, byte for byte, the device record that the login fills in. One-byte packing removes any
 * padding, and the static_assert holds the total at the 76 bytes carried on the wire.
 */
#pragma once
#include <cstdint>

namespace devnet {

// The device description returned by the login (76 bytes, packed).
#pragma pack(push, 1)
struct DeviceCapacity {
  char chSerialNum[32];
  uint8_t btDevType;
  uint8_t btRes[3];
  // This word starts at offset 36, after the 32-byte serial, the type byte and three reserved
  // bytes, so every 32-bit word here falls on a 4-byte boundary.
  uint32_t dwHWVersion;
  uint32_t dwFWVersion;
  uint32_t dwFWBuildDate;
  uint32_t dwSWVersion;
  uint32_t dwSWBuildDate;
  uint8_t btVideoInNum;
  uint8_t btAudioInNum;
  uint8_t btAlarmInNum;
  uint8_t btAlarmOutNum;
  uint8_t btTalkPortNum;
  uint8_t btRS232Num;
  uint8_t btRS485Num;
  uint8_t btNetWorkPortNum;
  uint8_t btStorageNum;
  uint8_t btChannelNum;
  uint8_t btDecodeChannelNum;
  uint8_t btVGANum;
  uint8_t btHDMINum;
  uint8_t btUSBNum;
  uint8_t btSpotNum;
  uint8_t btIPCanNum;
  uint8_t btRes2[4];
};
#pragma pack(pop)
static_assert(sizeof(DeviceCapacity) == 76, "DeviceCapacity is 76 bytes on the wire");

}  // namespace devnet
