#pragma once

#include <fstream>
#include <string>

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

}  // namespace skyhop_test
