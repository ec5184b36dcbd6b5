#pragma once
// Feeds a byte stream into a StreamBuffer the way the receive thread does (through the write
// spans, as much as fits) and drains the parser after every chunk, collecting the frames.
#include <cstdint>
#include <cstdio>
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

// Sends the SDK's log lines (levels 0 to 3) to a temporary file while alive, and reads them back.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines();
  int Count(const std::string& needle);

 private:
  FILE* file_;
  int savedToStdout_;
};

}  // namespace devnet_test
