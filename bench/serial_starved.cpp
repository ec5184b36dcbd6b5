// The first family's control frames on a starved processor. The program's sender (KZ47Control's
// command thread, serial channel to a simulated module on loopback) runs pinned to one core beside
// N CPU-bound child processes on that core, each in a session of its own (so that the kernel gives
// this whole process one share among N + 1), with a 1080p stream decoded in the process (frame
// queue, the live decoder's thread, pictures put on a view by the main thread). Counted
// where the module receives them over the span: frames, median and longest gap, gaps over 100 ms.
// The reference, run at the same time under the same load: a bare sender thread of this process
// on the same core that waits on absolute deadlines (clock_nanosleep) and sends 8 bytes to a
// loopback socket. Ratios: the program's frames and median gap against the reference's.
//
//   bench_serial_starved [--seconds S | --long] [--load N] [--no-decode] [--cpu K] [CLIP_DIR]
//
// The load children are this program's own: their pids are kept, each is checked to be a live
// child before it is signalled, and all are reaped; they also die with this program (parent-death
// signal) and end by themselves after the run's length and a margin.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/DevNetSdk.h"
#include "app/ControlFrame.h"
#include "app/FrameQueue.h"
#include "app/KZDecode.h"
#include "app/KZ47Control.h"
#include "platform/ImageView.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Tick.h"
#include "platform/UniqueFd.h"
#include "tools/modsim/AnnexB.h"
#include "bench/FirstFamilyLoopback.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPeriodMs = 50.0;

double nowMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

// Arrival times, noted by a thread that is not pinned with the program.
class Arrivals {
 public:
  void note(size_t n = 1) {
    const double t = nowMs();
    std::lock_guard<std::mutex> g(m_);
    for (size_t i = 0; i < n; ++i) t_.push_back(t);
  }
  std::vector<double> within(double from, double to) const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<double> v;
    for (double t : t_)
      if (t >= from && t < to) v.push_back(t);
    return v;
  }

 private:
  mutable std::mutex m_;
  std::vector<double> t_;
};

struct Gaps {
  size_t frames = 0;
  double median = 0, longest = 0;
  size_t over100 = 0;
};

Gaps gapsOf(const std::vector<double>& t) {
  Gaps g;
  g.frames = t.size();
  if (t.size() < 2) return g;
  std::vector<double> d;
  for (size_t i = 1; i < t.size(); ++i) d.push_back(t[i] - t[i - 1]);
  std::sort(d.begin(), d.end());
  g.median = d[d.size() / 2];
  g.longest = d.back();
  g.over100 = static_cast<size_t>(std::count_if(d.begin(), d.end(), [](double x) { return x > 100.0; }));
  return g;
}

// N CPU-bound children on the calling thread's core, each in a session of its own.
class LoadChildren {
 public:
  LoadChildren(int n, int lifetimeSeconds) {
    const pid_t parent = getpid();
    for (int i = 0; i < n; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        // Only async-signal-safe calls: this process has other threads.
        setsid();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        alarm(static_cast<unsigned>(lifetimeSeconds));
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~LoadChildren() { stop(); }
  LoadChildren(const LoadChildren&) = delete;
  LoadChildren& operator=(const LoadChildren&) = delete;

  size_t started() const { return pids_.size(); }
  pid_t first() const { return pids_.empty() ? -1 : pids_.front(); }

  void stop() {
    for (pid_t pid : pids_) {
      if (pid <= 0) continue;
      int status = 0;
      // Still our unreaped child (so the pid cannot name another process): end it, then reap it.
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    pids_.clear();
  }

 private:
  std::vector<pid_t> pids_;
};

std::string autogroupOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/autogroup");
  std::string line;
  std::getline(f, line);
  return line.empty() ? "?" : line.substr(0, line.find(' '));
}

// The control frame as the flight screen builds and logs it, then handed to the serial channel.
struct FrameSender : skyhop::Func47Delegate {
  std::atomic<skyhop::KZ47Control*> control{nullptr};
  skyhop::ControlFrame frame;
  std::mutex lock;
  uint8_t buf[8] = {};
  FILE* log = std::fopen("/dev/null", "w");
  ~FrameSender() override {
    if (log != nullptr) std::fclose(log);
  }
  void DidUdpToUartTimer47() override {
    std::lock_guard<std::mutex> g(lock);
    frame.getControlData(buf, platform::GetTickCount(), [] {});
    if (log != nullptr)
      std::fprintf(log, "cmd:%.2x %.2x %.2x %.2x %.2x %.2x %.2x %.2x\n", buf[0], buf[1], buf[2], buf[3], buf[4],
                   buf[5], buf[6], buf[7]);
    if (skyhop::KZ47Control* c = control.load()) c->SendUartData(buf, 8);
  }
};

void addMs(timespec& t, long ms) {
  t.tv_nsec += ms * 1000000L;
  while (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  }
}

double toMs(const timespec& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6; }

int usage() {
  std::fprintf(stderr,
               "usage: bench_serial_starved [--seconds S | --long] [--load N] [--no-decode] [--cpu K] [CLIP_DIR]\n"
               "  --seconds S  span measured (default 4); --long: 30\n"
               "  --load N     CPU-bound processes beside the program on its core (default 12)\n"
               "  --no-decode  no 1080p decoding in the process\n"
               "  --cpu K      the core (default: the last one this process may use)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 4;
  int load = 12;
  bool decode = true;
  int cpu = -1;
  std::string clipDir = SKYHOP_BENCH_CLIP_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--long") {
      seconds = 30;
    } else if (a == "--load" && i + 1 < argc) {
      load = std::atoi(argv[++i]);
    } else if (a == "--no-decode") {
      decode = false;
    } else if (a == "--cpu" && i + 1 < argc) {
      cpu = std::atoi(argv[++i]);
    } else if (!a.empty() && a[0] != '-') {
      clipDir = a;
    } else {
      return usage();
    }
  }
  if (seconds <= 0 || load < 0 || load > 64) return usage();
  platform::setLogSink([](const std::string&) {});
  // The report on standard output; the SDK's and the controller's own lines go nowhere.
  std::fflush(stdout);
  FILE* report = fdopen(dup(STDOUT_FILENO), "w");
  if (report == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;

  // The 1080p clip, made before anything runs.
  std::vector<modsim::Bytes> units;
  if (decode) {
    const std::string script = std::string(SKYHOP_SOURCE_DIR) + "/tests/data/make-clips.sh";
    if (std::system((script + " '" + clipDir + "' bench").c_str()) != 0) {
      std::fprintf(stderr, "bench_serial_starved: cannot generate the clips in %s\n", clipDir.c_str());
      return 1;
    }
    units = modsim::splitAccessUnits(modsim::readFileBytes(clipDir + "/clip-1920x1080.h264"));
    if (units.empty()) {
      std::fprintf(stderr, "bench_serial_starved: no 1080p clip in %s\n", clipDir.c_str());
      return 1;
    }
  }

  // The module and both counters start before the program pins itself: their threads stay free
  // to run on any core, so the arrivals are noted when they come.
  bench::FirstFamilyLoopback loopback;
  if (!loopback.started()) {
    std::fprintf(stderr, "bench_serial_starved: the simulated module did not start\n");
    return 1;
  }
  modsim::FirstFamilyMedia* media = &loopback.media();

  platform::UniqueFd referenceIn(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in referenceAt{};
  referenceAt.sin_family = AF_INET;
  referenceAt.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof referenceAt;
  if (referenceIn.get() < 0 || bind(referenceIn.get(), reinterpret_cast<sockaddr*>(&referenceAt), len) != 0 ||
      getsockname(referenceIn.get(), reinterpret_cast<sockaddr*>(&referenceAt), &len) != 0) {
    std::fprintf(stderr, "bench_serial_starved: no loopback socket\n");
    return 1;
  }
  std::atomic<bool> counting{true};
  Arrivals program, reference;
  std::thread programCounter([&] {
    uint64_t seen = media->SerialCount();
    while (counting.load()) {
      if (media->WaitForSerial(seen + 1, 100)) {
        const uint64_t now = media->SerialCount();
        program.note(now - seen);
        seen = now;
      }
    }
  });
  std::thread referenceCounter([&] {
    uint8_t b[64];
    while (counting.load()) {
      pollfd p{referenceIn.get(), POLLIN, 0};
      if (poll(&p, 1, 100) == 1 && recv(referenceIn.get(), b, sizeof b, 0) > 0) reference.note();
    }
  });

  // Pinned from here on: the program's threads, the reference sender and the load children.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  if (cpu < 0)
    for (int c = CPU_SETSIZE - 1; c >= 0 && cpu < 0; --c)
      if (CPU_ISSET(c, &allowed)) cpu = c;
  cpu_set_t one;
  CPU_ZERO(&one);
  if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &one);
  if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed) || sched_setaffinity(0, sizeof one, &one) != 0) {
    std::fprintf(stderr, "bench_serial_starved: cannot pin to core %d\n", cpu);
    counting = false;
    programCounter.join();
    referenceCounter.join();
    return 1;
  }

  skyhop::FrameQueue* queue = skyhop::queue_init(60);
  platform::MainQueue::setMainThread();
  skyhop::FrameQueue* liveQueue = skyhop::queue_init(60);
  platform::ImageView view;
  auto liveDecode = std::make_unique<skyhop::KZDecode>(liveQueue, &view, nullptr);
  FrameSender sender;
  auto control = std::make_unique<skyhop::KZ47Control>(queue, &sender, skyhop::KZ47Accounts(),
                                                       bench::FirstFamilyLoopback::Calls());
  sender.control.store(control.get());
  // The manage thread's first-family step every 150 ms, as the flight screen runs it.
  std::atomic<bool> stop{false};
  std::thread manage([&] {
    while (!stop.load()) {
      control->Login();
      control->StartRealplay();
      control->initSerial();
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  const double openBy = nowMs() + 15000;
  while (!(control->serialOpen() && media->SerialCount() > 2) && nowMs() < openBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool opened = control->serialOpen();

  // The reference: absolute deadlines, one send at once after a stall longer than a period.
  std::thread referenceSender;
  std::thread decoder;
  std::unique_ptr<LoadChildren> children;
  double from = 0, to = 0;
  if (opened) {
    referenceSender = std::thread([&] {
      platform::UniqueFd out(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      const uint8_t frame[8] = {0x66, 0x80, 0x80, 0x00, 0x80, 0x00, 0x80, 0x99};
      timespec due{};
      clock_gettime(CLOCK_MONOTONIC, &due);
      while (!stop.load()) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (toMs(now) - toMs(due) >= kPeriodMs) due = now;
        sendto(out.get(), frame, sizeof frame, 0, reinterpret_cast<const sockaddr*>(&referenceAt), sizeof referenceAt);
        addMs(due, static_cast<long>(kPeriodMs));
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
      }
    });
    if (decode) {
      // The live path: 25 frames a second into the frame queue (as the SDK's stream thread
      // pushes them; a full queue drops the frame), the decoder's thread, and this thread as the
      // main thread that puts each picture on the view.
      decoder = std::thread([&] {
        const auto start = Clock::now();
        for (size_t i = 0; !stop.load(); ++i) {
          std::this_thread::sleep_until(start + std::chrono::milliseconds(40) * i);
          const modsim::Bytes& u = units[i % units.size()];
          skyhop::FrameItem* item = skyhop::frame_item_new(u.data(), u.size(), 0, i % 25 == 0);
          if (item != nullptr && !skyhop::queue_push(liveQueue, item)) skyhop::frame_item_free(item);
        }
      });
      liveDecode->StartDecode();
    }
    children = std::make_unique<LoadChildren>(load, static_cast<int>(seconds) + 120);
    const double settled = nowMs() + 1000;  // the load settles
    platform::MainQueue::pumpUntil([&] { return nowMs() >= settled; }, 2000);
    from = nowMs();
    platform::MainQueue::pumpUntil([&] { return nowMs() >= from + seconds * 1000.0; },
                                   static_cast<int>(seconds * 1000.0) + 1000);
    to = nowMs();
  }
  const size_t loaded = children ? children->started() : 0;
  const uint64_t shown = liveDecode->picturesShown();
  const std::string childGroup = children && children->first() > 0 ? autogroupOf(children->first()) : "-";
  if (children) children->stop();
  stop = true;
  if (referenceSender.joinable()) referenceSender.join();
  if (decoder.joinable()) decoder.join();
  liveDecode->StopDecode();  // on the main thread, which it may be waiting for
  liveDecode.reset();
  skyhop::queue_drain_frames(liveQueue);
  skyhop::queue_destroy(liveQueue);
  manage.join();
  const bool stillOpen = control->serialOpen();
  control.reset();
  counting = false;
  programCounter.join();
  referenceCounter.join();
  loopback.stop();
  skyhop::queue_drain_frames(queue);
  skyhop::queue_destroy(queue);
  if (!opened) {
    std::fprintf(stderr, "bench_serial_starved: no serial channel\n");
    return 1;
  }

  const Gaps p = gapsOf(program.within(from, to));
  const Gaps r = gapsOf(reference.within(from, to));
  const double expected = (to - from) / kPeriodMs;
  std::fprintf(report, "serial_starved: core %d, %zu CPU-bound processes in sessions of their own (%s; this process %s), "
              "span %.1f s (%.0f frames due); 1080p decoding in the process: %s (%llu pictures shown from the start)\n",
              cpu, loaded, childGroup.c_str(), autogroupOf(getpid()).c_str(), (to - from) / 1000.0, expected,
              decode ? "yes" : "no", static_cast<unsigned long long>(shown));
  auto line = [&](const char* what, const Gaps& g) {
    std::fprintf(report, "  %-44s %4zu frames (%5.1f %%), median gap %6.1f ms, longest %6.1f ms, %3zu gaps over 100 ms\n",
                what, g.frames, 100.0 * static_cast<double>(g.frames) / expected, g.median, g.longest, g.over100);
  };
  line("program (command thread, serial channel)", p);
  line("reference (bare sender, absolute deadlines)", r);
  const double frameRatio = r.frames > 0 ? static_cast<double>(p.frames) / static_cast<double>(r.frames) : 0.0;
  const double medianRatio = r.median > 0 ? p.median / r.median : 0.0;
  std::fprintf(report, "ratio program / reference: frames %.3f (target >= 0.90), median gap %.3f; program median / %.0f ms "
              "%.3f (target 0.90..1.10)\n",
              frameRatio, medianRatio, kPeriodMs, p.median / kPeriodMs);
  if (!stillOpen) std::fprintf(report, "serial_starved: the serial channel closed during the run\n");
  std::fclose(report);
  return 0;
}
