#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace skyhop_test {

// The number of threads this process has now (from /proc), or -1 if it cannot be read. A test
// that forks checks for 1: a child of a threaded process may inherit a held lock.
inline int threadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Waits up to `ms` for the child `pid` to end; true with its status once it is reaped. Looks at
// least once and sleeps 10 ms after each look, so `ms` 0 is one look and a pause. At the deadline
// the child is left as it is: what to do with it is the caller's.
inline bool waitChild(pid_t pid, int ms, int* status) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (std::chrono::steady_clock::now() > end) return false;
  }
}

}  // namespace skyhop_test
