#pragma once

namespace devnet {

struct SerialHandle;

// Decides how the serial stops made on this thread, while it is open, wait for the stopped
// channels' receive threads. Scopes nest: the outermost one open on the thread decides.
//
//  - kOwnStops, kAndEarlierCalls: an application thread's. The manager opens one before it locks
//    the device list, around every call that may stop a channel (a start, a stop, a logout, its
//    destruction). Each stop made inside waits for the stopped channel's receive thread at the
//    scope's end, once the device list is unlocked, so a callback that calls the SDK meanwhile is
//    served; the stop's caller returns once that callback has returned.
//  - kNoWaits: one of the SDK's own threads (each pass of the manager's threads, each call of a
//    serial callback on its receive thread). A stop made inside never waits for a receive thread:
//    the stopped channel goes to its own receive thread, which frees it as it leaves its loop and
//    never calls the callback again. So no pass waits for a stopped channel's callback (which may
//    be waiting for the next delivery of that pass), and no receive thread waits for another one
//    (which may be waiting for it).
//
// A stop that does not wait returns while a call of the stopped channel's callback may still run.
// Such a stop records, process-wide, whether a call was in flight when it marked the channel
// stopped, until that call returns. An outermost kAndEarlierCalls scope (the manager's StopSerial,
// Logout and destruction) then also waits, after its own channels, until every call so recorded
// by a stop made before that moment, on any thread, has returned: such a call's return is how the
// application learns that it may release the user pointer. A call whose stop waits for it is not
// recorded, so one application thread's stop never waits for a call that another one's is joining.
class SerialStopScope {
 public:
  enum Waits { kOwnStops, kAndEarlierCalls, kNoWaits };
  explicit SerialStopScope(Waits waits = kOwnStops);
  ~SerialStopScope();
  SerialStopScope(const SerialStopScope&) = delete;
  SerialStopScope& operator=(const SerialStopScope&) = delete;

  // Whether a stop made now on this thread waits for the stopped channel's receive thread: true
  // unless the outermost open scope is kNoWaits.
  static bool StopsWait();

  // Hands a stopped channel (out of every list, its thread told to end) to the thread's
  // outermost open scope, which joins its receive thread and frees it. False when no scope is
  // open: the caller does so itself. Never allocates.
  static bool Defer(SerialHandle* handle);

  // The record of a stop that does not wait: Stopping before it marks the channel stopped;
  // CallEnded once no call of the channel's callback runs any more (at once when none was in
  // flight, else when that call returns; nothing for a channel not recorded). Neither allocates.
  static void Stopping(SerialHandle* handle);
  static void CallEnded(SerialHandle* handle);
  // For tests: the threads waiting for calls recorded by earlier stops.
  static int Waiting();

 private:
  bool outermost_;
  Waits waits_;
  SerialHandle* stopped_ = nullptr;  // joined at the end, linked through SerialHandle::deferredNext
};

}  // namespace devnet
