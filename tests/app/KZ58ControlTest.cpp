#include "app/KZ58Control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/Endpoints.h"
#include "app/KZDecode.h"
#include "app/TalvoClient.h"
#include "platform/FileBytes.h"
#include "platform/MainQueue.h"
#include "platform/NoReplaceRename.h"
#include "platform/Paths.h"
#include "platform/PhotoAlbum.h"
#include "platform/SystemSound.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/app/ScriptedServer.h"
#include "tests/support/TempDir.h"
#include "tools/modsim/second/SecondModule.h"

namespace skyhop {
namespace {

namespace fs = std::filesystem;
using skyhop_test::ScriptedServer;
using skyhop_test::pumpUntil;
using Bytes = std::vector<uint8_t>;

// Records every callback. Frame bytes arrive on the stream thread, the rest on the main thread.
class FakeDelegate : public Func58Delegate {
 public:
  void DidFrameData58(uint8_t* data, int length) override {
    std::lock_guard<std::mutex> lock(m);
    frames.emplace_back(data, data + length);
  }
  void DidStampedFrameData58(uint8_t* data, int length, uint64_t milliseconds) override {
    {
      std::lock_guard<std::mutex> lock(m);
      stamps.push_back(milliseconds);
    }
    Func58Delegate::DidStampedFrameData58(data, length, milliseconds);
  }
  std::vector<uint64_t> frameStamps() {
    std::lock_guard<std::mutex> lock(m);
    return stamps;
  }
  void DidConnectSuccess() override { connects.fetch_add(1); }
  bool MayQueueFrame58() override { return mayQueue.load(); }
  void DidPlaybackCurrentTime(int32_t current, int32_t total) override { playback.push_back({current, total}); }
  void DidDownloadStatus(int32_t status) override { statuses.push_back(status); }
  // Noted, then status 2 as the default gives it.
  void DidDownloadFailed(const std::string& reason) override {
    failures.push_back(reason);
    Func58Delegate::DidDownloadFailed(reason);
  }
  void DidDownloadProgress(float fraction) override { progress.push_back(fraction); }
  void DidRecordFromDevice(uint8_t key) override { keys.push_back(key); }
  void DidPhotoFault(PhotoFault fault, const std::string& reason) override { photoFaults.push_back({fault, reason}); }

  size_t frameCount() {
    std::lock_guard<std::mutex> lock(m);
    return frames.size();
  }
  std::mutex m;
  std::vector<Bytes> frames;
  std::vector<uint64_t> stamps;  // of the frames, in milliseconds
  std::atomic<int> connects{0};
  std::atomic<bool> mayQueue{true};  // frames are taken (the module is the one flown)
  std::vector<std::pair<int, int>> playback;
  std::vector<int> statuses;
  std::vector<std::string> failures;  // the reasons of the failures reported
  std::vector<float> progress;
  std::vector<int> keys;
  std::vector<std::pair<PhotoFault, std::string>> photoFaults;
};

// Holds the first thread that comes to it (a hook, a scripted module's handler) until the test
// lets it go, or until its limit; later ones pass. Shared with what it holds, so that it outlives
// the test body; ReleaseAtExit lets it go when the body ends early.
struct Gate {
  // True for the one call held.
  bool holdFirst(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(m);
    if (comers++ > 0) return false;
    cv.notify_all();
    cv.wait_for(lock, limit, [&] { return released; });
    return true;
  }
  bool waitHeld(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] { return comers > 0; });
  }
  bool isHeld() {
    std::lock_guard<std::mutex> lock(m);
    return comers > 0;
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  int comers = 0;
  bool released = false;
};
struct ReleaseAtExit {
  std::shared_ptr<Gate> g;
  ~ReleaseAtExit() { g->release(); }
};

class KZ58ControlTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::Paths::setHome(home.path());
    endpoints().secondFamilyHost = "127.0.0.1";
    talvo_timeouts() = TalvoTimeouts{1000, 1500, 1500, 1000};
  }
  void TearDown() override {
    control.reset();
    decoder.reset();
    CloseTcpSocket();
  }

  void startModule(modsim::SecondModule::Options o) {
    o.host = "127.0.0.1";
    if (o.clip.empty()) o.clip = skyhop_test::clipUnits("320x240");
    module = std::make_unique<modsim::SecondModule>(std::move(o));
    ASSERT_TRUE(module->start());
    endpoints().secondFamilyStreamPort = module->streamPort();
    endpoints().secondFamilyCommandPort = module->commandPort();
  }
  void makeControl() {
    control = std::make_unique<KZ58Control>(queue.get(), &names, &paths, &starts, &stops, &table);
    control->setDelegate(&delegate);
  }
  void makeDecoder() { decoder = std::make_unique<KZDecode>(queue.get(), &view, nullptr); }
  bool streamEnds() {
    return pumpUntil([&] { return !control->streamThreadRunning(); }, 8000);
  }

  skyhop_test::MainThreadScope mainThread;
  skyhop_test::TempDir home;
  skyhop_test::QueuePtr queue{queue_init(60)};
  std::vector<std::string> names, paths, starts, stops;
  platform::TableView table;
  platform::ImageView view;
  FakeDelegate delegate;
  std::unique_ptr<modsim::SecondModule> module;
  std::unique_ptr<KZDecode> decoder;
  std::unique_ptr<KZ58Control> control;
};

TEST_F(KZ58ControlTest, LiveVideoFromTheModuleReachesTheImageView) {
  modsim::SecondModule::Options o;
  o.speed = 4;
  startModule(o);
  makeControl();
  makeDecoder();
  control->setHDMode(1);
  decoder->StartDecode();
  control->StartKZ58();
  control->StartKZ58();  // one thread, one connection
  ASSERT_TRUE(pumpUntil([&] { return decoder->picturesShown() >= 60; })) << decoder->picturesShown();
  ASSERT_NE(view.image(), nullptr);
  EXPECT_EQ(view.image()->width(), 320);
  EXPECT_EQ(view.image()->height(), 240);
  EXPECT_EQ(delegate.connects.load(), 1);
  // The delegate gets each access unit as the camera made it: scrambled bytes restored.
  auto clip = skyhop_test::clipUnits("320x240");
  {
    std::lock_guard<std::mutex> lock(delegate.m);
    ASSERT_GE(delegate.frames.size(), 30u);
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(delegate.frames[i], clip[i % clip.size()]) << i;
  }
  // Heartbeats about once a second carry the card state.
  ASSERT_TRUE(pumpUntil([&] { return module->stats().heartbeats >= 1 && control->getCardStatus() == 1; }, 5000));
  auto st = module->stats();
  EXPECT_EQ(st.streamConnections, 1);
  EXPECT_EQ(st.previewRequests, 1);
  EXPECT_EQ(st.lastPreviewFlag, 1);
  EXPECT_EQ(st.setTimeCount, 1);

  control->StopKZ58();
  ASSERT_TRUE(streamEnds());
  EXPECT_EQ(talvo_stream_socket(), -1);
  decoder->StopDecode();
  EXPECT_EQ(queue_count(queue.get()), 0);
}

// Each fault of the module: after it, video goes on (reconnecting where the stream cannot stay in
// step) and nothing crashes.
TEST_F(KZ58ControlTest, VideoResumesAfterEveryModuleFault) {
  using M = modsim::SecondModule::Misbehave;
  struct Case {
    M mode;
    bool reconnects;
  };
  for (Case c : {Case{M::CloseMidStream, true}, Case{M::Oversize, true}, Case{M::Stall, true}, Case{M::Garbage, false}}) {
    modsim::SecondModule::Options o;
    o.speed = 4;
    o.misbehave = c.mode;
    o.misbehaveAfter = c.mode == M::Garbage ? 5 : 10;
    o.stallMs = 2500;
    talvo_timeouts().receiveMs = 500;
    startModule(o);
    makeControl();
    makeDecoder();
    decoder->StartDecode();
    control->StartKZ58();
    ASSERT_TRUE(pumpUntil([&] { return decoder->picturesShown() >= 40 && module->stats().framesSent >= 40; }, 15000))
        << static_cast<int>(c.mode);
    const auto st = module->stats();
    EXPECT_EQ(st.streamConnections >= 2, c.reconnects) << static_cast<int>(c.mode);
    EXPECT_EQ(delegate.connects.load(), st.streamConnections);
    EXPECT_EQ(st.previewRequests, st.streamConnections);  // every reconnection asks for video again
    control.reset();
    decoder.reset();
    module.reset();
    delegate.connects = 0;
  }
}

// A scripted module for exact stream contents.
class ScriptedStreamTest : public KZ58ControlTest {
 protected:
  // Serves one stream connection: waits for the video or replay request, then runs `script`.
  void serveStream(std::function<void(int fd, const ScriptedServer::Msg& request)> script) {
    server = std::make_unique<ScriptedServer>([script](int fd, ScriptedServer& self) {
      for (;;) {
        auto m = ScriptedServer::readMsg(fd);
        if (!m.ok) {
          if (self.stopping.load() || m.head.empty()) return;
          continue;
        }
        if (m.type == 2 || m.type == 9) {
          script(fd, m);
          while (!self.stopping.load()) {
            auto more = ScriptedServer::readMsg(fd);  // heartbeats until the client leaves
            if (!more.ok && more.head.empty()) return;
          }
          return;
        }
      }
    });
    endpoints().secondFamilyStreamPort = server->port();
    // Command connections (the clock) go nowhere: refused at once.
    endpoints().secondFamilyCommandPort = 1;
  }
  static Bytes video(uint32_t frameType, const Bytes& au, uint64_t ts, uint8_t keyValue, uint8_t keyIndex,
                     uint32_t type = 0x101, int sizeDelta = 0) {
    Bytes p(32, 0);
    ScriptedServer::put32(p, 0, frameType);
    ScriptedServer::put32(p, 4, static_cast<uint32_t>(au.size() + sizeDelta));
    ScriptedServer::put64(p, 8, ts);
    p[17] = keyValue;
    p[18] = keyIndex;
    p.insert(p.end(), au.begin(), au.end());
    Bytes m = ScriptedServer::header(type, 0, static_cast<uint32_t>(p.size()));
    m.insert(m.end(), p.begin(), p.end());
    return m;
  }
  std::unique_ptr<ScriptedServer> server;
  void TearDown() override {
    if (server) server->stopping.store(true);
    KZ58ControlTest::TearDown();
    server.reset();
  }
};

TEST_F(ScriptedStreamTest, ModuleKeysAreEdgesOfTheKeyIndex) {
  const Bytes au = {0, 0, 0, 1, 0x41, 0x9a};
  serveStream([&](int fd, const ScriptedServer::Msg&) {
    ScriptedServer::write(fd, video(0, au, 0, 3, 7));  // first after connecting: index only
    ScriptedServer::write(fd, video(0, au, 40, 4, 8));  // new index, value 4: one event
    ScriptedServer::write(fd, video(0, au, 80, 2, 8));  // same index: nothing
    ScriptedServer::write(fd, video(0, au, 120, 1, 9));  // value 1: stored, not sent
  });
  makeControl();
  control->StartKZ58();
  ASSERT_TRUE(pumpUntil([&] { return delegate.frameCount() == 4; }));
  EXPECT_EQ(delegate.keys, std::vector<int>{4});
  EXPECT_EQ(control->keyValue(), 1);
  EXPECT_EQ(control->keyIndex(), 9);
}

// The recording needs the frames' own times: each frame reaches the delegate with its head's time
// stamp (milliseconds), at whatever rate the module streams (25 fps here).
TEST_F(ScriptedStreamTest, EachFrameReachesTheDelegateWithItsTimeStamp) {
  const Bytes au = {0, 0, 0, 1, 0x41, 0x9a};
  serveStream([&](int fd, const ScriptedServer::Msg&) {
    for (uint64_t ts : {5000, 5040, 5080, 5120}) ScriptedServer::write(fd, video(0, au, ts, 0, 0));
  });
  makeControl();
  control->StartKZ58();
  ASSERT_TRUE(pumpUntil([&] { return delegate.frameCount() == 4; }));
  EXPECT_EQ(delegate.frameStamps(), (std::vector<uint64_t>{5000, 5040, 5080, 5120}));
}

TEST_F(ScriptedStreamTest, UnreadableAndUnknownPacketsAreSkippedInStep) {
  const Bytes au = {0, 0, 0, 1, 0x41, 0x9a, 0x10};
  serveStream([&](int fd, const ScriptedServer::Msg&) {
    ScriptedServer::write(fd, video(0, au, 0, 0, 0));
    Bytes junk = ScriptedServer::header(0x101, 0, 9999, "talvo_cmX");  // bad head: 46 bytes skipped
    ScriptedServer::write(fd, junk);
    ScriptedServer::writeMsg(fd, 0x3333, 0, Bytes(500, 0x47));  // unknown type with a payload
    ScriptedServer::writeMsg(fd, 0x106, 0, Bytes(300, 0x00));   // a download packet outside a download
    ScriptedServer::write(fd, video(0, au, 40, 0, 0, 0x101, +1));  // frame larger than its packet: dropped
    ScriptedServer::writeMsg(fd, 1, 0, Bytes{1, 0, 0});  // a short heartbeat reply
    ScriptedServer::write(fd, video(0, au, 80, 0, 0, 0x103));
  });
  makeControl();
  control->StartKZ58();
  ASSERT_TRUE(pumpUntil([&] { return delegate.frameCount() == 2; }));
  EXPECT_EQ(queue_count(queue.get()), 2);
  EXPECT_EQ(server->accepted(), 1);  // no reconnection
  EXPECT_EQ(control->getCardStatus(), 1u);
  auto* item = static_cast<FrameItem*>(queue_pop(queue.get()));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Bytes(item->data, item->data + item->size), au);
  frame_item_free(item);
}

// A packet longer than the stream buffer is read past in step on the same connection; a video
// frame of that length is dropped with the frames that refer to it, up to the next key frame.
TEST_F(ScriptedStreamTest, OversizedFramesAreDroppedUpToTheNextKeyFrameOnOneConnection) {
  auto au = [](uint8_t tag, size_t size = 6) {
    Bytes b(size, tag);
    b[0] = b[1] = b[2] = 0;
    b[3] = 1;
    return b;
  };
  // Long payloads hold whole video messages, which a reader out of step would take for frames.
  auto filled = [&](size_t size) {
    const Bytes inner = video(1, au(0xEE), 0, 0, 0);
    Bytes b;
    while (b.size() + inner.size() <= size) b.insert(b.end(), inner.begin(), inner.end());
    b.resize(size, 0xEE);
    return b;
  };
  constexpr size_t kBuffer = 262144, kHead = 32;
  const Bytes big = filled(435873 - kHead), justFits = filled(kBuffer - kHead), oneOver = filled(kBuffer + 1 - kHead);
  Bytes photo = ScriptedServer::header(0x107, 0, 300000);
  photo.resize(photo.size() + 300000, 0xEE);
  struct Packet {
    Bytes msg;
    const Bytes* delivered;  // the access unit the delegate gets, or null
  };
  const Bytes a = au(0xA1), b = au(0xB2), c = au(0xC3), k1 = au(0x11), k2 = au(0x22), d = au(0xD4);
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::vector<int> keys;  // module key events: a dropped frame's keys still count
  };
  const std::vector<Case> cases = {
      {"oversized key frame",
       {{video(0, a, 0, 0, 7), &a}, {video(1, k1, 40, 0, 7), &k1}, {video(1, big, 80, 0, 7), nullptr},
        {video(0, b, 120, 4, 8), nullptr}, {video(0, c, 160, 4, 8, 0x103), nullptr},
        {video(1, k2, 200, 1, 9), &k2}, {video(0, d, 240, 1, 9), &d}},
       {4}},
      {"oversized later frame, second type",
       {{video(1, k1, 0, 0, 0), &k1}, {video(0, big, 40, 0, 0, 0x103), nullptr}, {video(0, b, 80, 0, 0), nullptr},
        {video(1, k2, 120, 0, 0), &k2}, {video(0, d, 160, 0, 0), &d}}, {}},
      {"one byte over the buffer",
       {{video(1, k1, 0, 0, 0), &k1}, {video(0, oneOver, 40, 0, 0), nullptr}, {video(0, b, 80, 0, 0), nullptr},
        {video(1, k2, 120, 0, 0), &k2}}, {}},
      {"exactly the buffer", {{video(1, k1, 0, 0, 0), &k1}, {video(0, justFits, 40, 0, 0), &justFits},
                              {video(0, d, 80, 0, 0), &d}}, {}},
      {"oversized photo", {{video(1, k1, 0, 0, 0), &k1}, {photo, nullptr}, {video(0, b, 40, 0, 0), &b}}, {}},
  };
  // What each case saw, checked once the log is no longer captured (it holds the test's output).
  struct Seen {
    bool arrived;
    std::vector<Bytes> frames, expected;
    std::vector<int> keys;
    int accepted, connects;
  };
  std::vector<Seen> seen;
  testing::internal::CaptureStdout();
  for (const Case& cs : cases) {
    Seen r;
    for (const Packet& p : cs.packets)
      if (p.delivered) r.expected.push_back(*p.delivered);
    serveStream([&cs](int fd, const ScriptedServer::Msg&) {
      for (const Packet& p : cs.packets) ScriptedServer::write(fd, p.msg);
    });
    makeControl();
    control->StartKZ58();
    r.arrived = pumpUntil([&] { return delegate.frameCount() >= r.expected.size(); });
    r.accepted = server->accepted();
    r.connects = delegate.connects.load();
    server->stopping.store(true);
    control.reset();
    server.reset();
    CloseTcpSocket();
    std::lock_guard<std::mutex> lock(delegate.m);
    r.frames = std::move(delegate.frames);
    delegate.frames.clear();
    r.keys = std::move(delegate.keys);
    delegate.keys.clear();
    delegate.connects = 0;
    seen.push_back(std::move(r));
  }
  const std::string out = testing::internal::GetCapturedStdout();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Seen& r = seen[i];
    EXPECT_TRUE(r.arrived) << cases[i].name;
    EXPECT_TRUE(r.frames == r.expected) << cases[i].name << ": " << r.frames.size() << " frames";
    EXPECT_EQ(r.accepted, 1) << cases[i].name;  // no reconnection
    EXPECT_EQ(r.connects, 1) << cases[i].name;
    EXPECT_EQ(r.keys, cases[i].keys) << cases[i].name;
  }
  EXPECT_NE(out.find("stream packet type 257: data length 435873 exceeds the buffer, dropped.\n"), std::string::npos);
}

TEST_F(ScriptedStreamTest, KeyFrameDrainsABacklogOfSixAndAFullQueueRefuses) {
  const Bytes p = {0, 0, 0, 1, 0x41, 0x01}, k = {0, 0, 0, 1, 0x65, 0x02};
  std::atomic<int> phase{0};
  serveStream([&](int fd, const ScriptedServer::Msg&) {
    for (int i = 0; i < 6; ++i) ScriptedServer::write(fd, video(0, p, i, 0, 0));
    ScriptedServer::write(fd, video(1, k, 6, 0, 0));
    while (phase.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int i = 0; i < 4; ++i) ScriptedServer::write(fd, video(0, p, i, 0, 0));
    ScriptedServer::write(fd, video(1, k, 6, 0, 0));
    while (phase.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int i = 0; i < 60; ++i) ScriptedServer::write(fd, video(0, p, i, 0, 0));
  });
  makeControl();
  testing::internal::CaptureStdout();
  control->StartKZ58();
  ASSERT_TRUE(pumpUntil([&] { return delegate.frameCount() == 7; }));
  EXPECT_EQ(queue_count(queue.get()), 1);  // 6 waiting + key frame: backlog dropped
  phase = 1;
  ASSERT_TRUE(pumpUntil([&] { return delegate.frameCount() == 12; }));
  EXPECT_EQ(queue_count(queue.get()), 6);  // 1 + 4 waiting, not more than 5: kept
  phase = 2;
  ASSERT_TRUE(pumpUntil([&] { return delegate.frameCount() == 66; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(delegate.frameCount(), 66u);  // refused pushes reach no callback
  EXPECT_EQ(queue_count(queue.get()), 60);
  control->StopKZ58();
  ASSERT_TRUE(streamEnds());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(queue_count(queue.get()), 0);  // the stream thread drains the queue on exit
}

// Frames while the delegate refuses them (the module is not the one flown): neither queued nor
// recorded, and the key frame among them drains nothing of what the queue holds; taken again,
// they resume at the next key frame. Module keys count all the while.
TEST_F(ScriptedStreamTest, FramesTheDelegateRefusesAreNeitherQueuedNorRecorded) {
  const Bytes p = {0, 0, 0, 1, 0x41, 0x01}, k = {0, 0, 0, 1, 0x65, 0x02};
  std::atomic<bool> taken{false};
  serveStream([&](int fd, const ScriptedServer::Msg&) {
    ScriptedServer::write(fd, video(1, k, 0, 0, 1));
    ScriptedServer::write(fd, video(0, p, 40, 0, 2));
    for (int waited = 0; !taken.load() && waited < 20000; waited += 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ScriptedServer::write(fd, video(0, p, 80, 0, 3));
    ScriptedServer::write(fd, video(1, k, 120, 0, 4));
    ScriptedServer::write(fd, video(0, p, 160, 0, 5));
  });
  // Six frames of the module flown: a key frame taken here would drain them.
  for (int i = 0; i < 6; ++i) queue_push(queue.get(), frame_item_new(p.data(), p.size(), 0, false));
  delegate.mayQueue = false;
  makeControl();
  control->StartKZ58();
  ASSERT_TRUE(pumpUntil([&] { return control->keyIndex() == 2; }));
  EXPECT_EQ(queue_count(queue.get()), 6);
  EXPECT_EQ(delegate.frameCount(), 0u);
  delegate.mayQueue = true;
  taken = true;
  ASSERT_TRUE(pumpUntil([&] { return delegate.frameCount() == 2; }));
  // The frame before the key frame is dropped; the key frame drains the backlog of six.
  EXPECT_EQ(queue_count(queue.get()), 2);
  EXPECT_EQ(control->keyIndex(), 5);
  std::lock_guard<std::mutex> lock(delegate.m);
  ASSERT_EQ(delegate.frames.size(), 2u);
  EXPECT_EQ(delegate.frames[0], k);
  EXPECT_EQ(delegate.frames[1], p);
}

// Replay positions are held within the record whatever its frames are stamped with: the clock of
// the record's start, a count from its beginning, a time before it or past it, garbage. The end
// packet gives the total. A request whose end is not after its start has no length.
TEST_F(ScriptedStreamTest, ReplayReportsPositionWithinTheRecordAndEnd) {
  struct Frame {
    uint64_t ts;
    std::pair<int, int> position;
    const char* what;
  };
  const std::vector<Frame> record = {
      {125500, {25, 60}, "125.5 s into 100..160 on its clock"},
      {100000, {0, 60}, "at its start"},
      {159999, {59, 60}, "just before its end"},
      {25500, {25, 60}, "25.5 s counted from its beginning"},
      {99000, {0, 60}, "a second before its start"},
      {175000, {60, 60}, "past its end"},
      {70000, {60, 60}, "counted from its beginning, past its end"},
      {~uint64_t{0}, {60, 60}, "garbage"},
      {uint64_t{1} << 63, {60, 60}, "garbage, as a signed value negative"},
  };
  const std::vector<Frame> noLength = {{125500, {0, 0}, "start after end"}};
  const Bytes au = {0, 0, 0, 1, 0x65, 0x11};
  std::vector<ScriptedServer::Msg> requests;
  std::mutex rm;
  serveStream([&](int fd, const ScriptedServer::Msg& m) {
    {
      std::lock_guard<std::mutex> lock(rm);
      requests.push_back(m);
    }
    const bool first = m.payload.size() == 124 && m.payload[0] == 100;
    for (const Frame& f : first ? record : noLength) ScriptedServer::write(fd, video(1, au, f.ts, 4, 5));
    ScriptedServer::write(fd, ScriptedServer::header(0x105, 0, 0));
  });
  makeControl();
  auto replay = [&](int32_t start, int32_t end, const std::vector<Frame>& frames, std::pair<int, int> atEnd) {
    delegate.playback.clear();
    control->setPlayback(true, "/mnt/sd/rec/a.avi", start, end);
    control->StartKZ58();
    ASSERT_TRUE(pumpUntil([&] { return delegate.playback.size() == frames.size() + 1; }));
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(delegate.playback[i], frames[i].position) << frames[i].what;
    EXPECT_EQ(delegate.playback.back(), atEnd) << "end";
    control->StopKZ58();
    ASSERT_TRUE(streamEnds());
  };
  replay(100, 160, record, {60, 60});
  replay(160, 100, noLength, {0, 0});
  EXPECT_TRUE(delegate.keys.empty());  // keys are not looked at in a replay
  std::lock_guard<std::mutex> lock(rm);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].type, 9u);
  ASSERT_EQ(requests[0].payload.size(), 124u);
  EXPECT_EQ(requests[0].payload[0], 100);
  EXPECT_EQ(requests[0].payload[4], 160);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&requests[0].payload[24])), "/mnt/sd/rec/a.avi");
}

// The module holds the replay's stream past the receive limit, then takes the new connection:
// the request asks for the rest of the recording, from the whole second its last queued frame
// reached to the recording's end, and the positions go on from there, counted from the
// recording's start. A replay that reached its end, or that no frame of reached the queue, is
// asked for whole again.
TEST_F(ScriptedStreamTest, AReplayThatStallsGoesOnFromThePositionReached) {
  struct Case {
    const char* what;
    std::vector<uint64_t> first;  // frames stamped so on the first connection, then silence
    bool ended;                   // the first connection sends the replay's end after its frames
    bool playedAgain;             // after those frames the replay is left and played anew
    uint32_t asked;               // the start the second connection asks for
    std::vector<uint64_t> second;
    std::vector<int> positions;   // every position reported, over both connections
  };
  const std::vector<Case> cases = {
      {"stalled at 0:02 on the card's clock", {100000, 101000, 102400}, false, false, 102, {102000, 103000},
       {0, 1, 2, 2, 3}},
      {"stamped from the recording's beginning", {0, 1000, 2400}, false, false, 102, {2000, 3000},
       {0, 1, 2, 2, 3}},
      {"resumed at a key frame before the second asked for", {100000, 101000, 102400}, false, false, 102,
       {101500, 102500, 103000}, {0, 1, 2, 2, 2, 3}},
      {"stalled within its first second", {100400}, false, false, 100, {100000}, {0, 0}},
      {"stalled before its first frame", {}, false, false, 100, {100000}, {0}},
      {"ended, then stalled", {100000, 101000}, true, false, 100, {100000}, {0, 1, 60, 0}},
      {"left at 0:02 and played again", {100000, 101000, 102400}, false, true, 100, {100000}, {0, 1, 2, 0}},
  };
  const Bytes au = {0, 0, 0, 1, 0x65, 0x11};
  struct Seen {
    bool arrived;
    std::vector<ScriptedServer::Msg> requests;
    std::vector<std::pair<int, int>> playback;
  };
  std::vector<Seen> seen;
  testing::internal::CaptureStdout();
  for (const Case& c : cases) {
    auto requests = std::make_shared<std::vector<ScriptedServer::Msg>>();
    auto rm = std::make_shared<std::mutex>();
    serveStream([&c, &au, requests, rm](int fd, const ScriptedServer::Msg& m) {
      size_t connection;
      {
        std::lock_guard<std::mutex> lock(*rm);
        requests->push_back(m);
        connection = requests->size();
      }
      for (uint64_t ts : connection == 1 ? c.first : c.second) ScriptedServer::write(fd, video(1, au, ts, 0, 0));
      if (connection == 1 && c.ended) ScriptedServer::write(fd, ScriptedServer::header(0x105, 0, 0));
    });  // then held open until the program leaves
    makeControl();
    delegate.playback.clear();
    control->setPlayback(true, "/mnt/sd/rec/a.avi", 100, 160);
    control->StartKZ58();
    Seen r;
    if (c.playedAgain) {
      // Done, then Play: the stream thread ends and the manage passes start a new one.
      pumpUntil([&] { return delegate.playback.size() >= c.first.size(); });
      control->StopKZ58();
      talvo_shutdown_stream_socket();
      pumpUntil([&] { return !control->streamThreadRunning(); });
      control->setPlayback(true, "/mnt/sd/rec/a.avi", 100, 160);
      pumpUntil([&] {
        control->StartKZ58();
        return control->streamThreadRunning();
      });
    }
    r.arrived = pumpUntil([&] { return delegate.playback.size() >= c.positions.size(); }, 20000);
    server->stopping.store(true);
    control.reset();  // ends the receive at once
    server.reset();
    CloseTcpSocket();
    r.requests = *requests;
    r.playback = delegate.playback;
    seen.push_back(std::move(r));
  }
  testing::internal::GetCapturedStdout();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Seen& r = seen[i];
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(r.arrived) << r.playback.size() << " positions";
    std::vector<int> positions;
    for (const auto& p : r.playback) {
      positions.push_back(p.first);
      EXPECT_EQ(p.second, 60);  // the recording's total throughout
    }
    EXPECT_EQ(positions, c.positions);
    ASSERT_GE(r.requests.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      const ScriptedServer::Msg& m = r.requests[k];
      EXPECT_EQ(m.type, 9u);
      ASSERT_EQ(m.payload.size(), 124u);
      uint32_t start = 0, end = 0;
      std::memcpy(&start, &m.payload[0], 4);
      std::memcpy(&end, &m.payload[4], 4);
      EXPECT_EQ(start, k == 0 ? 100u : c.asked) << "connection " << k + 1;
      EXPECT_EQ(end, 160u) << "connection " << k + 1;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m.payload[24])), "/mnt/sd/rec/a.avi");
    }
  }
}

// Play lands while the stopped live thread is still in its receive: that thread leaves, and a
// later StartKZ58 (the manage thread's next pass) connects anew and asks for the replay. No live
// frame counts as a replay frame.
TEST_F(ScriptedStreamTest, PlayRightAfterStopConnectsAnewForTheReplay) {
  const Bytes au = {0, 0, 0, 1, 0x41, 0x33};
  std::atomic<int> phase{0};
  serveStream([&](int fd, const ScriptedServer::Msg& m) {
    if (m.type == 9) {
      ScriptedServer::write(fd, video(1, au, 125500, 0, 0));
      return;
    }
    for (int i = 0; i < 3; ++i) ScriptedServer::write(fd, video(0, au, 7000000 + i * 40, 0, 0));
    // Quiet until the Play: the stream thread waits in its receive.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (phase.load() == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int i = 3; i < 250 && !server->stopping.load(); ++i) {
      if (!ScriptedServer::write(fd, video(0, au, 7000000 + i * 40, 0, 0))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  makeControl();
  control->StartKZ58();
  ASSERT_TRUE(pumpUntil([&] { return delegate.frameCount() == 3; }));
  control->StopKZ58();
  control->setPlayback(true, "/mnt/sd/rec/a.avi", 100, 160);
  control->StartKZ58();
  phase = 1;
  // Manage passes until the replay request arrives on a new connection.
  ASSERT_TRUE(pumpUntil([&] {
    control->StartKZ58();
    return !delegate.playback.empty();
  }, 5000)) << "connections " << server->accepted();
  EXPECT_EQ(server->accepted(), 2);
  EXPECT_EQ(delegate.connects.load(), 2);
  for (const auto& pos : delegate.playback) EXPECT_EQ(pos, std::make_pair(25, 60));  // never a live frame
}

// The stream thread ends (its heartbeat thread told to stop) and a new one starts while the old
// heartbeat thread has seen its stop flag but not yet ended: the new connection gets heartbeats.
TEST_F(ScriptedStreamTest, ARestartWhileTheHeartbeatThreadIsLeavingKeepsTheHeartbeat) {
  auto heartbeatsOnSecond = std::make_shared<std::atomic<int>>(0);
  server = std::make_unique<ScriptedServer>([heartbeatsOnSecond](int fd, ScriptedServer& self) {
    const int connection = self.accepted();
    while (!self.stopping.load()) {
      auto m = ScriptedServer::readMsg(fd);
      if (m.head.empty()) return;  // closed, or quiet for 3 s
      if (m.ok && m.type == 1 && connection == 2) heartbeatsOnSecond->fetch_add(1);
    }
  });
  endpoints().secondFamilyStreamPort = server->port();
  endpoints().secondFamilyCommandPort = 1;

  // The heartbeat thread's first stop is held until the new stream thread has started. The gate
  // outlives the test body: the control, and with it the hook, ends in TearDown.
  auto gate = std::make_shared<Gate>();
  ReleaseAtExit releaseAtExit{gate};
  makeControl();
  control->setHeartbeatStopHookForTests([gate] { gate->holdFirst(std::chrono::seconds(10)); });

  control->StartKZ58();
  ASSERT_TRUE(pumpUntil([&] { return delegate.connects.load() == 1; }));
  control->StopKZ58();
  talvo_shutdown_stream_socket();  // ends the stream thread's receive at once
  ASSERT_TRUE(gate->waitHeld(std::chrono::seconds(5)));
  ASSERT_TRUE(streamEnds());
  control->StartKZ58();
  ASSERT_TRUE(pumpUntil([&] { return delegate.connects.load() == 2; }));  // it has started the heartbeat
  gate->release();
  EXPECT_TRUE(pumpUntil([&] { return heartbeatsOnSecond->load() >= 1; }, 5000));
  EXPECT_EQ(server->accepted(), 2);
}

// The connection is lost and made again while its clock set still waits for the module's answer:
// once the module cuts that set off unanswered, or answers it late, the new connection gets a set
// of its own (the module behind it may have restarted since). Several connections made while it
// waits get one set; a stream stopped meanwhile gets none.
TEST_F(ScriptedStreamTest, AConnectionMadeWhileTheClockSetBeforeWaitsGetsASetOfItsOwn) {
  struct Case {
    const char* name;
    bool answered;         // the waiting set is answered when let go, else its connection is closed
    int connectionsWhile;  // connections made anew while it waits
    bool stopped;          // the stream is stopped before the set is let go
    size_t sets;           // clock sets the module gets in all
  };
  const Bytes au = {0, 0, 0, 1, 0x41, 0x9a};
  for (const Case& c : {Case{"cut unanswered", false, 1, false, 2}, Case{"answered late", true, 1, false, 2},
                        Case{"cut, two connections meanwhile", false, 2, false, 2},
                        Case{"cut once the stream stopped", false, 1, true, 1}}) {
    SCOPED_TRACE(c.name);
    // The waiting set is let go by the test alone: no receive ends it meanwhile.
    talvo_timeouts().receiveMs = 30000;
    auto hold = std::make_shared<Gate>();
    // The command port: its first clock set waits until let go, later ones are answered at once.
    ScriptedServer clock([hold, answered = c.answered](int fd, ScriptedServer& self) {
      auto m = ScriptedServer::readMsg(fd);
      if (!m.ok) return;
      self.record(m);
      if (hold->holdFirst(std::chrono::seconds(20)) && !answered) return;  // closed unanswered
      ScriptedServer::write(fd, ScriptedServer::header(m.type, 0, 0));
    });
    ReleaseAtExit releaseAtExit{hold};
    // Each stream connection carries one frame after its video request: a frame of a connection
    // reaches the delegate after that connection has asked for its clock set.
    serveStream([&](int fd, const ScriptedServer::Msg&) { ScriptedServer::write(fd, video(1, au, 0, 0, 0)); });
    endpoints().secondFamilyCommandPort = clock.port();
    makeControl();
    control->StartKZ58();
    ASSERT_TRUE(pumpUntil([&] { return hold->isHeld() && delegate.frameCount() == 1; }, 5000));
    for (int k = 1; k <= c.connectionsWhile; ++k) {
      talvo_shutdown_stream_socket();  // the connection is lost: the stream thread connects anew
      ASSERT_TRUE(pumpUntil([&] { return delegate.frameCount() == static_cast<size_t>(1 + k); }, 5000));
    }
    EXPECT_EQ(delegate.connects.load(), 1 + c.connectionsWhile);
    ASSERT_EQ(clock.requests().size(), 1u) << "the set was not held";
    if (c.stopped) {
      control->StopKZ58();
      talvo_shutdown_stream_socket();
      ASSERT_TRUE(streamEnds());
    }

    hold->release();
    if (c.sets > 1) {
      EXPECT_TRUE(pumpUntil([&] { return clock.requests().size() >= c.sets; }, 5000))
          << "the connection made while the set before waited got no clock set";
    }
    control.reset();  // joins the clock thread: every set it was asked for has been made
    const auto sets = clock.requests();
    EXPECT_EQ(sets.size(), c.sets);
    for (const auto& m : sets) {
      EXPECT_EQ(m.type, 4u);
      EXPECT_EQ(m.payload.size(), 8u);
    }
    server->stopping.store(true);
    CloseTcpSocket();
    server.reset();
    delegate.connects = 0;
    std::lock_guard<std::mutex> lock(delegate.m);
    delegate.frames.clear();
    delegate.stamps.clear();
  }
}

TEST_F(KZ58ControlTest, OneShotCommandsReachTheModule) {
  modsim::SecondModule::Options o;
  o.recordings = {{"/mnt/sd/rec/20240101/120000.avi", 1000, 300},
                  {"/mnt/sd/rec/..", 2000, 10},  // a name that cannot become a local file
                  {"/mnt/sd/rec/20240101/130000.mp4", 5000, 60}};
  startModule(o);
  makeControl();
  control->SearchRemoteRec();
  EXPECT_EQ(names, (std::vector<std::string>{"120000.avi", "130000.mp4"}));
  EXPECT_EQ(paths, (std::vector<std::string>{"/mnt/sd/rec/20240101/120000.avi", "/mnt/sd/rec/20240101/130000.mp4"}));
  EXPECT_EQ(starts, (std::vector<std::string>{"1000", "5000"}));
  EXPECT_EQ(stops, (std::vector<std::string>{"1300", "5060"}));

  EXPECT_EQ(control->deleteCardFile("/mnt/sd/rec/20240101/120000.avi"), 0);
  EXPECT_EQ(control->deleteCardFile("/mnt/sd/rec/none.avi"), 1);
  EXPECT_EQ(module->stats().deleted.size(), 2u);

  EXPECT_EQ(control->getRecPlanStatus(), 0);
  EXPECT_EQ(control->changeRecPlan(1), 1);
  EXPECT_EQ(control->getRecPlanStatus(), 1);
  EXPECT_EQ(control->changeRecPlan(0), 1);
  EXPECT_EQ(control->getRecPlanStatus(), 0);

  control->CameraFlip();
  EXPECT_EQ(module->stats().flipState, 3u);
  control->CameraFlip();
  EXPECT_EQ(module->stats().flipState, 0u);

  const std::string photo = home.str() + "/snap.jpg";
  std::string placed;
  EXPECT_TRUE(control->snapPhoto(photo, &placed));
  EXPECT_EQ(placed, photo);
  EXPECT_EQ(modsim::readFileBytes(photo), modsim::SecondModule::builtinJpeg());
  // The name asked for again, now taken: the earlier photo stays, the new one gets the next name.
  std::ofstream(photo, std::ios::binary | std::ios::trunc) << "an earlier photo";
  EXPECT_TRUE(control->snapPhoto(photo, &placed));
  EXPECT_EQ(skyhop_test::readText(photo), "an earlier photo");
  EXPECT_EQ(placed, home.str() + "/snap_01.jpg");
  EXPECT_EQ(modsim::readFileBytes(placed), modsim::SecondModule::builtinJpeg());
  EXPECT_FALSE(control->snapPhoto(std::string(500, 'p')));
  // A path too long to send is not cut to another: the photo fails, and says why.
  std::string why;
  EXPECT_FALSE(control->snapPhoto(std::string(500, 'p'), nullptr, &why));
  EXPECT_EQ(why, std::strerror(ENAMETOOLONG));
}

TEST_F(KZ58ControlTest, SearchWithoutAModuleLeavesAnEmptyList) {
  names = {"old"};
  paths = {"old"};
  starts = {"1"};
  stops = {"2"};
  endpoints().secondFamilyCommandPort = 1;
  makeControl();
  control->SearchRemoteRec();
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(stops.empty());
}

TEST_F(KZ58ControlTest, PhotoTakenOnTheModuleIsSavedAndCopiedToTheAlbum) {
  modsim::SecondModule::Options o;
  o.speed = 4;
  startModule(o);
  makeControl();
  control->StartKZ58();
  ASSERT_TRUE(pumpUntil([&] { return delegate.connects.load() == 1 && delegate.frameCount() > 0; }));
  module->sendModulePhoto(modsim::SecondModule::builtinJpeg());
  auto found = [&] {
    for (auto& e : fs::recursive_directory_iterator(platform::Paths::documents() / "Image"))
      if (e.is_regular_file()) return true;
    return false;
  };
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(platform::Paths::documents() / "Image") && found(); }));
  ASSERT_TRUE(pumpUntil([&] { return !fs::is_empty(platform::Paths::album()); }));
  ASSERT_TRUE(pumpUntil([&] {
    auto played = platform::playedSystemSounds();
    return std::find(played.begin(), played.end(), 1108u) != played.end();
  }));
}

// A photo from the module whose folder cannot be synced is on disk under its name: it is kept,
// copied to the album and heard as a saved photo is, and the delegate is told why on the main
// queue.
TEST_F(KZ58ControlTest, PhotoFromTheModuleWhoseFolderCannotBeSyncedIsKeptAndSaidSo) {
  makeControl();
  const fs::path images = platform::Paths::documents() / "Image";
  auto fault = [images](const fs::path& dir) {
    std::error_code ec;
    return fs::equivalent(dir.parent_path(), images, ec) ? EIO : 0;  // any day folder
  };
  auto filesIn = [](const fs::path& dir) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
      n += it->is_regular_file();
    return n;
  };
  platform::setSyncFolderFaultForTests(fault);
  platform::clearPlayedSystemSounds();
  const std::vector<uint8_t> jpeg = modsim::SecondModule::builtinJpeg();
  control->SavePhotoFromDevice(jpeg.data(), static_cast<int32_t>(jpeg.size()));
  platform::setSyncFolderFaultForTests({});
  EXPECT_EQ(filesIn(images), 1u);
  EXPECT_EQ(filesIn(platform::Paths::album()), 1u);
  EXPECT_EQ(platform::playedSystemSounds(), std::vector<platform::SystemSoundID>{1108u});
  EXPECT_TRUE(delegate.photoFaults.empty()) << "not on the calling thread";
  ASSERT_TRUE(pumpUntil([&] { return !delegate.photoFaults.empty(); }, 5000));
  EXPECT_EQ(delegate.photoFaults[0].first, PhotoFault::FolderNotSynced);
  EXPECT_EQ(delegate.photoFaults[0].second, platform::folder_not_synced(EIO));
  // Without the fault the same photo is saved with nothing to say: the report above is the fault's.
  control->SavePhotoFromDevice(jpeg.data(), static_cast<int32_t>(jpeg.size()));
  platform::MainQueue::drain();
  EXPECT_EQ(filesIn(platform::Paths::album()), 2u);
  EXPECT_EQ(delegate.photoFaults.size(), 1u);
  // A report still queued when the controller goes reaches nobody.
  platform::setSyncFolderFaultForTests(fault);
  control->SavePhotoFromDevice(jpeg.data(), static_cast<int32_t>(jpeg.size()));
  platform::setSyncFolderFaultForTests({});
  control.reset();
  platform::MainQueue::drain();
  EXPECT_EQ(delegate.photoFaults.size(), 1u);
}

// The download's reports still queued when the controller goes reach nobody: a refusal made on
// the calling thread, and every report of a download that ended before the main queue ran.
TEST_F(KZ58ControlTest, DownloadReportsStillQueuedWhenTheControllerGoesReachNobody) {
  modsim::SecondModule::Options o;
  o.cardFiles["/mnt/sd/rec/a.mp4"] = Bytes(1000, 'a');
  startModule(o);
  const fs::path dir = home.path() / "Download";
  fs::create_directories(dir);
  const std::string tmp = (dir / "tmpfile.tmp").string();
  const struct {
    const char* what;
    std::string local;
    bool completes;
  } cases[] = {{"refused", dir.string() + "/..", false}, {"completed", (dir / "a.mp4").string(), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeControl();
    control->StartDownload("/mnt/sd/rec/a.mp4", tmp.c_str(), c.local.c_str());
    // Waited for without running the main queue, so the reports stay queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (control->downloadThreadRunning() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(control->downloadThreadRunning());
    if (c.completes) {
      EXPECT_TRUE(fs::is_regular_file(c.local));
    }
    control.reset();
    platform::MainQueue::drain();
    platform::PhotoAlbum::waitForPendingSaves();
    EXPECT_TRUE(delegate.statuses.empty());
    EXPECT_TRUE(delegate.failures.empty());
    EXPECT_TRUE(delegate.progress.empty());
  }
}

TEST_F(KZ58ControlTest, DownloadWritesTheWholeFileUnderItsFinalName) {
  Bytes file(150000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
  modsim::SecondModule::Options o;
  o.cardFiles["/mnt/sd/rec/a.mp4"] = file;
  o.downloadChunk = 40000;
  startModule(o);
  makeControl();
  const fs::path dir = home.path() / "Download";
  fs::create_directories(dir);
  const std::string tmp = (dir / "tmpfile.tmp").string(), local = (dir / "a.mp4").string();
  control->StartDownload("/mnt/sd/rec/a.mp4", tmp.c_str(), local.c_str());
  ASSERT_TRUE(pumpUntil([&] { return !delegate.statuses.empty() && delegate.statuses.back() != 1; }));
  EXPECT_EQ(delegate.statuses, (std::vector<int>{1, 3}));
  ASSERT_GE(delegate.progress.size(), 3u);
  EXPECT_FLOAT_EQ(delegate.progress.front(), 0.f);
  EXPECT_FLOAT_EQ(delegate.progress.back(), 1.f);
  EXPECT_FLOAT_EQ(delegate.progress[delegate.progress.size() - 2], 0.95f);
  for (size_t i = 1; i + 2 < delegate.progress.size(); ++i) {
    EXPECT_LE(delegate.progress[i], 0.9f + 1e-6);
    EXPECT_GE(delegate.progress[i], delegate.progress[i - 1]);
  }
  EXPECT_EQ(modsim::readFileBytes(local), file);
  EXPECT_FALSE(fs::exists(tmp));
  ASSERT_TRUE(pumpUntil([&] { return !control->downloadThreadRunning(); }));
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(platform::Paths::album() / "a.mp4"); }));

  EXPECT_TRUE(delegate.failures.empty());

  // A file the card does not have: failure.
  delegate.statuses.clear();
  control->StartDownload("/mnt/sd/rec/none.mp4", tmp.c_str(), (dir / "none.mp4").string().c_str());
  ASSERT_TRUE(pumpUntil([&] { return delegate.statuses.size() == 2; }));
  EXPECT_EQ(delegate.statuses, (std::vector<int>{1, 2}));
  EXPECT_EQ(delegate.failures, std::vector<std::string>{"the module does not have this recording"});
  EXPECT_FALSE(fs::exists(dir / "none.mp4"));
  ASSERT_TRUE(pumpUntil([&] { return !control->downloadThreadRunning(); }));

  // A local name that is no file name is refused before anything is asked.
  delegate.statuses.clear();
  delegate.failures.clear();
  control->StartDownload("/mnt/sd/rec/a.mp4", tmp.c_str(), (dir.string() + "/..").c_str());
  ASSERT_TRUE(pumpUntil([&] { return delegate.statuses.size() == 1; }));
  EXPECT_EQ(delegate.statuses, std::vector<int>{2});
  EXPECT_EQ(delegate.failures, std::vector<std::string>{"the file name cannot be used"});
  EXPECT_FALSE(control->downloadThreadRunning());
}

// The size the module announces: none (0) keeps the file as it arrived; any other must be met.
TEST_F(KZ58ControlTest, DownloadMeetsTheAnnouncedSizeOrKeepsWhatArrivedWhenNoneWasAnnounced) {
  Bytes file(100000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 11);
  struct Case {
    const char* name;
    int64_t announced;  // -1: the file's size
    int finalStatus;
    const char* failure;  // the reason of a failure
  };
  const Case cases[] = {
      {"announced 0", 0, 3, nullptr},
      {"announced equal", -1, 3, nullptr},
      {"short of the announced", 100001, 2, "the file came short (100000 of 100001 bytes)"},
      {"longer than announced", 99999, 2, "the file came longer than announced (100000 of 99999 bytes)"},
  };
  const fs::path dir = home.path() / "Download";
  fs::create_directories(dir);
  const std::string tmp = (dir / "tmpfile.tmp").string(), local = (dir / "a.mp4").string();
  for (const Case& c : cases) {
    modsim::SecondModule::Options o;
    o.cardFiles["/mnt/sd/rec/a.mp4"] = file;
    o.downloadChunk = 30000;
    o.downloadAnnouncedSize = c.announced;
    startModule(o);
    makeControl();
    delegate.statuses.clear();
    delegate.failures.clear();
    control->StartDownload("/mnt/sd/rec/a.mp4", tmp.c_str(), local.c_str());
    ASSERT_TRUE(pumpUntil([&] { return !control->downloadThreadRunning(); })) << c.name;
    platform::MainQueue::drain();
    EXPECT_EQ(delegate.statuses, (std::vector<int>{1, c.finalStatus})) << c.name;
    EXPECT_EQ(delegate.failures, c.failure ? std::vector<std::string>{c.failure} : std::vector<std::string>{})
        << c.name;
    EXPECT_FALSE(fs::exists(tmp)) << c.name;
    if (c.finalStatus == 3) {
      EXPECT_EQ(modsim::readFileBytes(local), file) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(local)) << c.name;
    }
    fs::remove(local);
    control.reset();
    module.reset();
  }
}

// A temporary file that another download holds locked is neither written nor removed: this one
// fails and the other's bytes stay as they were.
TEST_F(KZ58ControlTest, DownloadLeavesATemporaryFileAnotherDownloadHolds) {
  modsim::SecondModule::Options o;
  o.cardFiles["/mnt/sd/rec/a.mp4"] = Bytes(5000, 'c');
  startModule(o);
  makeControl();
  const fs::path dir = home.path() / "Download";
  fs::create_directories(dir);
  const std::string tmp = (dir / "tmpfile.tmp").string(), local = (dir / "a.mp4").string();
  const std::string other = "the other download's first bytes";
  std::ofstream(tmp, std::ios::binary) << other;
  const int held = ::open(tmp.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  control->StartDownload("/mnt/sd/rec/a.mp4", tmp.c_str(), local.c_str());
  ASSERT_TRUE(pumpUntil([&] { return !control->downloadThreadRunning(); }));
  platform::MainQueue::drain();
  EXPECT_EQ(delegate.statuses, (std::vector<int>{1, 2}));
  EXPECT_EQ(delegate.failures, std::vector<std::string>{"another download is writing the temporary file"});
  EXPECT_EQ(modsim::readFileBytes(tmp), Bytes(other.begin(), other.end()));
  EXPECT_FALSE(fs::exists(local));
  ::close(held);
}

// A complete file that cannot take its name fails with why, and nothing of it is left: every
// free name is taken, or the name's folder is gone.
TEST_F(KZ58ControlTest, DownloadThatCannotTakeItsNameSaysWhy) {
  modsim::SecondModule::Options o;
  o.cardFiles["/mnt/sd/rec/a.mp4"] = Bytes(5000, 'n');
  startModule(o);
  const fs::path dir = home.path() / "Download";
  fs::create_directories(dir);
  const std::string tmp = (dir / "tmpfile.tmp").string();
  for (int n = 0; n <= platform::kMaxNameSuffix; ++n)
    std::ofstream(platform::free_name_candidate((dir / "a.mp4").string(), n)) << "taken";
  const struct {
    const char* what;
    std::string local;
    std::string failure;
  } cases[] = {
      {"every name taken", (dir / "a.mp4").string(), "no free name for a.mp4"},
      {"the folder gone", (dir / "gone" / "a.mp4").string(), std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makeControl();
    delegate.statuses.clear();
    delegate.failures.clear();
    control->StartDownload("/mnt/sd/rec/a.mp4", tmp.c_str(), c.local.c_str());
    ASSERT_TRUE(pumpUntil([&] { return !control->downloadThreadRunning(); }));
    platform::MainQueue::drain();
    EXPECT_EQ(delegate.statuses, (std::vector<int>{1, 2}));
    EXPECT_EQ(delegate.failures, std::vector<std::string>{c.failure});
    EXPECT_FALSE(fs::exists(tmp));
  }
  // The names taken stay as they were; nothing else is left.
  size_t taken = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(modsim::readFileBytes(e.path().string()), (Bytes{'t', 'a', 'k', 'e', 'n'})) << e.path();
    ++taken;
  }
  EXPECT_EQ(taken, static_cast<size_t>(platform::kMaxNameSuffix + 1));
}

}  // namespace
}  // namespace skyhop

namespace skyhop {
namespace {

TEST_F(ScriptedStreamTest, ReplayStopsReadingWhileTheQueueIsFull) {
  const Bytes au = {0, 0, 0, 1, 0x41, 0x22};
  serveStream([&](int fd, const ScriptedServer::Msg&) {
    for (int i = 0; i < 5; ++i) ScriptedServer::write(fd, video(0, au, 100000 + i * 40, 0, 0));
  });
  // 59 items waiting: the queue reports full although one more push would fit.
  for (int i = 0; i < 59; ++i) ASSERT_EQ(queue_push(queue.get(), frame_item_new(au.data(), au.size(), 0, false)), 1);
  makeControl();
  control->setPlayback(true, "/mnt/sd/rec/a.avi", 100, 160);
  testing::internal::CaptureStdout();
  control->StartKZ58();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  platform::MainQueue::drain();
  EXPECT_EQ(delegate.frameCount(), 0u);  // nothing read while full
  EXPECT_EQ(queue_count(queue.get()), 59);
  for (int i = 0; i < 10; ++i) frame_item_free(static_cast<FrameItem*>(queue_pop(queue.get())));
  ASSERT_TRUE(pumpUntil([&] { return delegate.frameCount() == 5; }));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("wait....\n"), std::string::npos);
  EXPECT_EQ(queue_count(queue.get()), 54);  // nothing dropped in a replay
}

// Download packets from a scripted module: each case is the packets after the request.
TEST_F(ScriptedStreamTest, DownloadRefusesBadPacketsAndDropsChunksBeforeTheStart) {
  auto packet = [](uint32_t status, const Bytes& chunk, uint32_t fileSize, int lengthDelta = 0) {
    return ScriptedServer::downloadPacket(status, chunk, fileSize, lengthDelta);
  };
  const Bytes a(100, 'a'), b(50, 'b');
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
    int finalStatus;
    Bytes file;       // expected final content when status 3
    std::string failure;  // the reason of a failure
  };
  const std::string malformed = "the module sent a malformed reply";
  const std::vector<Case> cases = {
      {"early chunk dropped", {packet(2, a, 150), packet(1, {}, 150), packet(2, a, 150), packet(2, b, 150), packet(3, {}, 150)},
       3, [&] { Bytes f = a; f.insert(f.end(), b.begin(), b.end()); return f; }(), ""},
      {"no such file", {packet(0, {}, 0)}, 2, {}, "the module does not have this recording"},
      {"length mismatch", {packet(1, {}, 100), packet(2, a, 100, +1)}, 2, {}, malformed},
      {"length wraps", {packet(1, {}, 100), packet(2, a, 100, -296)}, 2, {}, malformed},
      {"unknown status", {packet(1, {}, 100), packet(9, {}, 100)}, 2, {}, malformed},
      {"end before the start", {packet(3, {}, 100)}, 2, {}, malformed},
      {"short file", {packet(1, {}, 500), packet(2, a, 500), packet(3, {}, 500)}, 2, {},
       "the file came short (100 of 500 bytes)"},
      {"long file", {packet(1, {}, 100), packet(2, a, 100), packet(2, b, 100), packet(3, {}, 100)}, 2, {},
       "the file came longer than announced (150 of 100 bytes)"},
      {"no size announced", {packet(1, {}, 0), packet(2, a, 0), packet(2, b, 0), packet(3, {}, 0)}, 3,
       [&] { Bytes f = a; f.insert(f.end(), b.begin(), b.end()); return f; }(), ""},
      // The module closes the connection 100 ms after its last packet.
      {"connection lost mid-way", {packet(1, {}, 150), packet(2, a, 150)}, 2, {},
       "the connection to the module was lost"},
      {"wrong head mid-way", {packet(1, {}, 150), packet(2, a, 150), ScriptedServer::header(0x106, 0, 0, "talvo_xxx")},
       2, {}, malformed},
  };
  const fs::path dir = home.path() / "dl";
  fs::create_directories(dir);
  for (const Case& c : cases) {
    server = std::make_unique<ScriptedServer>([&c](int fd, ScriptedServer&) {
      auto m = ScriptedServer::readMsg(fd);
      if (!m.ok || m.type != 18) return;
      ScriptedServer::writeMsg(fd, 1, 0, Bytes(64, 0));  // a heartbeat reply on the way
      for (const Bytes& p : c.packets) ScriptedServer::write(fd, p);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    endpoints().secondFamilyStreamPort = server->port();
    makeControl();
    delegate.statuses.clear();
    delegate.failures.clear();
    const std::string tmp = (dir / "tmpfile.tmp").string(), local = (dir / "x.mp4").string();
    control->StartDownload("/mnt/sd/rec/x.mp4", tmp.c_str(), local.c_str());
    ASSERT_TRUE(pumpUntil([&] { return !control->downloadThreadRunning(); })) << c.name;
    platform::MainQueue::drain();
    ASSERT_FALSE(delegate.statuses.empty()) << c.name;
    EXPECT_EQ(delegate.statuses.front(), 1) << c.name;
    EXPECT_EQ(delegate.statuses.back(), c.finalStatus) << c.name;
    EXPECT_EQ(delegate.failures, c.failure.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.failure})
        << c.name;
    EXPECT_FALSE(fs::exists(tmp)) << c.name;
    EXPECT_EQ(fs::exists(local), c.finalStatus == 3) << c.name;
    if (c.finalStatus == 3) {
      EXPECT_EQ(modsim::readFileBytes(local), c.file) << c.name;
    }
    fs::remove(local);
    control.reset();
    server.reset();
  }
}

// Done while the module holds the connection open mid-file: the receive ends at once, the
// download fails and nothing of it is left.
TEST_F(ScriptedStreamTest, DownloadCancelledMidwayFailsAndLeavesNoFile) {
  talvo_timeouts().receiveMs = 60000;  // only the cancel can end the wait for the next packet
  server = std::make_unique<ScriptedServer>([](int fd, ScriptedServer& self) {
    auto m = ScriptedServer::readMsg(fd);
    if (!m.ok || m.type != 18) return;
    ScriptedServer::write(fd, ScriptedServer::downloadPacket(1, {}, 1000));
    ScriptedServer::write(fd, ScriptedServer::downloadPacket(2, Bytes(100, 'a'), 1000));
    while (!self.stopping.load()) {
      auto more = ScriptedServer::readMsg(fd);
      if (!more.ok && more.head.empty()) return;  // the client left
    }
  });
  endpoints().secondFamilyStreamPort = server->port();
  makeControl();
  const fs::path dir = home.path() / "dl";
  fs::create_directories(dir);
  const std::string tmp = (dir / "tmpfile.tmp").string(), local = (dir / "x.mp4").string();
  control->StartDownload("/mnt/sd/rec/x.mp4", tmp.c_str(), local.c_str());
  ASSERT_TRUE(pumpUntil([&] { return delegate.progress.size() >= 2; }));  // the chunk is written
  EXPECT_TRUE(fs::exists(tmp));
  control->StopDownload();
  ASSERT_TRUE(pumpUntil([&] { return !control->downloadThreadRunning(); }, 5000));
  ASSERT_TRUE(pumpUntil([&] { return delegate.statuses.size() == 2; }, 2000));
  EXPECT_EQ(delegate.statuses, (std::vector<int>{1, 2}));
  EXPECT_EQ(delegate.failures, std::vector<std::string>{"cancelled"});
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_FALSE(fs::exists(local));
}

}  // namespace
}  // namespace skyhop
