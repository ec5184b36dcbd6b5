#pragma once
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace skyhop_test {

// While it lives, the calling thread gets from a file's mode what its owner gets and no more, also
// when it runs as root: the capabilities that override a file's mode are lowered from its
// effective set (other threads keep theirs) and raised again at the end. Without them a folder
// whose mode refuses access refuses this thread.
class OwnerAccessOnly {
 public:
  OwnerAccessOnly() {
    if (::geteuid() != 0 || ::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~OwnerAccessOnly() {
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
  }
  OwnerAccessOnly(const OwnerAccessOnly&) = delete;
  OwnerAccessOnly& operator=(const OwnerAccessOnly&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

}  // namespace skyhop_test
