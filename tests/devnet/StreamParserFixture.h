#pragma once
// Feeds a byte stream into a StreamBuffer the way the receive thread does (through the write
// spans, as much as fits) and drains the parser after every chunk, collecting the frames.
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "DEV_Net_SDK/FrameInfo.h"
#include "DEV_Net_SDK/StreamBuffer.h"

namespace devnet_test {

struct ParsedFrame {
  std::vector<uint8_t> head;
  std::vector<uint8_t> data;
  devnet::FrameInfo info{};
};

enum class Chunking { Whole, ByteByByte, Random };

class ParserFeeder {
 public:
  explicit ParserFeeder(devnet::StreamBuffer& sb, uint32_t frameCapacity = 524288)
      : sb_(sb), frame_(frameCapacity) {}
  void Feed(const std::vector<uint8_t>& bytes, Chunking mode, uint32_t seed = 1);
  void Drain();
  std::vector<ParsedFrame> frames;

 private:
  void Write(const uint8_t* p, size_t n);
  devnet::StreamBuffer& sb_;
  std::vector<uint8_t> frame_;
};

// Collects the SDK's log lines while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines();
  int Count(const std::string& needle);

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace devnet_test
