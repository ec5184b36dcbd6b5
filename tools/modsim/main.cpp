// modsim: a simulated camera module on loopback, for the demo and for manual runs.
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "tools/modsim/AnnexB.h"
#include "tools/modsim/SequenceHeader.h"
#include "tools/modsim/first/FirstFamilyMedia.h"
#include "tools/modsim/first/FirstFamilyModule.h"
#include "tools/modsim/second/SecondModule.h"

namespace {

// Prints the options to stderr. After --help the program returns 0; after a usage error it returns
// 2.
void usage() {
  std::fprintf(stderr,
               "usage: modsim --clip FILE.h264 [--host 127.0.0.N] [--stream-port P] [--command-port P]\n"
               "              [--control-port P] [--fps F] [--speed X (0: as fast as the client reads)]\n"
               "              [--misbehave none|close|stall|garbage|oversize] [--misbehave-after N]\n"
               "              [--no-scramble] [--no-card] [--snapshot FILE.jpg]\n"
               "              [--first-family dev61|dev62|dev81] [--first-port P] [--no-second-family]\n"
               "Serves the second family's module on a loopback address (127.0.0.2 by default; any other\n"
               "address is refused); with --first-family also a first-family module on the same address\n"
               "(port 8888 by default): login, the clip as live video, the serial channel (control\n"
               "frames are counted) and the device snapshot (--snapshot). SIGUSR1 presses the first-family\n"
               "module's snapshot key, SIGUSR2 its record key. --no-second-family serves the first family\n"
               "alone. Without --fps the second family streams at the rate the application records it\n"
               "at (15 fps, 20 for a clip 1280 wide) and the first family at 25 fps.\n");
}

// Accepts only a whole decimal number in 0..65535: "8080x" leaves end on 'x' and fails, and
// "70000" is out of range. On failure, *out is left untouched.
bool parsePort(const char* s, uint16_t* out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!end || *end || v < 0 || v > 65535) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

// Set by the signal handlers, on whichever thread takes the signal (lock-free, so safe there).
std::atomic<int> g_stop{0};
// Only raises the flag; the main loop sees it within its 100 ms sleep.
void onSignal(int) { g_stop = 1; }
std::atomic<int> g_snapKey{0};
std::atomic<int> g_recordKey{0};
// SIGUSR1 marks the snapshot key, and any other signal routed here marks the record key; the key
// thread turns each flag into a notify.
void onKeySignal(int sig) { (sig == SIGUSR1 ? g_snapKey : g_recordKey) = 1; }
static_assert(std::atomic<int>::is_always_lock_free);

// The width and height of the first picture's parameter set are not parsed: the heads carry
// the size for information only.
constexpr uint16_t kHeadWidth = 0;
constexpr uint16_t kHeadHeight = 0;

}  // namespace

// Parses the options, loads the clip, starts the first-family module if one is asked for and then
// the second-family one. It then watches for signals and prints counters every five seconds until
// SIGINT or SIGTERM.
int main(int argc, char** argv) {
  modsim::SecondModule::Options o;
  o.host = "127.0.0.2";
  o.streamPort = 7060;
  o.commandPort = 8060;
  o.controlPort = 50000;
  std::string clip, snapshot, firstFamily;
  uint16_t firstPort = 8888;
  bool second = true;
  bool fpsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument as this option's value, or gives null at the end of argv.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else if (a == "--no-scramble") {
      o.scramble = false;
    } else if (a == "--no-card") {
      o.sdcard = 0;
    } else if (a == "--no-second-family") {
      second = false;
    } else if (!(v = value())) {
      usage();
      return 2;
    } else if (a == "--first-family") {
      firstFamily = v;
    } else if (a == "--first-port") {
      if (!parsePort(v, &firstPort)) {
        std::fprintf(stderr, "modsim: bad port %s\n", v);
        return 2;
      }
    } else if (a == "--clip") {
      clip = v;
    } else if (a == "--snapshot") {
      snapshot = v;
    } else if (a == "--host") {
      o.host = v;
    } else if (a == "--stream-port" || a == "--command-port" || a == "--control-port") {
      uint16_t* port = a == "--stream-port" ? &o.streamPort : a == "--command-port" ? &o.commandPort : &o.controlPort;
      if (!parsePort(v, port)) {
        std::fprintf(stderr, "modsim: bad port %s\n", v);
        return 2;
      }
    } else if (a == "--fps") {
      // An unreadable number gives 0 here. That makes the second family send unpaced and the first
      // family fall back to 25 fps.
      o.fps = std::atof(v);
      fpsGiven = true;
    } else if (a == "--speed") {
      o.speed = std::atof(v);
    } else if (a == "--misbehave-after") {
      o.misbehaveAfter = std::atoi(v);
    } else if (a == "--misbehave") {
      const std::string m = v;
      using M = modsim::SecondModule::Misbehave;
      // Any unknown name maps to None, which the check below tells apart from an explicit "none".
      o.misbehave = m == "close" ? M::CloseMidStream
                    : m == "stall" ? M::Stall
                    : m == "garbage" ? M::Garbage
                    : m == "oversize" ? M::Oversize
                                      : M::None;
      if (m != "none" && o.misbehave == M::None) {
        std::fprintf(stderr, "modsim: unknown misbehaviour %s\n", v);
        return 2;
      }
    } else {
      usage();
      return 2;
    }
  }
  if (clip.empty()) {
    usage();
    return 2;
  }
  // An unreadable or empty file yields no access units, and the program exits with 1.
  modsim::Bytes stream = modsim::readFileBytes(clip);
  o.clip = modsim::splitAccessUnits(stream);
  if (o.clip.empty()) {
    std::fprintf(stderr, "modsim: no H.264 access units in %s\n", clip.c_str());
    return 1;
  }
  // Without --fps, the rate follows the clip's width. An unreadable header is only warned about;
  // it leaves width at 0, which gives 15 fps.
  if (!fpsGiven) {
    int width = 0, height = 0;
    if (!modsim::firstPictureSize(stream, &width, &height))
      std::fprintf(stderr, "modsim: no readable sequence header in %s\n", clip.c_str());
    o.fps = modsim::SecondModule::recordingRate(width);
  }
  if (!snapshot.empty()) {
    o.snapshotJpeg = modsim::readFileBytes(snapshot);
    if (o.snapshotJpeg.empty()) {
      std::fprintf(stderr, "modsim: cannot read %s\n", snapshot.c_str());
      return 1;
    }
  }
  // A small card: two recordings of the clip ten minutes apart, both downloadable (the clip's own
  // bytes), each as long as the clip lasts at the rate it streams at.
  const uint32_t clipSeconds = modsim::SecondModule::clipSeconds(o.clip.size(), o.fps);
  // Both recordings share the clip's bytes, so a download of either returns the whole clip.
  o.recordings = {{"/mnt/sd/rec/20240101/120000.h264", 1704110400, clipSeconds},
                  {"/mnt/sd/rec/20240101/121000.h264", 1704111000, clipSeconds}};
  for (const auto& r : o.recordings) o.cardFiles[r.path] = stream;

  // This is checked only after the clip loads, so a missing clip is reported first.
  if (!second && firstFamily.empty()) {
    std::fprintf(stderr, "modsim: --no-second-family needs --first-family\n");
    return 2;
  }
  std::unique_ptr<modsim::FirstFamilyMedia> firstMedia;
  std::unique_ptr<modsim::FirstFamilyModule> first;
  if (!firstFamily.empty()) {
    modsim::FirstFamilyModule::Options fo;
    fo.host = o.host;
    fo.port = firstPort;
    // For dev62, fo.family keeps the value the options give it; any other unknown name exits with
    // 2.
    if (firstFamily == "dev61")
      fo.family = modsim::ModuleFamily::Dev61;
    else if (firstFamily == "dev81")
      fo.family = modsim::ModuleFamily::Dev81;
    else if (firstFamily != "dev62") {
      std::fprintf(stderr, "modsim: unknown first family %s\n", firstFamily.c_str());
      return 2;
    }
    modsim::FirstFamilyMedia::Options mo;
    mo.family = fo.family;
    mo.host = o.host;
    mo.key = fo.key;
    const double firstFps = fpsGiven ? o.fps : 25;
    // The first family's rate is scaled by --speed: 25 fps at speed 2 becomes 50, so pts step
    // 20000 us and frames go 20 ms apart. Speed 0 makes the product 0, so 25 is used instead.
    const double fps = firstFps * o.speed > 0 ? firstFps * o.speed : 25;
    mo.frames = modsim::FirstFamilyMedia::FramesFromH264(stream, kHeadWidth, kHeadHeight,
                                                         static_cast<uint64_t>(1000000 / fps));
    mo.loops = -1;
    mo.continueAcrossLoops = true;
    // Integer milliseconds, so 30 fps gives 33 ms.
    mo.frameIntervalMs = static_cast<int>(1000 / fps);
    mo.snapshotJpeg = o.snapshotJpeg;
    firstMedia = std::make_unique<modsim::FirstFamilyMedia>(std::move(mo));
    modsim::FirstFamilyMedia* media = firstMedia.get();
    // The handler keeps a raw pointer, so firstMedia must outlive the module's serving; the
    // shutdown order at the end keeps it alive until after first->Stop().
    fo.handler = [media](int fd, std::mutex& lock, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
      return media->Handle(fd, lock, q, stop);
    };
    first = std::make_unique<modsim::FirstFamilyModule>(fo);
    // A start failure exits with 1 before the second family starts, and port() reports the port
    // actually bound.
    if (!first->Start()) {
      std::fprintf(stderr, "modsim: cannot serve the first family on %s:%u\n", o.host.c_str(), firstPort);
      return 1;
    }
    std::fprintf(stderr, "modsim: first family (%s) on %s, port %u\n", firstFamily.c_str(), o.host.c_str(),
                 first->port());
  }

  modsim::SecondModule module(o);
  // A second-family bind failure exits with 1; start() has already printed the reason.
  if (second && !module.start()) return 1;
  // The handlers are set only once the modules run. SIGPIPE is ignored so that a write to a closed
  // client socket fails with an error instead of ending the process.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGUSR1, onKeySignal);
  std::signal(SIGUSR2, onKeySignal);
  std::signal(SIGPIPE, SIG_IGN);
  if (second) {
    std::fprintf(stderr, "modsim: card: %zu recordings of %u s\n", o.recordings.size(), clipSeconds);
    std::fprintf(stderr,
                 "modsim: second family on %s, stream %u, command %u, control %u (%zu frames at %.1f fps)\n",
                 o.host.c_str(), module.streamPort(), module.commandPort(), module.controlPort(), o.clip.size(),
                 o.fps * o.speed);
  }
  // The module keys of the first family: the key notify (Dev61 sub-command 11, the others 83) with
  // flag 1 (snapshot) or 2 (record). Pushed on a thread of their own: a push that waits on a
  // notify client that reads nothing (until the module stops) keeps the signals' watch going.
  const uint8_t keyNotify = firstFamily == "dev61" ? 11 : 83;
  // ending stops the key thread. g_stop alone cannot stop it, because the thread must keep running
  // until first->Stop() has released a blocked push.
  std::atomic<bool> ending{false};
  std::thread keys;
  if (first) {
    keys = std::thread([&] {
      while (!ending) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Polled every 100 ms. If both keys arrive within one poll, only the snapshot notify is
        // sent and the record press is lost.
        if (g_snapKey || g_recordKey) {
          const uint8_t flag = g_snapKey ? 1 : 2;
          g_snapKey = 0;
          g_recordKey = 0;
          first->PushNotify(keyNotify, 0, {flag});
        }
      }
    });
  }
  auto last = std::chrono::steady_clock::now();
  // Each turn sleeps 100 ms, so a stop signal ends the loop quickly, and counters are printed only
  // once five seconds have passed since the last print.
  while (!g_stop) {
    struct timespec ts{0, 100 * 1000 * 1000};
    nanosleep(&ts, nullptr);
    if (std::chrono::steady_clock::now() - last < std::chrono::seconds(5)) continue;
    last = std::chrono::steady_clock::now();
    if (first)
      std::fprintf(stderr, "modsim: first family: streams %d, frames sent %d, serial datagrams %llu, snapshots %d\n",
                   firstMedia->StreamsStarted(), firstMedia->FramesSent(),
                   static_cast<unsigned long long>(firstMedia->SerialCount()), firstMedia->SnapshotsServed());
    if (second) {
      const auto s = module.stats();
      std::fprintf(stderr,
                   "modsim: connections %d, frames sent %llu, heartbeats %d, commands %d, control frames %llu "
                   "valid / %llu invalid\n",
                   s.streamConnections, static_cast<unsigned long long>(s.framesSent), s.heartbeats, s.commands,
                   static_cast<unsigned long long>(s.controlFrames),
                   static_cast<unsigned long long>(s.badControlFrames));
    }
  }
  // Order matters here. The modules stop first, so a key push blocked on a silent client returns;
  // then the key thread is joined; and the media object stops last, because the first-family
  // handler points into it.
  ending = true;
  if (second) module.stop();
  if (first) first->Stop();  // ends a key push under way
  if (keys.joinable()) keys.join();
  if (firstMedia) firstMedia->Stop();
  return 0;
}
