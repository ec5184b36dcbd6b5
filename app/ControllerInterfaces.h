#pragma once
#include <cstdint>

namespace skyhop {

// What the manage thread asks of the live decoder (implemented by KZDecode).
class DecodeControl {
 public:
  virtual ~DecodeControl() = default;
  // Starts the decode thread when none runs; otherwise nothing.
  virtual void StartDecode() = 0;
  // Asks the decode thread to end and returns once it has ended.
  virtual void StopDecode() = 0;
};

// What the manage thread asks of the second family (implemented by KZ58Control).
class SecondFamilyControl {
 public:
  virtual ~SecondFamilyControl() = default;
  // Starts the stream thread when none runs.
  virtual void StartKZ58() = 0;
  // Only raises the stream thread's stop flag.
  virtual void StopKZ58() = 0;
  // Raises the stop flag and ends the stream connection's wait at once, so that the connection
  // closes now rather than at the manage thread's next pass (Return). Cheap; any thread.
  virtual void StopKZ58Now() = 0;
  // The stream thread running now was told to stop: it reports no connection any more.
  virtual bool StopKZ58Asked() const = 0;
};

// What the manage thread and the first-family send path ask of the first family (implemented by
// KZ47Control).
class FirstFamilyControl {
 public:
  virtual ~FirstFamilyControl() = default;
  // 1 when a login handle exists after the call; 0 (and nothing done) within 501 ms of the last call.
  virtual int Login() = 0;
  // The serial channel with its command thread, when logged in and none is open.
  virtual void initSerial() = 0;
  // Live view, when logged in and none runs.
  virtual void StartRealplay() = 0;
  // The serial port's settings, once per opening of the channel, with it open.
  virtual void forceSerialSettings() = 0;
  virtual void Logout() = 0;
  // Hands bytes to the module's serial channel when logged in with a channel open; else nothing.
  // True when the channel took them.
  virtual bool SendUartData(const uint8_t* data, int length) = 0;
};

}  // namespace skyhop
