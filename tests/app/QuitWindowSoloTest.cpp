// Closing the program's window (SDL's dummy driver) while the phone records a simulated
// second-family module: the quit finishes the recording. Its own process: the application loop
// and SDL are process-wide.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>

#include "platform/Application.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "tests/app/QuitRecording.h"
#include "tests/support/TempDir.h"

TEST(QuitWindow, ClosingTheWindowDuringARecordingLeavesACompleteFileInTheAlbum) {
  skyhop_test::TempDir home;
  platform::Paths::setHome(home.str());
  platform::UserDefaults::reopenStandardForTests();
  auto module = skyhop_test::startRecordingModule("127.0.0.131");
  ASSERT_TRUE(module);
  std::chrono::steady_clock::time_point closed;
  skyhop_test::RecordingFlight app(40, [&] {
    SDL_Event e{};
    e.type = SDL_QUIT;  // what the window's close button sends
    SDL_PushEvent(&e);
    closed = std::chrono::steady_clock::now();
  });
  ASSERT_EQ(platform::Application::run(platform::ApplicationOptions{}, app), 0);
  const auto quitMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed).count();
  ASSERT_TRUE(app.reachedRecording());
  std::printf("quit with a recording open: %lld ms to the end of the loop\n", static_cast<long long>(quitMs));
  skyhop_test::expectCompleteRecordingInAlbum(home.path(), app.fed());
}
