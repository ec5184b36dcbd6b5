/*
 * Pushes bytes into a StreamBuffer's ring through its write spans, runs the parser after every
 * commit and keeps each complete frame's head, payload and built FrameInfo in frames. Feed splits
 * the input as its chunking mode asks and hands each piece to Write. Write repeats copy, commit
 * and Drain until the piece is in or nothing moves. Drain calls NextFrame until a call neither
 * yields a frame nor shortens the ring. LogCapture points the SDK log at a temporary file for its
 * lifetime and reads the lines back from the start on request.
 */
#include "tests/devnet/StreamParserFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/SdkSettings.h"

namespace devnet_test {

// WriteSpans yields at most two spans of free ring space, the second one after a wrap, so one pass
// copies only what fits. Draining after the commit frees room for the next pass. Example: 10000
// bytes with 6000 free copies 6000, commits them, drains, then retries the remaining 4000.
void ParserFeeder::Write(const uint8_t* p, size_t n) {
  devnet::LoopBuffer& r = sb_.Ring();
  while (n > 0) {
    devnet::LoopBuffer::Span s[2];
    const int k = r.WriteSpans(s);
    size_t done = 0;
    for (int i = 0; i < k && done < n; ++i) {
      const size_t m = std::min<size_t>(s[i].size, n - done);
      std::memcpy(s[i].data, p + done, m);
      done += m;
    }
    r.Commit(static_cast<uint32_t>(done));
    p += done;
    n -= done;
    const uint32_t before = r.Length();
    Drain();
    // If this break is taken, the bytes still left in n are dropped and Write returns without
    // them.
    if (done == 0 && r.Length() == before) break;  // full ring the parser cannot shrink: stalled
  }
}

// A result of 1 means a frame was copied into frame_ with its size in len. Any other result that
// still shortened the ring (bytes skipped while resynchronising) loops again, so garbage is
// consumed before Drain returns.
void ParserFeeder::Drain() {
  for (;;) {
    const uint32_t before = sb_.Ring().Length();
    uint8_t head[devnet::kFrameHeadSize];
    uint32_t len = 0;
    if (sb_.NextFrame(head, frame_.data(), static_cast<uint32_t>(frame_.size()), &len) == 1) {
      ParsedFrame f;
      f.head.assign(head, head + devnet::kFrameHeadSize);
      // len is bounded by the capacity handed to NextFrame, which is frame_.size(), so the copy
      // stays inside frame_.
      f.data.assign(frame_.begin(), frame_.begin() + len);
      devnet::BuildFrameInfo(head, sb_.StreamClass(), &f.info);
      frames.push_back(std::move(f));
      continue;
    }
    if (sb_.Ring().Length() == before) return;
  }
}

// Whole writes everything at once, ByteByByte one byte per Write, Random pieces of 1 to 3000
// bytes. The generator is seeded from seed, so a failing split repeats exactly.
void ParserFeeder::Feed(const std::vector<uint8_t>& bytes, Chunking mode, uint32_t seed) {
  std::mt19937 rng(seed);
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t n = bytes.size() - pos;
    if (mode == Chunking::ByteByByte) n = 1;
    if (mode == Chunking::Random) n = std::min<size_t>(n, 1 + rng() % 3000);
    Write(bytes.data() + pos, n);
    pos += n;
  }
}

LogCapture::LogCapture() : file_(std::tmpfile()) {
  devnet::SdkSettings& s = devnet::sdkSettings();
  // The file is stored before logToFile is switched on, and the destructor switches it off before
  // clearing and closing the file. The earlier stdout flag is restored rather than forced on.
  savedToStdout_ = s.logToStdout.load();
  s.logToStdout.store(0);
  s.logFile.store(file_);
  s.logToFile.store(1);
}

LogCapture::~LogCapture() {
  devnet::SdkSettings& s = devnet::sdkSettings();
  s.logToFile.store(0);
  s.logFile.store(nullptr);
  s.logToStdout.store(savedToStdout_);
  std::fclose(file_);
}

// Flushes and rewinds so every line written so far is read, then seeks back to the end so later
// SDK writes append. A line longer than 2047 characters comes back as several entries.
std::vector<std::string> LogCapture::Lines() {
  std::vector<std::string> lines;
  std::fflush(file_);
  std::rewind(file_);
  char line[2048];
  while (std::fgets(line, sizeof line, file_) != nullptr) lines.emplace_back(line);
  std::fseek(file_, 0, SEEK_END);
  return lines;
}

// Counts lines that contain needle, not occurrences. A needle ending in a newline therefore
// matches only at the end of a line.
int LogCapture::Count(const std::string& needle) {
  const auto lines = Lines();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

}  // namespace devnet_test
