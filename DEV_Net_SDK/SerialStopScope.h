#pragma once
#include <vector>

namespace devnet {

struct SerialHandle;

// Moves the waits for the receive threads of the serial channels stopped on this thread, while
// it is open, to its end. The manager opens one before it locks the device list, around every
// call that may stop a channel (a stop, a logout, each pass of its threads, its destruction), so
// a stop never waits for a callback with the device list held: a callback that calls the SDK
// meanwhile is served, and the stop returns once that callback has returned.
//
// Scopes nest: the outermost one open on the thread waits for the channels of all, once its
// caller has unlocked the device list. So a stop made inside a callback the SDK calls with the
// device list held (a notify callback) returns before the stopped channel's callback has
// returned; that callback ends when the SDK's pass has unlocked the list. A stop made on a serial
// receive thread leaves the channel to the channel's own receive thread instead (SerialChannel.h).
//
// Such stops return while a call of the stopped channel's callback may still run. Every stop
// therefore records, process-wide, whether a call was in flight when it marked the channel
// stopped, until that call returns. An outermost scope opened with kAndEarlierCalls (the
// manager's StopSerial, Logout and destruction) on a thread that is not inside a serial callback
// then also waits, after its own channels, until every call that was in flight at a stop made
// before that moment, on any thread, has returned: such a call's return is how the application
// learns that it may release the user pointer.
class SerialStopScope {
 public:
  enum Waits { kOwnStops, kAndEarlierCalls };
  explicit SerialStopScope(Waits waits = kOwnStops);
  ~SerialStopScope();
  SerialStopScope(const SerialStopScope&) = delete;
  SerialStopScope& operator=(const SerialStopScope&) = delete;

  // Hands a stopped channel (out of every list, its thread told to end) to the thread's
  // outermost open scope, which joins its receive thread and frees it. False when no scope is
  // open, or memory runs out: the caller does so itself.
  static bool Defer(SerialHandle* handle);

  // The stop's record: Stopping before it marks the channel stopped; CallEnded once no call of
  // the channel's callback runs any more (at once when none was in flight, else when that call
  // returns). Neither allocates.
  static void Stopping(SerialHandle* handle);
  static void CallEnded(SerialHandle* handle);
  // For tests: the threads waiting for calls in flight at earlier stops.
  static int Waiting();

 private:
  bool outermost_;
  Waits waits_;
  std::vector<SerialHandle*> stopped_;
};

}  // namespace devnet
