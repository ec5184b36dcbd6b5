/*
 * Decodes one notify packet of a device family into the unified message code, channel, flag and
 * optional payload. Each family has a table that maps a sub-command to a unified code and to the
 * kind of payload that code carries. NotifyDecode checks the class byte and finds the table row
 * before it parses the packet; it then fills the outputs according to that row's Carry.
 * ReadNotifyPacket performs a single receive into a zeroed buffer and passes the bytes it got to
 * NotifyDecode.
 */
#include "DEV_Net_SDK/NotifyPacket.h"

#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {
namespace {

// A Dev61 packet whose class byte differs from this value is refused before any table lookup.
constexpr uint8_t kDev61NotifyClass = 17;
// Dev62 and Dev81 share this class value and the kDev62Rows table.
constexpr uint8_t kDev62NotifyClass = 11;

// What a sub-command carries to the message.
enum class Carry { None, Flag, FlagF2or5, Int32, Record32, Text, Bytes, StateBy612 };

struct Row {
  uint8_t sub;
  uint8_t code;
  Carry carry;
};

// Several Dev61 sub-commands share one unified code: sub 23 and 24 both give 16, and sub 26 and 27
// both give 18. Only sub 23 carries an Int32.
const Row kDev61Rows[] = {
    {3, 1, Carry::Text},       {4, 5, Carry::None},       {5, 4, Carry::None},        {6, 6, Carry::None},
    {7, 14, Carry::None},      {8, 7, Carry::None},       {9, 80, Carry::Flag},       {10, 81, Carry::Flag},
    {11, 83, Carry::FlagF2or5}, {12, 84, Carry::Int32},   {13, 85, Carry::Flag},      {14, 86, Carry::Flag},
    {15, 88, Carry::Flag},     {16, 128, Carry::Int32},   {17, 129, Carry::Int32},    {18, 130, Carry::Record32},
    {19, 131, Carry::Record32}, {20, 132, Carry::Record32}, {21, 91, Carry::Int32},   {22, 92, Carry::Int32},
    {23, 16, Carry::Int32},    {24, 16, Carry::None},     {25, 17, Carry::None},      {26, 18, Carry::None},
    {27, 18, Carry::None},
};

const Row kDev62Rows[] = {
    {1, 1, Carry::Bytes},  {2, 2, Carry::None},   {3, 3, Carry::StateBy612}, {4, 4, Carry::None},
    {5, 5, Carry::None},   {6, 6, Carry::None},   {7, 7, Carry::Flag},       {8, 8, Carry::None},
    {9, 9, Carry::None},   {10, 10, Carry::Flag}, {80, 80, Carry::Flag},     {81, 81, Carry::Flag},
    {83, 83, Carry::Flag}, {84, 84, Carry::Flag}, {85, 85, Carry::Flag},     {86, 86, Carry::Flag},
    {87, 87, Carry::Flag}, {88, 88, Carry::Flag}, {89, 89, Carry::None},     {90, 90, Carry::Flag},
    {128, 128, Carry::None},
};

// A linear scan that returns the first row whose sub matches, or null when the sub-command is not
// in the table.
template <size_t N>
const Row* FindRow(const Row (&rows)[N], uint8_t sub) {
  for (const Row& r : rows)
    if (r.sub == sub) return &r;
  return nullptr;
}

}  // namespace

int NotifyDecode(int family, const uint8_t* packet, int received, uint8_t* code, uint8_t* channel, uint8_t* flag,
                 uint8_t* data, int* length) {
  // Capacity counts as 0 unless both data and length are given, so a null data buffer never
  // receives payload bytes.
  const int capacity = (length != nullptr && data != nullptr) ? *length : 0;
  // *length is zeroed first, so every later refusal reports no payload.
  if (length != nullptr) *length = 0;
  if (packet == nullptr || received < kCmdHeaderBytes) return 0;
  // The channel is written before the class and sub-command checks, so a refused packet can still
  // have set *channel.
  if (channel != nullptr) *channel = packet[kCmdChannel];

  const Row* row = nullptr;
  const uint8_t cls = packet[kCmdClass];
  const uint8_t sub = packet[kCmdSub];
  const bool dev61 = family == kFamilyDev61;
  if (dev61) {
    if (cls != kDev61NotifyClass) return 0;
    row = FindRow(kDev61Rows, sub);
  } else if (family == kFamilyDev62 || family == kFamilyDev81) {
    if (cls != kDev62NotifyClass) return 0;
    row = FindRow(kDev62Rows, sub);
  } else {
    return 0;
  }
  // An unknown sub-command is refused even when the class is right.
  if (row == nullptr) return 0;

  CommandPacketView v;
  // This is where a length field that claims more payload than was received gets refused.
  if (!ParseCommandPacket(packet, received, &v)) return 0;
  // The length field counts one byte more than the payload: F 5 means 4 payload bytes and F 33
  // means 32.
  const int f = v.lengthField;
  const uint8_t* p = v.payload;  // non-null exactly when F >= 2
  uint8_t outCode = row->code;
  uint8_t outFlag = 0;
  int written = 0;

  switch (row->carry) {
    case Carry::None:
      break;
    case Carry::Flag:
      // Dev61 takes the flag only from a single-byte payload (F 2). The other families take the
      // first payload byte for any F of 2 or more.
      if (p != nullptr && (!dev61 || f == 2)) outFlag = p[0];
      break;
    case Carry::FlagF2or5:
      // This kind accepts a 1-byte or a 4-byte payload and keeps only its first byte.
      if (p != nullptr && (f == 2 || f == 5)) outFlag = p[0];
      break;
    case Carry::Int32:
      // Exactly 4 payload bytes and room for 4 are required. Any other size writes nothing and
      // reports length 0.
      if (f == 5 && capacity >= 4) {
        std::memcpy(data, p, 4);
        written = 4;
      }
      break;
    case Carry::Record32:
      if (f == 33 && capacity >= 32) {
        std::memcpy(data, p, 32);
        int32_t state;
        std::memcpy(&state, p + 4, 4);
        // The 32-bit value at payload offset 4 is kept only when it is 0, 1 or 2. Any other value
        // reaches the caller as 0.
        if (state < 0 || state > 2) std::memset(data + 4, 0, 4);
        written = 32;
      }
      break;
    case Carry::Text:
      // The whole payload (F-1 bytes) must fit the capacity, even when the text inside it is
      // shorter.
      if (f >= 3 && f - 1 <= capacity) {
        // The text ends at the first NUL. For example, F 6 with payload "ab\0cd" gives n 2.
        const int n = static_cast<int>(strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(f - 1)));
        std::memcpy(data, p, static_cast<size_t>(n));
        // A terminator is added only when there is room. When the text fills the capacity exactly,
        // it is left unterminated, and written never counts the terminator.
        if (n < capacity) data[n] = 0;
        written = n;
      }
      break;
    case Carry::Bytes:
      // Unlike Text, this kind truncates to the capacity instead of refusing. For example, 10
      // payload bytes into capacity 4 copies 4.
      if (f >= 3 && capacity > 0) {
        written = f - 1 < capacity ? f - 1 : capacity;
        std::memcpy(data, p, static_cast<size_t>(written));
      }
      break;
    case Carry::StateBy612:
      // Sub 3 yields code 3 only when the length field is 612, and code 4 otherwise; no payload is
      // delivered.
      outCode = f == 612 ? 3 : 4;
      break;
  }
  if (code != nullptr) *code = outCode;
  if (flag != nullptr) *flag = outFlag;
  if (length != nullptr) *length = written;
  return 1;
}

// framed selects the receive mode of SocketRecvOnce. A single receive must hold the whole packet,
// because nothing is read again.
int ReadNotifyPacket(int family, int socket, int framed, uint8_t* code, uint8_t* channel, uint8_t* flag,
                     uint8_t* data, int* length) {
  uint8_t packet[kCmdPacketMax];
  // The buffer is zeroed so that bytes beyond what arrived are 0.
  std::memset(packet, 0, sizeof packet);
  const int r = SocketRecvOnce(socket, packet, kCmdPacketMax, framed != 0);
  // A failed receive or a receive of zero bytes reports length 0 and no message.
  if (r < 1) {
    if (length != nullptr) *length = 0;
    return 0;
  }
  return NotifyDecode(family, packet, r, code, channel, flag, data, length);
}

}  // namespace devnet
