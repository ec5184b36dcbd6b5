/*
 * Checks the recorded history of played system sounds: playSystemSound appends an id,
 * playedSystemSounds reads the history and clearPlayedSystemSounds empties it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/SystemSound.h"

using platform::SystemSoundID;

TEST(SystemSound, RecordsEveryPlayedIdInOrder) {
  platform::clearPlayedSystemSounds();
  // Duplicates are kept and order is that of the calls.
  for (SystemSoundID id : {1108u, 1016u, 1255u, 1016u}) platform::playSystemSound(id);
  EXPECT_EQ(platform::playedSystemSounds(), (std::vector<SystemSoundID>{1108, 1016, 1255, 1016}));
  platform::clearPlayedSystemSounds();
  EXPECT_TRUE(platform::playedSystemSounds().empty());
}

TEST(SystemSound, PlaysFromSeveralThreadsAndKeepsABoundedHistory) {
  platform::clearPlayedSystemSounds();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 300; ++i) platform::playSystemSound(1016);
    });
  for (auto& t : threads) t.join();
  const auto played = platform::playedSystemSounds();
  // Four threads of 300 plays each make 1200 calls, yet the history holds exactly 1024.
  EXPECT_EQ(played.size(), 1024u);
  for (SystemSoundID id : played) ASSERT_EQ(id, 1016u);
}
