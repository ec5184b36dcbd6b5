#pragma once

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// Forks this process, which must have no other thread: the child runs `child` with the write end
// of a pipe and exits with what it returns, as main returns (static owners join their threads);
// the parent gets the read end in `*readFd`. The child's pid, or -1 (nothing forked) when another
// thread exists or the pipe or the fork fails.
inline pid_t forkWithPipe(const std::function<int(int writeFd)>& child, int* readFd) {
  int fds[2];
  if (threadsOfThisProcess() != 1 || pipe(fds) != 0) return -1;
  std::fflush(nullptr);  // the child must not print what this process has buffered
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::exit(child(fds[1]));
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  *readFd = fds[0];
  return pid;
}

// Reads exactly `n` bytes from `fd` (a child's pipe) before the deadline; false on a deadline, an
// error or an early end.
inline bool readWithin(int fd, void* out, size_t n, int ms) {
  auto* p = static_cast<uint8_t*>(out);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (n > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace skyhop_test
