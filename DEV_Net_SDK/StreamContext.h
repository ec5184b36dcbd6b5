#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/LockedList.h"
#include "DEV_Net_SDK/StreamHandle.h"

namespace devnet {

// The stream pipeline: the stream-handle list and its two threads.
//  - StreamRecvThread moves bytes from every stream socket into the handles' rings (TCP straight
//    into the ring's spans, UDP through one 4 MiB scratch buffer), polling with a 500 ms wait.
//  - StreamPreProcThread cuts frames out of the rings with the stream class's parser and hands
//    each to the handle's data callback (raw or MPEG-TS) and to its local recording.
// The pre-processing thread holds the list's lock for a whole walk (so an operation that stops
// or changes a stream waits for a callback in progress); the receive thread holds it only to
// find each ready handle and lock its ring. Since every operation that stops or changes a stream
// is made with the device list held, a real-data callback is refused every entry point that takes
// the device list (InRealDataCallback): it never waits for a holder of the device list that
// waits for the stream list. Receives never block. The
// process-wide context's threads run for the life of the process; a context a test makes is
// stopped and joined by Stop or its destructor.
class StreamContext {
 public:
  static constexpr uint32_t kFrameBufferSize = 524288;
  static constexpr uint32_t kUdpScratchSize = 4 * 1024 * 1024;

  StreamContext();
  ~StreamContext();
  StreamContext(const StreamContext&) = delete;
  StreamContext& operator=(const StreamContext&) = delete;

  // Starts the pre-processing thread, then (when that started) the receive thread. 1 when both run.
  int Start();
  void Stop();
  bool Running() const { return recvRunning_.load(std::memory_order_relaxed) != 0; }

  LockedList* List() const { return list_; }

  StreamHandle* CreateHandle(void* device, int family, int socket, const uint8_t* clientInfo, int infoLen,
                             uint8_t link, int dataType, RealDataCallBack callback, void* user, int streamId,
                             const char* deviceIp);
  // 0 with 2003 for a handle that is not listed (nothing is touched); else 1.
  int DestroyHandle(StreamHandle* handle);
  int SetCallback(StreamHandle* handle, int dataType, RealDataCallBack callback, void* user);
  // A cut closes the socket (0 after), a reconnect puts a new one in; both empty the ring.
  void CloseSocket(StreamHandle* handle);
  void ReplaceSocket(StreamHandle* handle, int socket);
  int SetUdpPort(StreamHandle* handle, int port);
  int GetUdpPort(StreamHandle* handle);
  const uint8_t* ClientInfo(StreamHandle* handle, int* length);
  int Socket(StreamHandle* handle);
  int StreamId(StreamHandle* handle);
  // Local recording of a listed handle (LocalRecording; the frames from the next suitable one on).
  // Start: 1, or 0 with 2003 (not listed), 2004 (already recording, bad path) or 2013 (file).
  // Stop: 1 (also when nothing records), 0 with 2003 (not listed) or when the file could not be
  // completed. Destroying a handle stops its recording first.
  int StartLocalRecord(StreamHandle* handle, const char* path, int mode, int mediaSelection);
  int StopLocalRecord(StreamHandle* handle);

  // One frame of one handle, list locked (the pre-processing thread's frame steps).
  void FrameSteps(StreamHandle* h, const uint8_t* head, uint8_t* frame, uint32_t length);
  // One walk of the pre-processing thread over every handle; true when a frame was handled.
  bool PreProcPass(uint8_t* frameBuffer, uint32_t capacity);

 private:
  void RecvLoop();
  void PreProcLoop();
  void ServeTcp(StreamHandle* h, bool* yielded);
  void ServeUdp(StreamHandle* h, bool* yielded);
  void LogRecvError(StreamHandle* h, const char* format, int err);
  void DeliverTsAudio(StreamHandle* h, FrameInfo* info, const uint8_t* head, const uint8_t* frame, uint32_t length,
                      const uint8_t** ts, uint32_t* tsLength, bool deliver);
  int StopRecording(StreamHandle* h);
  bool Listed(StreamHandle* h) const { return h != nullptr && list_ != nullptr && list_->Contains(h); }

  LockedList* list_;
  std::atomic<int> recvRunning_{0};
  std::atomic<int> preProcRunning_{0};
  std::thread recvThread_;
  std::thread preProcThread_;
  std::vector<uint8_t> udpScratch_;  // taken on first use by the receive thread
  // The listed handles again, shared with the receive thread so that it never needs the list's
  // lock: a destroyed handle is flagged under its ring's lock and released by the last owner.
  std::mutex registryMutex_;
  std::vector<std::shared_ptr<StreamHandle>> registry_;
};

// The process-wide context (created on first use; its threads are started by the SDK's start-up).
StreamContext& streamContext();

// Whether the calling thread is inside a real-data callback (a pre-processing walk, with the
// stream list held).
bool InRealDataCallback();

}  // namespace devnet
