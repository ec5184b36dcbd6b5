/*
 * Opens and closes a device's shot stream. Start refuses while one is already registered on the
 * device. It then connects a TCP socket, sends the start request, wraps the socket in a stream
 * handle and registers that handle. Each failure after the socket exists undoes what was built so
 * far. Stop unregisters the handle and destroys it.
 */
#include "DEV_Net_SDK/ShotStream.h"

#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {

StreamHandle* StartShotStream(DeviceObject* d, int, RealDataCallBack callback, void* user) {
  if (GetHandleCount(d, kHandleShotStream) > 0) {
    SdkLog(kLogSocket, "shoting...\n");
    SetLastError(kErrShotInProgress);
    return nullptr;
  }
  // An empty local address is passed as null, which BindTo turns into any local interface.
  const char* bind = d->localAddress[0] != '\0' ? d->localAddress : nullptr;
  const int s = TCPSocketCreate(d->address, d->port, bind, d->localPort);
  if (s < 0) return nullptr;
  const uint8_t p[1] = {1};
  // Request code 9 on Dev61, 16 otherwise, carrying the single byte 1; the socket is closed when
  // the request fails.
  if (!DeviceRequest(d, s, IsDev61(d) ? 9 : 16, 1, p, 1, true)) {
    SocketClose(s);
    return nullptr;
  }
  StreamHandle* h = StreamHandleCreate(d, d->familyCode, s, nullptr, 0, 0, 0, callback, user, 0, nullptr);
  if (h == nullptr) {
    SocketClose(s);
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  if (!AddHandle(d, kHandleShotStream, h)) {
    StreamHandleDestroy(h);
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  return h;
}

int StopShotStream(DeviceObject* d, StreamHandle* h) {
  if (!IsHandleValid(d, kHandleShotStream, h)) {
    SdkLog(kLogError, "shotHandle is invalid\n");
    return 0;
  }
  RemoveHandle(d, kHandleShotStream, h);
  StreamHandleDestroy(h);
  return 1;
}

}  // namespace devnet
