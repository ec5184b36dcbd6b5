/*
 * Tests the second family's command client against a scripted local server whose handler plays the
 * module. `serve` starts a server and points both the command and the stream port at it. Each test
 * then calls a client function and compares the value it returns, the requests the server
 * recorded, and for snapshots the file written. Reply faults come from `replier`, which builds the
 * proper reply and then spoils it in one way. Timeouts are short so that unanswered requests end
 * quickly, and every server is destroyed before the next one is made.
 */
#include "app/TalvoClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/Endpoints.h"
#include "tests/app/ScriptedServer.h"
#include "tests/support/TempDir.h"

namespace skyhop {
namespace {

using skyhop_test::ScriptedServer;
using Bytes = std::vector<uint8_t>;

// One way of spoiling a reply, and `None` leaves it whole.
enum class Fault { None, WrongHead, WrongType, ShortHeader, NoReply };

// Answers one request per connection: `good` builds the proper reply; a fault spoils it.
ScriptedServer::Handler replier(Fault fault, std::function<Bytes(const ScriptedServer::Msg&)> good) {
  // Only the first request on each connection is read and recorded. An unreadable request gets no
  // reply.
  return [fault, good](int fd, ScriptedServer& self) {
    auto m = ScriptedServer::readMsg(fd);
    self.record(m);
    if (!m.ok) return;
    Bytes r = good(m);
    switch (fault) {
      case Fault::None:
        break;
      case Fault::WrongHead:
        // One byte of the head text is changed, so the head no longer matches.
        r[8] = 'X';
        break;
      case Fault::WrongType:
        // The type field at offset 10 becomes the request's type plus one.
        ScriptedServer::put32(r, 10, m.type + 1);
        break;
      case Fault::ShortHeader:
        // Cut to 20 bytes, shorter than a whole header.
        r.resize(20);
        break;
      case Fault::NoReply:
        // Nothing is written, so the client waits out its receive limit.
        return;
    }
    ScriptedServer::write(fd, r);
  };
}

// A reply that is a header alone, echoing the request's type, with data length 0.
Bytes plainReply(const ScriptedServer::Msg& m, uint32_t flag = 0) { return ScriptedServer::header(m.type, flag, 0); }

class TalvoClientTest : public testing::Test {
 protected:
  void SetUp() override {
    endpoints().secondFamilyHost = "127.0.0.1";
    // Restores the limits that some tests shorten.
    talvo_timeouts() = TalvoTimeouts{1000, 1500, 1500, 1000};
  }
  // Closes any stream connection a test left open, so the next test starts without one.
  void TearDown() override { CloseTcpSocket(); }
  // Both ports lead to the same server, so whichever connection a call makes reaches the handler.
  void serve(ScriptedServer::Handler h) {
    owned = std::make_unique<ScriptedServer>(std::move(h));
    endpoints().secondFamilyCommandPort = owned->port();
    endpoints().secondFamilyStreamPort = owned->port();
  }
  std::unique_ptr<ScriptedServer> owned;
};

// One client call: the type and payload length its request must carry, the reply that should
// succeed, and the value it returns on success and on any spoiled or missing reply.
struct Command {
  const char* name;
  std::function<int()> call;
  uint32_t type;
  uint32_t payloadLen;
  std::function<Bytes(const ScriptedServer::Msg&)> good;
  int okResult;
  int failResult;
};

std::vector<Command> commands() {
  return {
      {"sendSetTime", [] { return sendSetTime(3600); }, 4, 8, [](auto& m) { return plainReply(m); }, 1, 0},
      {"sendGetRecPlan", [] { return sendGetRecPlan(); }, 6, 0,
       [](auto& m) {
         // A 46-byte header announcing 20 data bytes, grown to 46 + 20 = 66. The 1 at offset 46 is
         // the first payload field, so the call returns 1.
         Bytes r = ScriptedServer::header(m.type, 0, 20);
         r.resize(66, 0);
         ScriptedServer::put32(r, 46, 1);
         return r;
       },
       1, -1},
      {"sendChangeRecPlan", [] { return sendChangeRecPlan(1); }, 17, 20, [](auto& m) { return plainReply(m); }, 1, -1},
      {"sendDeleteFile", [] { return sendDeleteFile("/mnt/sd/a.avi"); }, 20, 100, [](auto& m) { return plainReply(m); },
       0, -1},
  };
}

TEST_F(TalvoClientTest, CommandsSendTheirRequestAndRefuseEveryBadReply) {
  for (const Command& c : commands()) {
    for (Fault f : {Fault::None, Fault::WrongHead, Fault::WrongType, Fault::ShortHeader, Fault::NoReply}) {
      // Shortens the wait for the reply that never comes. It is restored to 1500 after each case.
      if (f == Fault::NoReply) talvo_timeouts().receiveMs = 200;
      serve(replier(f, c.good));
      const int r = c.call();
      EXPECT_EQ(r, f == Fault::None ? c.okResult : c.failResult) << c.name << " fault " << static_cast<int>(f);
      // The server goes before the next is made, so each case has its own port and handler.
      owned.reset();
      talvo_timeouts().receiveMs = 1500;
    }
  }
}

TEST_F(TalvoClientTest, RequestsCarryTheirTypeAndPayload) {
  for (const Command& c : commands()) {
    serve(replier(Fault::None, c.good));
    c.call();
    auto reqs = owned->requests();
    owned.reset();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    // The head of every request starts with these ten bytes, including the terminating zero.
    EXPECT_EQ(std::memcmp(reqs[0].head.data(), "talvo_cmd\0", 10), 0);
    EXPECT_EQ(reqs[0].type, c.type) << c.name;
    EXPECT_EQ(reqs[0].len, c.payloadLen) << c.name;
    if (c.type == 17) {
      EXPECT_EQ(reqs[0].payload[0], 1);
      // The three little-endian bytes at 12 to 14 are read as one value.
      EXPECT_EQ(reqs[0].payload[12] | reqs[0].payload[13] << 8 | reqs[0].payload[14] << 16, 86399);
    }
    if (c.type == 20) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(reqs[0].payload.data())), "/mnt/sd/a.avi");
    }
    if (c.type == 4) {
      int64_t v;
      std::memcpy(&v, reqs[0].payload.data(), 8);
      // Now plus the 3600 asked for, less 28800, within 5 s to allow for the time that passes
      // between the two clocks being read.
      EXPECT_NEAR(static_cast<double>(v), static_cast<double>(time(nullptr) + 3600 - 28800), 5);
    }
  }
}

TEST_F(TalvoClientTest, RecordPlanResults) {
  struct Case {
    int32_t active;
    uint32_t announced;  // data length in the reply header
    size_t sent;         // payload bytes actually sent
    int result;
  };
  // Active 1 or 5 gives 1, while 0 and -1 give 0. A reply shorter than announced, one of only 12
  // bytes, or one of 2000 bytes gives -1.
  for (Case c : {Case{1, 20, 20, 1}, Case{0, 20, 20, 0}, Case{-1, 20, 20, 0}, Case{5, 24, 24, 1},
                 Case{1, 20, 10, -1},     // reply shorter than announced
                 Case{1, 12, 12, -1},     // no whole plan
                 Case{1, 2000, 2000, -1}  // larger than the reply buffer
       }) {
    // The short-reply case waits out this limit.
    talvo_timeouts().receiveMs = 300;
    serve([c](int fd, ScriptedServer&) {
      auto m = ScriptedServer::readMsg(fd);
      Bytes r = ScriptedServer::header(6, 0, c.announced);
      Bytes p(c.sent, 0);
      // The active field is written only when the payload has room for its 4 bytes.
      if (c.sent >= 4) ScriptedServer::put32(p, 0, static_cast<uint32_t>(c.active));
      r.insert(r.end(), p.begin(), p.end());
      ScriptedServer::write(fd, r);
    });
    EXPECT_EQ(sendGetRecPlan(), c.result) << c.active << " " << c.announced << " " << c.sent;
    owned.reset();
  }
  serve([](int fd, ScriptedServer&) {
    ScriptedServer::readMsg(fd);
    // A reply with flag 5 makes the change fail even though the exchange itself was complete.
    ScriptedServer::write(fd, ScriptedServer::header(17, 5, 0));
  });
  EXPECT_EQ(sendChangeRecPlan(0), -1);  // the exchange worked, the module refused
}

TEST_F(TalvoClientTest, SnapshotWritesOnlyAWholeCheckedJpeg) {
  skyhop_test::TempDir dir;
  struct Case {
    uint32_t jpegLen;  // as the photo information says
    bool twoSoi;
    bool written;
  };
  for (Case c : {Case{872, false, true}, Case{871, false, false}, Case{873, false, false}, Case{872, true, false}}) {
    serve([c](int fd, ScriptedServer& self) {
      auto m = ScriptedServer::readMsg(fd);
      self.record(m);
      // Any request other than the snapshot is the delete that follows a rejected photo.
      if (m.type != 19) {  // the delete of a bad photo
        ScriptedServer::write(fd, ScriptedServer::header(m.type, 0, 0));
        return;
      }
      // The JPEG runs from its start marker at 128 to its end marker at 998 and 999, which is 1000
      // - 128 = 872 bytes. Only a stated length of 872 matches, so 871 and 873 fail.
      Bytes p(1000, 0x11);
      ScriptedServer::put32(p, 0, c.jpegLen);
      std::memset(&p[4], 0, 124);
      // The module's path of the photo, which is also the path a delete sends back.
      std::memcpy(&p[12], "/mnt/sd/photo/P1.jpg", 21);
      p[128] = 0xFF, p[129] = 0xD8;
      // A second start marker inside the data makes the photo rejected, and the client then
      // deletes it on the module.
      if (c.twoSoi) p[500] = 0xFF, p[501] = 0xD8;
      p[998] = 0xFF, p[999] = 0xD9;
      ScriptedServer::writeMsg(fd, 19, 0, p);
    });
    const std::string path = dir.str() + "/snap.jpg";
    testing::internal::CaptureStdout();
    const int r = sendSnapPhoto(path.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    // The client prints each reply header it receives.
    EXPECT_NE(out.find("head talvo_cmd, type 19, flag 0, data len 1000\n"), std::string::npos) << out;
    EXPECT_EQ(r, c.written ? 1 : -1) << c.jpegLen;
    EXPECT_EQ(std::filesystem::exists(path), c.written) << c.jpegLen;
    if (c.written) {
      EXPECT_EQ(std::filesystem::file_size(path), 872u);
    }
    auto reqs = owned->requests();
    owned.reset();
    ASSERT_EQ(reqs.size(), c.twoSoi ? 2u : 1u);
    if (c.twoSoi) {
      EXPECT_EQ(reqs[1].type, 20u);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(reqs[1].payload.data())), "/mnt/sd/photo/P1.jpg");
    }
    std::filesystem::remove(path);
  }
  // A file that cannot be written is a failure, not a photo.
  serve([](int fd, ScriptedServer&) {
    ScriptedServer::readMsg(fd);
    // A 2-byte JPEG of only a start marker. The write fails because the directory does not exist,
    // not because of the data.
    Bytes p(130, 0);
    ScriptedServer::put32(p, 0, 2);
    p[128] = 0xFF, p[129] = 0xD8;
    ScriptedServer::writeMsg(fd, 19, 0, p);
  });
  EXPECT_EQ(sendSnapPhoto((dir.str() + "/missing/dir/snap.jpg").c_str()), -1);
}

// A photo of the name asked for is there already (another instance took it): it stays as it was,
// and the snapshot is saved under the next free name.
TEST_F(TalvoClientTest, SnapshotNeverReplacesAFileOfTheSameName) {
  skyhop_test::TempDir dir;
  serve([](int fd, ScriptedServer&) {
    ScriptedServer::readMsg(fd);
    // The JPEG is 6 bytes, from the start marker at 128 to the end marker.
    Bytes p(128 + 6, 0);
    ScriptedServer::put32(p, 0, 6);
    const uint8_t jpeg[] = {0xFF, 0xD8, 1, 2, 0xFF, 0xD9};
    std::memcpy(&p[128], jpeg, sizeof jpeg);
    ScriptedServer::writeMsg(fd, 19, 0, p);
  });
  const std::string path = dir.str() + "/snap.jpg";
  std::ofstream(path, std::ios::binary) << "an earlier photo";
  std::string placed;
  EXPECT_EQ(sendSnapPhoto(path.c_str(), &placed), 1);
  EXPECT_EQ(skyhop_test::readText(path), "an earlier photo");
  EXPECT_EQ(placed, dir.str() + "/snap_01.jpg");
  EXPECT_EQ(skyhop_test::readText(placed), std::string("\xFF\xD8\x01\x02\xFF\xD9", 6));
}

TEST_F(TalvoClientTest, CameraFlipTogglesBetweenZeroAndThree) {
  struct Case {
    uint32_t reported, sent;
  };
  // The reported 0 sends 3, and any other value, here 3 or 7, sends 0.
  for (Case c : {Case{0, 3}, Case{3, 0}, Case{7, 0}}) {
    serve([c](int fd, ScriptedServer& self) {
      auto get = ScriptedServer::readMsg(fd);
      self.record(get);
      Bytes r = ScriptedServer::header(33, c.reported, 0);
      // The set request must carry this byte at offset 30 of its header, as checked below.
      r[30] = 0x5A;  // a reserved byte the client must echo
      ScriptedServer::write(fd, r);
      auto set = ScriptedServer::readMsg(fd);
      self.record(set);
      // The reply to the set echoes the flag it received.
      ScriptedServer::write(fd, ScriptedServer::header(34, set.flag, 0));
    });
    EXPECT_EQ(sendCameraFlip(), static_cast<int>(c.sent));
    auto reqs = owned->requests();
    owned.reset();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].type, 33u);
    EXPECT_EQ(reqs[1].type, 34u);
    EXPECT_EQ(reqs[1].flag, c.sent);
    EXPECT_EQ(reqs[1].head[30], 0x5A);
  }
}

TEST_F(TalvoClientTest, PathsThatDoNotFitAreRefusedWithoutAConnection) {
  serve([](int fd, ScriptedServer&) { ScriptedServer::readMsg(fd); });
  // 100 characters plus the terminating zero exceed the 100-byte payload.
  EXPECT_EQ(sendDeleteFile(std::string(100, 'a').c_str()), -1);
  EXPECT_EQ(sendDeleteFile(""), -1);
  EXPECT_EQ(sendDeleteFile(nullptr), -1);
  // No connection was accepted, so all three were refused before connecting.
  EXPECT_EQ(owned->accepted(), 0);
}

TEST_F(TalvoClientTest, NoModuleMeansFailureValues) {
  serve([](int, ScriptedServer&) {});
  const uint16_t port = owned->port();
  // The port is kept but its listener is gone, so every connection there is refused.
  owned.reset();  // nothing listens there now
  endpoints().secondFamilyCommandPort = port;
  endpoints().secondFamilyStreamPort = port;
  // The time setter reports failure as 0, the others as -1.
  EXPECT_EQ(sendSetTime(0), 0);
  EXPECT_EQ(sendGetRecPlan(), -1);
  EXPECT_EQ(sendChangeRecPlan(1), -1);
  EXPECT_EQ(sendSnapPhoto("/tmp/never"), -1);
  EXPECT_EQ(sendDeleteFile("/a"), -1);
  EXPECT_EQ(sendCameraFlip(), -1);
  EXPECT_EQ(connect_stream_socket(), -1);
  EXPECT_EQ(talvo_stream_socket(), -1);
}

TEST_F(TalvoClientTest, StreamSendsFollowTheirPerTypeResults) {
  std::atomic<int> got{0};
  serve([&got](int fd, ScriptedServer& self) {
    while (!self.stopping.load()) {
      auto m = ScriptedServer::readMsg(fd);
      if (!m.ok) {
        if (self.stopping.load()) return;
        continue;
      }
      self.record(m);
      got.fetch_add(1);
    }
  });
  const int32_t hd = 1;
  _TALVO_RECORD_REPLAY_T replay{};
  _TALVO_DOWNLOAD_INFO_T info{};
  // Without a connection nothing is sent.
  EXPECT_EQ(talvo_cmd_send(2, &hd), 0);
  EXPECT_EQ(talvo_cmd_send(9, &replay), 0);
  EXPECT_EQ(talvo_cmd_send(18, &info), 0);

  const int fd = connect_stream_socket();
  ASSERT_GE(fd, 0);
  // A second connect returns the connection already open. A single accepted connection confirms
  // this below.
  EXPECT_EQ(connect_stream_socket(), fd);
  struct Case {
    uint32_t type;
    const void* payload;
    int result;
    uint32_t flag, len;  // what the module receives (len ~0u: nothing)
  };
  // Type 9 with no payload and type 18 with no payload send nothing, marked by the length ~0u. The
  // other five are sent with the flag and length listed.
  const std::vector<Case> cases = {
      {1, nullptr, 0, 0, 0},    {2, &hd, 1, 1, 0},       {9, nullptr, 0, 0, ~0u}, {9, &replay, 1, 0, 124},
      {18, nullptr, -1, 0, ~0u}, {18, &info, 0, 0, 196}, {5, nullptr, 1, 0, 0},
  };
  int expectedMsgs = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(talvo_cmd_send(c.type, c.payload), c.result) << c.type;
    // Counts only the cases the module receives, five of the seven.
    if (c.len != ~0u) ++expectedMsgs;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.load() < expectedMsgs && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto reqs = owned->requests();
  ASSERT_EQ(reqs.size(), static_cast<size_t>(expectedMsgs));
  size_t i = 0;
  for (const Case& c : cases) {
    if (c.len == ~0u) continue;
    EXPECT_EQ(reqs[i].type, c.type);
    EXPECT_EQ(reqs[i].flag, c.flag);
    EXPECT_EQ(reqs[i].len, c.len);
    ++i;
  }
  EXPECT_EQ(owned->accepted(), 1);
  CloseTcpSocket();
  EXPECT_EQ(talvo_stream_socket(), -1);
  owned->stopping.store(true);
}

TEST_F(TalvoClientTest, ReceiveGivesUpAfterItsTimeOut) {
  serve([](int, ScriptedServer& self) {
    while (!self.stopping.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  talvo_timeouts().receiveMs = 300;
  const int fd = connect_stream_socket();
  ASSERT_GE(fd, 0);
  uint8_t b[46];
  auto t0 = std::chrono::steady_clock::now();
  // The server never writes, so reading 46 bytes gives 0 once the 300 ms limit passes.
  EXPECT_EQ(recv_all(fd, b, sizeof b), 0);
  // 250 ms rather than 300 leaves room for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  owned->stopping.store(true);
}

}  // namespace
}  // namespace skyhop
