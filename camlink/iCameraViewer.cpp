// iCamera's third-family viewer, snapshot, stream and sound controls, and broadcast listener.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camlink/Endpoints.h"
#include "camlink/HttpClient.h"
#include "camlink/SoundCtrl.h"
#include "camlink/UdpSocket.h"
#include "camlink/WorkerStop.h"
#include "camlink/iCamera.h"
#include "platform/ImageView.h"
#include "platform/Jpeg.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NoReplaceRename.h"
#include "platform/PhotoAlbum.h"
#include "platform/SystemSound.h"
#include "platform/WorkerThread.h"

namespace camlink {

namespace {

using Picture = std::shared_ptr<const std::vector<uint8_t>>;

// The viewer, one for the process. Thread role (a platform worker thread, iCamera_thread_func):
// allocates the frame buffer, then takes each picture from the served object's stream reader,
// publishes a copy of it and runs UpdateImg on the main thread, waiting for it (1 ms pause when
// the queue is empty); at the end it frees the buffer and withdraws the picture.
class Viewer {
 public:
  void start(iCamera* t) {
    std::lock_guard<std::mutex> g(startLock_);
    if (!worker_.isRunning()) target_.store(t);
    worker_.Start();
  }
  void requestStop() { worker_.Stop(); }
  void shutdownFor(iCamera* t) {
    std::lock_guard<std::mutex> g(startLock_);
    if (target_.load() != t) return;
    stopAndWaitPumping(worker_);
    target_.store(nullptr);
  }
  bool isRunning() const { return worker_.isRunning(); }

  // The picture last shown (copied when taken, so a snapshot never mixes two pictures).
  Picture current() {
    std::lock_guard<std::mutex> g(pictureLock_);
    return picture_;
  }

 private:
  void publish(Picture p) {
    std::lock_guard<std::mutex> g(pictureLock_);
    picture_ = std::move(p);
  }

  void turn() {
    iCamera* t = target_.load();
    HttpClient* client = t != nullptr ? t->httpClient() : nullptr;
    uint32_t length = 0, index = 0, width = 0, height = 0;
    if (client == nullptr || !client->GetVideo(buffer_.data(), static_cast<int>(buffer_.size()), &length, &index,
                                               &width, &height)) {
      worker_.sleepFor(std::chrono::milliseconds(1));
      return;
    }
    publish(std::make_shared<const std::vector<uint8_t>>(buffer_.begin(), buffer_.begin() + length));
    platform::MainQueue::sync([t] { t->UpdateImg(); });
  }

  std::mutex startLock_;
  std::mutex pictureLock_;
  Picture picture_;
  std::atomic<iCamera*> target_{nullptr};
  std::vector<uint8_t> buffer_;  // the frame buffer, only while the thread runs
  platform::WorkerThread worker_{"iCameraViewer", std::chrono::milliseconds(0), [this] { turn(); },
                                 [this] { buffer_.assign(HttpClient::kBufferBytes, 0); },
                                 [this] {
                                   publish(nullptr);
                                   std::vector<uint8_t>().swap(buffer_);
                                 }};
};

Viewer& viewer() {
  static Viewer v;
  return v;
}

// The broadcast listener, one for the process. Thread role (a platform worker thread,
// iCamera_Broadcast_thread_func): opens g_broadcastSocket on the broadcast port, then receives
// (1 ms time-out) and hands each datagram of at least one byte, cut to 1024 bytes, to the served
// object's delegate; closes the socket at the end. A port that cannot be opened is tried again
// once a second, with a 1 ms pause per turn meanwhile.
class BroadcastListener {
 public:
  void start(iCamera* t) {
    std::lock_guard<std::mutex> g(startLock_);
    if (!worker_.isRunning()) target_.store(t);
    worker_.Start();
  }
  void requestStop() { worker_.Stop(); }
  void shutdownFor(iCamera* t) {
    std::lock_guard<std::mutex> g(startLock_);
    if (target_.load() != t) return;
    worker_.StopAndWait();
    target_.store(nullptr);
  }
  bool isRunning() const { return worker_.isRunning(); }
  int localPort() {
    std::lock_guard<std::mutex> g(socketLock_);
    return g_broadcastSocket.localPort();
  }

 private:
  void open() {
    std::lock_guard<std::mutex> g(socketLock_);
    g_broadcastSocket.OpenBroadcast(endpoints().broadcastListenPort);
    lastOpen_ = std::chrono::steady_clock::now();
  }

  void turn() {
    if (!g_broadcastSocket.isOpen()) {
      if (std::chrono::steady_clock::now() - lastOpen_ >= std::chrono::seconds(1)) open();
      if (!g_broadcastSocket.isOpen()) {
        worker_.sleepFor(std::chrono::milliseconds(1));
        return;
      }
    }
    const int n = g_broadcastSocket.Receive(buffer_, sizeof buffer_);
    if (n < 1) return;
    iCamera* t = target_.load();
    if (FuncDelegate* d = t != nullptr ? t->iCameraDelegate() : nullptr) d->DidRecvBroadcastData(buffer_, n);
  }

  std::mutex startLock_;
  std::mutex socketLock_;  // open and close against localPort()
  std::atomic<iCamera*> target_{nullptr};
  uint8_t buffer_[1024] = {};
  std::chrono::steady_clock::time_point lastOpen_{};
  platform::WorkerThread worker_{"iCameraBroadcast", std::chrono::milliseconds(0), [this] { turn(); },
                                 [this] {
                                   std::fill(std::begin(buffer_), std::end(buffer_), 0);
                                   open();
                                 },
                                 [this] {
                                   std::lock_guard<std::mutex> g(socketLock_);
                                   g_broadcastSocket.Close();
                                 }};
};

BroadcastListener& listener() {
  static BroadcastListener l;
  return l;
}

}  // namespace

void iCamera::iCameraAudioPlay() { soundCtrl_->SoundPlay(); }

void iCamera::iCameraAudioStop() { soundCtrl_->SoundStop(); }

void iCamera::iCameraImgPlay(platform::ImageView* view) {
  i_imgview = view;
  viewer().start(this);
}

void iCamera::iCameraImgStop() { viewer().requestStop(); }

void iCamera::UpdateImg() {
  if (i_imgview != nullptr) {
    const Picture p = viewer().current();
    if (p) i_imgview->setImage(platform::decodeJpeg(*p));
  }
  if (FuncDelegate* d = iCameraDelegate()) d->DidUpdateImg();
}

bool iCamera::SnapPhoto(bool saveToAlbum, bool playSound) {
  const Picture p = viewer().current();
  if (!p || p->empty()) return false;
  std::string error;
  const platform::ImagePtr image = platform::decodeJpeg(*p, &error);
  if (!image) {
    platform::Log("SnapPhoto: picture does not decode: %s", error.c_str());
    return false;
  }
  const std::vector<uint8_t> jpeg = platform::encodeJpeg(*image, 100, &error);
  const std::string path = GetImageSavePath(&error);
  std::string placed;
  if (jpeg.empty() || path.empty() ||
      !platform::save_file_without_replacing(path, jpeg.data(), jpeg.size(), &placed, &error)) {
    platform::Log("SnapPhoto: photo not written: %s", error.c_str());
    return false;
  }
  if (saveToAlbum) platform::PhotoAlbum::saveImageFile(placed);
  if (playSound) platform::playSystemSound(1108);
  return true;
}

void iCamera::iCameraServerStart() {
  if (httpClient_) httpClient_->HttpClientStart();
}

void iCamera::iCameraServerStop() {
  if (httpClient_) httpClient_->HttpClientStop();
}

void iCamera::iCameraGetImageWidth(uint32_t* width, uint32_t* height) {
  if (width != nullptr) *width = g_width.load(std::memory_order_relaxed);
  if (height != nullptr) *height = g_height.load(std::memory_order_relaxed);
}

std::string iCamera::iCameraGetVersion() { return "2.0"; }

void iCamera::iCameraBroadcastStart() { listener().start(this); }

void iCamera::iCameraBroadcastStop() { listener().requestStop(); }

bool iCamera::viewerRunning() { return viewer().isRunning(); }

bool iCamera::broadcastRunning() { return listener().isRunning(); }

int iCamera::broadcastLocalPort() { return listener().localPort(); }

void iCamera::shutdownThirdFamily() {
  viewer().shutdownFor(this);
  listener().shutdownFor(this);
}

}  // namespace camlink
