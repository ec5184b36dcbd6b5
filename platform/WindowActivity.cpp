/*
 * Turns each window change into the application calls it implies, by comparing activity before and
 * after the change.
 */
#include "platform/WindowActivity.h"

namespace platform {

WindowActivity::Calls WindowActivity::apply(Change c) {
  const bool was = active();
  switch (c) {
    case Change::Shown: hidden_ = false; break;
    case Change::Hidden: hidden_ = true; break;
    case Change::Minimized: minimized_ = true; break;
    case Change::Restored: minimized_ = false; break;
  }
  Calls calls;
  // Calls come only from a crossing between active and inactive; a repeated Hidden, or Minimized
  // while hidden, yields none.
  if (was && !active()) calls.willResignActive = calls.didEnterBackground = true;
  if (!was && active()) calls.willEnterForeground = calls.didBecomeActive = true;
  return calls;
}

}  // namespace platform
