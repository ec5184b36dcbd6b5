// iCamera's third-family camera commands ("SETCMD" requests, "RETCMD" replies over UDP), the key
// polling thread and the image-parameter thread.
#include <arpa/inet.h>
#include <netdb.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "camlink/CameraCommandWire.h"
#include "camlink/Endpoints.h"
#include "camlink/UdpSocket.h"
#include "camlink/WorkerStop.h"
#include "camlink/iCamera.h"
#include "platform/MainQueue.h"
#include "platform/Slider.h"
#include "platform/WorkerThread.h"

namespace camlink {

namespace {

// Raised before every command and every key poll; each exchange matches the value it sent.
std::atomic<uint32_t> g_sequence{0};

// Returns the raised value, so the first call gives 1; only uniqueness matters, hence relaxed
// order, and the unsigned counter wraps to 0 after 2^32 calls.
uint32_t nextSequence() { return g_sequence.fetch_add(1, std::memory_order_relaxed) + 1; }

// The module's address as dotted text: replies from anywhere else are ignored.
std::string moduleAddress(const std::string& host) {
  in_addr a{};
  // A dotted address is returned as given; a name resolves to its first IPv4 result. Empty when
  // the lookup fails, and then exchange and awaitReply accept no reply at all.
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return std::string();
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(res);
  return text;
}

// One request as exchange sends it; all pointers must stay valid until exchange returns.
struct Command {
  uint16_t cmd = 0;
  const uint8_t* payload = nullptr;
  int payloadLength = 0;
  int datagramLength = 0;  // 0: header and payload
  // The send time-out of each SETCMD copy.
  int sendTimeoutMs = 500;
  const uint8_t* legacyText = nullptr;  // commands 1 to 4: also sent as plain text
  int legacyLength = 0;
  // The text the module sends back for the plain-text form; null means only a matching RETCMD
  // reply counts.
  const char* legacyAck = nullptr;
};

// What one exchange got back. `reply` points into `buffer`.
struct Outcome {
  // None when no read within the attempts gave an accepted datagram.
  enum Kind { None, Reply, LegacyAck } kind = None;
  std::array<uint8_t, kCmdBufferBytes> buffer{};
  RetCmdReply reply;
};

constexpr int kSends = 3;
constexpr int kReceives = 3;
constexpr int kReceiveTimeoutMs = 500;
constexpr int kLegacySendTimeoutMs = 1000;

// Command exchanges run one at a time: g_cmdSocket and its port belong to one exchange.
std::mutex& exchangeLock() {
  static std::mutex m;
  return m;
}

void exchange(const Command& c, Outcome& out) {
  // The lock covers open, send, receive and close, so a second caller cannot bind the same local
  // port or take this exchange's replies.
  std::lock_guard<std::mutex> g(exchangeLock());
  // A copy of the endpoints: a change during the exchange is not seen until the next one.
  const Endpoints e = endpoints();
  const uint32_t seq = nextSequence();
  // Opened afresh for each exchange; if the configured local port is busy, Open falls back to a
  // random one.
  g_cmdSocket.Open(e.thirdFamilyCommandLocalPort);
  std::array<uint8_t, kCmdBufferBytes> request{};
  const int n = BuildSetCmd(request.data(), seq, c.cmd, c.payload, c.payloadLength, c.datagramLength);
  // Send results are ignored; a build that yields no bytes sends nothing but still waits for
  // replies.
  if (n > 0)
    for (int i = 0; i < kSends; ++i)
      g_cmdSocket.Send(request.data(), n, e.thirdFamilyHost.c_str(), e.thirdFamilyCommandPort, c.sendTimeoutMs);
  // The plain-text form goes out once after the SETCMD copies, in a zeroed buffer, only when it
  // fits that buffer.
  if (c.legacyText != nullptr && c.legacyLength > 0 && c.legacyLength <= kCmdBufferBytes) {
    std::memset(request.data(), 0, request.size());
    std::memcpy(request.data(), c.legacyText, static_cast<size_t>(c.legacyLength));
    g_cmdSocket.Send(request.data(), c.legacyLength, e.thirdFamilyHost.c_str(), e.thirdFamilyCommandPort,
                     kLegacySendTimeoutMs);
  }
  const std::string module = moduleAddress(e.thirdFamilyHost);
  // Empty datagrams, senders other than the module and replies that fail to parse or match the
  // sequence and command each use up one attempt. The acknowledgement text is checked before the
  // RETCMD parse.
  for (int attempt = 0; attempt < kReceives; ++attempt) {
    out.buffer.fill(0);
    std::string from;
    const int got = g_cmdSocket.ReceiveFrom(out.buffer.data(), kCmdBufferBytes, &from, nullptr, kReceiveTimeoutMs);
    if (got <= 0 || module.empty() || from != module) continue;
    if (c.legacyAck != nullptr && IsLegacyAck(out.buffer.data(), got, c.legacyAck)) {
      out.kind = Outcome::LegacyAck;
      break;
    }
    if (ParseRetCmd(out.buffer.data(), got, &out.reply) && MatchesRequest(out.reply, seq, c.cmd)) {
      out.kind = Outcome::Reply;
      break;
    }
  }
  // Closing discards any late replies still queued, so the next exchange cannot read this one's
  // answers.
  g_cmdSocket.Close();
}

// True only for a RETCMD reply matching this request.
bool simple(uint16_t cmd, int sendTimeoutMs) {
  Command c;
  c.cmd = cmd;
  c.sendTimeoutMs = sendTimeoutMs;
  Outcome o;
  exchange(c, o);
  return o.kind == Outcome::Reply;
}

// Commands 1 to 4: a reply or the plain-text acknowledgement.
bool withLegacy(uint16_t cmd, const uint8_t* payload, int payloadLength, int sendTimeoutMs, const std::string& text,
                const char* ack) {
  // True for either a matching reply or the acknowledgement text; `text` is referenced, not
  // copied, and outlives the synchronous exchange.
  Command c;
  c.cmd = cmd;
  c.payload = payload;
  c.payloadLength = payloadLength;
  c.sendTimeoutMs = sendTimeoutMs;
  c.legacyText = reinterpret_cast<const uint8_t*>(text.data());
  c.legacyLength = static_cast<int>(text.size());
  c.legacyAck = ack;
  Outcome o;
  exchange(c, o);
  return o.kind != Outcome::None;
}

// The 19-byte requests without payload (length field 0) of the parameter commands.
void paddedQuery(uint16_t cmd, Outcome& o) {
  Command c;
  c.cmd = cmd;
  // Asks BuildSetCmd for a datagram five bytes longer than the header although no payload is
  // given.
  c.datagramLength = kSetCmdHeaderBytes + 5;
  exchange(c, o);
}

// A longer name cannot fit behind the header in one request buffer, so it is refused.
constexpr int kMaxWifiName = kCmdBufferBytes - kSetCmdHeaderBytes;  // 1010

// The six slider-backed parameters, in the order of the all-parameters reply.
struct ParamFields {
  const char* name;
  std::atomic<int32_t> iCamera::*minimum;
  std::atomic<int32_t> iCamera::*maximum;
  std::atomic<int32_t> iCamera::*defaultVal;
  std::atomic<int32_t> iCamera::*step;
  std::atomic<int32_t> iCamera::*current;
  std::atomic<int32_t> iCamera::*toSend;
  platform::Slider* iCamera::*slider;
};

// Token pasting builds each entry, so every parameter needs members named minimumVal<N>,
// maximumVal<N>, defaultVal<N>, stepVal<N>, curVal<N>, set_curVal<N> and slider<N>.
#define CAMLINK_PARAM(N)                                                                                    \
  ParamFields {                                                                                            \
    #N, &iCamera::minimumVal##N, &iCamera::maximumVal##N, &iCamera::defaultVal##N, &iCamera::stepVal##N,     \
        &iCamera::curVal##N, &iCamera::set_curVal##N, &iCamera::slider##N                                  \
  }
// This order must match the all-parameters reply and the argument order of
// iCameraCameraParamServerStart and iCameraCameraSetAllParam.
const ParamFields kParams[6] = {CAMLINK_PARAM(Brightness), CAMLINK_PARAM(Contrast),  CAMLINK_PARAM(Hue),
                                CAMLINK_PARAM(Saturation), CAMLINK_PARAM(Sharpness), CAMLINK_PARAM(Gain)};
#undef CAMLINK_PARAM

// Each field is atomic on its own; relaxed access gives no ordering between fields.
int32_t load(const iCamera* cam, std::atomic<int32_t> iCamera::*f) {
  return (cam->*f).load(std::memory_order_relaxed);
}
void store(iCamera* cam, std::atomic<int32_t> iCamera::*f, int32_t v) {
  (cam->*f).store(v, std::memory_order_relaxed);
}

// A process-wide worker serving one iCamera at a time.
class ServedWorker {
 public:
  // The target is replaced only while no thread runs, so a second object starting a running worker
  // leaves the first one served. The lock orders this against shutdownFor.
  void start(iCamera* t) {
    std::lock_guard<std::mutex> g(startLock_);
    if (!worker().isRunning()) target_.store(t);
    worker().Start();
  }
  void requestStop() { worker().Stop(); }
  // Only the served object can stop and wait; the wait pumps the main queue since the thread may
  // sit in a main-queue call for that object. The target is cleared only once the thread has
  // ended.
  void shutdownFor(iCamera* t) {
    std::lock_guard<std::mutex> g(startLock_);
    if (target_.load() != t) return;
    stopAndWaitPumping(worker());
    target_.store(nullptr);
  }
  bool isRunning() { return worker().isRunning(); }

 protected:
  virtual ~ServedWorker() = default;
  // Virtual because each subclass owns its WorkerThread member.
  virtual platform::WorkerThread& worker() = 0;
  iCamera* target() const { return target_.load(); }

 private:
  std::mutex startLock_;
  std::atomic<iCamera*> target_{nullptr};
};

// Key polling. Thread role (a platform worker thread): opens g_keySocket, then every 50 ms sends
// the key poll (command 144 with keyStatus) and reads the socket for up to 50 ms until the reply
// to that poll, dropping what came late for earlier polls; a new key event runs DidKeyFunction
// on the main thread and waits for it. On Stop it closes the socket and ends.
class KeyDetector : public ServedWorker {
 private:
  platform::WorkerThread& worker() override { return worker_; }

  void poll() {
    iCamera* cam = target();
    if (cam == nullptr) return;
    const Endpoints e = endpoints();
    // A fresh sequence per poll lets awaitReply tell this poll's reply from late ones.
    const uint32_t seq = nextSequence();
    const uint8_t status = cam->iCameraGetKeyStatus();
    // Command 144 with the current key-status byte as its one-byte payload.
    const int n = BuildSetCmd(request_.data(), seq, 144, &status, 1, 0);
    // The send time-out equals the poll period; its result is ignored and a lost poll just ends in
    // a failed wait.
    g_keySocket.Send(request_.data(), n, e.thirdFamilyHost.c_str(), e.thirdFamilyCommandPort, kPollMs);
    RetCmdReply r;
    uint8_t key = 0;
    // KeyPollEvent decides from the reply and last_ whether a new key event arrived, and updates
    // last_.
    if (!awaitReply(seq, moduleAddress(e.thirdFamilyHost), &r) || !KeyPollEvent(r, seq, last_, &key, &last_)) return;
    // The poll thread blocks until DidKeyFunction returns on the main thread, which is why
    // shutdownFor pumps the main queue while waiting.
    platform::MainQueue::sync([cam, key] { cam->DidKeyFunction(key); });
  }

  // Reads datagrams until the module's reply to poll `seq` (into reply_) or until the turn's
  // 50 ms are up. A module that answered late leaves replies to earlier polls queued ahead of
  // this one: they and anything else that is not this reply are dropped, so one slow answer
  // does not leave every later turn reading the turn before's reply.
  bool awaitReply(uint32_t seq, const std::string& module, RetCmdReply* r) {
    // One deadline for the whole turn: the time left is recomputed before each read, so several
    // unwanted datagrams cannot stretch the turn past 50 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      // duration_cast truncates, so 0.9 ms left counts as 0 and ends the wait; this also keeps
      // ReceiveFrom from getting a time-out of 0, which it refuses.
      if (left <= 0) return false;
      reply_.fill(0);
      std::string from;
      const int got =
          g_keySocket.ReceiveFrom(reply_.data(), kCmdBufferBytes, &from, nullptr, static_cast<int>(left));
      if (got < 0) return false;  // time-out, or the socket is not open
      if (got == 0 || module.empty() || from != module) continue;
      if (ParseRetCmd(reply_.data(), got, r) && MatchesRequest(*r, seq, 144)) return true;
    }
  }

  static constexpr int kPollMs = 50;
  // Members rather than locals; used only on the poll thread.
  std::array<uint8_t, kCmdBufferBytes> request_{};
  std::array<uint8_t, kCmdBufferBytes> reply_{};
  // The last key value seen, reset at each start.
  uint8_t last_ = 0;
  // Polls every 50 ms; the start step opens the key socket on its configured local port and the
  // end step closes it.
  platform::WorkerThread worker_{"iCameraKeyDetect", std::chrono::milliseconds(kPollMs), [this] { poll(); },
                                 [this] {
                                   last_ = 0;
                                   g_keySocket.Open(endpoints().thirdFamilyKeyLocalPort);
                                 },
                                 [] { g_keySocket.Close(); }};
};

// Image parameters. Thread role (a platform worker thread): when asked, reads every parameter
// and has the sliders follow on the main thread (retried at once until it succeeds); when asked,
// sends the values to send; otherwise sleeps 10 ms.
class ParamServer : public ServedWorker {
 private:
  platform::WorkerThread& worker() override { return worker_; }

  // A pending read comes before a pending send. A failed read leaves its flag set and runs again
  // at once, each failure taking about 1.5 s; a send clears its flag whatever the answer.
  void pass() {
    iCamera* cam = target();
    if (cam == nullptr) {
      worker_.sleepFor(std::chrono::milliseconds(10));
      return;
    }
    if (cam->getCameraParamflag.load()) {
      std::printf("iCamera_CameraParam_thread_func\n");
      if (cam->iCameraGetCameraAllParam()) {
        // Waits for the main thread to move the sliders before the read counts as done.
        platform::MainQueue::sync([cam] { cam->changeSliderStatus(); });
        cam->getCameraParamflag.store(false);
      }
    } else if (cam->setCameraParamflag.load()) {
      cam->iCameraSetCameraParam(load(cam, &iCamera::set_curValBrightness), load(cam, &iCamera::set_curValContrast),
                                 load(cam, &iCamera::set_curValHue), load(cam, &iCamera::set_curValSaturation),
                                 load(cam, &iCamera::set_curValSharpness), load(cam, &iCamera::set_curValGain));
      cam->setCameraParamflag.store(false);
    } else {
      worker_.sleepFor(std::chrono::milliseconds(10));
    }
  }

  // Each start asks for a full read and drops a pending send, so the sliders first show the
  // module's values.
  void begin() {
    if (iCamera* cam = target()) {
      cam->getCameraParamflag.store(true);
      cam->setCameraParamflag.store(false);
    }
  }

  // No worker sleep between passes: pass sleeps 10 ms itself when idle.
  platform::WorkerThread worker_{"iCameraCameraParam", std::chrono::milliseconds(0), [this] { pass(); },
                                 [this] { begin(); }};
};

// Function-local statics, built on first use; the language makes that first build thread-safe.
KeyDetector& keyDetector() {
  static KeyDetector k;
  return k;
}
ParamServer& paramServer() {
  static ParamServer p;
  return p;
}

}  // namespace

void iCamera::stopCommandWorkers() {
  keyDetector().shutdownFor(this);
  paramServer().shutdownFor(this);
}

bool iCamera::iCameraSetWifiName(const char* name) {
  if (name == nullptr) return false;
  const size_t len = std::strlen(name);
  // Only the length limit is checked; an empty name is sent as is.
  if (len > static_cast<size_t>(kMaxWifiName)) return false;
  return withLegacy(1, reinterpret_cast<const uint8_t*>(name), static_cast<int>(len), 500,
                    std::string("APNAME=") + name, "SetApName____ok");
}

bool iCamera::iCameraSetWifiPassword(const char* password) {
  if (password == nullptr) return false;
  const size_t len = std::strlen(password);
  // The length is counted in bytes, not characters.
  if (len < 8 || len > 15) return false;
  return withLegacy(2, reinterpret_cast<const uint8_t*>(password), static_cast<int>(len), 1000,
                    std::string("APPASS=") + password, "SetApPass____ok");
}

bool iCamera::iCameraSetWifiClearPassword() {
  return withLegacy(3, nullptr, 0, 1000, "ClearPass_____", "Clear_Pass___ok");
}

bool iCamera::iCameraSetReboot() { return withLegacy(4, nullptr, 0, 1000, "RestartServer_", "RestartServerok"); }

bool iCamera::iCameraSetOpenSerial() { return simple(0x1100, 1000); }

bool iCamera::iCameraSetCloseSerial() { return simple(0x1200, 1000); }

bool iCamera::iCameraSetCameraResolution(int width, int height, int value) {
  // Little-endian 16-bit width and height, then the value byte: width 640 gives 0x80, 0x02.
  const uint8_t payload[5] = {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                              static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8),
                              static_cast<uint8_t>(value)};
  Command c;
  c.cmd = 8;
  c.payload = payload;
  c.payloadLength = sizeof payload;
  Outcome o;
  exchange(c, o);
  return o.kind == Outcome::Reply;
}

bool iCamera::iCameraGetCameraResolution(uint8_t* buffer, int capacity) {
  Command c;
  c.cmd = 9;
  Outcome o;
  exchange(c, o);
  if (o.kind != Outcome::Reply) return false;
  std::printf("CMD_GETCAMERARESOLUTION\n");
  // A null buffer is treated as capacity 0; any matching reply gives true, even when nothing is
  // copied.
  const int n = CopyablePayload(o.reply, buffer != nullptr ? capacity : 0);
  if (n > 0) std::memcpy(buffer, o.reply.payload, static_cast<size_t>(n));
  return true;
}

bool iCamera::iCameraGetCameraAllParam() {
  Outcome o;
  paddedQuery(42, o);
  // An empty payload counts as failure.
  if (o.kind != Outcome::Reply || o.reply.length == 0) return false;
  int i = 0;
  for (const ParamFields& p : kParams)
    for (auto f : {p.minimum, p.maximum, p.defaultVal, p.step, p.current}) store(this, f, PayloadInt(o.reply, i++));
  std::printf("minimumValHue=%d maximumValHue=%d,defaultValHue=%d,stepValHue=%d, curValHue=%d\n",
              minimumValHue.load(), maximumValHue.load(), defaultValHue.load(), stepValHue.load(),
              curValHue.load());
  return true;
}

bool iCamera::iCameraSetCameraParam(int brightness, int contrast, int hue, int saturation, int sharpness, int gain) {
  uint8_t payload[24];
  const int values[6] = {brightness, contrast, hue, saturation, sharpness, gain};
  for (int i = 0; i < 6; ++i)
    for (int b = 0; b < 4; ++b) payload[4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(values[i]) >> (8 * b));
  Command c;
  c.cmd = 43;
  c.payload = payload;
  c.payloadLength = sizeof payload;
  Outcome o;
  exchange(c, o);
  return o.kind == Outcome::Reply;
}

bool iCamera::iCameraResetParam() {
  const bool ok = simple(44, 1000);
  // Set whatever the answer, so a running parameter thread reads the values again.
  getCameraParamflag.store(true);
  return ok;
}

bool iCamera::iCameraGetCameraPara(int cmd, int* minimum, int* maximum, int* defaultVal, int* step, int* current) {
  Outcome o;
  // The command is cut to 16 bits; null outputs are skipped, but all five values are still logged.
  paddedQuery(static_cast<uint16_t>(cmd), o);
  if (o.kind != Outcome::Reply || o.reply.length == 0) return false;
  int* out[5] = {minimum, maximum, defaultVal, step, current};
  int v[5];
  for (int i = 0; i < 5; ++i) {
    v[i] = PayloadInt(o.reply, i);
    if (out[i] != nullptr) *out[i] = v[i];
  }
  std::printf("cmd=%x :minimumVal=%d maximumVal=%d,defaultVal=%d,stepVal=%d, curVal=%d\n", cmd, v[0], v[1], v[2],
              v[3], v[4]);
  return true;
}

#define CAMLINK_READ(Name, Cmd)                                                                   \
  bool iCamera::iCameraGetCamera##Name(int* minimum, int* maximum, int* defaultVal, int* step, int* current) { \
    return iCameraGetCameraPara(Cmd, minimum, maximum, defaultVal, step, current);                    \
  }
// Each reader is iCameraGetCameraPara with its own command code.
CAMLINK_READ(Brightness, 16)
CAMLINK_READ(Contrast, 18)
CAMLINK_READ(Hue, 20)
CAMLINK_READ(Gain, 22)
CAMLINK_READ(Staturation, 24)
CAMLINK_READ(Sharpness, 26)
CAMLINK_READ(Gamma, 28)
CAMLINK_READ(WhiteBalanceTemperature, 30)
CAMLINK_READ(BacklightCompensation, 32)
#undef CAMLINK_READ

bool iCamera::iCameraStepCameraPara(int cmd) {
  Outcome o;
  paddedQuery(static_cast<uint16_t>(cmd), o);
  if (o.kind != Outcome::Reply || o.reply.length == 0) return false;
  std::printf("cmd=%x\n", cmd);
  return true;
}

#define CAMLINK_STEP(Name, Up, Down)                                          \
  bool iCamera::iCameraAddCamera##Name() { return iCameraStepCameraPara(Up); } \
  bool iCamera::iCameraSubCamera##Name() { return iCameraStepCameraPara(Down); }
// Each pair sends its up or down code as a padded query; success only means a reply with a
// payload.
CAMLINK_STEP(Brightness, 48, 64)
CAMLINK_STEP(Contrast, 49, 65)
CAMLINK_STEP(Hue, 50, 66)
CAMLINK_STEP(Gain, 51, 67)
CAMLINK_STEP(Saturation, 52, 68)
CAMLINK_STEP(Sharpness, 53, 69)
CAMLINK_STEP(Gamma, 54, 70)
CAMLINK_STEP(WhiteBalanceTemperature, 55, 71)
CAMLINK_STEP(BacklightCompensation, 56, 72)
#undef CAMLINK_STEP

bool iCamera::iCameraGetFuncKeyVal(uint8_t* buffer, int* length, int capacity) {
  Command c;
  c.cmd = 128;
  Outcome o;
  exchange(c, o);
  if (o.kind != Outcome::Reply) return false;
  const int n = CopyablePayload(o.reply, buffer != nullptr ? capacity : 0);
  if (n > 0) std::memcpy(buffer, o.reply.payload, static_cast<size_t>(n));
  // Set to the bytes copied, not the payload's full length.
  if (length != nullptr) *length = n;
  if (o.reply.length != 0) std::printf("cmd=%x\n", 128);
  return true;
}

void iCamera::iCameraKeyDetectStart() {
  // The key status restarts at 0 even when a poll thread already runs for another object.
  keyStatus.store(0);
  keyDetector().start(this);
}

void iCamera::iCameraKeyDetectStop() { keyDetector().requestStop(); }

void iCamera::iCameraKeyStatus(uint8_t status) { keyStatus.store(status); }

void iCamera::iCameraCameraParamServerStart(platform::Slider* brightness, platform::Slider* contrast,
                                            platform::Slider* hue, platform::Slider* saturation,
                                            platform::Slider* sharpness, platform::Slider* gain) {
  platform::Slider* given[6] = {brightness, contrast, hue, saturation, sharpness, gain};
  for (int i = 0; i < 6; ++i) {
    // A null slider leaves the object's earlier pointer; each given slider is disabled until
    // changeSliderStatus enables it after a read.
    if (given[i] == nullptr) continue;
    this->*kParams[i].slider = given[i];
    given[i]->setEnabled(false);
  }
  paramServer().start(this);
}

void iCamera::iCameraCameraParamServerStop() { paramServer().requestStop(); }

void iCamera::iCameraCameraSetAllParam(float brightness, float contrast, float hue, float saturation,
                                       float sharpness, float gain) {
  const float positions[6] = {brightness, contrast, hue, saturation, sharpness, gain};
  for (int i = 0; i < 6; ++i) {
    const ParamFields& p = kParams[i];
    const int64_t minimum = load(this, p.minimum);
    const int64_t range = static_cast<int64_t>(load(this, p.maximum)) - minimum;
    // A parameter never read (range 0) or with maximum below minimum keeps its earlier value to
    // send.
    if (range <= 0) continue;
    const int64_t step = load(this, p.step);
    double pos = positions[i];
    if (!(pos >= 0)) pos = 0;  // NaN too
    if (pos > 1) pos = 1;
    int64_t value = minimum;
    // Snaps to whole steps from minimum: minimum 0, maximum 255, step 10, position 0.5 gives
    // 255/10 = 25 steps, 25 * 0.5 = 12.5 truncated to 12, value 120; position 1 gives 250. A step
    // of 0 or less sends minimum.
    if (step > 0) value = minimum + step * static_cast<int64_t>(std::trunc(static_cast<double>(range / step) * pos));
    store(this, p.toSend, static_cast<int32_t>(value));  // within minimum..maximum
    std::printf("set_curVal%s=%d\n", p.name, static_cast<int>(value));
  }
  // Raised even when every parameter was skipped.
  setCameraParamflag.store(true);
}

bool iCamera::keyDetectRunning() { return keyDetector().isRunning(); }

bool iCamera::cameraParamServerRunning() { return paramServer().isRunning(); }

void iCamera::DidKeyFunction(uint8_t value) {
  std::printf("value=%d\n", value);
  FuncDelegate* d = iCameraDelegate();
  if (d == nullptr) return;
  // Example: 0x06 has lowest set bit 1, so DidKey2 runs; a value with no bit set calls nothing.
  switch (LowestKeyBit(value)) {
    case 0: d->DidKey1(); break;
    case 1: d->DidKey2(); break;
    case 2: d->DidKey3(); break;
    case 3: d->DidKey4(); break;
    case 4: d->DidKey5(); break;
    case 5: d->DidKey6(); break;
    case 6: d->DidKey7(); break;
    case 7: d->DidKey8(); break;
    default: break;
  }
}

void iCamera::changeSliderStatus() {
  std::printf("minimumValBrightness=%d maximumValBrightness=%d defaultValBrightness=%d stepValBrightness=%d "
              "curValBrightness=%d",
              minimumValBrightness.load(), maximumValBrightness.load(), defaultValBrightness.load(),
              stepValBrightness.load(), curValBrightness.load());
  for (const ParamFields& p : kParams) {
    const int64_t minimum = load(this, p.minimum), maximum = load(this, p.maximum), current = load(this, p.current);
    // All five values 0 is the state before any read, so such a slider is left alone.
    const bool known = minimum != 0 || maximum != 0 || load(this, p.defaultVal) != 0 || load(this, p.step) != 0 ||
                       current != 0;
    platform::Slider* s = this->*p.slider;
    if (!known || s == nullptr) continue;
    // The slider shows the current value's share of the range: minimum 0, maximum 200, current 50
    // gives 0.25. With an empty range it is enabled without moving.
    if (maximum - minimum > 0)
      s->setValue(static_cast<float>(static_cast<double>(current - minimum) / static_cast<double>(maximum - minimum)));
    s->setEnabled(true);
  }
}

}  // namespace camlink
