#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace devnet_test {

// An owned descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A listening TCP socket on 127.0.0.1 with an ephemeral port.
struct Listener {
  Fd fd;
  uint16_t port = 0;
};
Listener ListenLoopback(int backlog = 8);

// A connected TCP pair on loopback: client side and server side.
struct TcpPair {
  Fd client;
  Fd server;
};
TcpPair ConnectedPair();

// Writes every byte (blocking); false on failure.
bool WriteAll(int fd, const void* data, size_t n);
// Reads exactly n bytes within ms; what arrived (shorter on time-out or close).
std::vector<uint8_t> ReadExactly(int fd, size_t n, int ms);

// Hex text of bytes, lower case.
std::string Hex(const uint8_t* p, size_t n);
std::vector<uint8_t> FromHex(const std::string& hex);

// Sets the SDK's time-outs and intervals so that tests run in milliseconds.
void UseFastSdkSettings();

}  // namespace devnet_test
