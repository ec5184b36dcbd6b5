// Media throughput over loopback TCP: a plain receive loop against the SDK's stream pipeline
// (receive thread -> loop buffer -> frame parser -> data callback) on the same byte stream.
// Prints MB/s of both and their ratio. Loopback only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/StreamContext.h"
#include "tools/modsim/first/MediaFrames.h"

namespace {

using Clock = std::chrono::steady_clock;

std::pair<int, int> TcpPair() {
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(l, 1);
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::perror("connect");
  const int s = accept(l, nullptr, nullptr);
  close(l);
  return {c, s};
}

void Sender(int s, const std::vector<uint8_t>& wire, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    size_t pos = 0;
    while (pos < wire.size()) {
      const ssize_t n = send(s, wire.data() + pos, wire.size() - pos, MSG_NOSIGNAL);
      if (n <= 0) return;
      pos += static_cast<size_t>(n);
    }
  }
}

double PlainMBps(const std::vector<uint8_t>& wire, int rounds) {
  auto [rx0, tx0] = TcpPair();
  const int rx = rx0, tx = tx0;
  const uint64_t total = static_cast<uint64_t>(wire.size()) * rounds;
  std::vector<uint8_t> buf(1 << 20);
  const auto t0 = Clock::now();
  std::thread send([&] { Sender(tx, wire, rounds); });
  uint64_t got = 0;
  while (got < total) {
    const ssize_t n = recv(rx, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  send.join();
  close(rx);
  close(tx);
  return static_cast<double>(got) / secs / 1e6;
}

struct Count {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> bytes{0};
};

void OnFrame(devnet::StreamHandle*, int, devnet::FrameInfo*, const uint8_t*, int length, void* user) {
  auto* c = static_cast<Count*>(user);
  c->bytes.fetch_add(static_cast<uint64_t>(length) + 44, std::memory_order_relaxed);
  c->frames.fetch_add(1, std::memory_order_relaxed);
}

double PipelineMBps(const std::vector<uint8_t>& wire, int framesPerRound, int rounds) {
  devnet::StreamContext ctx;
  ctx.Start();
  auto [rx0, tx0] = TcpPair();
  const int rx = rx0, tx = tx0;
  Count count;
  devnet::StreamHandle* h = ctx.CreateHandle(nullptr, 8, rx, nullptr, 0, 0, 0, OnFrame, &count, 0, nullptr);
  const uint64_t want = static_cast<uint64_t>(framesPerRound) * rounds;
  const auto t0 = Clock::now();
  std::thread send([&] { Sender(tx, wire, rounds); });
  const auto deadline = t0 + std::chrono::seconds(60);
  while (count.frames.load() < want && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  send.join();
  ctx.DestroyHandle(h);
  close(tx);
  return static_cast<double>(count.bytes.load()) / secs / 1e6;
}

}  // namespace

int main() {
  devnet::sdkSettings().logToStdout.store(0);
  std::mt19937 rng(1);
  std::vector<uint8_t> wire;
  const int frames = 300;
  for (int i = 0; i < frames; ++i) {
    modsim::MediaFrame f;
    f.type = i % 30 == 0 ? 0xA1 : 0xA0;
    f.frameNum = static_cast<uint8_t>(i);
    f.pts = 1000 + 33333ull * i;
    f.data.resize(i % 30 == 0 ? 120000 : 8000 + rng() % 40000);
    for (auto& b : f.data) b = static_cast<uint8_t>(rng());
    auto w = modsim::MakeHeadFrame(f);
    wire.insert(wire.end(), w.begin(), w.end());
  }
  const int rounds = 40;
  double plain = 0, pipe = 0;
  for (int rep = 0; rep < 3; ++rep) {
    plain = std::max(plain, PlainMBps(wire, rounds));
    pipe = std::max(pipe, PipelineMBps(wire, frames, rounds));
  }
  std::printf("stream bytes per run: %.1f MB\n", wire.size() * rounds / 1e6);
  std::printf("plain receive loop:   %.1f MB/s\n", plain);
  std::printf("SDK stream pipeline:  %.1f MB/s\n", pipe);
  std::printf("ratio pipeline/plain: %.2f\n", pipe / plain);
  return 0;
}
