#include "DEV_Net_SDK/SerialStopScope.h"

#include <new>

#include "DEV_Net_SDK/SerialChannel.h"

namespace devnet {
namespace {

thread_local SerialStopScope* t_outermost = nullptr;

}  // namespace

SerialStopScope::SerialStopScope() : outermost_(t_outermost == nullptr) {
  if (outermost_) t_outermost = this;
}

SerialStopScope::~SerialStopScope() {
  if (!outermost_) return;
  t_outermost = nullptr;
  for (SerialHandle* h : stopped_) SerialJoinAndFree(h);
}

bool SerialStopScope::Defer(SerialHandle* handle) {
  if (t_outermost == nullptr) return false;
  try {
    t_outermost->stopped_.push_back(handle);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace devnet
