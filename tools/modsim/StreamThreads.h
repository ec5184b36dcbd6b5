#pragma once
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace modsim {

// The sender threads a simulated module starts for each stream it is asked for. Each start first
// joins the senders that have ended, so that a client starting streams without end keeps only
// the ones still sending, and a sender that cannot start (out of resources) is refused with a
// line on stderr instead of ending the process.
//
// Threads: one per started stream, running its `send`; joined by the next start after it ends,
// or by joinAll.
class StreamThreads {
 public:
  StreamThreads() = default;
  ~StreamThreads() { joinAll(); }
  StreamThreads(const StreamThreads&) = delete;
  StreamThreads& operator=(const StreamThreads&) = delete;

  // Any thread: starts `send` on a thread of its own; false when none could start.
  bool start(std::function<void()> send);
  // Waits for every sender (each must be told to end first) and joins it.
  void joinAll();
  // Senders started and not yet joined.
  size_t kept() const;

 private:
  struct Sender {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void reapEnded();

  mutable std::mutex m_;
  std::list<std::unique_ptr<Sender>> senders_;
};

}  // namespace modsim
