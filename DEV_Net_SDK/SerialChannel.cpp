#include "DEV_Net_SDK/SerialChannel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/SerialHandleTable.h"
#include "DEV_Net_SDK/SerialStopScope.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {
namespace {

constexpr int kSerialChunk = 4096;
constexpr int kIdleMs = 500;
constexpr int kTcpReceiveMs = 1000;

// The thread currently running a channel's callback, so that a stop from inside it is refused.
thread_local SerialHandle* t_delivering = nullptr;

std::atomic<void (*)(SerialSeam, SerialHandle*)> g_seam{nullptr};

void Seam(SerialSeam at, SerialHandle* h) {
  if (auto seam = g_seam.load()) seam(at, h);
}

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

// With the handle locked. A TCP connection is shut down first, which also ends a receive or a
// send that another thread is blocked in on its own descriptor of it.
void CloseLocked(SerialHandle* h) {
  const int s = h->socket.exchange(0);
  if (s <= 0) return;
  if (h->mode == 0) shutdown(s, SHUT_RDWR);
  SocketClose(s);
}

// With the handle locked: a descriptor of the channel's socket for the caller alone, or -1 when
// the channel has none.
int DupLocked(SerialHandle* h) {
  const int s = h->socket.load();
  return s > 0 ? fcntl(s, F_DUPFD_CLOEXEC, 0) : -1;
}

// The stop's wake: the descriptor stays readable, so every later turn of the thread ends at once.
void Wake(SerialHandle* h) {
  const uint64_t one = 1;
  if (h->wake >= 0 && write(h->wake, &one, sizeof one) < 0)
    SdkLog(kLogError, "serial wake fail, err: %d\n", errno);
}

// Waits up to ms for fd (none when -1) to become readable or for the stop's wake. True when fd
// is readable.
bool WaitTurn(SerialHandle* h, int fd, int ms) {
  pollfd p[2] = {{h->wake, POLLIN, 0}, {fd, POLLIN, 0}};
  if (poll(p, fd >= 0 ? 2 : 1, ms) <= 0) return false;
  return fd >= 0 && (p[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

// No SDK lock of the channel's is held here: the callback may call the SDK. A call begins only
// from idle, so never once the stop has marked the channel stopped; a stop made during the call
// leaves the word stopped, and the call's end is then reported to the stopped channels' waits.
// A stop made inside the callback (of any channel) waits for no receive thread.
void Deliver(SerialHandle* h, const uint8_t* data, int n) {
  if (n <= 0 || h->callback == nullptr) return;
  Seam(SerialSeam::kBeforeDelivery, h);
  int idle = SerialHandle::kIdle;
  if (!h->delivery.compare_exchange_strong(idle, SerialHandle::kDelivering)) return;
  {
    SerialStopScope onItsThread(SerialStopScope::kNoWaits);
    t_delivering = h;
    h->callback(h, data, n, h->user);
    t_delivering = nullptr;
  }
  int delivering = SerialHandle::kDelivering;
  if (!h->delivery.compare_exchange_strong(delivering, SerialHandle::kIdle)) SerialStopScope::CallEnded(h);
}

// One datagram of up to 4096 bytes (the rest of a longer one is discarded) from the device
// alone; 0 when none came this turn.
int ReceiveDatagram(SerialHandle* h, int own, uint8_t* buffer) {
  if (!WaitTurn(h, own, kIdleMs)) return 0;
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  const ssize_t r = recvfrom(own, buffer, kSerialChunk, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (r <= 0 || from.sin_family != AF_INET || from.sin_addr.s_addr != h->deviceAddr) return 0;
  return static_cast<int>(r);
}

// One data-in packet (receive only), which may take a while to arrive whole; closing the
// channel shuts the connection down, which ends the wait.
int ReceivePacket(SerialHandle* h, int own, uint8_t* buffer) {
  int n = 0;
  if (SendCommand(h->familyCode, own, 1, kCmdWait, nullptr, nullptr, SerialClass(h->familyCode), 9, 0, 0, buffer, &n,
                  nullptr, kTcpReceiveMs, false))
    return n;
  // A closed connection stays readable: wait out a turn instead of spinning.
  if (GetLastError() == kErrSocketException) WaitTurn(h, -1, kIdleMs);
  return 0;
}

// The thread's end: the socket closed, and the handle freed when a stop that did not wait handed
// that to this thread. Otherwise the stop joins the thread, which touches nothing more.
void Leave(SerialHandle* h) {
  {
    std::lock_guard<std::recursive_mutex> g(h->lock);
    CloseLocked(h);
  }
  int inLoop = SerialHandle::kThreadInLoop;
  if (h->release.compare_exchange_strong(inLoop, SerialHandle::kThreadLeft)) return;
  h->thread.detach();
  delete h;
}

void RecvLoop(SerialHandle* h) {
  uint8_t buffer[kSerialChunk];
  while (h->running.load()) {
    // Each turn waits on a descriptor of the thread's own: a stop or a cut may close the
    // channel's at any moment.
    int own = -1;
    {
      std::lock_guard<std::recursive_mutex> g(h->lock);
      own = DupLocked(h);
    }
    if (own < 0) {  // no socket (a cut): idle until the reconnect or the stop
      WaitTurn(h, -1, kIdleMs);
      continue;
    }
    const int n = h->mode == 1 ? ReceiveDatagram(h, own, buffer) : ReceivePacket(h, own, buffer);
    close(own);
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

// Ends the callback's calls and the receive thread's turns: no call begins from here on, and the
// thread leaves its loop at once, or when the call in flight returns. For a stop that does not
// wait, that call, if any, stays recorded with the stopped channels' waits until it has returned;
// a stop that waits for it is the one that learns of its end.
void StopThread(SerialHandle* h, bool stopWaits) {
  if (!stopWaits) SerialStopScope::Stopping(h);
  if (h->delivery.exchange(SerialHandle::kStopped) != SerialHandle::kDelivering) SerialStopScope::CallEnded(h);
  h->running.store(0);
  Wake(h);
}

// For a stopped channel (its thread told to end): leaves its release to its own receive thread,
// which frees it as it leaves its loop. False when it has no thread or the thread has left its loop
// already (then a join returns at once).
bool HandToItsThread(SerialHandle* h) {
  if (!h->thread.joinable()) return false;
  int inLoop = SerialHandle::kThreadInLoop;
  return h->release.compare_exchange_strong(inLoop, SerialHandle::kThreadFrees);
}

// The release of a stopped channel, never with a wait for its receive thread made here: a stop
// that waits leaves the join to the thread's scope (at its end, with the device list unlocked),
// one that does not hands the channel to its receive thread. Only with no scope open (a direct
// call) is the thread joined at once.
void ReleaseStopped(SerialHandle* h, bool stopWaits) {
  if (!stopWaits) {
    if (HandToItsThread(h)) {
      SdkLog(kLogSocket, "StopSerialThread() return fail\n");
      return;
    }
  } else if (SerialStopScope::Defer(h)) {
    return;
  }
  SerialJoinAndFree(h);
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
  // Without one (no descriptor left) a stop waits for the thread's turn to end instead.
  h->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return h;
}

// The opened channel's thread, list entry and table entry; the handle, or null with everything
// undone.
SerialHandle* Finish(DeviceObject* d, SerialHandle* h) {
  if (!StartThread(h)) {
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
  if (!added) {  // the thread may have begun a call already: released as a stop releases
    const bool stopWaits = SerialStopScope::StopsWait();
    StopThread(h, stopWaits);
    ReleaseStopped(h, stopWaits);
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  return h;
}

// A send that found the channel without a socket, called with no serial lock held. A stop
// unlists the channel before it closes the socket: a channel no longer listed is refused with 2003.
// A listed one is a kept channel during a cut: 0 and no error, the caller sends again later.
int SendWithoutSocket(const SerialHandle* h) {
  bool listed = false;
  {
    std::lock_guard<SerialHandleTable> t(serialHandleTable());
    listed = serialHandleTable().Contains(h);
  }
  if (!listed) SetLastError(kErrIllegalHandle);
  return 0;
}

// A datagram to the device's port; never blocks.
int SendDatagram(SerialHandle* h, const uint8_t* data, int length) {
  std::unique_lock<std::recursive_mutex> g(h->lock);
  const int s = h->socket.load();
  if (s <= 0) {
    g.unlock();  // the table's lock sits above the channel's
    return SendWithoutSocket(h);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = h->deviceAddr;
  to.sin_port = htons(h->devicePort);
  if (sendto(s, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
             sizeof to) > 0)
    return 1;
  g.unlock();
  SetLastError(kErrSendFailed);
  return 0;
}

// A data-out packet on the channel's connection, not waiting for any reply. The packet is built
// under the handle's lock (a reconnect rewrites the owner's account only after its cut has taken
// that lock); the write, which blocks while the device does not read, holds only the send lock.
int SendPacket(DeviceObject* d, SerialHandle* h, const uint8_t* data, int length) {
  uint8_t packet[kCmdPacketMax];
  int n = 0;
  int own = -1;
  {
    std::unique_lock<std::recursive_mutex> g(h->lock);
    if (h->socket.load() <= 0) {
      g.unlock();
      return SendWithoutSocket(h);
    }
    n = BuildCommandPacket(packet, d->familyCode, d->user, d->password, SerialClass(d), 7, 0, 0, data, length, 0);
    if (n == 0) return 0;
    own = DupLocked(h);
  }
  if (own < 0) {
    SetLastError(kErrSendFailed);
    return 0;
  }
  int ok = 0;
  {
    std::lock_guard<std::mutex> w(h->sendLock);
    Seam(SerialSeam::kBeforeWrite, h);
    ok = SocketSendAll(own, packet, n, true);
  }
  close(own);
  return ok;
}

// The stop's first part, on the caller's thread: out of the table (later sends are refused with
// 2003), the device told, the receive thread told to end and woken, the socket closed, the sends
// in progress over (they end at once on the closed socket), and off the device's list. Only the
// receive thread may still run, inside its callback.
void Detach(DeviceObject* d, SerialHandle* h, int tellDevice, bool stopWaits) {
  {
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
  StopThread(h, stopWaits);
  {
    std::lock_guard<std::recursive_mutex> g(h->lock);
    CloseLocked(h);
  }
  serialHandleTable().WaitUnpinned(h);
  RemoveHandle(d, kHandleSerial, h);
}

}  // namespace

SerialHandle::~SerialHandle() {
  SocketClose(socket.exchange(0));
  if (wake >= 0) close(wake);
}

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
  // The table's lock, not the device list, and only to find and pin the channel: pinned, it and
  // its owner stay alive until this send is done.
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
  SerialHandleTable::Pin pin(serialHandleTable(), h);
  t.unlock();
  Seam(SerialSeam::kBeforeSend, h);
  return h->mode == 1 ? SendDatagram(h, data, length) : SendPacket(d, h, data, length);
}

int StopSerial(DeviceObject* d, SerialHandle* h, int tellDevice) {
  if (!IsHandleValid(d, kHandleSerial, h)) return 0;
  if (t_delivering == h) {  // from inside its own callback: it would wait for itself
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return EndSerial(d, h, tellDevice);
}

int EndSerial(DeviceObject* d, SerialHandle* h, int tellDevice) {
  if (!IsHandleValid(d, kHandleSerial, h)) return 0;
  // On the SDK's own threads (inside a callback, or a pass) a stop never waits for a receive
  // thread: that one may be waiting for this one, or for this pass's next delivery.
  const bool stopWaits = SerialStopScope::StopsWait();
  Detach(d, h, tellDevice, stopWaits);
  ReleaseStopped(h, stopWaits);
  return 1;
}

void SetSerialSeamForTests(void (*seam)(SerialSeam, SerialHandle*)) { g_seam.store(seam); }

void SerialJoinAndFree(SerialHandle* h) {
  if (h->thread.joinable()) {
    h->thread.join();
    SdkLog(kLogSocket, "StopSerialThread() return suc\n");
  }
  delete h;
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
  ++h->cuts;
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
