#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/Log.h"

namespace skyhop_test {

// The lines platform::Log writes while it lives, collected from any thread.
class LogLines {
 public:
  LogLines() {
    platform::setLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> g(lock_);
      lines_.push_back(line);
    });
  }
  ~LogLines() { platform::setLogSink({}); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // Whether a line holds `needle`.
  bool Has(const std::string& needle) {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  // How many lines hold `needle`.
  int Count(const std::string& needle) {
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  // The lines that hold `needle`.
  std::vector<std::string> With(const std::string& needle) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    lines_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace skyhop_test
