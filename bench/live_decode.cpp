// Live decoding throughput and latency, each against raw libavcodec + swscale measured in the
// same run on the same clips (generated 720p and 1080p baseline H.264):
//   a) raw decode + RGB24 conversion, frames per second;
//   b) frame queue -> KZDecode -> image view (headless main queue), frames per second;
//   c) modsim -> KZ58Control -> frame queue -> KZDecode over loopback, as fast as modsim sends;
// and the median time from a frame leaving modsim (at 25 fps) to its image being set on the view.
// Everything stays on 127.0.0.1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "app/Endpoints.h"
#include "app/FrameQueue.h"
#include "app/KZ58Control.h"
#include "app/KZDecode.h"
#include "app/TalvoClient.h"
#include "platform/ImageView.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/TableView.h"
#include "tools/modsim/second/SecondModule.h"

using namespace skyhop;
using Clock = std::chrono::steady_clock;

namespace {

// Microseconds on the steady clock; only differences between these stamps mean anything.
uint64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Raw {
  double fps;
  double medianFrameUs;
};

// a) The reference: decode every unit and convert it to RGB24, as the decoder does.
Raw rawDecode(const std::vector<modsim::Bytes>& units, int loops) {
  // One decoder and context serve every loop; the results of the setup calls are not checked.
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_open2(ctx, codec, nullptr);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  SwsContext* sws = nullptr;
  std::vector<uint8_t> rgb;
  std::vector<double> per;
  int pictures = 0;
  const auto t0 = Clock::now();
  for (int l = 0; l < loops; ++l) {
    for (const auto& u : units) {
      const auto f0 = Clock::now();
      // libavcodec reads past the end of the input, so each unit is copied into a buffer with
      // AV_INPUT_BUFFER_PADDING_SIZE zero bytes after it; pkt->size leaves the padding out.
      std::vector<uint8_t> padded(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      std::copy(u.begin(), u.end(), padded.begin());
      pkt->data = padded.data();
      pkt->size = static_cast<int>(u.size());
      pkt->flags = AV_PKT_FLAG_KEY;
      avcodec_send_packet(ctx, pkt);
      // One packet can yield zero or more pictures; each is converted and released until the
      // decoder has no more.
      while (avcodec_receive_frame(ctx, frame) == 0) {
        const int w = frame->width, h = frame->height;
        // The converter is built from the first picture's size and format and reused for every
        // later picture.
        if (!sws)
          sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_RGB24,
                               SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        // Rounds the RGB row length up to a multiple of 32 bytes. Example: width 854 gives 2562
        // bytes, rounded to 2592.
        const int stride = (w * 3 + 31) & ~31;
        rgb.resize(static_cast<size_t>(stride) * h);
        uint8_t* dst[4] = {rgb.data()};
        int ds[4] = {stride};
        sws_scale(sws, frame->data, frame->linesize, 0, h, dst, ds);
        ++pictures;
        av_frame_unref(frame);
      }
      // Per-unit time covers the padding copy, the decode and the conversion.
      per.push_back(std::chrono::duration<double, std::micro>(Clock::now() - f0).count());
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  sws_freeContext(sws);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  // nth_element puts the median at the middle index; for an even count this is the upper of the
  // two middle values.
  std::nth_element(per.begin(), per.begin() + per.size() / 2, per.end());
  // The rate counts pictures produced, not units sent.
  return {pictures / secs, per[per.size() / 2]};
}

// b) Frame queue -> KZDecode -> image view, with this thread as the main thread.
double queueToView(const std::vector<modsim::Bytes>& units, int loops) {
  FrameQueue* q = queue_init(60);
  platform::ImageView view;
  const uint64_t total = units.size() * static_cast<uint64_t>(loops);
  {
    KZDecode dec(q, &view, nullptr);
    std::thread producer([&] {
      for (int l = 0; l < loops; ++l)
        for (const auto& u : units) {
          // One new item per unit; while a push fails the producer sleeps 2 ms and retries, so no
          // unit is dropped and exactly total pictures are awaited.
          FrameItem* item = frame_item_new(u.data(), u.size(), 0, false);
          while (!queue_push(q, item)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto t0 = Clock::now();
    dec.StartDecode();
    // This thread pumps the main queue, where picture updates for the view arrive, until the
    // decoder has shown total pictures or the pump's limit is reached.
    platform::MainQueue::pumpUntil([&] { return dec.picturesShown() >= total; }, 600000);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    producer.join();
    dec.StopDecode();
    // Leftover items are drained only after the decoder has stopped, then the queue is destroyed.
    queue_drain_frames(q);
    queue_destroy(q);
    return total / secs;
  }
}

// The queue path alone at 25 fps: median time from a push to its picture on the view. What it
// adds to the decode is the decoder's idle poll (5 ms sleeps) and the main-queue hop.
double queueLatencyUs(const std::vector<modsim::Bytes>& units, size_t count) {
  FrameQueue* q = queue_init(60);
  platform::ImageView view;
  std::vector<uint64_t> pushedAt(count, 0), shownAt;
  double median = 0;
  {
    KZDecode dec(q, &view, nullptr);
    dec.setPictureObserver([&](const platform::ImagePtr&) { shownAt.push_back(nowUs()); });
    dec.StartDecode();
    std::thread producer([&] {
      const uint64_t t0 = nowUs();
      for (size_t i = 0; i < count; ++i) {
        while (nowUs() < t0 + i * 40000) std::this_thread::sleep_for(std::chrono::microseconds(500));
        const auto& u = units[i % units.size()];
        pushedAt[i] = nowUs();
        queue_push(q, frame_item_new(u.data(), u.size(), 0, false));
      }
    });
    platform::MainQueue::pumpUntil([&] { return shownAt.size() >= count; }, 60000);
    producer.join();
    dec.StopDecode();
    std::vector<double> lat;
    // The first five pictures are skipped as warm-up; picture i is paired with push i.
    for (size_t i = 5; i < shownAt.size() && i < count; ++i) lat.push_back(static_cast<double>(shownAt[i] - pushedAt[i]));
    if (!lat.empty()) {
      std::nth_element(lat.begin(), lat.begin() + lat.size() / 2, lat.end());
      median = lat[lat.size() / 2];
    }
  }
  queue_drain_frames(q);
  queue_destroy(q);
  return median;
}

struct Live {
  double fps = 0;
  double medianLatencyUs = 0;
  uint64_t pictures = 0;
  uint64_t sent = 0;
  int connections = 0;
};

// c) modsim over loopback -> KZ58Control -> queue -> KZDecode -> image view.
Live overLoopback(const std::vector<modsim::Bytes>& units, double speed, uint64_t pictures, bool latency,
                  bool replay = false) {
  // Runs the simulated second module on loopback and points the second family's endpoints at its
  // stream and command ports. If the module fails to start, all fields of the returned Live stay
  // zero.
  modsim::SecondModule::Options o;
  o.host = "127.0.0.1";
  o.clip = units;
  o.speed = speed;
  modsim::SecondModule module(o);
  Live out;
  if (!module.start()) return out;
  endpoints().secondFamilyHost = "127.0.0.1";
  endpoints().secondFamilyStreamPort = module.streamPort();
  endpoints().secondFamilyCommandPort = module.commandPort();
  FrameQueue* q = queue_init(60);
  platform::ImageView view;
  // Lists and a table that the constructor requires; nothing here reads them.
  std::vector<std::string> a, b, c, d;
  platform::TableView table;
  std::vector<uint64_t> shownAt;
  shownAt.reserve(pictures + 16);
  {
    KZDecode dec(q, &view, nullptr);
    dec.setPictureObserver([&](const platform::ImagePtr&) { shownAt.push_back(nowUs()); });
    KZ58Control control(q, &a, &b, &c, &d, &table);
    // The replay variant puts the control into playback mode before it starts.
    if (replay) control.setPlayback(true, "/mnt/sd/rec/bench.avi", 0, 3600);
    dec.StartDecode();
    control.StartKZ58();
    platform::MainQueue::pumpUntil([&] { return shownAt.size() >= pictures; }, 600000);
    control.StopKZ58();
    dec.StopDecode();
    const uint64_t sent = module.stats().framesSent;
    out.sent = sent;
    out.connections = module.stats().streamConnections;
    out.pictures = shownAt.size();
    if (shownAt.size() >= 2) {
      // Throughput from the first picture on (connection set-up excluded).
      out.fps = (shownAt.size() - 1) / ((shownAt.back() - shownAt.front()) / 1e6);
    }
    // Only when the module sent at least as many frames as were shown; each picture from the sixth
    // on is matched with frame k's send time, and pairs without a send time or with a show time
    // that is not later are left out.
    if (latency && sent >= shownAt.size()) {
      std::vector<double> lat;
      for (size_t k = 5; k < shownAt.size(); ++k) {  // picture k is frame k: nothing is dropped at 25 fps
        const uint64_t s = module.frameSentAtUs(k);
        if (s && shownAt[k] > s) lat.push_back(static_cast<double>(shownAt[k] - s));
      }
      if (!lat.empty()) {
        std::nth_element(lat.begin(), lat.begin() + lat.size() / 2, lat.end());
        out.medianLatencyUs = lat[lat.size() / 2];
      }
    }
  }
  // Called after the control and decoder have stopped, before the queue is drained and the module
  // stops.
  CloseTcpSocket();
  queue_drain_frames(q);
  queue_destroy(q);
  module.stop();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The clip directory comes from the first argument or a default built in at compile time; the
  // script generates the clips there and any failure ends the run.
  std::string dir = argc > 1 ? argv[1] : SKYHOP_BENCH_CLIP_DIR;
  const std::string script = std::string(SKYHOP_SOURCE_DIR) + "/tests/data/make-clips.sh";
  if (std::system((script + " '" + dir + "' bench").c_str()) != 0) {
    std::fprintf(stderr, "bench_live_decode: cannot generate the clips in %s\n", dir.c_str());
    return 1;
  }
  // A temporary home named after the process id, so concurrent runs do not share files; it is
  // removed at the end.
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("skyhop-bench-" + std::to_string(getpid()));
  platform::Paths::setHome(home);
  // This thread becomes the main thread that the pumps in each variant drive.
  platform::MainQueue::setMainThread();
  // Standard output goes to /dev/null, so the report is written to stderr once all sizes are done.
  std::freopen("/dev/null", "w", stdout);  // the client's per-frame logs
  std::vector<std::string> report;
  for (const char* size : {"1280x720", "1920x1080"}) {
    auto units = modsim::splitAccessUnits(modsim::readFileBytes(dir + "/clip-" + size + ".h264"));
    if (units.empty()) {
      std::fprintf(stderr, "bench_live_decode: no clip %s\n", size);
      return 1;
    }
    const int loops = 2;
    // Best of three rounds, interleaved, so that load from elsewhere hits every variant alike.
    Raw a{0, 1e18};
    double b = 0;
    Live c, r;
    for (int round = 0; round < 3; ++round) {
      Raw ar = rawDecode(units, loops);
      if (ar.fps > a.fps) a.fps = ar.fps;
      a.medianFrameUs = std::min(a.medianFrameUs, ar.medianFrameUs);
      b = std::max(b, queueToView(units, loops));
      Live cr = overLoopback(units, 0, units.size() * loops, false);
      // The whole Live of the fastest run is kept, so its sent, shown and connection counts match
      // that run.
      if (cr.fps > c.fps) c = cr;
      // The replay run waits for five fewer pictures than one pass over the clip.
      Live rr = overLoopback(units, 0, units.size() - 5, false, true);
      if (rr.fps > r.fps) r = rr;
    }
    // The latency run passes speed 1 and 100 pictures.
    const Live lat = overLoopback(units, 1, 100, true);
    const double qlat = queueLatencyUs(units, 100);
    char line[512];
    std::snprintf(line, sizeof line,
                  "%-9s a) raw %.1f fps  b) queue->KZDecode->view %.1f fps (b/a %.3f)  "
                  "c) modsim->KZ58Control->view %.1f fps (c/a %.3f; %llu sent, %llu shown, %d connection)\n"
                  "          c') the same in replay mode, paced by the decoder: %.1f fps (c'/a %.3f)\n"
                  "          latency at 25 fps: median %.2f ms from send to view; raw decode+convert %.2f ms; "
                  "added %.2f ms\n"
                  "          queue alone at 25 fps: median %.2f ms from push to view (poll and main-queue hop "
                  "%.2f ms)\n",
                  size, a.fps, b, b / a.fps, c.fps, c.fps / a.fps, static_cast<unsigned long long>(c.sent),
                  static_cast<unsigned long long>(c.pictures), c.connections, r.fps, r.fps / a.fps,
                  lat.medianLatencyUs / 1000,
                  a.medianFrameUs / 1000, (lat.medianLatencyUs - a.medianFrameUs) / 1000, qlat / 1000,
                  (qlat - a.medianFrameUs) / 1000);
    report.push_back(line);
  }
  std::error_code ec;
  // Errors removing the temporary home are ignored by the error_code overload.
  std::filesystem::remove_all(home, ec);
  for (auto& l : report) std::fputs(l.c_str(), stderr);
  return 0;
}
