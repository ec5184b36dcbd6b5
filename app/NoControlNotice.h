#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "app/StalledNotice.h"
#include "platform/Geometry.h"

namespace skyhop {

// Time without a control frame leaving, with Control on, after which the flight screen says so:
// ten periods of the first family's sender, well above the gaps a busy machine makes.
inline constexpr int kNoControlAfterMs = 500;

// The notice of the flight screen with Control on that tells the pilot the sticks reach nothing:
// while watching (Control on), a count of the control frames that left which has not moved for
// `noFrameMs` since the watch began or since the last frame shows "No control" with its line over
// the screen, below the picture's own notice, and the next frame that leaves takes it away
// (StalledNotice).
//
// Main thread only. It reads the count through the function it was given and never waits on
// anything.
class NoControlNotice : public StalledNotice {
 public:
  // `framesSent`: how many control frames the send paths have handed to their senders so far.
  NoControlNotice(platform::Rect frame, std::function<uint64_t()> framesSent);

  // Time without a frame leaving before the notice shows; tests change it.
  int noFrameMs = kNoControlAfterMs;

  // The notice's title and line, from the strings table.
  static std::string titleText();
  static std::string lineText();

 private:
  int stalledMs() const override { return noFrameMs; }
  void place() override;
};

}  // namespace skyhop
