// The second family's control-frame period on loopback: the full send path (frame build and UDP
// send on iCamera's sender thread) against a loopback receiver for 10 s, next to a reference
// thread that only sleeps 40 ms per turn with the same primitive, measured at the same time.
// Prints the median and p99 deviation of the period from 40 ms for both, and their ratio.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/MainViewController.h"
#include "app/Settings.h"
#include "camlink/Endpoints.h"
#include "camlink/TimeHelpers.h"
#include "camlink/UdpSocket.h"

namespace {

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Stats {
  double median = 0, p99 = 0, meanPeriod = 0;
  size_t periods = 0;
};

Stats deviations(const std::vector<double>& stamps) {
  Stats s;
  if (stamps.size() < 3) return s;
  std::vector<double> dev;
  for (size_t i = 1; i < stamps.size(); ++i) dev.push_back(std::fabs(stamps[i] - stamps[i - 1] - 40.0));
  s.meanPeriod = (stamps.back() - stamps.front()) / static_cast<double>(stamps.size() - 1);
  s.periods = dev.size();
  std::sort(dev.begin(), dev.end());
  s.median = dev[dev.size() / 2];
  s.p99 = dev[std::min(dev.size() - 1, static_cast<size_t>(std::ceil(0.99 * static_cast<double>(dev.size()))) - 1)];
  return s;
}

int ephemeralPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

  camlink::UdpSocket receiver;
  if (!receiver.Open(ephemeralPort(), 40000, 49999)) return 1;
  // Loopback only: the receiver is this process.
  camlink::endpoints().udpToUartHost = "127.0.0.1";
  camlink::endpoints().udpToUartPort = static_cast<uint16_t>(receiver.localPort());
  camlink::endpoints().udpToUartLocalPort = static_cast<uint16_t>(ephemeralPort());

  skyhop::MainViewController mvc;
  skyhop::g_appActive = 1;
  mvc.view_state = skyhop::kViewFlight;
  mvc.g_connect = skyhop::kConnectSecondFamily;
  mvc.m_iCamera = std::make_unique<camlink::iCamera>();
  mvc.m_iCamera->setICameraDelegate(&mvc);

  std::atomic<bool> stop{false};
  std::vector<double> reference;
  std::thread ref([&] {
    while (!stop.load()) {
      reference.push_back(nowMs());
      camlink::msleep(40);
    }
  });

  mvc.m_iCamera->iCameraUdpToUartStart(40);
  std::vector<double> arrivals;
  const double end = nowMs() + seconds * 1000.0;
  while (nowMs() < end) {
    uint8_t buf[64];
    if (receiver.ReceiveFrom(buf, sizeof buf, nullptr, nullptr, 200) == 8) arrivals.push_back(nowMs());
  }
  stop = true;
  ref.join();
  mvc.m_iCamera.reset();

  const Stats a = deviations(arrivals);
  const Stats r = deviations(reference);
  std::printf("udp_period: %.1f s, %zu periods, mean period %.3f ms\n", seconds, a.periods, a.meanPeriod);
  std::printf("udp_period: deviation from 40 ms: median %.3f ms, p99 %.3f ms\n", a.median, a.p99);
  std::printf("reference (msleep 40 alone): %zu periods, mean %.3f ms, median %.3f ms, p99 %.3f ms\n", r.periods,
              r.meanPeriod, r.median, r.p99);
  std::printf("ratio send path / reference: median %.2f, p99 %.2f\n", r.median > 0 ? a.median / r.median : 0.0,
              r.p99 > 0 ? a.p99 / r.p99 : 0.0);
  return 0;
}
