// Descriptor 0 is a connection like any other (this process closes its standard input).
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/Endpoints.h"
#include "app/TalvoClient.h"
#include "tests/app/ScriptedServer.h"

namespace skyhop {
namespace {

TEST(StreamDescriptorZero, IsKeptAndUsed) {
  std::atomic<int> heartbeats{0};
  skyhop_test::ScriptedServer server([&](int fd, skyhop_test::ScriptedServer& self) {
    while (!self.stopping.load()) {
      auto m = skyhop_test::ScriptedServer::readMsg(fd);
      if (m.ok && m.type == 1) heartbeats.fetch_add(1);
      // A failed read with no header bytes means the client closed, so the handler ends.
      if (!m.ok && m.head.empty()) return;
    }
  });
  endpoints().secondFamilyHost = "127.0.0.1";
  endpoints().secondFamilyStreamPort = server.port();
  // The socket that follows takes the lowest free descriptor, which is now 0.
  close(0);
  const int fd = connect_stream_socket();
  ASSERT_EQ(fd, 0);
  EXPECT_EQ(talvo_stream_socket(), 0);
  EXPECT_EQ(connect_stream_socket(), 0);  // kept, not replaced
  // Type 5 with no payload reports 1 on a live connection.
  EXPECT_EQ(talvo_cmd_send(5, nullptr), 1);
  talvo_cmd_send(1, nullptr);
  for (int i = 0; i < 500 && heartbeats.load() == 0; ++i) usleep(10000);
  // Exactly one message of type 1 arrives, the heartbeat sent just before.
  EXPECT_EQ(heartbeats.load(), 1);
  CloseTcpSocket();
  EXPECT_EQ(talvo_stream_socket(), -1);
  server.stopping.store(true);
}

}  // namespace
}  // namespace skyhop
