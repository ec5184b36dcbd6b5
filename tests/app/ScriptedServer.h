#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skyhop_test {

// A TCP server on 127.0.0.1 (any free port) that runs `handler` for every connection, one at a
// time, on its own thread. Helpers speak the second family's framing from raw offsets.
class ScriptedServer {
 public:
  using Handler = std::function<void(int fd, ScriptedServer& self)>;
  explicit ScriptedServer(Handler handler);
  ~ScriptedServer();
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

  struct Msg {
    bool ok = false;
    uint32_t type = 0, flag = 0, len = 0;
    std::vector<uint8_t> head;  // the 46 header bytes
    std::vector<uint8_t> payload;
  };
  // One message (header and its payload) with a 3 s limit; ok false on a short read, and head
  // empty when not even a header arrived.
  static Msg readMsg(int fd);
  static std::vector<uint8_t> header(uint32_t type, uint32_t flag, uint32_t len, const char* head = "talvo_cmd",
                                     uint32_t scramble = 0);
  static void put32(std::vector<uint8_t>& b, size_t off, uint32_t v);
  static void put64(std::vector<uint8_t>& b, size_t off, uint64_t v);
  static bool write(int fd, const std::vector<uint8_t>& bytes);
  // Header and payload in one write.
  static bool writeMsg(int fd, uint32_t type, uint32_t flag, const std::vector<uint8_t>& payload,
                       uint32_t scramble = 0);
  // A download message (type 0x106) whole: a 196-byte head of status, chunk length (off by
  // `lengthDelta`, for a packet that lies) and file size, then the chunk.
  static std::vector<uint8_t> downloadPacket(uint32_t status, const std::vector<uint8_t>& chunk, uint32_t fileSize,
                                             int lengthDelta = 0);

  // Requests seen by the handler, for checks after the exchange.
  void record(Msg m);
  std::vector<Msg> requests() const;

  std::atomic<bool> stopping{false};

 private:
  Handler handler_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
  mutable std::mutex m_;
  std::vector<Msg> requests_;
};

}  // namespace skyhop_test
