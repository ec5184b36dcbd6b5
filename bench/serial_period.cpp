// The first family's control-frame period on loopback: KZ47Control logged into a simulated
// module, its command thread sending an 8-byte frame every 50 ms over the serial channel, timed
// where the module receives them. Next to it, measured at the same time, a reference thread that
// only sleeps 50 ms per turn with the same primitive. Then the longest gap between two frames
// while other SDK work waits for the module, each next to the idle longest gap of the same run:
// device snapshots and user-list reads the module answers; (a) snapshots it leaves unanswered;
// (b) keep-alives it leaves unanswered (three in a row, one short of a cut); (c) live-view starts
// it leaves unanswered (the manage thread retries them every pass).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/DevNetSdk.h"
#include "app/Endpoints.h"
#include "app/FrameQueue.h"
#include "app/KZ47Control.h"
#include "platform/Jpeg.h"
#include "platform/Log.h"
#include "bench/FirstFamilyLoopback.h"

namespace {

using Clock = std::chrono::steady_clock;

double nowMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

struct Stats {
  double median = 0, p99 = 0, meanPeriod = 0;
  size_t periods = 0;
};

Stats deviations(const std::vector<double>& stamps, double period) {
  Stats s;
  if (stamps.size() < 3) return s;
  std::vector<double> dev;
  for (size_t i = 1; i < stamps.size(); ++i) {
    dev.push_back(std::fabs(stamps[i] - stamps[i - 1] - period));
  }
  s.meanPeriod = (stamps.back() - stamps.front()) / static_cast<double>(stamps.size() - 1);
  s.periods = dev.size();
  std::sort(dev.begin(), dev.end());
  s.median = dev[dev.size() / 2];
  s.p99 = dev[std::min(dev.size() - 1, static_cast<size_t>(std::ceil(0.99 * static_cast<double>(dev.size()))) - 1)];
  return s;
}

const uint8_t kFrame[8] = {0x66, 0x80, 0x80, 0x00, 0x80, 0x00, 0x80, 0x99};

struct Sender : skyhop::Func47Delegate {
  std::atomic<skyhop::KZ47Control*> control{nullptr};
  void DidUdpToUartTimer47() override {
    if (skyhop::KZ47Control* c = control.load()) c->SendUartData(kFrame, 8);
  }
};

// Arrival times of serial datagrams at the module for `ms`. *longest: the longest time without
// a frame, counting from the start and up to the end of the window.
std::vector<double> arrivals(const modsim::FirstFamilyMedia& media, double ms, double* longest) {
  std::vector<double> t;
  uint64_t seen = media.SerialCount();
  const double start = nowMs(), end = start + ms;
  double last = start;
  *longest = 0;
  while (nowMs() < end) {
    if (media.WaitForSerial(seen + 1, 200)) {
      const double now = nowMs();
      t.push_back(now);
      *longest = std::max(*longest, now - last);
      last = now;
      seen = media.SerialCount();
    }
  }
  *longest = std::max(*longest, nowMs() - last);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  platform::setLogSink([](const std::string&) {});
  // Loopback only: the module is this process.
  modsim::FirstFamilyMedia::Options mo;
  {
    // A 640x480 picture for the snapshots.
    std::vector<uint8_t> rgb(640 * 480 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 / 3);
    mo.snapshotJpeg = platform::encodeJpegRgb24(rgb.data(), 640, 480, 640 * 3, 80);
  }
  // What the module leaves unanswered, phase by phase (Dev62 request numbers).
  static std::atomic<bool> dropShots{false}, dropLiveStarts{false};
  static std::atomic<int> dropKeepAlives{0}, dropped{0};
  bench::FirstFamilyLoopback loopback(mo, [](const modsim::WirePacket& q) {
    const bool drop = (dropShots.load() && q.cls == 16 && q.sub == 1) ||
                      (dropLiveStarts.load() && q.cls == 4 && q.sub == 1) ||
                      (q.cls == 7 && q.sub == 3 && dropKeepAlives.fetch_sub(1) > 0);
    if (drop) ++dropped;
    return drop;
  });
  if (!loopback.started()) {
    std::fprintf(stderr, "serial_period: the simulated module did not start\n");
    return 1;
  }
  modsim::FirstFamilyMedia* media = &loopback.media();

  skyhop::FrameQueue* queue = skyhop::queue_init(60);
  Sender sender;
  // The module's own user list is read by the photo load; the serial channel opens on a list of
  // one ordinary user.
  auto control = std::make_unique<skyhop::KZ47Control>(queue, &sender, skyhop::KZ47Accounts(),
                                                       bench::FirstFamilyLoopback::Calls());
  sender.control.store(control.get());

  // The manage thread's first-family step every 150 ms, until the serial channel is open.
  const double deadline = nowMs() + 15000;
  while (!control->serialOpen() && nowMs() < deadline) {
    if (control->Login() == 1) {
      control->StartRealplay();
      control->initSerial();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  if (!control->serialOpen()) {
    std::fprintf(stderr, "serial_period: no serial channel\n");
    return 1;
  }
  std::atomic<bool> stop{false};
  std::thread manage([&] {
    while (!stop.load()) {
      if (control->Login() == 1) {
        control->StartRealplay();
        control->initSerial();
      }
      // As didKz47 does on every pass.
      control->StartRealplay();
      control->initSerial();
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });

  std::vector<double> reference;
  std::thread ref([&] {
    const double end = nowMs() + seconds * 1000.0;
    while (nowMs() < end) {
      reference.push_back(nowMs());
      std::this_thread::sleep_for(std::chrono::microseconds(50000));
    }
  });
  double idleLongest = 0;
  const Stats a = deviations(arrivals(*media, seconds * 1000.0, &idleLongest), 50.0);
  ref.join();
  const Stats r = deviations(reference, 50.0);

  // The photo load: a snapshot and a user list every 100 ms from a work thread while frames
  // flow (a pilot pressing the photo button far faster than anyone does).
  char shotDir[] = "/tmp/serial_period.XXXXXX";
  if (mkdtemp(shotDir) == nullptr) return 1;
  const std::string shotPath = std::string(shotDir) + "/shot.jpg";
  std::atomic<bool> busyStop{false};
  std::atomic<int> shots{0}, shotsOk{0}, lists{0};
  std::thread busy([&] {
    std::vector<uint8_t> users(skyhop::KZ47Control::kUserRecords * skyhop::KZ47Control::kUserRecordSize);
    while (!busyStop.load()) {
      shotsOk += control->snapPhoto(shotPath, true);
      ++shots;
      // Through the SDK entry point, as initSerial reads it.
      if (DEVNET_DeviceHandle h = control->loginHandle())
        DEVNET_GetUserList(h, reinterpret_cast<devnet::UserRecord*>(users.data()));
      ++lists;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const double phaseSeconds = std::max(2.0, seconds / 2);
  struct Phase {
    const char* what;
    int attempts = 0;
    double seconds = 0;
    double longest = 0;
    Stats s;
    size_t frames = 0;
  };
  auto measure = [&](const char* what, double windowMs, const std::function<void()>& begin,
                     const std::function<void()>& end) {
    Phase p;
    p.what = what;
    p.seconds = windowMs / 1000.0;
    dropped = 0;
    begin();
    const std::vector<double> t = arrivals(*media, windowMs, &p.longest);
    end();
    p.attempts = dropped.load();
    p.s = deviations(t, 50.0);
    p.frames = t.size();
    return p;
  };
  const Phase answered = measure("snapshots and user lists answered", phaseSeconds * 1000.0, [] {}, [] {});
  const int answeredShots = shots.load(), answeredSaved = shotsOk.load(), answeredLists = lists.load();
  const Phase deafShots =
      measure("(a) snapshots unanswered", phaseSeconds * 1000.0, [] { dropShots = true; }, [] {});
  busyStop = true;
  busy.join();
  dropShots = false;
  // Three keep-alives in a row wait out their reply time-out (2 s each); a fourth would cut.
  const Phase deafKeepAlives = measure(
      "(b) keep-alives unanswered", 7500.0, [] { dropKeepAlives = 3; }, [] { dropKeepAlives = 0; });
  // The live view stops and every start the manage thread makes meanwhile waits for its reply.
  const Phase deafLiveStart = measure(
      "(c) live-view starts unanswered", phaseSeconds * 1000.0,
      [&] {
        dropLiveStarts = true;
        control->stopRealPlay();
      },
      [] { dropLiveStarts = false; });
  const bool stillOpen = control->serialOpen();

  std::remove(shotPath.c_str());
  rmdir(shotDir);
  stop = true;
  manage.join();
  control.reset();
  loopback.stop();
  skyhop::queue_drain_frames(queue);
  skyhop::queue_destroy(queue);

  std::printf("serial_period: %.1f s, %zu periods, mean period %.3f ms\n", seconds, a.periods, a.meanPeriod);
  std::printf("serial_period: deviation from 50 ms: median %.3f ms, p99 %.3f ms, longest gap %.3f ms\n", a.median,
              a.p99, idleLongest);
  std::printf("reference (sleep 50 ms alone): %zu periods, mean %.3f ms, median %.3f ms, p99 %.3f ms\n", r.periods,
              r.meanPeriod, r.median, r.p99);
  std::printf("ratio serial path / reference: median %.2f, p99 %.2f\n", r.median > 0 ? a.median / r.median : 0.0,
              r.p99 > 0 ? a.p99 / r.p99 : 0.0);
  std::printf("photo load: %d shots, %d saved, %d user lists while answered\n", answeredShots, answeredSaved,
              answeredLists);
  std::printf("longest gap between frames, ratio to the idle longest gap (%.3f ms); target <= 1.20:\n", idleLongest);
  for (const Phase* p : {&answered, &deafShots, &deafKeepAlives, &deafLiveStart})
    std::printf("  %-36s %4.1f s, %3d left unanswered, %4zu frames: longest %9.3f ms, ratio %6.2f; "
                "deviation median %.3f ms, p99 %.3f ms\n",
                p->what, p->seconds, p->attempts, p->frames, p->longest,
                idleLongest > 0 ? p->longest / idleLongest : 0.0, p->s.median, p->s.p99);
  if (!stillOpen) std::printf("serial_period: the serial channel closed during the run\n");
  return 0;
}
