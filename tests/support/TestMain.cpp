#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace skyhop_test {
extern int loopbackGuardAnchor;
}

int main(int argc, char** argv) {
  skyhop_test::loopbackGuardAnchor = 1;
  std::signal(SIGPIPE, SIG_IGN);
  // The test environment, also when ctest's list of variables does not reach the test: no real
  // display or sound device, the repository's test data and resources.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SKYHOP_TEST_DATA", SKYHOP_SOURCE_DIR "/tests/data", 0);
  setenv("SKYHOP_RESOURCES", SKYHOP_SOURCE_DIR "/resources", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
