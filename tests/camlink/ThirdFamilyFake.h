#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skyhop_test {

// A framed frame: "BoundaryS", the 32-byte header, the payload with the byte the client restores
// sent complemented (none when `complement` is false), "BoundaryE". `lengthField` < 0 means the
// payload's own length.
struct ThirdFrame {
  uint8_t kind = 0;     // 0 video, 1 audio
  uint8_t format = 0;   // 32 raw YUYV, other JPEG
  uint8_t variant = 0;
  uint32_t audioValue = 0;
  uint32_t index = 0;
  uint32_t width = 0;   // audio: first extra value
  uint32_t height = 0;  // audio: second extra value
  int64_t lengthField = -1;
  bool complement = true;
};
std::vector<uint8_t> buildThirdFrame(const ThirdFrame& f, const std::vector<uint8_t>& payload);

// A baseline JPEG of w x h in one colour (quality 90).
std::vector<uint8_t> solidJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b);

// A fake third-family module's stream port: a TCP listener on a loopback address (refuses any
// other) and an ephemeral port. Thread: one acceptor that takes one connection at a time and
// sends it the bytes queued with send(), in order; drop() closes the current connection.
class ThirdStreamFake {
 public:
  explicit ThirdStreamFake(const std::string& address = "127.0.0.1");
  ~ThirdStreamFake();
  ThirdStreamFake(const ThirdStreamFake&) = delete;
  ThirdStreamFake& operator=(const ThirdStreamFake&) = delete;

  int port() const { return port_; }
  const std::string& address() const { return address_; }
  // Queues bytes for the current (or next) connection; sent as one write.
  void send(std::vector<uint8_t> bytes);
  // Closes the current connection (after what was queued before has been written).
  void drop();
  // Connections accepted so far.
  int connections() const { return connections_.load(); }
  // Waits until `n` connections were accepted; false after `ms`.
  bool waitConnections(int n, int ms) const;

 private:
  void run();

  std::string address_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> out_;  // an empty item means "close"
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace skyhop_test
