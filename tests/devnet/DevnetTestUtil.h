#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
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

// Waits until `finished` holds; when it does not within the deadline, that is a deadlock, and the
// test process ends at once rather than hang the suite.
void WaitOrDie(const std::function<bool()>& finished, const char* what);
// Joins a thread that must end within the deadline (it has once `finished` holds), as WaitOrDie.
void JoinOrDie(std::thread& t, const std::function<bool()>& finished, const char* what);
inline void JoinOrDie(std::thread& t, std::atomic<bool>& finished, const char* what) {
  JoinOrDie(t, [&finished] { return finished.load(); }, what);
}

// The calling thread's id, and whether the thread of that id (one of this process) has ended.
pid_t ThreadId();
bool ThreadEnded(pid_t tid);

// A stop made on a thread of its own, as another application thread makes it: its result once it
// has returned (-1 before), and what `atReturn` said at once after it returned.
// Thread: one, started by the constructor, running the stop and then `atReturn`; joined by
// JoinOrDie or the destructor.
class StopOnAThread {
 public:
  StopOnAThread(std::function<int()> stop, std::function<bool()> atReturn);
  StopOnAThread(const StopOnAThread&) = delete;
  StopOnAThread& operator=(const StopOnAThread&) = delete;
  ~StopOnAThread();
  int Result() const { return result_.load(); }
  bool AtReturn() const { return atReturn_.load(); }
  // Joins once the stop has returned and `alsoDone` (if given) holds, as JoinOrDie above.
  void JoinOrDie(const char* what, const std::function<bool()>& alsoDone = nullptr);

 private:
  std::atomic<int> result_{-1};
  std::atomic<bool> atReturn_{false}, returned_{false};
  std::thread thread_;
};

}  // namespace devnet_test
