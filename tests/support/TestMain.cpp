#include <gtest/gtest.h>

#include <csignal>

namespace skyhop_test {
extern int loopbackGuardAnchor;
}

int main(int argc, char** argv) {
  skyhop_test::loopbackGuardAnchor = 1;
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
