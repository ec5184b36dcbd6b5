#include "DEV_Net_SDK/SerialChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FamilyOps.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkClock.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {
namespace {

constexpr int kSerialChunk = 4096;
constexpr int kIdleMs = 500;

// The thread currently running a channel's callback, so that a stop from inside it is refused.
thread_local SerialHandle* t_delivering = nullptr;

int PortSelectWire(int portSelect) { return portSelect != 0 ? 2 : 1; }

// Start and stop payloads (the stop carries the start's fields).
int UdpPayload(DeviceObject* d, const SerialHandle& h, uint16_t localPort, uint8_t* p) {
  const uint8_t cb = h.callback != nullptr ? 1 : 0;
  WriteLe32(p, static_cast<uint32_t>(h.channel));
  if (IsDev61(d)) {
    WriteLe32(p + 4, static_cast<uint32_t>(PortSelectWire(h.portSelect)));
    WriteLe16(p + 8, localPort);
    p[10] = cb;
    return 11;
  }
  WriteLe16(p + 4, localPort);
  WriteLe16(p + 6, cb);
  return 8;
}

int TcpPayload(DeviceObject* d, const SerialHandle& h, uint8_t cb, uint8_t* p) {
  WriteLe32(p, static_cast<uint32_t>(h.channel));
  if (IsDev61(d)) {
    WriteLe32(p + 4, static_cast<uint32_t>(PortSelectWire(h.portSelect)));
    p[8] = cb;
    return 9;
  }
  p[4] = cb;
  return 5;
}

uint8_t SerialClass(DeviceObject* d) { return IsDev61(d) ? 15 : 14; }

bool HasChannel(DeviceObject* d) { return GetHandleCount(d, kHandleSerial) > 0; }

// Opens the UDP socket and asks the device for its port; on success h->socket, localPort and
// devicePort are set.
int OpenUdpChannel(DeviceObject* d, SerialHandle* h) {
  const int s = UdpSocketCreate(nullptr, static_cast<uint16_t>(FamilyUdpBase(d->familyCode)));
  if (s < 0) return 0;
  const uint16_t local = UdpPortForDescriptor(static_cast<uint16_t>(FamilyUdpBase(d->familyCode)), s);
  uint8_t p[16];
  const int n = UdpPayload(d, *h, local, p);
  uint8_t reply[kCmdPayloadMax];
  int replyLength = 0;
  if (!DeviceRequest(d, d->commandSocket, SerialClass(d), 15, p, n, true, reply, &replyLength)) {
    SocketClose(s);
    return 0;
  }
  const uint16_t port = replyLength == 2 ? ReadLe16(reply) : 0;
  if (port == 0) {  // not exactly 2 bytes, or a port nobody can send to
    SetLastError(kErrPacketSize);
    SocketClose(s);
    return 0;
  }
  h->localPort = local;
  h->devicePort = port;
  h->socket.store(s);
  return 1;
}

int OpenTcpChannel(DeviceObject* d, SerialHandle* h, uint8_t cb) {
  const int s = TCPSocketCreate(d->address, d->port, d->localAddress[0] != '\0' ? d->localAddress : nullptr,
                                d->localPort);
  if (s < 0) return 0;
  uint8_t p[16];
  const int n = TcpPayload(d, *h, cb, p);
  if (!DeviceRequest(d, s, SerialClass(d), 5, p, n, true)) {
    SocketClose(s);
    return 0;
  }
  h->socket.store(s);
  return 1;
}

void CloseLocked(SerialHandle* h) {
  const int s = h->socket.exchange(0);
  if (s > 0) SocketClose(s);
}

void RecvLoop(SerialHandle* h) {
  uint8_t buffer[kCmdPayloadMax];
  while (h->running.load(std::memory_order_relaxed)) {
    const int s = h->socket.load();
    if (s <= 0) {
      for (int i = 0; i < kIdleMs / 10 && h->running.load(std::memory_order_relaxed); ++i) SdkSleep(10);
      continue;
    }
    if (h->mode == 1) {
      if (SocketWaitReadable(s, kIdleMs) != 1) continue;
      std::lock_guard<std::recursive_mutex> g(h->lock);
      if (h->socket.load() != s) continue;  // closed or replaced meanwhile
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n =
          recvfrom(s, buffer, kSerialChunk, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
      // Only the device's own datagrams reach the callback, and only whole ones.
      if (n <= 0 || n > kSerialChunk || from.sin_family != AF_INET || from.sin_addr.s_addr != h->deviceAddr) continue;
      if (h->callback != nullptr) {
        t_delivering = h;
        h->callback(h, buffer, static_cast<int>(n), h->user);
        t_delivering = nullptr;
      }
    } else {
      if (SocketWaitReadable(s, kIdleMs) != 1) continue;
      std::lock_guard<std::recursive_mutex> g(h->lock);
      if (h->socket.load() != s) continue;
      int n = 0;
      // One data-in packet (receive only); the command socket is the channel's own.
      const int ok = SendCommand(h->device->familyCode, s, 1, kCmdWait, h->device->user, h->device->password,
                                 SerialClass(h->device), 9, 0, 0, buffer, &n, nullptr, 1000, false);
      if (!ok) {
        // A closed connection stays readable: wait out a turn instead of spinning.
        if (GetLastError() == kErrSocketException) {
          h->lock.unlock();
          for (int i = 0; i < kIdleMs / 10 && h->running.load(std::memory_order_relaxed); ++i) SdkSleep(10);
          h->lock.lock();
        }
        continue;
      }
      if (n > 0 && h->callback != nullptr) {
        t_delivering = h;
        h->callback(h, buffer, n, h->user);
        t_delivering = nullptr;
      }
    }
  }
  std::lock_guard<std::recursive_mutex> g(h->lock);
  CloseLocked(h);
}

int StartThread(SerialHandle* h) {
  if (h->callback == nullptr) return 1;
  h->running.store(1);
  try {
    h->thread = std::thread(RecvLoop, h);
  } catch (const std::system_error&) {
    h->running.store(0);
    return 0;
  }
  return 1;
}

SerialHandle* NewHandle(DeviceObject* d, int portSelect, int channel, SerialDataCallBack callback, void* user) {
  auto* h = new (std::nothrow) SerialHandle();
  if (h == nullptr) {
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  h->portSelect = portSelect;
  h->channel = channel;
  h->callback = callback;
  h->user = user;
  h->device = d;
  in_addr a{};
  if (inet_pton(AF_INET, d->address, &a) == 1) h->deviceAddr = a.s_addr;
  return h;
}

SerialHandle* Finish(DeviceObject* d, SerialHandle* h) {
  if (!StartThread(h)) {
    CloseLocked(h);
    delete h;
    SetLastError(kErrUnknown);
    return nullptr;
  }
  if (!AddHandle(d, kHandleSerial, h)) {
    h->running.store(0);
    if (h->thread.joinable()) h->thread.join();
    CloseLocked(h);
    delete h;
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  return h;
}

}  // namespace

SerialHandle* StartSerialEx(DeviceObject* d, int portSelect, int channel, int mode, int keepAcrossCut,
                            SerialDataCallBack callback, void* user) {
  if (mode == 0) {
    SerialHandle* h = StartSerial(d, portSelect, channel, callback, user);
    if (h != nullptr) h->keepAcrossCut = keepAcrossCut;
    return h;
  }
  if (mode != 1) return nullptr;
  if (HasChannel(d)) {
    SetLastError(kErrHandleCountMax);
    return nullptr;
  }
  SerialHandle* h = NewHandle(d, portSelect, channel, callback, user);
  if (h == nullptr) return nullptr;
  h->mode = 1;
  h->keepAcrossCut = keepAcrossCut;
  if (!OpenUdpChannel(d, h)) {
    delete h;
    return nullptr;
  }
  return Finish(d, h);
}

SerialHandle* StartSerial(DeviceObject* d, int portSelect, int channel, SerialDataCallBack callback, void* user) {
  if (HasChannel(d)) {
    SetLastError(kErrHandleCountMax);
    return nullptr;
  }
  SerialHandle* h = NewHandle(d, portSelect, channel, callback, user);
  if (h == nullptr) return nullptr;
  h->mode = 0;
  h->keepAcrossCut = 1;
  if (!OpenTcpChannel(d, h, callback != nullptr ? 1 : 0)) {
    delete h;
    return nullptr;
  }
  return Finish(d, h);
}

int SendSerial(DeviceObject* d, SerialHandle* h, const uint8_t* data, int length) {
  if (!IsHandleValid(d, kHandleSerial, h)) return 0;
  if (data == nullptr || length <= 0) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(h->lock);
  const int s = h->socket.load();
  if (h->mode == 1) {
    if (s <= 0) return 0;
    if (length > 65507) {  // more than one datagram holds: refused, not cut
      SetLastError(kErrIllegalParameter);
      return 0;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = h->deviceAddr;
    to.sin_port = htons(h->devicePort);
    return sendto(s, data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0
               ? 1
               : 0;
  }
  if (s <= 0) return 0;
  if (length > kCmdPayloadMax) {  // more than a packet holds: refused, not cut
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return DeviceRequest(d, s, SerialClass(d), 7, data, length, false);
}

int StopSerial(DeviceObject* d, SerialHandle* h, int tellDevice) {
  if (!IsHandleValid(d, kHandleSerial, h)) return 0;
  if (t_delivering == h) {  // from inside its own callback: it would wait for itself
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  {
    std::lock_guard<std::recursive_mutex> g(h->lock);
    if (tellDevice) {
      uint8_t p[16];
      if (h->mode == 1) {
        const int n = UdpPayload(d, *h, h->localPort, p);
        if (DeviceRequest(d, d->commandSocket, SerialClass(d), 17, p, n, true))
          SdkLog(kLogSocket, "StopSerial(udp) suc\n");
        else
          SdkLog(kLogError, "StopSerial(udp) fail, %d\n", GetLastError());
      } else {
        const int n = TcpPayload(d, *h, h->callback != nullptr ? 1 : 0, p);
        if (!DeviceRequest(d, d->commandSocket, SerialClass(d), 11, p, n, true))
          SdkLog(kLogError, "StopSerial(tcp) fail, %d\n", GetLastError());
      }
    }
  }
  if (h->running.exchange(0) != 0 && h->thread.joinable()) {
    // The thread sees the flag within one 500 ms turn (or when its callback returns); the handle
    // outlives it whatever happens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    h->thread.join();
    SdkLog(kLogSocket, std::chrono::steady_clock::now() <= deadline ? "StopSerialThread() return suc\n"
                                                                     : "StopSerialThread() return fail\n");
  }
  RemoveHandle(d, kHandleSerial, h);  // list lock first, handle lock second (as the cut takes them)
  {
    std::lock_guard<std::recursive_mutex> g(h->lock);
    CloseLocked(h);
  }
  delete h;
  return 1;
}

int SendSerialCommand(DeviceObject* d, int portSelect, int channel, const uint8_t* data, int length) {
  const int head = IsDev61(d) ? 9 : 5;
  if (data == nullptr || length <= 0 || length > kCmdPayloadMax - head) {  // refused, not cut
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  uint8_t p[kCmdPayloadMax];
  WriteLe32(p, static_cast<uint32_t>(channel));
  if (IsDev61(d)) WriteLe32(p + 4, static_cast<uint32_t>(PortSelectWire(portSelect)));
  p[head - 1] = 0;
  std::memcpy(p + head, data, static_cast<size_t>(length));
  return DeviceRequest(d, d->commandSocket, SerialClass(d), 13, p, head + length, true);
}

void SerialCloseForCut(SerialHandle* h) {
  std::lock_guard<std::recursive_mutex> g(h->lock);
  SdkLog(kLogSocket, "ConnectCut(SerialSocket=%d)\n", h->socket.load());
  CloseLocked(h);
}

int SerialRestore(DeviceObject* d, SerialHandle* h) {
  std::lock_guard<std::recursive_mutex> g(h->lock);
  if (h->socket.load() != 0) return 1;
  return h->mode == 1 ? OpenUdpChannel(d, h) : OpenTcpChannel(d, h, 1);
}

}  // namespace devnet
