#pragma once
#include <string>

namespace camlink {

// An IPv4 datagram socket. Holds no lock: each instance belongs to one path, and a path that
// reopens its socket from another thread serialises the calls itself.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds any local address on `port` (<= 0 means 10000, taken modulo 65536). When that port
  // cannot be bound, tries random ports in [randomLow, randomHigh] a bounded number of times.
  // True when open (an open socket keeps its port).
  bool Open(int port, int randomLow = 10000, int randomHigh = 19999);
  // Binds `port` with address reuse and broadcast reception; 1 ms receive time-out. No fallback.
  bool OpenBroadcast(int port);
  // Bytes sent, or -1 (bad arguments, closed socket, unknown host, send failure).
  int Send(const void* data, int length, const char* host, int port, int timeoutMs);
  // Bytes received (0 for an empty datagram), -1 on time-out, error or a closed socket,
  // -2 for bad arguments.
  int Receive(void* buffer, int capacity);
  // As Receive with its own time-out; fills the sender's dotted address and port when given.
  int ReceiveFrom(void* buffer, int capacity, std::string* fromAddress, int* fromPort, int timeoutMs);
  // Always true.
  bool Close();

  bool isOpen() const { return open_; }
  // The bound local port, or -1 when closed.
  int localPort() const;

  static constexpr int kRandomPortAttempts = 200;

 private:
  int m_Socket = -1;
  bool open_ = false;
};

// The process-wide sockets, one per path.
extern UdpSocket g_udpToUartSocket;  // UDP-to-UART sender
extern UdpSocket g_cmdSocket;        // third-family camera commands
extern UdpSocket g_keySocket;        // third-family key polling
extern UdpSocket g_broadcastSocket;  // broadcast listener

}  // namespace camlink
