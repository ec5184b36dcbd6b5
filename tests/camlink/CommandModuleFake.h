#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skyhop_test {

// A third-family module's command port on loopback: records every datagram it gets and answers
// each with what the test's responder returns. It binds a 127.x address only (anything else
// aborts the test) and an ephemeral port. Thread role: one receive loop, stopped and joined on
// destruction.
class CommandModuleFake {
 public:
  struct Request {
    std::vector<uint8_t> bytes;
    int sourcePort = 0;
    bool setcmd = false;  // starts with "SETCMD" and holds its 14-byte header
    uint32_t seq = 0;
    uint16_t cmd = 0;
    uint16_t length = 0;
  };
  struct Reply {
    std::vector<uint8_t> bytes;
    bool fromSpoofer = false;  // sent from another loopback address instead of the module's
  };
  using Responder = std::function<std::vector<Reply>(const Request&)>;

  explicit CommandModuleFake(const std::string& address = "127.0.0.1");
  ~CommandModuleFake();
  CommandModuleFake(const CommandModuleFake&) = delete;
  CommandModuleFake& operator=(const CommandModuleFake&) = delete;

  const std::string& address() const { return address_; }
  int port() const { return port_; }

  // Points the camera link's third-family endpoints at this fake, with free local ports.
  void useAsModule() const;

  void setResponder(Responder r);
  std::vector<Request> requests();
  // Requests of one command (SETCMD only).
  std::vector<Request> requestsFor(uint16_t cmd);
  void clearRequests();
  bool waitForRequests(size_t n, int timeoutMs);

  // A "RETCMD" reply; the length field is the payload's size unless given.
  static std::vector<uint8_t> retcmd(uint32_t seq, uint16_t cmd, const std::vector<uint8_t>& payload = {},
                                     int lengthField = -1);
  static std::vector<uint8_t> ints(const std::vector<int32_t>& values);
  // Answers the first copy of every request with a matching reply carrying `payload`.
  static Responder answerFirstCopy(const std::vector<uint8_t>& payload = {1});

 private:
  void loop();

  std::string address_;
  int fd_ = -1;
  int spoofFd_ = -1;
  int port_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  Responder responder_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace skyhop_test
