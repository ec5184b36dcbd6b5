/*
 * Checks the device object and the free helpers that work on it. A new object carries only its
 * family code, with no op slot filled and no handle list present. Handle lists are kept per kind:
 * AddHandle, RemoveHandle, GetHandleCount and IsHandleValid act on them, and IsHandleValid reports
 * an unknown pointer through the last-error value. The op table is indexed by typed slots, and a
 * slot can hold a stub that fails with kErrNotSupport. FindHandle looks up stream handles by
 * stream id, and CopyTextField makes bounded, NUL-ended copies.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/StreamHandle.h"

namespace {

using namespace devnet;

TEST(DeviceObject, StartsClearedWithEveryListAbsent) {
  DeviceObject* d = NewDeviceObject(8);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->familyCode, 8);
  EXPECT_EQ(d->commandSocket, 0);
  EXPECT_EQ(d->notifySocket, 0);
  EXPECT_EQ(d->heartbeatSocket, 0);
  EXPECT_EQ(d->cutFlag, 0);
  // Filled is also asked for -1 and kOpSlotCount, just outside the range, and both read as empty
  // rather than failing.
  for (int slot = 0; slot < kOpSlotCount; ++slot) EXPECT_FALSE(d->ops.Filled(slot)) << slot;
  // Every handle list starts as nullptr, so the helpers tested below must accept a kind whose list
  // does not exist yet.
  for (LockedList* l : d->handleLists) EXPECT_EQ(l, nullptr);
  EXPECT_FALSE(d->ops.Filled(-1));
  EXPECT_FALSE(d->ops.Filled(kOpSlotCount));
  delete d;
}

TEST(DeviceObject, HandleListHelpers) {
  DeviceObject* d = NewDeviceObject(1);
  int a = 0, b = 0;
  // These are asked before anything is added, so an absent list and an unused kind both give 0
  // with kErrIllegalHandle.
  for (int kind : {0, 14, 9, static_cast<int>(kHandleLiveView)}) {
    EXPECT_EQ(IsHandleValid(d, kind, &a), 0) << kind;
    EXPECT_EQ(GetLastError(), kErrIllegalHandle);
  }
  // AddHandle refuses kinds 0 and 14 with 0, while live view and serial accept; GetHandleCount for
  // 14 later still gives 0 rather than failing.
  EXPECT_EQ(AddHandle(d, 0, &a), 0);
  EXPECT_EQ(AddHandle(d, 14, &a), 0);
  EXPECT_EQ(AddHandle(d, kHandleLiveView, &a), 1);
  EXPECT_EQ(AddHandle(d, kHandleLiveView, &b), 1);
  EXPECT_EQ(AddHandle(d, kHandleSerial, &b), 1);
  EXPECT_EQ(GetHandleCount(d, kHandleLiveView), 2);
  EXPECT_EQ(GetHandleCount(d, kHandleSerial), 1);
  EXPECT_EQ(GetHandleCount(d, kHandlePlayback), 0);
  EXPECT_EQ(GetHandleCount(d, 14), 0);
  // Validity is per list: &a was added only to live view, and serial holds only &b.
  EXPECT_EQ(IsHandleValid(d, kHandleLiveView, &a), 1);
  EXPECT_EQ(IsHandleValid(d, kHandleSerial, &a), 0);
  EXPECT_EQ(RemoveHandle(d, kHandleLiveView, &a), 1);
  // Removal takes out one matching pointer, so a second removal of &a finds nothing; the
  // never-filled playback list also answers 0.
  EXPECT_EQ(RemoveHandle(d, kHandleLiveView, &a), 0);
  EXPECT_EQ(RemoveHandle(d, kHandlePlayback, &a), 0);
  EXPECT_EQ(GetHandleCount(d, kHandleLiveView), 1);
  delete d;  // lists released, handles (the caller's) left alone
}

TEST(OpTable, TypedSlotsAndNotSupportStubs) {
  DeviceObject* d = NewDeviceObject(8);
  // A stub keeps the slot's own signature and sets kErrNotSupport: the int-returning save-config
  // op gives 0 and the pointer-returning start-real-play op gives nullptr.
  d->ops.SetStub<kOpSaveConfig>();
  d->ops.SetStub<kOpStartRealPlay>();
  d->ops.Set<kOpIsHandleValid>(IsHandleValid);
  EXPECT_TRUE(d->ops.Filled(kOpSaveConfig));
  EXPECT_TRUE(d->ops.Filled(kOpIsHandleValid));
  EXPECT_FALSE(d->ops.Filled(kOpMirrorCtrl));
  // The last error is cleared before each stub call so that the kErrNotSupport seen afterwards can
  // only come from that call.
  SetLastError(0);
  EXPECT_EQ(d->ops.Get<kOpSaveConfig>()(d), 0);
  EXPECT_EQ(GetLastError(), kErrNotSupport);
  SetLastError(0);
  EXPECT_EQ(d->ops.Get<kOpStartRealPlay>()(d, nullptr, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), kErrNotSupport);
  // A slot that was never set stays null, so callers must test Filled or the pointer before
  // calling through Get.
  EXPECT_EQ(d->ops.Get<kOpMirrorCtrl>(), nullptr);
  delete d;
}

TEST(DeviceObject, FindHandleByStreamIdInPlaybacksAndDownloads) {
  DeviceObject* d = NewDeviceObject(1);
  // Live view and playback share stream id 7, while the download has 9; this tells a match in the
  // asked kind apart from a match in another list.
  StreamHandle* live = StreamHandleCreate(d, 1, 0, nullptr, 0, 0, 0, nullptr, nullptr, 7, "127.0.0.1");
  StreamHandle* playback = StreamHandleCreate(d, 1, 0, nullptr, 0, 0, 0, nullptr, nullptr, 7, "127.0.0.1");
  StreamHandle* download = StreamHandleCreate(d, 1, 0, nullptr, 0, 0, 0, nullptr, nullptr, 9, "127.0.0.1");
  ASSERT_TRUE(live && playback && download);
  AddHandle(d, kHandleLiveView, live);
  AddHandle(d, kHandlePlayback, playback);
  AddHandle(d, kHandleRecordDownload, download);
  SetLastError(0);
  EXPECT_EQ(FindHandle(d, kHandlePlayback, 7), playback);
  EXPECT_EQ(FindHandle(d, kHandleRecordDownload, 9), download);
  EXPECT_EQ(FindHandle(d, kHandleRecordDownload, 7), nullptr);
  EXPECT_EQ(FindHandle(d, kHandleLiveView, 7), nullptr);  // only kinds 3 and 6 are searched
  EXPECT_EQ(FindHandle(d, kHandlePictureDownload, 7), nullptr);
  // A miss leaves the last error at 0, so a null result alone means not found.
  EXPECT_EQ(GetLastError(), 0);
  // The handles are destroyed before the object, because deleting the object frees its lists but
  // not the handles in them.
  for (StreamHandle* h : {live, playback, download}) StreamHandleDestroy(h);
  delete d;
}

TEST(DeviceObject, TextFieldsAreCutAndMayAlias) {
  char field[16];
  // The copy keeps at most size minus one characters plus a NUL. A 19-character source in 16 bytes
  // keeps 15 and returns false. A field copied onto itself stays intact. nullptr gives an empty
  // string and counts as success.
  EXPECT_TRUE(CopyTextField(field, sizeof field, "127.0.0.1"));
  EXPECT_STREQ(field, "127.0.0.1");
  EXPECT_TRUE(CopyTextField(field, sizeof field, field));
  EXPECT_STREQ(field, "127.0.0.1");
  EXPECT_FALSE(CopyTextField(field, sizeof field, "0123456789abcdefXYZ"));
  EXPECT_STREQ(field, "0123456789abcde");
  EXPECT_TRUE(CopyTextField(field, sizeof field, nullptr));
  EXPECT_STREQ(field, "");
}

}  // namespace
