#pragma once
#include "platform/WorkerThread.h"

namespace camlink {

// Stops a worker and waits for it. On the main thread the main queue keeps running meanwhile,
// since the worker may be waiting on a main-thread update.
void stopAndWaitPumping(platform::WorkerThread& worker);

}  // namespace camlink
