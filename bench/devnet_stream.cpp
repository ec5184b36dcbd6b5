// Media throughput over loopback TCP: a plain receive loop against the SDK's stream pipeline
// (receive thread -> loop buffer -> frame parser -> data callback) on the same byte stream, once
// from a local sender at full speed and once from the simulated first-family module (login and
// live view through the device manager). Prints MB/s of both and their ratios. Loopback only.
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

#include "DEV_Net_SDK/DeviceManager.h"
#include "DEV_Net_SDK/FamilyConstructors.h"
#include "DEV_Net_SDK/LiveView.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/StreamContext.h"
#include "DEV_Net_SDK/UdpPortPool.h"
#include "tools/modsim/first/FirstFamilyMedia.h"
#include "tools/modsim/first/FirstFamilyModule.h"
#include "tools/modsim/first/MediaFrames.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns a connected loopback TCP pair as {client, accepted}: binding to port 0 lets the kernel
// pick a port, getsockname reads it back, and the backlog of 1 lets connect finish before accept.
// The listener is closed once its single connection is taken.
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

// Writes the whole buffer `rounds` times, looping over partial sends. MSG_NOSIGNAL makes a closed
// peer come back as an error instead of SIGPIPE, and the first error or zero return ends the
// sender.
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

// The baseline: the same bytes read with plain recv calls into a 1 MiB buffer, with no parsing.
double PlainMBps(const std::vector<uint8_t>& wire, int rounds) {
  auto [rx0, tx0] = TcpPair();
  // Plain copies of the structured bindings, because C++17 lambdas cannot capture structured
  // bindings.
  const int rx = rx0, tx = tx0;
  const uint64_t total = static_cast<uint64_t>(wire.size()) * rounds;
  std::vector<uint8_t> buf(1 << 20);
  const auto t0 = Clock::now();
  std::thread send([&] { Sender(tx, wire, rounds); });
  uint64_t got = 0;
  // Ends when every byte has arrived or recv reports close or error; the rate is computed from
  // got, so a run cut short still yields a figure.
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

// Atomic because OnFrame runs on the stream context's threads while main polls the counts; relaxed
// order is enough because only the totals are read.
struct Count {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> bytes{0};
};

void OnFrame(devnet::StreamHandle*, int, devnet::FrameInfo*, const uint8_t*, int length, void* user) {
  auto* c = static_cast<Count*>(user);
  // Adds 44 to each payload, the header size that main's reparse skips, so the byte count compares
  // with the raw wire size.
  c->bytes.fetch_add(static_cast<uint64_t>(length) + 44, std::memory_order_relaxed);
  c->frames.fetch_add(1, std::memory_order_relaxed);
}

// Hands the receiving socket to a stream handle on a local context, so the context's own threads
// read, buffer and parse it and call OnFrame for each frame. Waits until framesPerRound × rounds
// frames have arrived.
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
  // The 60 s limit keeps a lost frame from hanging the run; on a timeout the rate is the bytes
  // counted over the whole wait.
  const auto deadline = t0 + std::chrono::seconds(60);
  while (count.frames.load() < want && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  send.join();
  ctx.DestroyHandle(h);
  close(tx);
  return static_cast<double>(count.bytes.load()) / secs / 1e6;
}

// The simulated module: a plain client that asks for the stream and reads it, against a login
// and a live view whose callback counts the bytes. Both stop after `target` bytes.
struct ModuleRun {
  std::unique_ptr<modsim::FirstFamilyMedia> media;
  std::unique_ptr<modsim::FirstFamilyModule> module;
  explicit ModuleRun(std::vector<modsim::MediaFrame> frames) {
    modsim::FirstFamilyMedia::Options mo;
    mo.frames = std::move(frames);
    mo.loops = -1;
    media = std::make_unique<modsim::FirstFamilyMedia>(mo);
    modsim::FirstFamilyModule::Options o;
    o.host = "127.0.0.1";
    modsim::FirstFamilyMedia* m = media.get();
    o.handler = [m](int fd, std::mutex& l, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
      return m->Handle(fd, l, q, stop);
    };
    module = std::make_unique<modsim::FirstFamilyModule>(o);
    module->Start();
  }
  // The module goes first because its handler holds a raw pointer into media, so media has to
  // outlive any request the module is still serving.
  ~ModuleRun() {
    module.reset();
    media.reset();
  }
};

// Connects to the module's port, sends one request sealed with the default module key, and counts
// received bytes until target, close or error. Returns 0 if the connection fails. The clock starts
// before the request is sent, so the module's response time is included.
double ModulePlainMBps(ModuleRun& run, uint64_t target) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(run.module->port());
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  modsim::WirePacket q;
  q.tag = 0x62;
  q.cls = 4;
  q.sub = 1;
  q.user = "bench";
  q.password = "bench";
  q.payload = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const auto req = modsim::SealFrame(modsim::DefaultModuleKey(), modsim::EncodePacket(q));
  const auto t0 = Clock::now();
  send(s, req.data(), req.size(), MSG_NOSIGNAL);
  std::vector<uint8_t> buf(1 << 20);
  uint64_t got = 0;
  while (got < target) {
    const ssize_t n = recv(s, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  close(s);
  return static_cast<double>(got) / secs / 1e6;
}

// Called once per repetition, so each call resets the UDP port pool and starts the global stream
// context before creating a device manager. It logs in, starts live view with OnFrame counting,
// and polls until target bytes or 60 s. Returns 0 when login or live view fails.
double ModulePipelineMBps(ModuleRun& run, uint64_t target) {
  devnet::udpPortPool().Reset(devnet::sdkTuning().udpPortBase);
  devnet::streamContext().Start();
  std::unique_ptr<devnet::DeviceManager> manager(devnet::DeviceManager::Create(devnet::FamilyConstructors()));
  manager->Init();
  devnet::DeviceCapacity cap{};
  devnet::DeviceObject* d = manager->Login("127.0.0.1", run.module->port(), "bench", "bench", nullptr, 0, &cap);
  if (d == nullptr) return 0;
  Count count;
  devnet::PreviewInfo info{};
  info.stream = 1;
  const auto t0 = Clock::now();
  devnet::StreamHandle* h = manager->StartRealPlay(d, &info, 0, OnFrame, &count);
  if (h == nullptr) return 0;
  const auto deadline = t0 + std::chrono::seconds(60);
  while (count.bytes.load() < target && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // Read before StopRealPlay, so frames counted during teardown do not change the figure that is
  // timed.
  const uint64_t bytes = count.bytes.load();
  manager->StopRealPlay(h);
  manager->Logout(d);
  return static_cast<double>(bytes) / secs / 1e6;
}

}  // namespace

int main() {
  // SDK logging is off so that printing does not take part in the timing.
  devnet::sdkSettings().logToStdout.store(0);
  // A fixed seed gives the same frame sizes and bytes in every run.
  std::mt19937 rng(1);
  std::vector<uint8_t> wire;
  const int frames = 300;
  for (int i = 0; i < frames; ++i) {
    modsim::MediaFrame f;
    // Frames 0, 30, 60 and so on get type 0xA1 and 120000 bytes; the rest get 8000 to 47999 bytes
    // at random, so 300 frames include 10 large ones.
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
  // Best of three repetitions, run alternately so that load from elsewhere hits both paths alike.
  for (int rep = 0; rep < 3; ++rep) {
    plain = std::max(plain, PlainMBps(wire, rounds));
    pipe = std::max(pipe, PipelineMBps(wire, frames, rounds));
  }
  std::printf("stream bytes per run: %.1f MB\n", wire.size() * rounds / 1e6);
  std::printf("plain receive loop:   %.1f MB/s\n", plain);
  std::printf("SDK stream pipeline:  %.1f MB/s\n", pipe);
  std::printf("ratio pipeline/plain: %.2f\n", pipe / plain);

  // The same frames from the simulated module.
  std::vector<modsim::MediaFrame> frameList;
  // Walks the built wire stream back into frames: the type is byte 3, the number byte 10, the
  // payload length is little-endian in bytes 16 to 19, and the payload starts after the 44-byte
  // header. Example: length bytes 40 9C 00 00 give 40000, so the next frame starts 40044 bytes on.
  for (size_t pos = 0; pos < wire.size();) {
    modsim::MediaFrame f;
    f.type = wire[pos + 3];
    f.frameNum = wire[pos + 10];
    // The top byte is widened to uint32_t before the 24-bit shift; a promoted int holding a byte
    // of 0x80 or more would overflow.
    const uint32_t len = wire[pos + 16] | (wire[pos + 17] << 8) | (wire[pos + 18] << 16) | (uint32_t{wire[pos + 19]} << 24);
    f.data.assign(wire.begin() + static_cast<std::ptrdiff_t>(pos + 44), wire.begin() + static_cast<std::ptrdiff_t>(pos + 44 + len));
    frameList.push_back(std::move(f));
    pos += 44 + len;
  }
  ModuleRun run(frameList);
  // 200 MB per run, counted from the first received byte including headers.
  const uint64_t target = 200ull * 1000 * 1000;
  double mplain = 0, mpipe = 0;
  for (int rep = 0; rep < 3; ++rep) {
    mplain = std::max(mplain, ModulePlainMBps(run, target));
    mpipe = std::max(mpipe, ModulePipelineMBps(run, target));
  }
  std::printf("simulated module, plain receive loop:  %.1f MB/s\n", mplain);
  std::printf("simulated module, SDK live view:       %.1f MB/s\n", mpipe);
  std::printf("ratio live view/plain (module):        %.2f\n", mpipe / mplain);
  return 0;
}
