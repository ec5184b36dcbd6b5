#include "DEV_Net_SDK/SerialStopScope.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "DEV_Net_SDK/SerialChannel.h"

namespace devnet {
namespace {

thread_local SerialStopScope* t_outermost = nullptr;

// The channels stopped by stops that did not wait whose call was in flight at the stop, in the
// order of the stops (a list through the handles themselves, so recording a stop never allocates).
struct StoppedChannels {
  std::mutex lock;
  std::condition_variable callEnded;
  uint64_t lastTicket = 0;
  SerialHandle* first = nullptr;
  SerialHandle* last = nullptr;
  int waiting = 0;
};

StoppedChannels& stoppedChannels() {
  static StoppedChannels* s = new StoppedChannels();  // lives for the process, like the table
  return *s;
}

// Returns once every call recorded by a stop made before this moment has returned.
void WaitForEarlierCalls() {
  StoppedChannels& s = stoppedChannels();
  std::unique_lock<std::mutex> g(s.lock);
  const uint64_t before = s.lastTicket;
  ++s.waiting;
  s.callEnded.wait(g, [&] { return s.first == nullptr || s.first->stopTicket > before; });
  --s.waiting;
}

}  // namespace

SerialStopScope::SerialStopScope(Waits waits) : outermost_(t_outermost == nullptr), waits_(waits) {
  if (outermost_) t_outermost = this;
}

SerialStopScope::~SerialStopScope() {
  if (!outermost_) return;
  t_outermost = nullptr;
  while (stopped_ != nullptr) {
    SerialHandle* h = stopped_;
    stopped_ = h->deferredNext;
    SerialJoinAndFree(h);
  }
  if (waits_ == kAndEarlierCalls) WaitForEarlierCalls();
}

bool SerialStopScope::StopsWait() { return t_outermost == nullptr || t_outermost->waits_ != kNoWaits; }

bool SerialStopScope::Defer(SerialHandle* handle) {
  if (t_outermost == nullptr) return false;
  handle->deferredNext = t_outermost->stopped_;
  t_outermost->stopped_ = handle;
  return true;
}

void SerialStopScope::Stopping(SerialHandle* handle) {
  StoppedChannels& s = stoppedChannels();
  std::lock_guard<std::mutex> g(s.lock);
  if (handle->stopTicket != 0) return;
  handle->stopTicket = ++s.lastTicket;
  handle->stoppedPrev = s.last;
  handle->stoppedNext = nullptr;
  (s.last != nullptr ? s.last->stoppedNext : s.first) = handle;
  s.last = handle;
}

void SerialStopScope::CallEnded(SerialHandle* handle) {
  StoppedChannels& s = stoppedChannels();
  std::lock_guard<std::mutex> g(s.lock);
  if (handle->stopTicket == 0) return;
  (handle->stoppedPrev != nullptr ? handle->stoppedPrev->stoppedNext : s.first) = handle->stoppedNext;
  (handle->stoppedNext != nullptr ? handle->stoppedNext->stoppedPrev : s.last) = handle->stoppedPrev;
  handle->stopTicket = 0;
  handle->stoppedPrev = handle->stoppedNext = nullptr;
  s.callEnded.notify_all();
}

int SerialStopScope::Waiting() {
  StoppedChannels& s = stoppedChannels();
  std::lock_guard<std::mutex> g(s.lock);
  return s.waiting;
}

}  // namespace devnet
