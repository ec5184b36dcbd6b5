/*
 * Tests the third-family viewer and the broadcast listener of the camera against a fake stream
 * server and local UDP sockets. The fixture points the shared endpoints at the fake, moves the
 * home directory into a temporary folder and resets the main queue, so picture updates reach a
 * view only while a test pumps that queue. showPicture sends one framed JPEG and pumps until the
 * view shows its colour; the viewer tests then snap photos, check where the files land and that
 * teardown returns. The broadcast tests bind an ephemeral or a held port, and every test puts the
 * endpoints back to their defaults afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camlink/Endpoints.h"
#include "camlink/HttpClient.h"
#include "camlink/UdpSocket.h"
#include "camlink/iCamera.h"
#include "platform/ImageView.h"
#include "platform/Jpeg.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/SystemSound.h"
#include "tests/camlink/ThirdFamilyFake.h"
#include "tests/camlink/UdpTestPeer.h"
#include "tests/support/WaitFor.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using camlink::iCamera;
using platform::MainQueue;
using skyhop_test::buildThirdFrame;
using skyhop_test::solidJpeg;
using skyhop_test::ThirdFrame;

namespace {

// Counts image updates and, separately, any that arrive off the main thread; datagrams are stored
// under the mutex because the listener thread adds them while the test reads them.
class RecordingDelegate : public camlink::FuncDelegate {
 public:
  void DidUpdateImg() override {
    updates.fetch_add(1);
    if (!MainQueue::isMainThread()) offMain.fetch_add(1);
  }
  void DidRecvBroadcastData(const uint8_t* data, int length) override {
    std::lock_guard<std::mutex> g(m);
    datagrams.emplace_back(data, data + length);
  }
  size_t received() {
    std::lock_guard<std::mutex> g(m);
    return datagrams.size();
  }
  std::atomic<int> updates{0};
  std::atomic<int> offMain{0};
  std::mutex m;
  std::vector<std::vector<uint8_t>> datagrams;
};

// Lists regular files at any depth below dir; a missing dir gives an empty list, so checks made
// before the first snapshot need no folder.
std::vector<fs::path> filesUnder(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

class ThirdFamilyViewer : public ::testing::Test {
 protected:
  // The queue is reset and this thread marked as main before the camera exists, so work the camera
  // posts to main runs only inside this test's pumps.
  void SetUp() override {
    MainQueue::resetForTests();
    MainQueue::setMainThread();
    platform::Paths::setHome(tmp.path());
    camlink::endpoints().thirdFamilyHost = fake.address();
    camlink::endpoints().thirdFamilyStreamPort = static_cast<uint16_t>(fake.port());
    cam = std::make_unique<iCamera>();
    cam->setICameraDelegate(&delegate);
    platform::clearPlayedSystemSounds();
  }
  void TearDown() override {
    cam.reset();
    // endpoints() is shared by the whole process, so later tests would otherwise inherit this
    // fake's address.
    camlink::endpoints() = camlink::Endpoints{};
    MainQueue::resetForTests();
  }

  // Sends one framed JPEG picture and waits until the view shows it.
  void showPicture(uint32_t index, uint8_t red) {
    ThirdFrame f;
    f.index = index;
    f.width = 48;
    f.height = 32;
    // A solid 48x32 picture with green and blue at 40; the pump allows up to 10 s and a red
    // difference below 8 at pixel (10,10) to absorb JPEG rounding.
    fake.send(buildThirdFrame(f, solidJpeg(48, 32, red, 40, 40)));
    ASSERT_TRUE(MainQueue::pumpUntil(
        [&] { return view.image() && std::abs(view.image()->pixel(10, 10).r - red) < 8; }, 10000));
  }

  skyhop_test::TempDir tmp;
  skyhop_test::ThirdStreamFake fake{"127.0.0.35"};
  RecordingDelegate delegate;
  platform::ImageView view;
  // Declared last so it is destroyed first: the camera stops before the view, delegate and fake it
  // refers to go away.
  std::unique_ptr<iCamera> cam;
};

}  // namespace

TEST_F(ThirdFamilyViewer, ShowsStreamPicturesOnTheMainThreadAndSnapsTheLastOne) {
  // SnapPhoto is static and fails while no picture has been shown.
  EXPECT_FALSE(iCamera::SnapPhoto(false, false));  // nothing shown yet
  platform::ImageView first;
  cam->iCameraServerStart();
  cam->iCameraImgPlay(&first);
  cam->iCameraImgPlay(&view);  // one viewer; the second view is the one shown
  showPicture(1, 220);
  // Only the view passed last receives pictures; the replaced one stays empty.
  EXPECT_FALSE(first.image());
  EXPECT_GE(delegate.updates.load(), 1);
  // Zero means every DidUpdateImg call ran on the main thread.
  EXPECT_EQ(delegate.offMain.load(), 0);
  uint32_t w = 0, h = 0;
  cam->iCameraGetImageWidth(&w, &h);
  EXPECT_EQ(w, 48u);
  EXPECT_EQ(h, 32u);

  // A file only: no album copy, no sound.
  ASSERT_TRUE(iCamera::SnapPhoto(false, false));
  // The search is recursive because the photo may sit in a subfolder of Image.
  auto photos = filesUnder(platform::Paths::documents() / "Image");
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0].extension(), ".jpg");
  std::vector<uint8_t> bytes;
  {
    FILE* f = std::fopen(photos[0].c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) bytes.insert(bytes.end(), b, b + n);
    std::fclose(f);
  }
  // Decoding proves the file is a real JPEG of the shown picture: width 48 and red near 220.
  auto img = platform::decodeJpeg(bytes);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width(), 48);
  EXPECT_NEAR(img->pixel(5, 5).r, 220, 8);
  EXPECT_TRUE(filesUnder(platform::Paths::album()).empty());
  EXPECT_TRUE(platform::playedSystemSounds().empty());

  // Both flags: an album copy and the shutter sound.
  showPicture(2, 90);
  ASSERT_TRUE(iCamera::SnapPhoto(true, true));
  EXPECT_EQ(filesUnder(platform::Paths::documents() / "Image").size(), 2u);
  EXPECT_EQ(filesUnder(platform::Paths::album()).size(), 1u);
  EXPECT_EQ(platform::playedSystemSounds(), std::vector<platform::SystemSoundID>{1108});

  // After the viewer stops there is no picture to snap.
  cam->iCameraImgStop();
  // Stopping finishes asynchronously, so the test pumps main until the viewer reports it is no
  // longer running.
  ASSERT_TRUE(MainQueue::pumpUntil([] { return !iCamera::viewerRunning(); }, 5000));
  EXPECT_FALSE(iCamera::SnapPhoto(false, false));
  // Still 2: the failed snap wrote no file.
  EXPECT_EQ(filesUnder(platform::Paths::documents() / "Image").size(), 2u);
  cam->iCameraServerStop();
}

TEST_F(ThirdFamilyViewer, SnapshotThatCannotBeWrittenFailsAndLeavesNothing) {
  cam->iCameraServerStart();
  cam->iCameraImgPlay(&view);
  showPicture(1, 200);
  const fs::path images = platform::Paths::documents() / "Image";
  fs::create_directories(images);
  // Make the day folders impossible to create.
  chmod(images.c_str(), 0500);
  if (::geteuid() == 0) {
    // root ignores the mode: put a file where the folder should be instead
    chmod(images.c_str(), 0700);
    fs::remove_all(images);
    FILE* f = std::fopen(images.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  // With the file write failing, the checks show neither an album copy nor a sound, even with both
  // flags set.
  EXPECT_FALSE(iCamera::SnapPhoto(true, true));
  EXPECT_TRUE(filesUnder(platform::Paths::album()).empty());
  EXPECT_TRUE(platform::playedSystemSounds().empty());
  // Write permission is given back so the temporary folder can be removed.
  if (fs::is_directory(images)) chmod(images.c_str(), 0700);
}

TEST_F(ThirdFamilyViewer, DestroyingTheCameraStopsAViewerWaitingOnTheMainThread) {
  cam->iCameraServerStart();
  cam->iCameraImgPlay(&view);
  showPicture(1, 150);
  ThirdFrame f;
  f.index = 2;
  // A second frame right before the reset, so destruction can meet a viewer in the middle of
  // handing a picture to main.
  fake.send(buildThirdFrame(f, solidJpeg(16, 16, 1, 1, 1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the viewer may now wait on main
  cam.reset();  // must not hang
  EXPECT_FALSE(iCamera::viewerRunning());
}

TEST(ThirdFamilyBroadcast, DeliversEachDatagramCutTo1024Bytes) {
  // Port 0 lets the system pick a free port; broadcastLocalPort reports the one actually bound.
  camlink::endpoints().broadcastListenPort = 0;  // an ephemeral port
  RecordingDelegate delegate;
  {
    iCamera cam;
    cam.setICameraDelegate(&delegate);
    EXPECT_EQ(iCamera::iCameraGetVersion(), "2.0");
    cam.iCameraBroadcastStart();
    // A repeated start; the counts below (exactly 1, then exactly 2) show each datagram is still
    // delivered once.
    cam.iCameraBroadcastStart();
    ASSERT_TRUE(skyhop_test::waitFor([] { return iCamera::broadcastLocalPort() > 0; }, 5000));
    const int port = iCamera::broadcastLocalPort();
    camlink::UdpSocket out;
    ASSERT_TRUE(out.Open(0));
    const std::vector<uint8_t> small(10, 0x5A);
    std::vector<uint8_t> big(1500);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(out.Send(small.data(), 10, "127.0.0.1", port, 100), 10);
    ASSERT_TRUE(skyhop_test::waitFor([&] { return delegate.received() == 1; }, 5000));
    ASSERT_EQ(out.Send(big.data(), 1500, "127.0.0.1", port, 100), 1500);
    ASSERT_TRUE(skyhop_test::waitFor([&] { return delegate.received() == 2; }, 5000));
    {
      std::lock_guard<std::mutex> g(delegate.m);
      EXPECT_EQ(delegate.datagrams[0], small);
      // The 1500-byte datagram arrives as its first 1024 bytes only.
      EXPECT_EQ(delegate.datagrams[1], std::vector<uint8_t>(big.begin(), big.begin() + 1024));
    }
    cam.iCameraBroadcastStop();
    ASSERT_TRUE(skyhop_test::waitFor([] { return !iCamera::broadcastRunning(); }, 5000));
    // -1 after stop: the socket closes together with the thread.
    EXPECT_EQ(iCamera::broadcastLocalPort(), -1);
  }
  // Plain TEST without a fixture, so the endpoints are reset here by hand.
  camlink::endpoints() = camlink::Endpoints{};
}

TEST(ThirdFamilyBroadcast, TakenPortIsRetriedWithoutSpinning) {
  skyhop_test::UdpTestPeer holder("127.0.0.1");  // no address reuse: the port stays taken
  camlink::endpoints().broadcastListenPort = static_cast<uint16_t>(holder.port());
  {
    iCamera cam;
    cam.iCameraBroadcastStart();
    // std::clock measures the CPU time used by the process, not wall time.
    const auto t0 = std::clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(iCamera::broadcastRunning());
    // The thread keeps running while the port is held, but has no bound socket yet.
    EXPECT_EQ(iCamera::broadcastLocalPort(), -1);
    // The thread sleeps between attempts: far less CPU than the wall time that passed.
    EXPECT_LT(static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC, 0.2);
    cam.iCameraBroadcastStop();
    ASSERT_TRUE(skyhop_test::waitFor([] { return !iCamera::broadcastRunning(); }, 5000));
  }
  camlink::endpoints() = camlink::Endpoints{};
}
