#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"

namespace devnet {

// Single-purpose device requests on the command connection. Each returns 1 or 0 with the last
// error; a reply of another length than the one named gives 2005 and leaves the output as it was.

// Slot 123: one byte, the low byte of value (Dev61 5/29, Dev62/Dev81 12/3).
int MirrorCtrl(DeviceObject* device, int value);
// Slot 120 (Dev61 only; Dev62/Dev81 carry a "Not support" stub): 12/23 without payload.
int SaveConfig(DeviceObject* device);
// Slot 112: the caller's class and sub-command with request bytes (at most 4096); the reply
// length in *replyLength, the reply copied when the buffer holds it (else 2004).
int RawRequest(DeviceObject* device, int cls, int sub, const uint8_t* request, int requestLength, uint8_t* reply,
               int capacity, int* replyLength);
// Slot 113: as RawRequest without returning the reply.
int RawCommand(DeviceObject* device, int cls, int sub, const uint8_t* data, int length);
// Slot 114: sends the 180-byte record (its first 177 bytes) when it differs from the last one the
// device accepted, then reads the status (4 bytes); a status other than 1 forgets the record.
int SubmitRecord(DeviceObject* device, const uint8_t* record, int* status);
// Slot 115: the submit status (4-byte reply).
int GetSubmitStatus(DeviceObject* device, int* status);
// Slot 116 (Dev61): 12 bytes from 12/33.
int GetDevBlock(DeviceObject* device, uint8_t* block);
// Slot 117 (Dev61): two i32 from 16/41.
int GetDevPair(DeviceObject* device, int32_t* first, int32_t* second);
// Slot 119: one i32 (Dev61 10/13, Dev62/Dev81 15/13).
int GetTalkParam(DeviceObject* device, int* value);
// Slots 110 and 111 (Dev61): parameter blocks, request {first, second, length} (and the bytes,
// at most 4084, for a write) with 240/5 and 240/7.
int GetParamBlock(DeviceObject* device, int first, int second, int length, uint8_t* buffer);
int SetParamBlock(DeviceObject* device, int first, int second, int length, const uint8_t* bytes);
// Slots 128 and 129 (Dev62/Dev81): the selected value, the selector's low byte with 2/43, and
// with the value (5 bytes) 2/45.
int GetSelectedValue(DeviceObject* device, int channel, int selector, int* value);
int SetSelectedValue(DeviceObject* device, int channel, int selector, const int* value);

}  // namespace devnet
