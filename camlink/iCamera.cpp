#include "camlink/iCamera.h"

#include <chrono>
#include <mutex>

#include "camlink/Endpoints.h"
#include "camlink/HttpClient.h"
#include "camlink/SoundCtrl.h"
#include "camlink/UdpSocket.h"
#include "platform/SendSchedule.h"
#include "platform/WorkerThread.h"

namespace camlink {

namespace {

// The UDP-to-UART sender, one for the process. Thread role (a platform worker thread): opens
// g_udpToUartSocket, then sends DidUdpToUartTimer to the serving iCamera's delegate (which sends
// the frame from this thread) on a 40 ms SendSchedule, each turn due one period after the last
// deadline on the monotonic clock; on Stop (which cuts the wait short) closes the socket and
// ends. A Start that follows a Stop always ends with a running sender.
class UdpToUartSender {
 public:
  static constexpr std::chrono::milliseconds kPeriod{40};

  void setClock(const platform::SendClock* c) { clockOverride.store(c); }

  void start(iCamera* t, int p) {
    std::lock_guard<std::mutex> g(startLock);
    period.store(p);
    if (!worker.isRunning()) target.store(t);
    worker.Start();
  }

  void requestStop() { worker.Stop(); }

  // Stops and waits when `t` is the object served.
  void shutdownFor(iCamera* t) {
    std::lock_guard<std::mutex> g(startLock);
    if (target.load() != t) return;
    worker.StopAndWait();
    target.store(nullptr);
  }

  void reconnect() {
    if (!worker.isRunning()) return;
    std::lock_guard<std::mutex> s(socketLock);
    g_udpToUartSocket.Close();
    openSocket();
  }

  bool send(const uint8_t* data, const char* host, int length, int port, int timeoutMs) {
    std::lock_guard<std::mutex> s(socketLock);
    return g_udpToUartSocket.Send(data, length, host, port, timeoutMs) > 0;
  }

  bool isRunning() const { return worker.isRunning(); }

  int localPort() {
    std::lock_guard<std::mutex> s(socketLock);
    return g_udpToUartSocket.localPort();
  }

 private:
  void openSocket() {
    const Endpoints& e = endpoints();
    g_udpToUartSocket.Open(e.udpToUartLocalPort, e.udpToUartRandomLow, e.udpToUartRandomHigh);
  }

  // The schedule and the clock are the sender thread's alone: set in begin, used by the turns.
  void begin() {
    clock = clockOverride.load();
    if (clock == nullptr) clock = &platform::SendClock::monotonic();
    schedule.start(clock->now());
    std::lock_guard<std::mutex> s(socketLock);
    openSocket();
  }

  void turn() {
    if (!worker.sleepUntil(*clock, schedule.due())) return;  // stopped
    schedule.turn(clock->now());
    iCamera* t = target.load();
    if (FuncDelegate* d = t != nullptr ? t->iCameraDelegate() : nullptr) d->DidUdpToUartTimer();
  }

  std::mutex startLock;   // start and shutdown
  std::mutex socketLock;  // open, close and send on g_udpToUartSocket
  std::atomic<int> period{40};  // stored, never read: the sender always runs at 40 ms
  std::atomic<iCamera*> target{nullptr};
  std::atomic<const platform::SendClock*> clockOverride{nullptr};
  const platform::SendClock* clock = nullptr;
  platform::SendSchedule schedule{kPeriod};
  // The turn waits for its deadline itself: no sleep of the worker's between turns.
  platform::WorkerThread worker{"UdpToUart", std::chrono::milliseconds(0), [this] { turn(); }, [this] { begin(); },
                                [this] {
                                  std::lock_guard<std::mutex> s(socketLock);
                                  g_udpToUartSocket.Close();
                                }};
};

UdpToUartSender& sender() {
  static UdpToUartSender s;
  return s;
}

}  // namespace

iCamera::iCamera()
    : httpClient_(std::make_unique<HttpClient>(4)), soundCtrl_(std::make_unique<SoundCtrl>(httpClient_.get())) {}

iCamera::~iCamera() {
  sender().shutdownFor(this);
  stopCommandWorkers();
  shutdownThirdFamily();
}

void iCamera::iCameraUdpToUartStart(int period) { sender().start(this, period); }

void iCamera::iCameraUdpToUartStop() { sender().requestStop(); }

void iCamera::iCameraUdpToUartStopAndWait() { sender().shutdownFor(this); }

void iCamera::iCameraUdpToUartReconnect() { sender().reconnect(); }

bool iCamera::iCameraUdpToUartSend(const uint8_t* data, const char* serverIP, int length, int port,
                                   int timeoutms) {
  return sender().send(data, serverIP, length, port, timeoutms);
}

bool iCamera::udpToUartRunning() { return sender().isRunning(); }

void iCamera::setUdpToUartClock(const platform::SendClock* clock) { sender().setClock(clock); }

int iCamera::udpToUartLocalPort() { return sender().localPort(); }

}  // namespace camlink
