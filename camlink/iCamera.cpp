#include "camlink/iCamera.h"

#include <mutex>
#include <thread>

#include "camlink/Endpoints.h"
#include "camlink/TimeHelpers.h"
#include "camlink/UdpSocket.h"

namespace camlink {

namespace {

// The UDP-to-UART sender, one for the process. Thread role: opens g_udpToUartSocket, then every
// 40 ms asks the serving iCamera's delegate for a frame (the delegate sends it from this thread),
// and on Stop closes the socket and ends. Start and the thread's exit agree under `lock`, so a
// Start that follows a Stop always ends with a running sender.
class UdpToUartSender {
 public:
  ~UdpToUartSender() {
    std::thread t;
    {
      std::lock_guard<std::mutex> g(lock);
      stop.store(1);
      t = std::move(thread);
    }
    if (t.joinable()) t.join();
  }

  void start(iCamera* target, int period) {
    std::lock_guard<std::mutex> g(lock);
    stop.store(0);
    this->period.store(period);
    if (running) return;
    if (thread.joinable()) thread.join();  // a thread that has left its loop; it no longer takes the lock
    this->target.store(target);
    running = true;
    thread = std::thread([this] { run(); });
  }

  void requestStop() { stop.store(1); }

  // Stops and joins when `t` is the object served.
  void shutdownFor(iCamera* t) {
    std::thread th;
    {
      std::lock_guard<std::mutex> g(lock);
      if (target.load() != t) return;
      stop.store(1);
      th = std::move(thread);
    }
    if (th.joinable()) th.join();
    std::lock_guard<std::mutex> g(lock);
    target.store(nullptr);
  }

  void reconnect() {
    std::lock_guard<std::mutex> g(lock);
    if (!running) return;
    std::lock_guard<std::mutex> s(socketLock);
    g_udpToUartSocket.Close();
    openSocket();
  }

  void send(const uint8_t* data, const char* host, int length, int port, int timeoutMs) {
    std::lock_guard<std::mutex> s(socketLock);
    g_udpToUartSocket.Send(data, length, host, port, timeoutMs);
  }

  bool isRunning() {
    std::lock_guard<std::mutex> g(lock);
    return running;
  }

  int localPort() {
    std::lock_guard<std::mutex> s(socketLock);
    return g_udpToUartSocket.localPort();
  }

 private:
  void openSocket() {
    const Endpoints& e = endpoints();
    g_udpToUartSocket.Open(e.udpToUartLocalPort, e.udpToUartRandomLow, e.udpToUartRandomHigh);
  }

  void run() {
    {
      std::lock_guard<std::mutex> s(socketLock);
      openSocket();
    }
    for (;;) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (stop.load() == 1) {
          std::lock_guard<std::mutex> s(socketLock);
          g_udpToUartSocket.Close();
          running = false;
          return;
        }
      }
      iCamera* t = target.load();
      if (FuncDelegate* d = t != nullptr ? t->iCameraDelegate() : nullptr) d->DidUdpToUartTimer();
      msleep(40);
    }
  }

  std::mutex lock;        // thread, running, target changes, and the start/exit handover
  std::mutex socketLock;  // open, close and send on g_udpToUartSocket
  std::thread thread;
  bool running = false;
  std::atomic<int> stop{1};
  std::atomic<int> period{40};  // stored, never read: the sender always runs at 40 ms
  std::atomic<iCamera*> target{nullptr};
};

UdpToUartSender& sender() {
  static UdpToUartSender s;
  return s;
}

}  // namespace

iCamera::iCamera() {
  // The third-family stream reader (HttpClient, 4 s time-out) and the PCM player (SoundCtrl) are
  // created here, not started, once those classes exist.
}

iCamera::~iCamera() { sender().shutdownFor(this); }

void iCamera::iCameraUdpToUartStart(int period) { sender().start(this, period); }

void iCamera::iCameraUdpToUartStop() { sender().requestStop(); }

void iCamera::iCameraUdpToUartReconnect() { sender().reconnect(); }

void iCamera::iCameraUdpToUartSend(const uint8_t* data, const char* serverIP, int length, int port,
                                   int timeoutms) {
  sender().send(data, serverIP, length, port, timeoutms);
}

bool iCamera::udpToUartRunning() { return sender().isRunning(); }

int iCamera::udpToUartLocalPort() { return sender().localPort(); }

}  // namespace camlink
