#pragma once
// Reads a media file back with libavformat and decodes it with libavcodec: what a standard
// reader finds in the files the SDK writes.
#include <cstdint>
#include <string>
#include <vector>

namespace devnet_test {

struct ProbedStream {
  bool video = false;
  bool audio = false;
  std::string codec;  // libavcodec's name: "h264", "aac", "pcm_s16le"...
  int width = 0;
  int height = 0;
  int sampleRate = 0;
  int channels = 0;
  int packets = 0;
  int keyPackets = 0;
  int decodedFrames = 0;  // pictures or audio frames
  int64_t decodedSamples = 0;
  std::vector<int64_t> pts;  // of the packets, in the stream's time base
};

struct ProbedFile {
  bool opened = false;
  std::string format;  // "mpegts", "avi"...
  std::vector<ProbedStream> streams;
  int decodeErrors = 0;
};

ProbedFile ProbeMedia(const std::string& path);

// The whole file.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

}  // namespace devnet_test
