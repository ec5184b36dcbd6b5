#pragma once

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/OpTable.h"
#include "DEV_Net_SDK/StreamHandle.h"

namespace devnet {

DEVNET_OP_SIGNATURE(kOpStartShotStream, StreamHandle* (*)(DeviceObject*, int unused, RealDataCallBack callback,
                                                          void* user));
DEVNET_OP_SIGNATURE(kOpStopShotStream, int (*)(DeviceObject*, StreamHandle* handle));

// Slot 29: a picture stream on a connection of its own (Dev61 9/1, Dev62/Dev81 16/1 with the
// byte 1); the device's frames then reach the callback as a live view's do. At most one per
// device (2018); null on failure.
StreamHandle* StartShotStream(DeviceObject* d, int unused, RealDataCallBack callback, void* user);
// Slot 30: releases the stream (its connection closes; nothing is sent). 0 with 2003 for a handle
// that is not this device's shot stream.
int StopShotStream(DeviceObject* d, StreamHandle* handle);

}  // namespace devnet
