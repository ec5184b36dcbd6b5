/*
 * Exposes the SDK's C entry points as thin wrappers over one process-wide DeviceManager.
 * DEVNET_Init builds and starts the manager once under a mutex and publishes it through an atomic
 * pointer; later calls only raise its reference count. Each forwarding wrapper gets the manager
 * through Manager(). When no manager has been published, the wrapper returns 0 or a null handle;
 * otherwise it passes its arguments through unchanged. The error queries and the key setter use no
 * manager, so they work before Init.
 */
#include "DEV_Net_SDK/DevNetSdk.h"

#include <atomic>
#include <mutex>

#include "DEV_Net_SDK/DeviceManager.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FamilyConstructors.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/StreamContext.h"
#include "DEV_Net_SDK/UdpPortPool.h"

using devnet::DeviceManager;

namespace {

// The SDK's manager: created by the first DEVNET_Init and kept for the life of the process.
std::atomic<DeviceManager*> gManager{nullptr};
// Only DEVNET_Init takes this lock, so two racing first calls cannot each create a manager. The
// forwarding wrappers never take it and rely on the atomic pointer instead.
std::mutex gInitLock;

// The acquire load pairs with the release store in DEVNET_Init, so a caller that sees the pointer
// also sees the manager's finished start-up. A null result leaves kErrUninitialized in the
// thread's last error, the only failure reason the wrappers below add themselves.
DeviceManager* Manager() {
  DeviceManager* m = gManager.load(std::memory_order_acquire);
  if (m == nullptr) devnet::SetLastError(devnet::kErrUninitialized);
  return m;
}

}  // namespace

int DEVNET_Init() {
  std::lock_guard<std::mutex> g(gInitLock);
  // Later calls only count. referenceCount is changed under gInitLock, and the running manager's
  // threads and port pool are left as they are.
  if (DeviceManager* m = gManager.load(std::memory_order_acquire)) {
    ++m->referenceCount;
    return 1;
  }
  DeviceManager* m = DeviceManager::Create(devnet::FamilyConstructors());
  // Nothing is published when Create fails, so gManager stays null and a later DEVNET_Init tries
  // again.
  if (m == nullptr) {
    devnet::SetLastError(devnet::kErrAllocMemory);
    return 0;
  }
  // The manager's start-up: every UDP stream port free, the stream pipeline's two threads, then
  // its own three threads (the result does not depend on the thread starts).
  devnet::udpPortPool().Reset(devnet::sdkTuning().udpPortBase);
  devnet::streamContext().Start();
  m->Init();
  m->referenceCount = 1;
  // The manager is published last, after Init and the count, so no wrapper can reach a manager
  // whose threads or port pool are not yet started.
  gManager.store(m, std::memory_order_release);
  return 1;
}

int DEVNET_SetHeartbeatInterval(int milliseconds) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->SetHeartbeatInterval(milliseconds) : 0;
}

int DEVNET_SetNotifyCallBack(devnet::NotifyCallBack callback, void* user) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->SetNotifyCallBack(callback, user) : 0;
}

int DEVNET_GetLastError() { return devnet::GetLastError(); }

// This needs no manager. A null code selects the calling thread's last error; a non-null one is
// read and handed to ErrorText as it is.
const char* DEVNET_GetErrorMsg(const int* code) {
  return devnet::ErrorText(code != nullptr ? *code : devnet::GetLastError());
}

// The two Login arguments between the password and the capacity are passed as null and 0; capacity
// goes through as given.
DEVNET_DeviceHandle DEVNET_Login(const char* ip, uint16_t port, const char* user, const char* password,
                                 devnet::DeviceCapacity* capacity) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->Login(ip, port, user, password, nullptr, 0, capacity) : nullptr;
}

int DEVNET_Logout(DEVNET_DeviceHandle device) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->Logout(device) : 0;
}

DEVNET_StreamHandle DEVNET_StartRealPlay(DEVNET_DeviceHandle device, devnet::PreviewInfo* info, int dataType,
                                         devnet::RealDataCallBack callback, void* user) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->StartRealPlay(device, info, dataType, callback, user) : nullptr;
}

int DEVNET_StopRealPlay(DEVNET_StreamHandle play) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->StopRealPlay(play) : 0;
}

int DEVNET_SetRealDataCallBack(DEVNET_StreamHandle play, int dataType, devnet::RealDataCallBack callback,
                               void* user) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->SetRealDataCallBack(play, dataType, callback, user) : 0;
}

int DEVNET_MakeKeyFrame(DEVNET_DeviceHandle device, uint8_t channel, uint8_t stream) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->MakeKeyFrame(device, channel, stream) : 0;
}

int DEVNET_DevShot(DEVNET_DeviceHandle device, uint32_t channel, int flag, uint8_t* buffer, uint32_t* length) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->DevShot(device, channel, flag, buffer, length) : 0;
}

DEVNET_StreamHandle DEVNET_StartRecDownload(DEVNET_DeviceHandle device, devnet::DownloadRequest* request,
                                            int dataType, devnet::RealDataCallBack callback, void* user) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->StartRecDownload(device, request, dataType, callback, user) : nullptr;
}

int DEVNET_StopRecDownload(DEVNET_StreamHandle download) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->StopRecDownload(download) : 0;
}

int DEVNET_GetUserList(DEVNET_DeviceHandle device, devnet::UserRecord* records) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->GetUserList(device, records) : 0;
}

DEVNET_SerialHandle DEVNET_StartSerialEx(DEVNET_DeviceHandle device, int portSelect, int channel, int mode,
                                         int keepAcrossCut, devnet::SerialDataCallBack callback, void* user) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->StartSerialEx(device, portSelect, channel, mode, keepAcrossCut, callback, user) : nullptr;
}

int DEVNET_SendSerial(DEVNET_SerialHandle serial, const uint8_t* data, int length) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->SendSerial(serial, data, length) : 0;
}

int DEVNET_StopSerial(DEVNET_SerialHandle serial) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->StopSerial(serial) : 0;
}

int DEVNET_GetDevConfig(DEVNET_DeviceHandle device, int type, int channel, void* buffer, int size, int* returned) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->GetDevConfig(device, type, channel, buffer, size, returned) : 0;
}

int DEVNET_SetDevConfig(DEVNET_DeviceHandle device, int type, int channel, void* buffer, int size) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->SetDevConfig(device, type, channel, buffer, size) : 0;
}

int DEVNET_MirrorCtrl(DEVNET_DeviceHandle device, uint8_t mode) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->MirrorCtrl(device, mode) : 0;
}

int DEVNET_SaveConfig(DEVNET_DeviceHandle device) {
  DeviceManager* m = Manager();
  return m != nullptr ? m->SaveConfig(device) : 0;
}

// This bypasses Manager(), so it neither needs DEVNET_Init nor reports kErrUninitialized; the only
// check here is for a null key.
int DEVNET_SetEncryptKey(const char* key) {
  if (key == nullptr) {
    devnet::SetLastError(devnet::kErrIllegalParameter);
    return 0;
  }
  // The characters are handed over as raw bytes. No terminator or length is examined here;
  // SetEncryptKey decides how many it reads.
  devnet::sdkSettings().SetEncryptKey(reinterpret_cast<const uint8_t*>(key));
  return 1;
}
