#pragma once
#include <cstdint>
#include <string>

#include "app/TakenPhoto.h"

namespace skyhop {

// Callbacks of the second-family controller (KZ58Control). Every operation is optional.
class Func58Delegate {
 public:
  virtual ~Func58Delegate() = default;
  // Stream thread: a video frame was queued. The buffer is the stream thread's own until the call
  // returns; the callee may modify it.
  virtual void DidFrameData58(uint8_t* data, int length) {
    (void)data;
    (void)length;
  }
  // The same frame with its time stamp from the frame head, in milliseconds: what the controller
  // sends. Unless overridden, DidFrameData58 without the stamp.
  virtual void DidStampedFrameData58(uint8_t* data, int length, uint64_t milliseconds) {
    (void)milliseconds;
    DidFrameData58(data, length);
  }
  // Stream thread: the module is connected (the live or replay request is sent; the clock set
  // goes on beside).
  virtual void DidConnectSuccess() {}
  // Stream thread, for each video frame: false when it goes neither to the frame queue nor to
  // the recording (the module is not the one flown).
  virtual bool MayQueueFrame58() { return true; }
  // Stream thread: the connection made for the stream was lost (not ended by a stop); the
  // thread connects again.
  virtual void DidConnectionLost() {}
  // Main queue (the stream thread waits): replay position and total, in seconds.
  virtual void DidPlaybackCurrentTime(int32_t current, int32_t total) {
    (void)current;
    (void)total;
  }
  // Main queue: download status (1 started, 2 failed, 3 finished) and progress (0..1).
  virtual void DidDownloadStatus(int32_t status) { (void)status; }
  // Main queue: a download failed, and `reason` says why (the system's text where there is one).
  // Every failure is reported this way; unless overridden, it is status 2.
  virtual void DidDownloadFailed(const std::string& reason) {
    (void)reason;
    DidDownloadStatus(2);
  }
  virtual void DidDownloadProgress(float fraction) { (void)fraction; }
  // Main queue, after status 3: the file is in place but its folder cannot be synced, so a power
  // cut may undo its name; `reason` says why (folder_not_synced).
  virtual void DidDownloadNotSynced(const std::string& reason) { (void)reason; }
  // Main queue: a photo taken on the module was not saved, or was saved with a fault (its folder
  // not synced, no album copy); `reason` says why (the system's text where there is one).
  virtual void DidPhotoFault(PhotoFault fault, const std::string& reason) {
    (void)fault;
    (void)reason;
  }
  // Main queue (the stream thread waits): a module key event with value 2, 3 or 4.
  virtual void DidRecordFromDevice(uint8_t key) { (void)key; }
  // Declared for the module's control-frame timer; never sent.
  virtual void DidUdpToUartTimer58() {}
};

}  // namespace skyhop
