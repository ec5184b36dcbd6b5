/*
 * Stops a platform worker and waits for it to end; on the main thread it drains the main queue
 * every millisecond while waiting, so a worker blocked on a main-queue call can finish.
 */
#include "camlink/WorkerStop.h"

#include <chrono>
#include <thread>

#include "platform/MainQueue.h"

namespace camlink {

void stopAndWaitPumping(platform::WorkerThread& worker) {
  if (!platform::MainQueue::isMainThread()) {
    worker.StopAndWait();
    return;
  }
  worker.Stop();
  while (worker.isRunning()) {
    platform::MainQueue::drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace camlink
