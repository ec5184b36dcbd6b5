// libFuzzer target: a record download's stream as a device sends it on the download connection,
// through the stream pipeline's frame steps: the family's parser cuts frames out of the ring, each
// is described in a FrameInfo and delivered raw or as MPEG-TS (audio through the AAC encoder).
// Input: byte 0 family (bits 0-3), MPEG-TS delivery (bit 4); byte 1 the frame buffer's size;
// then the stream bytes, written into the ring in chunks as the receive thread would.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/RecordSearch.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/StreamContext.h"
#include "fuzz/devnet_parser_common.h"

namespace {

struct Delivered {
  uint32_t capacity = 0;
  uint64_t sum = 0;
};

void Check(devnet::StreamHandle*, int dataType, devnet::FrameInfo* info, const uint8_t* data, int length,
           void* user) {
  auto* d = static_cast<Delivered*>(user);
  if (info == nullptr || length < 0 || (length > 0 && data == nullptr)) abort();
  if (dataType == 0 && static_cast<uint32_t>(length) > d->capacity) abort();
  for (int i = 0; i < length; ++i) d->sum += data[i];  // every delivered byte is readable
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static devnet::StreamContext* context = [] {
    devnet::sdkSettings().logToStdout = 0;
    devnet::SdkTuning& t = devnet::sdkTuning();  // small rings: a fuzz input is small too
    t.ringSizeClass1 = 4096;
    t.ringSizeClass7 = 8192;
    t.ringSizeClass13 = 8192;
    return new devnet::StreamContext();  // its threads are not started: the passes run here
  }();
  static const int kFamilies[] = {devnet::kFamilyDev61, devnet::kFamilyDev62, devnet::kFamilyDev81};
  const int family = kFamilies[(data[0] & 0x0F) % 3];
  const int dataType = (data[0] & 0x10) != 0 ? 1 : 0;
  Delivered delivered;
  delivered.capacity = 64 + data[1] * 32u;
  std::vector<uint8_t> frame(delivered.capacity);  // exactly its size: ASan sees a copy past it
  data += 2;
  size -= 2;

  devnet::DownloadRequest request{};
  devnet::StreamHandle* h = context->CreateHandle(nullptr, family, 0, reinterpret_cast<const uint8_t*>(&request),
                                                  sizeof request, 0, dataType, &Check, &delivered, 7, nullptr);
  if (h == nullptr) abort();
  FeedInChunks(h->buffer->Ring(), data, size, 211, [&] { context->PreProcPass(frame.data(), delivered.capacity); });
  if (context->DestroyHandle(h) != 1) abort();
  return 0;
}
