#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/StalledNotice.h"
#include "platform/Geometry.h"

namespace skyhop {

// Time without a new picture after which the live video counts as lost.
inline constexpr int kNoVideoAfterMs = 1500;
// How often the watch looks at the picture count.
inline constexpr int kNoVideoCheckMs = kNoticeCheckMs;

// The notice over the live picture that tells a frozen picture from a live one: while watching, a
// picture count that has not moved for `noPictureMs` shows "No video" with its line over each
// picture shown (both eyes of a split view), and the next picture takes it away (StalledNotice).
//
// Main thread only. It reads the count and the picture frames through the functions it was given
// and never waits on anything.
class NoVideoNotice : public StalledNotice {
 public:
  // `pictures`: how many pictures have been drawn so far. `pictureFrames`: where the pictures are
  // shown now, in the superview's points (one, or two for a split view; at most two are used).
  NoVideoNotice(platform::Rect frame, std::function<uint64_t()> pictures,
                std::function<std::vector<platform::Rect>()> pictureFrames);

  // Time without a new picture before the notice shows; tests shorten it.
  int noPictureMs = kNoVideoAfterMs;

  // The notice's title and line, from the strings table.
  static std::string titleText();
  static std::string lineText();

 private:
  int stalledMs() const override { return noPictureMs; }
  void place() override;

  std::function<std::vector<platform::Rect>()> pictureFrames_;
};

}  // namespace skyhop
