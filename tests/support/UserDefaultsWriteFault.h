#pragma once
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/UserDefaults.h"

namespace skyhop_test {

// While it lives, every write of a settings store fails with `error` (ENOSPC: as on a full disk)
// at the write of its temporary file, which is then removed; the store's file keeps what it held.
// Counts the writes it failed.
class UserDefaultsWriteFault {
 public:
  explicit UserDefaultsWriteFault(int error = ENOSPC) {
    platform::UserDefaults::setWriteFaultForTests([this, error](const std::filesystem::path&) {
      writes_.fetch_add(1);
      return error;
    });
  }
  ~UserDefaultsWriteFault() { platform::UserDefaults::setWriteFaultForTests({}); }
  UserDefaultsWriteFault(const UserDefaultsWriteFault&) = delete;
  UserDefaultsWriteFault& operator=(const UserDefaultsWriteFault&) = delete;

  int writes() const { return writes_.load(); }

 private:
  std::atomic<int> writes_{0};
};

}  // namespace skyhop_test
