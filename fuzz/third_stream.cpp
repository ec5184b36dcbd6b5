// The third family's stream parser: the bytes of one connection, cut into chunks as the reader
// receives them (the first byte picks the chunk size), then both queues drained.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "camlink/HttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto client = std::make_unique<camlink::HttpClient>(4);
  static std::vector<uint8_t> out(camlink::HttpClient::kBufferBytes);
  if (size == 0) return 0;
  client->ResetStream();
  client->save_video_index = 0;
  const size_t chunk = 1 + data[0] % 64 * 16;
  for (size_t off = 1; off < size; off += chunk) {
    const size_t n = size - off < chunk ? size - off : chunk;
    client->ProcessChunk(data + off, static_cast<int>(n));
  }
  uint32_t len = 0;
  while (client->GetVideo(out.data(), static_cast<int>(out.size()), &len, nullptr, nullptr, nullptr)) {
  }
  while (client->GetSound(out.data(), 1280, &len, nullptr, nullptr, nullptr, nullptr)) {
  }
  return 0;
}
