#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace skyhop_test {

// Runs `read` on a thread of its own and waits up to `ms` for it to end; true when it did. A read
// that has not ended by then is taken to wait on the FIFO `fifo` (an open waiting for a writer,
// or a read waiting for data): the FIFO's write end is then opened and closed again until the
// read ends, so that a test of a read that waits fails instead of hanging; false. An empty
// `fifo` names none (the read is then only waited for).
inline bool endsWithoutAWriter(const std::filesystem::path& fifo, const std::function<void()>& read,
                               int ms = 10000) {
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    read();
    ended.store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ended.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool inTime = ended.load();
  while (!ended.load()) {
    if (!fifo.empty()) {
      // Fails (ENXIO) while no reader has the FIFO open; a writer that came and went ends both
      // an open that waits for one and a read that waits for data.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) ::close(w);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  return inTime;
}

}  // namespace skyhop_test
