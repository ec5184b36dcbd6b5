#include "DEV_Net_SDK/SerialChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <system_error>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkClock.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/SerialHandleTable.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {
namespace {

constexpr int kSerialChunk = 4096;
constexpr int kIdleMs = 500;
constexpr int kStopPolls = 300;  // 10 ms apart: 3 s for the receive thread to end
constexpr int kTcpReceiveMs = 1000;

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

uint8_t SerialClass(int family) { return family == kFamilyDev61 ? 15 : 14; }
uint8_t SerialClass(DeviceObject* d) { return SerialClass(d->familyCode); }

bool HasChannel(DeviceObject* d) { return GetHandleCount(d, kHandleSerial) > 0; }

// A channel's socket and ports as its start request opened them.
struct OpenChannel {
  int socket = 0;
  uint16_t localPort = 0;
  uint16_t devicePort = 0;
};

// Opens the UDP socket and asks the device for its port. Reads only the handle's fixed fields
// and takes no serial lock: the request waits for the device.
int OpenUdpChannel(DeviceObject* d, const SerialHandle& h, OpenChannel* out) {
  const int s = UdpSocketCreate(nullptr, static_cast<uint16_t>(FamilyUdpBase(d->familyCode)));
  if (s < 0) return 0;
  const uint16_t local = UdpPortForDescriptor(static_cast<uint16_t>(FamilyUdpBase(d->familyCode)), s);
  uint8_t p[16];
  const int n = UdpPayload(d, h, local, p);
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
  *out = OpenChannel{s, local, port};
  return 1;
}

int OpenTcpChannel(DeviceObject* d, const SerialHandle& h, uint8_t cb, OpenChannel* out) {
  const int s = TCPSocketCreate(d->address, d->port, d->localAddress[0] != '\0' ? d->localAddress : nullptr,
                                d->localPort);
  if (s < 0) return 0;
  uint8_t p[16];
  const int n = TcpPayload(d, h, cb, p);
  if (!DeviceRequest(d, s, SerialClass(d), 5, p, n, true)) {
    SocketClose(s);
    return 0;
  }
  *out = OpenChannel{s, 0, 0};
  return 1;
}

int Open(DeviceObject* d, const SerialHandle& h, uint8_t tcpCallbackByte, OpenChannel* out) {
  return h.mode == 1 ? OpenUdpChannel(d, h, out) : OpenTcpChannel(d, h, tcpCallbackByte, out);
}

// With the handle locked (or not yet shared).
void Install(SerialHandle* h, const OpenChannel& c) {
  h->localPort = c.localPort;
  h->devicePort = c.devicePort;
  h->socket.store(c.socket);
}

// With the handle locked. A TCP connection is shut down first, which also ends a receive the
// thread is waiting in on its own descriptor of it.
void CloseLocked(SerialHandle* h) {
  const int s = h->socket.exchange(0);
  if (s <= 0) return;
  if (h->mode == 0) shutdown(s, SHUT_RDWR);
  SocketClose(s);
}

void IdleTurn(SerialHandle* h) {
  for (int i = 0; i < kIdleMs / 10 && h->running.load(std::memory_order_relaxed); ++i) SdkSleep(10);
}

// No SDK lock of the channel's is held here: the callback may call the SDK.
void Deliver(SerialHandle* h, const uint8_t* data, int n) {
  if (n <= 0 || h->callback == nullptr) return;
  t_delivering = h;
  h->callback(h, data, n, h->user);
  t_delivering = nullptr;
}

// The thread's end: the socket closed, and the handle released when its stop left that to it.
void Leave(SerialHandle* h) {
  std::unique_lock<std::recursive_mutex> g(h->lock);
  CloseLocked(h);
  h->threadEnded = true;
  if (!h->orphaned) return;
  g.unlock();
  h->thread.detach();
  delete h;
}

void RecvLoop(SerialHandle* h) {
  uint8_t buffer[kSerialChunk];
  while (h->running.load(std::memory_order_relaxed)) {
    const int s = h->socket.load();
    if (s <= 0) {
      IdleTurn(h);
      continue;
    }
    if (SocketWaitReadable(s, kIdleMs) != 1) continue;
    int n = 0;
    if (h->mode == 1) {
      std::lock_guard<std::recursive_mutex> g(h->lock);
      if (h->socket.load() != s) continue;  // closed or replaced meanwhile
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      // Up to 4096 bytes of the datagram; the rest of a longer one is discarded.
      const ssize_t r = recvfrom(s, buffer, kSerialChunk, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
      // Only the device's own datagrams reach the callback.
      if (r <= 0 || from.sin_family != AF_INET || from.sin_addr.s_addr != h->deviceAddr) continue;
      n = static_cast<int>(r);
    } else {
      // One data-in packet (receive only), which may take a while to arrive whole: received on a
      // descriptor of the thread's own, with no lock held, so a stop, cut or send never waits
      // for it (closing the channel shuts the connection down, which ends it).
      int own = -1;
      {
        std::lock_guard<std::recursive_mutex> g(h->lock);
        if (h->socket.load() == s) own = dup(s);
      }
      if (own < 0) continue;
      const int ok = SendCommand(h->familyCode, own, 1, kCmdWait, nullptr, nullptr, SerialClass(h->familyCode), 9, 0,
                                 0, buffer, &n, nullptr, kTcpReceiveMs, false);
      close(own);
      if (!ok) {
        // A closed connection stays readable: wait out a turn instead of spinning.
        if (GetLastError() == kErrSocketException) IdleTurn(h);
        continue;
      }
    }
    Deliver(h, buffer, n);
  }
  Leave(h);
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

// Clears the running flag and gives the receive thread up to 3 s to end. True when it has ended
// (or there was none): the caller releases the handle. False when it is still busy (inside its
// callback): its socket is closed now and the thread releases the handle when it ends.
bool StopThread(SerialHandle* h) {
  if (h->running.exchange(0) == 0 || !h->thread.joinable()) return true;
  for (int i = 0; i < kStopPolls; ++i) {
    {
      std::lock_guard<std::recursive_mutex> g(h->lock);
      if (h->threadEnded) break;
    }
    SdkSleep(10);
  }
  std::unique_lock<std::recursive_mutex> g(h->lock);
  if (h->threadEnded) {
    g.unlock();
    h->thread.join();
    SdkLog(kLogSocket, "StopSerialThread() return suc\n");
    return true;
  }
  CloseLocked(h);
  h->orphaned = true;
  g.unlock();
  SdkLog(kLogSocket, "StopSerialThread() return fail\n");
  return false;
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
  h->familyCode = d->familyCode;
  in_addr a{};
  if (inet_pton(AF_INET, d->address, &a) == 1) h->deviceAddr = a.s_addr;
  return h;
}

// The opened channel's thread, list entry and table entry; the handle, or null with everything
// undone.
SerialHandle* Finish(DeviceObject* d, SerialHandle* h) {
  if (!StartThread(h)) {
    CloseLocked(h);
    delete h;
    SetLastError(kErrUnknown);
    return nullptr;
  }
  bool added = AddHandle(d, kHandleSerial, h) != 0;
  if (added) {
    {
      std::lock_guard<SerialHandleTable> t(serialHandleTable());
      added = serialHandleTable().Add(h);
    }
    if (!added) RemoveHandle(d, kHandleSerial, h);
  }
  if (!added) {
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
  OpenChannel c;
  if (!OpenUdpChannel(d, *h, &c)) {
    delete h;
    return nullptr;
  }
  Install(h, c);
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
  OpenChannel c;
  if (!OpenTcpChannel(d, *h, callback != nullptr ? 1 : 0, &c)) {
    delete h;
    return nullptr;
  }
  Install(h, c);
  return Finish(d, h);
}

int SendSerial(DeviceObject* d, SerialHandle* h, const uint8_t* data, int length) {
  // The table's lock, not the device list: the channel stays in the table, and so alive, until
  // this send is done.
  std::unique_lock<SerialHandleTable> t(serialHandleTable());
  int error = 0;
  if (!serialHandleTable().Contains(h) || h->device != d)
    error = kErrIllegalHandle;
  else if (data == nullptr || length <= 0)
    error = kErrIllegalParameter;
  else if (length > (h->mode == 1 ? 65507 : kCmdPayloadMax))  // more than one datagram or packet holds
    error = kErrIllegalParameter;                              // refused, not cut
  if (error != 0) {
    t.unlock();
    SetLastError(error);
    return 0;
  }
  std::lock_guard<std::recursive_mutex> g(h->lock);
  const int s = h->socket.load();
  if (s <= 0) return 0;  // a kept channel during a cut: no error, the caller sends again later
  if (h->mode == 1) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = h->deviceAddr;
    to.sin_port = htons(h->devicePort);
    return sendto(s, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT,
                  reinterpret_cast<sockaddr*>(&to), sizeof to) > 0
               ? 1
               : 0;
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
    // From here on a send is refused (2003), and none is in progress.
    std::lock_guard<SerialHandleTable> t(serialHandleTable());
    serialHandleTable().Remove(h);
  }
  if (tellDevice) {
    uint8_t p[16];
    int n = 0;
    {
      std::lock_guard<std::recursive_mutex> g(h->lock);
      n = h->mode == 1 ? UdpPayload(d, *h, h->localPort, p) : TcpPayload(d, *h, h->callback != nullptr ? 1 : 0, p);
    }
    // The stop request waits for the device with no serial lock held.
    if (h->mode == 1) {
      if (DeviceRequest(d, d->commandSocket, SerialClass(d), 17, p, n, true))
        SdkLog(kLogSocket, "StopSerial(udp) suc\n");
      else
        SdkLog(kLogError, "StopSerial(udp) fail, %d\n", GetLastError());
    } else if (!DeviceRequest(d, d->commandSocket, SerialClass(d), 11, p, n, true)) {
      SdkLog(kLogError, "StopSerial(tcp) fail, %d\n", GetLastError());
    }
  }
  const bool ended = StopThread(h);
  RemoveHandle(d, kHandleSerial, h);  // list lock first, handle lock second (as the cut takes them)
  if (!ended) return 1;               // the receive thread releases the handle when it ends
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
  SdkLog(kLogSocket, "ConnectCut(SerialSocket=%d)\n", h->socket.load());
  std::lock_guard<SerialHandleTable> t(serialHandleTable());
  h->linkCut = true;  // sends are refused with 2002 until the reconnect
  std::lock_guard<std::recursive_mutex> g(h->lock);
  CloseLocked(h);
}

int SerialRestore(DeviceObject* d, SerialHandle* h) {
  if (h->socket.load() != 0) return 1;
  // The start request waits for the device with no serial lock held; the new socket goes in at
  // once, under both locks.
  OpenChannel c;
  if (!Open(d, *h, 1, &c)) return 0;
  std::lock_guard<SerialHandleTable> t(serialHandleTable());
  std::lock_guard<std::recursive_mutex> g(h->lock);
  Install(h, c);
  h->linkCut = false;
  return 1;
}

}  // namespace devnet
