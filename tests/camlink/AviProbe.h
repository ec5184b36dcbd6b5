#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace skyhop_test {

// What libavformat and libavcodec make of an AVI file: every packet read, every MJPEG frame
// decoded.
struct AviDecodeResult {
  bool opened = false;
  std::string error;
  int streams = 0;
  std::string videoCodec, audioCodec;
  int sampleRate = 0, channels = 0;
  int videoPackets = 0;
  int decodedFrames = 0;
  int decodeErrors = 0;
  int frameWidth = 0, frameHeight = 0;
  int64_t audioBytes = 0;
  std::vector<std::vector<uint8_t>> videoPayloads;  // packet bytes in order
};
AviDecodeResult decodeAvi(const std::string& path);

// ffprobe's verdict: exit status 0 and nothing on its error output, plus one line
// "codec_name,nb_read_packets" per stream.
struct FfprobeResult {
  bool clean = false;
  std::string output;
  std::vector<std::string> streams;
};
FfprobeResult ffprobeAvi(const std::string& path);

// The bytes of a file.
std::vector<uint8_t> readFileBytes(const std::string& path);

// A small baseline JPEG (a gradient, `seed` varies it); with `odd` its length is odd, else even
// (the quality is varied until it is).
std::vector<uint8_t> makeJpeg(int width, int height, int seed, bool odd = false);

uint32_t le32(const std::vector<uint8_t>& b, size_t at);
uint16_t le16(const std::vector<uint8_t>& b, size_t at);
std::string fourcc(const std::vector<uint8_t>& b, size_t at);

}  // namespace skyhop_test
