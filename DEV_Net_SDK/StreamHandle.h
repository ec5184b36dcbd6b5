#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "DEV_Net_SDK/AacEncoder.h"
#include "DEV_Net_SDK/FrameInfo.h"
#include "DEV_Net_SDK/SdkTypes.h"
#include "DEV_Net_SDK/StreamBuffer.h"
#include "DEV_Net_SDK/StreamSinks.h"

namespace devnet {

class StreamContext;

constexpr int kClientInfoMax = 40;
constexpr int kDeviceIpMax = 19;

// One open stream (live view, playback, download). Fields the two stream threads and the owning
// operations share are changed only with the stream-handle list locked; the socket is atomic
// because the receive thread reads it for its wait outside that lock.
struct StreamHandle {
  void* device = nullptr;  // the DeviceObject the stream belongs to
  std::atomic<int> socket{0};
  uint8_t link = 0;  // 0 TCP, 1 UDP
  int dataType = 0;  // 0 raw, 1 MPEG-TS; others deliver nothing
  RealDataCallBack callback = nullptr;
  void* user = nullptr;
  int udpPort = 0;
  int streamId = 0;
  uint8_t clientInfo[kClientInfoMax] = {};
  int uCondLen = 0;
  std::unique_ptr<StreamBuffer> buffer;
  std::unique_ptr<TsMuxer> tsMuxer;
  std::atomic<uint32_t> lastRecvTime{0};
  char deviceIp[kDeviceIpMax + 1] = {};
  uint32_t deviceAddr = 0;  // deviceIp in network order, 0 when no filter

  // Local recording: the writer, whether the first key frame was seen, mode and media selection.
  std::unique_ptr<StreamRecorder> recorder;
  int recordStarted = 0;
  int recordMode = 0;
  int mediaSelection = 0;

  // AAC encoding of PCM audio for MPEG-TS.
  std::unique_ptr<AacEncoder> aac;
  bool aacFailed = false;
  std::vector<uint8_t> aacOutput;
  std::vector<uint8_t> tsGather;  // the TS bytes of one PCM frame, for an MPEG-TS recording
  std::vector<uint8_t> pcmGather;
  uint32_t pcmFill = 0;

  // Receive-thread state (changed with the receive lock held): a peer that closed (or failed) is not
  // polled again until its socket is replaced; error lines are limited to one per second.
  std::atomic<bool> peerClosed{false};
  std::atomic<bool> destroyed{false};  // set (receive lock held) when the handle leaves the list
  // Held by the receive thread while it serves the handle and by whoever closes its socket.
  std::mutex ioLock;
  uint32_t lastErrorLog = 0;
  bool errorLogged = false;

  StreamContext* context = nullptr;
};

// Stream class of a family code: 1 (Dev61) -> 1, 8 (Dev62) -> 13, any other -> 7.
int StreamClassOfFamily(int family);

// Operations on the process-wide stream context (see StreamContext for the details).
StreamHandle* StreamHandleCreate(void* device, int family, int socket, const uint8_t* clientInfo, int infoLen,
                                 uint8_t link, int dataType, RealDataCallBack callback, void* user, int streamId,
                                 const char* deviceIp);
int StreamHandleDestroy(StreamHandle* handle);
int StreamHandleSetCallback(StreamHandle* handle, int dataType, RealDataCallBack callback, void* user);
void StreamHandleCloseSocket(StreamHandle* handle);
void StreamHandleReplaceSocket(StreamHandle* handle, int socket);
int StreamHandleSetUdpPort(StreamHandle* handle, int port);
int StreamHandleGetUdpPort(StreamHandle* handle);
const uint8_t* StreamHandleClientInfo(StreamHandle* handle, int* length);
int StreamHandleSocket(StreamHandle* handle);
int StreamHandleStreamId(StreamHandle* handle);
int StreamHandleStartLocalRecord(StreamHandle* handle, const char* path, int mode, int mediaSelection);
int StreamHandleStopLocalRecord(StreamHandle* handle);

}  // namespace devnet
