/*
 * Drives iCamera's third-family commands against a CommandModuleFake on loopback. The checks cover
 * the SETCMD datagrams it sends, which replies it accepts, how reply payloads are copied into
 * caller buffers and fields, the mapping from slider positions to values, the key-polling thread
 * and the parameter thread. The fixture first resets MainQueue and marks the current thread as
 * main. It then points the camera endpoints at the fake and installs a responder that answers the
 * first copy of each request. Each command goes out as three SETCMD copies sharing one sequence
 * number; a few commands also send a plain-text datagram. Callbacks and slider updates arrive
 * through MainQueue, so cases pump it until a condition holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "camlink/CameraCommandWire.h"
#include "camlink/Endpoints.h"
#include "camlink/iCamera.h"
#include "platform/MainQueue.h"
#include "platform/Slider.h"
#include "platform/Tick.h"
#include "tests/camlink/CommandModuleFake.h"
#include "tests/support/WaitFor.h"

using camlink::iCamera;
using platform::MainQueue;
using skyhop_test::CommandModuleFake;
using Reply = CommandModuleFake::Reply;
using Request = CommandModuleFake::Request;

namespace {

// The bytes of a C string without its terminating zero, as the plain-text datagrams are compared.
std::vector<uint8_t> bytes(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

class CameraCommands : public testing::Test {
 protected:
  void SetUp() override {
    MainQueue::resetForTests();
    MainQueue::setMainThread();
    fake.useAsModule();
    fake.setResponder(CommandModuleFake::answerFirstCopy());
  }
  void TearDown() override {
    cam.reset();
    MainQueue::resetForTests();
  }
  CommandModuleFake fake{"127.0.0.3"};
  std::unique_ptr<iCamera> cam = std::make_unique<iCamera>();
};

// Every command's request datagrams as the module sees them.
TEST_F(CameraCommands, RequestsOnTheWire) {
  // Describes one command: the call to make, the command number, the payload and length field
  // expected after the header, and the plain-text datagram if the command sends one.
  struct Case {
    const char* name;
    std::function<bool(iCamera&)> op;
    uint16_t cmd;
    std::vector<uint8_t> payload;  // after the 14-byte header
    uint16_t lengthField;
    const char* legacy;  // the plain-text datagram, or null
  };
  // The last value has four distinct bytes, so the encoding order shows: ints writes 0x01020304 as
  // 04 03 02 01. The six values give 24 payload bytes, the length field of "set params".
  const int32_t six[6] = {1, -2, 3, 4, 5, 0x01020304};
  std::vector<uint8_t> sixBytes = CommandModuleFake::ints({six[0], six[1], six[2], six[3], six[4], six[5]});
  // The read and step commands carry five zero bytes while their length field stays 0, as the "all
  // params", "gamma" and "hue up" cases expect.
  const std::vector<uint8_t> five(5, 0);
  // For resolution, 1280 (0x0500) and 720 (0x02D0) go low byte first, and 0x1FF is cut to its low
  // byte 0xFF, giving five bytes.
  const Case cases[] = {
      {"name", [](iCamera& c) { return c.iCameraSetWifiName("sky"); }, 1, bytes("sky"), 3, "APNAME=sky"},
      {"empty name", [](iCamera& c) { return c.iCameraSetWifiName(""); }, 1, {}, 0, "APNAME="},
      {"password", [](iCamera& c) { return c.iCameraSetWifiPassword("12345678"); }, 2, bytes("12345678"), 8,
       "APPASS=12345678"},
      {"clear", [](iCamera& c) { return c.iCameraSetWifiClearPassword(); }, 3, {}, 0, "ClearPass_____"},
      {"reboot", [](iCamera& c) { return c.iCameraSetReboot(); }, 4, {}, 0, "RestartServer_"},
      {"open serial", [](iCamera& c) { return c.iCameraSetOpenSerial(); }, 0x1100, {}, 0, nullptr},
      {"close serial", [](iCamera& c) { return c.iCameraSetCloseSerial(); }, 0x1200, {}, 0, nullptr},
      {"resolution", [](iCamera& c) { return c.iCameraSetCameraResolution(1280, 720, 0x1FF); }, 8,
       {0x00, 0x05, 0xD0, 0x02, 0xFF}, 5, nullptr},
      {"get resolution", [](iCamera& c) { uint8_t b[8]; return c.iCameraGetCameraResolution(b, 8); }, 9, {}, 0,
       nullptr},
      {"all params", [](iCamera& c) { return c.iCameraGetCameraAllParam(); }, 42, five, 0, nullptr},
      {"set params", [&](iCamera& c) { return c.iCameraSetCameraParam(six[0], six[1], six[2], six[3], six[4], six[5]); },
       43, sixBytes, 24, nullptr},
      {"reset", [](iCamera& c) { return c.iCameraResetParam(); }, 44, {}, 0, nullptr},
      {"gamma", [](iCamera& c) { int v[5]; return c.iCameraGetCameraGamma(v, v + 1, v + 2, v + 3, v + 4); }, 28, five,
       0, nullptr},
      {"saturation", [](iCamera& c) { int v[5]; return c.iCameraGetCameraStaturation(v, v + 1, v + 2, v + 3, v + 4); },
       24, five, 0, nullptr},
      {"hue up", [](iCamera& c) { return c.iCameraAddCameraHue(); }, 50, five, 0, nullptr},
      {"backlight down", [](iCamera& c) { return c.iCameraSubCameraBacklightCompensation(); }, 72, five, 0, nullptr},
      {"keys", [](iCamera& c) { uint8_t b[8]; int n = 0; return c.iCameraGetFuncKeyVal(b, &n, 8); }, 128, {}, 0,
       nullptr},
  };
  // Zero marks "no command yet". After that, each command's sequence number must be exactly one
  // above the previous command's.
  uint32_t lastSeq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    EXPECT_TRUE(c.op(*cam));
    // Commands with a plain-text form send it as a fourth datagram.
    const size_t expected = c.legacy != nullptr ? 4 : 3;
    fake.waitForRequests(expected, 2000);  // the reply to the first copy may come before the rest arrive
    // The short pause lets any extra datagram arrive, so the exact count check below would catch
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<Request> got = fake.requests();
    ASSERT_EQ(got.size(), expected);
    // Only the three binary copies are checked here; got[3] is the plain-text datagram.
    for (int i = 0; i < 3; ++i) {
      const Request& r = got[i];
      ASSERT_TRUE(r.setcmd);
      EXPECT_EQ(r.cmd, c.cmd);
      EXPECT_EQ(r.length, c.lengthField);
      EXPECT_EQ(r.seq, got[0].seq);
      // The payload is everything after the 14-byte header: "SETCMD", a 4-byte sequence number, a
      // 2-byte command and a 2-byte length.
      EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + 14, r.bytes.end()), c.payload);
      // Commands leave from the command local port that useAsModule set to a free port.
      EXPECT_EQ(r.sourcePort, camlink::endpoints().thirdFamilyCommandLocalPort);
    }
    if (lastSeq != 0) {
      EXPECT_EQ(got[0].seq, lastSeq + 1);
    }
    lastSeq = got[0].seq;
    if (c.legacy != nullptr) {
      EXPECT_EQ(got[3].bytes, bytes(c.legacy));
    }
  }
}

TEST_F(CameraCommands, ArgumentsRefusedBeforeAnythingIsSent) {
  // Passwords of 7 and 16 characters are refused here, while 15 is accepted below.
  EXPECT_FALSE(cam->iCameraSetWifiPassword("1234567"));
  EXPECT_FALSE(cam->iCameraSetWifiPassword("1234567890123456"));
  EXPECT_FALSE(cam->iCameraSetWifiPassword(nullptr));
  // A 1011-character name is refused and 1010 is accepted. With the 14-byte header, 1010
  // characters make the 1024-byte datagram checked at the end.
  EXPECT_FALSE(cam->iCameraSetWifiName(std::string(1011, 'n').c_str()));
  EXPECT_FALSE(cam->iCameraSetWifiName(nullptr));
  // None of the refused calls sent anything.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(cam->iCameraSetWifiPassword("123456789012345"));
  EXPECT_TRUE(cam->iCameraSetWifiName(std::string(1010, 'n').c_str()));
  // Eight datagrams: three SETCMD copies plus one plain-text datagram for each of the two
  // commands.
  fake.waitForRequests(8, 2000);
  ASSERT_EQ(fake.requestsFor(1).size(), 3u);
  EXPECT_EQ(fake.requestsFor(1)[0].bytes.size(), 1024u);
}

// Which answers count: each scripted reply uses up one of the three receives.
TEST_F(CameraCommands, ReplyRules) {
  using Script = std::function<std::vector<Reply>(const Request&)>;
  // Answers once, never a late copy of a command sent before it was set.
  auto once = [&](Script s) {
    // The highest SETCMD sequence number recorded so far. The script ignores copies at or below
    // it, so late copies of the previous case's command cannot trigger it.
    uint32_t after = 0;
    for (const Request& r : fake.requests())
      if (r.setcmd) after = std::max(after, r.seq);
    // The flag is shared by all copies of the returned responder, and exchange lets only the first
    // qualifying request run the script.
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [s, done, after](const Request& r) -> std::vector<Reply> {
      // Non-empty plain-text datagrams get no answer. The scripts that acknowledge in plain text
      // do so in reply to a SETCMD copy.
      if (!r.setcmd && r.bytes.size() > 0) return {};
      if (r.setcmd && r.seq <= after) return {};
      if (done->exchange(true)) return {};
      return s(r);
    };
  };
  // A stale reply carries the previous sequence number and a matching one carries the request's
  // own, each with a one-byte payload {1}.
  auto stale = [](const Request& r) { return Reply{CommandModuleFake::retcmd(r.seq - 1, r.cmd, {1})}; };
  auto match = [](const Request& r) { return Reply{CommandModuleFake::retcmd(r.seq, r.cmd, {1})}; };
  // Three stale replies followed by a match fail because each reply uses up one of the three
  // receives, so the match is never read.
  struct Case {
    const char* name;
    Script script;
    std::function<bool(iCamera&)> op;
    bool expected;
  } cases[] = {
      {"two stale, then matching", [&](const Request& r) { return std::vector<Reply>{stale(r), stale(r), match(r)}; },
       [](iCamera& c) { return c.iCameraSetOpenSerial(); }, true},
      {"three stale use up the receives",
       [&](const Request& r) { return std::vector<Reply>{stale(r), stale(r), stale(r), match(r)}; },
       [](iCamera& c) { return c.iCameraSetOpenSerial(); }, false},
      {"wrong command",
       [](const Request& r) {
         // Same sequence number but command + 1, sent three times so every receive sees a
         // mismatch.
         return std::vector<Reply>(3, Reply{CommandModuleFake::retcmd(r.seq, static_cast<uint16_t>(r.cmd + 1), {1})});
       },
       [](iCamera& c) { return c.iCameraSetOpenSerial(); }, false},
      {"matching reply from another host",
       [&](const Request& r) { return std::vector<Reply>(3, Reply{match(r).bytes, true}); },
       [](iCamera& c) { return c.iCameraSetOpenSerial(); }, false},
      {"short and garbage datagrams",
       [&](const Request& r) {
         // retcmd builds a 15-byte header (tag, sequence, command, a zero byte, length). Cutting
         // to 14 drops the length's high byte and the payload; the other two datagrams are a short
         // tag and plain text.
         std::vector<uint8_t> cut = match(r).bytes;
         cut.resize(14);
         return std::vector<Reply>{{cut}, {bytes("RETCM")}, {bytes("hello, module here")}};
       },
       [](iCamera& c) { return c.iCameraSetOpenSerial(); }, false},
      {"reboot acknowledged in plain text", [](const Request&) { return std::vector<Reply>{{bytes("RestartServerok")}}; },
       [](iCamera& c) { return c.iCameraSetReboot(); }, true},
      {"name acknowledged in plain text", [](const Request&) { return std::vector<Reply>{{bytes("SetApName____ok")}}; },
       [](iCamera& c) { return c.iCameraSetWifiName("sky"); }, true},
      {"another command's acknowledgement", [](const Request&) { return std::vector<Reply>(3, {bytes("SetApName____ok")}); },
       [](iCamera& c) { return c.iCameraSetReboot(); }, false},
      {"serial takes no plain-text acknowledgement",
       [](const Request&) { return std::vector<Reply>(3, {bytes("RestartServerok")}); },
       [](iCamera& c) { return c.iCameraSetOpenSerial(); }, false},
      {"step with an empty payload",
       [](const Request& r) { return std::vector<Reply>{{CommandModuleFake::retcmd(r.seq, r.cmd, {})}}; },
       [](iCamera& c) { return c.iCameraAddCameraGain(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // once is built per case, so each case sees only its own command's copies.
    fake.setResponder(once(c.script));
    EXPECT_EQ(c.op(*cam), c.expected);
  }

  // A read with an empty payload gives NO and writes nothing.
  fake.setResponder(once([](const Request& r) { return std::vector<Reply>{{CommandModuleFake::retcmd(r.seq, r.cmd)}}; }));
  // Presetting the values to 7 shows that the failed read writes nothing.
  int v[5] = {7, 7, 7, 7, 7};
  EXPECT_FALSE(cam->iCameraGetCameraBrightness(v, v + 1, v + 2, v + 3, v + 4));
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[4], 7);
  // The function keys with an empty payload: YES, length 0.
  fake.setResponder(once([](const Request& r) { return std::vector<Reply>{{CommandModuleFake::retcmd(r.seq, r.cmd)}}; }));
  // The 9s show that an empty key payload copies nothing into the buffer.
  uint8_t keys[4] = {9, 9, 9, 9};
  int n = -1;
  EXPECT_TRUE(cam->iCameraGetFuncKeyVal(keys, &n, sizeof keys));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(keys[0], 9);
}

TEST_F(CameraCommands, PayloadCopiesStayWithinTheDatagramAndTheBuffer) {
  // The length field claims 1000 bytes; the datagram carries 6.
  fake.setResponder([](const Request& r) -> std::vector<Reply> {
    // Answers every copy whose sequence number is not zero. All answers claim a 1000-byte length
    // but carry 6 bytes.
    if (r.bytes.size() < 14 || r.seq == 0) return {};
    return {{CommandModuleFake::retcmd(r.seq, r.cmd, {1, 2, 3, 4, 5, 6}, 1000)}};
  });
  uint8_t buf[16] = {};
  int n = -1;
  EXPECT_TRUE(cam->iCameraGetFuncKeyVal(buf, &n, sizeof buf));
  // The copy is bounded by the 6 bytes the datagram really carries, not the claimed 1000, so
  // buf[6] stays 0.
  EXPECT_EQ(n, 6);
  EXPECT_EQ(buf[5], 6);
  EXPECT_EQ(buf[6], 0);
  uint8_t small[4] = {};
  EXPECT_TRUE(cam->iCameraGetFuncKeyVal(small, &n, sizeof small));
  // Here the 4-byte buffer is the bound.
  EXPECT_EQ(n, 4);
  uint8_t res[3] = {};
  EXPECT_TRUE(cam->iCameraGetCameraResolution(res, sizeof res));
  EXPECT_EQ(res[2], 3);
  // A null buffer with size 0 still counts as success.
  EXPECT_TRUE(cam->iCameraGetCameraResolution(nullptr, 0));
}

TEST_F(CameraCommands, ParameterReadsFillTheFields) {
  std::vector<int32_t> all;
  // Thirty values 100..129 in groups of five per parameter: minimum, maximum, default, step,
  // current. The groups run in the order brightness, contrast, hue, saturation, sharpness, gain,
  // so stepValHue is 100 + 10 + 3 = 113.
  for (int i = 0; i < 30; ++i) all.push_back(100 + i);
  fake.setResponder(CommandModuleFake::answerFirstCopy(CommandModuleFake::ints(all)));
  ASSERT_TRUE(cam->iCameraGetCameraAllParam());
  EXPECT_EQ(cam->minimumValBrightness.load(), 100);
  EXPECT_EQ(cam->curValBrightness.load(), 104);
  EXPECT_EQ(cam->minimumValContrast.load(), 105);
  EXPECT_EQ(cam->stepValHue.load(), 113);
  EXPECT_EQ(cam->maximumValSaturation.load(), 116);
  EXPECT_EQ(cam->defaultValSharpness.load(), 122);
  EXPECT_EQ(cam->curValGain.load(), 129);

  // A short reply leaves the missing values 0.
  fake.setResponder(CommandModuleFake::answerFirstCopy(CommandModuleFake::ints({1, 2, 3})));
  ASSERT_TRUE(cam->iCameraGetCameraAllParam());
  // Three ints fill only brightness's minimum, maximum and default, so the default is 3.
  EXPECT_EQ(cam->defaultValBrightness.load(), 3);
  EXPECT_EQ(cam->stepValBrightness.load(), 0);
  EXPECT_EQ(cam->curValGain.load(), 0);

  fake.setResponder(CommandModuleFake::answerFirstCopy(CommandModuleFake::ints({-10, 10, 0, 2, 4})));
  int v[5] = {};
  // The five values land in the order of the reply's ints.
  ASSERT_TRUE(cam->iCameraGetCameraWhiteBalanceTemperature(v, v + 1, v + 2, v + 3, v + 4));
  EXPECT_EQ(v[0], -10);
  EXPECT_EQ(v[1], 10);
  EXPECT_EQ(v[3], 2);
  EXPECT_EQ(v[4], 4);
  // The reply to the first copy may come before the other two arrive.
  EXPECT_TRUE(skyhop_test::waitFor([&] { return fake.requestsFor(30).size() == 3u; }, 2000));
}

TEST_F(CameraCommands, NoAnswerGivesNoAndResetStillAsksForARead) {
  fake.setResponder({});
  cam->getCameraParamflag.store(false);
  // With no answer at all, the call waits through its receives. Only a lower bound of 1400 ms is
  // checked.
  const uint64_t start = platform::MonotonicMs();
  EXPECT_FALSE(cam->iCameraResetParam());
  EXPECT_GE(platform::MonotonicMs() - start, 1400u);
  // Even the failed reset sets the flag that asks for a new parameter read.
  EXPECT_TRUE(cam->getCameraParamflag.load());
}

// Positions are clamped to 0..1 and the result is rounded down to a whole number of steps counted
// from the minimum. For example, -50 + 0.25 × 100 = -25 steps down to -30, and 50 with step 3
// gives 48. A step of 0 or below gives the minimum. In the full int32 range, INT32_MIN + 3 × 2^30
// = 2^30.
TEST(CameraSetAllParam, SliderPositionsToValues) {
  struct Case {
    int32_t minimum, maximum, step;
    float position;
    int32_t expected;
  } cases[] = {
      {0, 100, 5, 0.5f, 50},  {0, 100, 3, 0.5f, 48},   {0, 100, 0, 0.7f, 0},       {10, 20, -2, 0.9f, 10},
      {0, 100, 5, 1.5f, 100}, {0, 100, 5, -1.f, 0},    {-50, 50, 10, 0.25f, -30},
      {INT32_MIN, INT32_MAX, 1 << 30, 1.f, 1 << 30},
  };
  for (const Case& c : cases) {
    iCamera cam;
    cam.minimumValHue = c.minimum;
    cam.maximumValHue = c.maximum;
    cam.stepValHue = c.step;
    cam.set_curValBrightness = 77;  // empty range: kept
    cam.iCameraCameraSetAllParam(0.5f, 0.5f, c.position, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(cam.set_curValHue.load(), c.expected) << c.minimum << ".." << c.maximum << " step " << c.step;
    EXPECT_EQ(cam.set_curValBrightness.load(), 77);
    // The call raises the flag that asks for the values to be sent.
    EXPECT_TRUE(cam.setCameraParamflag.load());
  }
}

// Counts the key callbacks it gets, and on which thread.
class KeyDelegate : public camlink::FuncDelegate {
 public:
  void DidKey1() override { note(1); }
  void DidKey2() override { note(2); }
  void DidKey3() override { note(3); }
  void DidKey8() override { note(8); }
  std::vector<int> keys;
  bool offMain = false;
  // Callbacks so far, for a fake module's thread; shared so that a reply in flight after the
  // test may still read it.
  std::shared_ptr<std::atomic<size_t>> seen = std::make_shared<std::atomic<size_t>>(0);

 private:
  // Records each key, and whether any callback ran off the main thread, from the delegate calls.
  void note(int k) {
    if (!MainQueue::isMainThread()) offMain = true;
    keys.push_back(k);
    seen->fetch_add(1);
  }
};

TEST_F(CameraCommands, KeyPollingReportsEachNewKeyEventOnTheMainThread) {
  // Replies in turn (key, counter); nullopt-like 0xFFFF entries mean no answer.
  struct Step {
    uint8_t key, counter;
    bool spoofed;
  };
  // Each step is the reply to one key poll.
  const std::vector<Step> steps = {
      {0x01, 0, false},   // first reply with counter 0: not reported
      {0x01, 1, false},   // DidKey1
      {0x01, 1, false},   // same counter: not again
      {0x06, 2, false},   // bits 1 and 2: DidKey2 only
      {0x00, 3, false},   // no key: nothing
      {0x80, 4, true},    // from another host: ignored
      {0x80, 5, false},   // DidKey8
      {0x04, 6, false},   // DidKey3
  };
  // The counter is shared so the responder copied into the fake still updates the one this case
  // reads.
  auto next = std::make_shared<std::atomic<size_t>>(0);
  fake.setResponder([&steps, next](const Request& r) -> std::vector<Reply> {
    // Only SETCMD command 144, the key poll, is answered.
    if (!r.setcmd || r.cmd != 144) return {};
    const size_t i = next->fetch_add(1);
    // Once the steps run out, further polls go unanswered.
    if (i >= steps.size()) return {};
    const Step& s = steps[i];
    // The reply payload is the key byte, two zero bytes, then the counter.
    return {{CommandModuleFake::retcmd(r.seq, 144, {s.key, 0, 0, s.counter}), s.spoofed}};
  });
  KeyDelegate d;
  cam->setICameraDelegate(&d);
  cam->iCameraKeyStatus(0x5A);
  cam->iCameraKeyDetectStart();
  EXPECT_EQ(cam->iCameraGetKeyStatus(), 0);  // cleared by the start
  // The status set after the start is the byte each poll carries, checked at byte 14 below.
  cam->iCameraKeyStatus(0x5A);
  ASSERT_TRUE(MainQueue::pumpUntil([&] { return d.keys.size() >= 3 && next->load() >= steps.size(); }, 10000));
  // Pumps another 150 ms so any callback still queued is delivered before the keys are compared.
  MainQueue::pumpUntil([] { return false; }, 150);
  // Each key number is one plus its lowest set bit: 0x06 gives 2, 0x80 gives 8 and 0x04 gives 3.
  EXPECT_EQ(d.keys, (std::vector<int>{1, 2, 8, 3}));
  EXPECT_FALSE(d.offMain);
  const std::vector<Request> polls = fake.requestsFor(144);
  ASSERT_FALSE(polls.empty());
  // A poll is the 14-byte header plus the one status byte.
  EXPECT_EQ(polls.back().bytes.size(), 15u);
  EXPECT_EQ(polls.back().length, 1);
  EXPECT_EQ(polls.back().bytes[14], 0x5A);
  // Polls leave from their own local port, separate from the command port.
  EXPECT_EQ(polls.back().sourcePort, camlink::endpoints().thirdFamilyKeyLocalPort);

  // A command while the key thread polls still matches its own reply.
  fake.setResponder(CommandModuleFake::answerFirstCopy());
  // Commands sent from the command port while the key thread polls still each get their own reply.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(cam->iCameraSetCloseSerial());

  cam->iCameraKeyDetectStop();
  // Stopping is asynchronous, so the queue is pumped until the static running flag clears.
  EXPECT_TRUE(MainQueue::pumpUntil([] { return !iCamera::keyDetectRunning(); }, 5000));
}

// A module that holds its replies for a while (a large frame in flight) then sends them all at
// once: the replies to earlier polls wait on the socket ahead of the current one. They are
// dropped, each later poll still takes its own reply, and no press after the hold is lost.
TEST_F(CameraCommands, KeyPollingKeepsEveryPressAfterRepliesThatCameLate) {
  const std::vector<uint8_t> presses = {0x01, 0x02, 0x04, 0x80, 0x01, 0x02, 0x04};
  // Each press maps to one plus its lowest set bit, so 0x80 gives 8.
  const std::vector<int> expected = {1, 2, 3, 8, 1, 2, 3};
  constexpr size_t kHoldAt = 2;  // the replies that first report this press are held
  // One reply is held once, and four are held once, in separate rounds.
  for (const size_t held : {size_t{1}, size_t{4}}) {
    SCOPED_TRACE(testing::Message() << held << " replies held");
    // The mutex guards the hold because the responder runs on the fake's thread while this case
    // reads released.
    struct Hold {
      std::mutex m;
      std::vector<std::vector<uint8_t>> replies;
      bool released = false;
    };
    auto hold = std::make_shared<Hold>();
    KeyDelegate d;
    // Like the module, each reply reports the latest press (counter = press number) until the
    // delegate has seen it.
    fake.setResponder([presses, held, hold, seen = d.seen](const Request& r) -> std::vector<Reply> {
      if (!r.setcmd || r.cmd != 144) return {};
      // p is the number of callbacks seen so far, capped at the last press. The counter p + 1
      // gives each press a new counter.
      const size_t p = std::min(seen->load(), presses.size() - 1);
      std::vector<uint8_t> reply =
          CommandModuleFake::retcmd(r.seq, 144, {presses[p], 0, 0, static_cast<uint8_t>(p + 1)});
      std::lock_guard<std::mutex> g(hold->m);
      if (p != kHoldAt || hold->released) return {{reply}};
      // The first `held` replies for the held press are withheld, so those polls get no answer.
      if (hold->replies.size() < held) {
        hold->replies.push_back(std::move(reply));
        return {};
      }
      // On the next poll, the held replies go out together with a datagram that is not a reply,
      // followed by the current reply.
      hold->released = true;
      std::vector<Reply> out;
      for (const std::vector<uint8_t>& late : hold->replies) out.push_back({late});
      out.push_back({bytes("not a reply")});
      out.push_back({reply});
      return out;
    });
    cam->setICameraDelegate(&d);
    cam->iCameraKeyDetectStart();
    EXPECT_TRUE(MainQueue::pumpUntil([&] { return d.keys.size() >= expected.size(); }, 10000))
        << d.keys.size() << " of " << expected.size() << " presses arrived";
    EXPECT_EQ(d.keys, expected);
    {
      std::lock_guard<std::mutex> g(hold->m);
      EXPECT_TRUE(hold->released);
    }
    cam->iCameraKeyDetectStop();
    ASSERT_TRUE(MainQueue::pumpUntil([] { return !iCamera::keyDetectRunning(); }, 5000));
    // The delegate is cleared before d goes out of scope at the end of the round.
    cam->setICameraDelegate(nullptr);
  }
}

TEST_F(CameraCommands, ParameterThreadFillsSlidersAndSendsValues) {
  // brightness 0..200 (step 10, current 50); contrast unknown; the rest 0..100 at 25.
  std::vector<int32_t> all = {0, 200, 100, 10, 50, 0, 0, 0, 0, 0};
  // Hue, saturation, sharpness and gain each get 0..100 with a current value of 25.
  for (int i = 0; i < 4; ++i) all.insert(all.end(), {0, 100, 50, 5, 25});
  fake.setResponder(CommandModuleFake::answerFirstCopy(CommandModuleFake::ints(all)));
  platform::Slider s[6];
  // All sliders start at 0.9, so the reads can be seen moving them.
  for (auto& x : s) x.setValue(0.9);
  cam->iCameraCameraParamServerStart(&s[0], &s[1], &s[2], &s[3], nullptr, &s[5]);
  // Each given slider stays disabled until the read has filled it.
  EXPECT_FALSE(s[0].enabled());
  EXPECT_TRUE(s[4].enabled());  // not given
  ASSERT_TRUE(MainQueue::pumpUntil([&] { return s[0].enabled(); }, 10000));
  // 0.25 is the current 50 over the 0..200 range.
  EXPECT_NEAR(s[0].value(), 0.25, 1e-6);
  EXPECT_FALSE(s[1].enabled());  // nothing known about contrast
  EXPECT_NEAR(s[2].value(), 0.25, 1e-6);
  EXPECT_TRUE(s[5].enabled());

  // Brightness 0.5 gives 100, contrast keeps 0, hue 1.0 gives 100, saturation 0 gives 0, and
  // sharpness and gain 0.5 give 50, which makes up the payload checked below.
  cam->iCameraCameraSetAllParam(0.5f, 0.5f, 1.0f, 0.0f, 0.5f, 0.5f);
  ASSERT_TRUE(MainQueue::pumpUntil([&] { return !fake.requestsFor(43).empty(); }, 10000));
  const Request set = fake.requestsFor(43)[0];
  const std::vector<uint8_t> expected = CommandModuleFake::ints({100, 0, 100, 0, 50, 50});
  EXPECT_EQ(std::vector<uint8_t>(set.bytes.begin() + 14, set.bytes.end()), expected);

  // A reset makes the running thread read again.
  const size_t reads = fake.requestsFor(42).size();
  EXPECT_TRUE(cam->iCameraResetParam());
  EXPECT_TRUE(MainQueue::pumpUntil([&] { return fake.requestsFor(42).size() > reads; }, 10000));
  cam->iCameraCameraParamServerStop();
  EXPECT_TRUE(MainQueue::pumpUntil([] { return !iCamera::cameraParamServerRunning(); }, 10000));
}

TEST(CameraCommandWire, RepliesParseWithinTheirBytes) {
  // Sequence 7, command 144, four payload bytes after the 15-byte header retcmd builds.
  std::vector<uint8_t> r = CommandModuleFake::retcmd(7, 144, {1, 2, 3, 4}, 4);
  camlink::RetCmdReply p;
  ASSERT_TRUE(camlink::ParseRetCmd(r.data(), static_cast<int>(r.size()), &p));
  uint8_t key = 0, counter = 0;
  // Key 1 comes from payload byte 0 and counter 4 from byte 3. A third argument equal to that
  // counter gives false, as does sequence 8.
  EXPECT_TRUE(camlink::KeyPollEvent(p, 7, 0, &key, &counter));
  EXPECT_EQ(key, 1);
  EXPECT_EQ(counter, 4);
  EXPECT_FALSE(camlink::KeyPollEvent(p, 8, 0, &key, &counter));
  EXPECT_FALSE(camlink::KeyPollEvent(p, 7, 4, &key, &counter));
  // Announces 4 bytes, carries 3.
  ASSERT_TRUE(camlink::ParseRetCmd(r.data(), static_cast<int>(r.size()) - 1, &p));
  // With the payload cut short, no key event is found and PayloadInt at offset 0 gives 0.
  EXPECT_FALSE(camlink::KeyPollEvent(p, 7, 0, &key, &counter));
  EXPECT_EQ(camlink::PayloadInt(p, 0), 0);
  // A bare 14-byte datagram does not parse.
  EXPECT_FALSE(camlink::ParseRetCmd(r.data(), 14, &p));
  EXPECT_EQ(camlink::LowestKeyBit(0x06), 1);
  EXPECT_EQ(camlink::LowestKeyBit(0), -1);
  uint8_t out[camlink::kCmdBufferBytes];
  // 1011 payload bytes do not fit kCmdBufferBytes with the header, matching the 1011-character
  // name refused earlier.
  EXPECT_EQ(camlink::BuildSetCmd(out, 1, 1, out, 1011, 0), 0);  // does not fit
}

}  // namespace
