#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Label.h"
#include "platform/Timer.h"
#include "platform/View.h"

namespace skyhop {

// Time without a new picture after which the live video counts as lost.
inline constexpr int kNoVideoAfterMs = 1500;
// How often the watch looks at the picture count.
inline constexpr int kNoVideoCheckMs = 100;

// The notice over the live picture that tells a frozen picture from a live one, and the watch that
// raises it: while watching, a picture count that has not moved for `noPictureMs` shows "No video"
// with its line over each picture shown (both eyes of a split view), and the next picture takes it
// away. Each change is logged once (LogShown). The view covers its superview and takes no touches,
// so the sticks and buttons under it keep working; while shown it stays the superview's front view.
//
// Main thread only. While watching, a run-loop timer (every kNoVideoCheckMs on the main queue's
// clock) calls check(); stopWatching and the destructor invalidate it. It reads the count and the
// picture frames through the functions it was given and never waits on anything.
class NoVideoNotice : public platform::View {
 public:
  // `pictures`: how many pictures have been drawn so far. `pictureFrames`: where the pictures are
  // shown now, in the superview's points (one, or two for a split view; at most two are used).
  NoVideoNotice(platform::Rect frame, std::function<uint64_t()> pictures,
                std::function<std::vector<platform::Rect>()> pictureFrames);
  ~NoVideoNotice() override;

  // A screen with live pictures opened: the time without a picture counts from now, the notice is
  // off until it has run out.
  void startWatching();
  // The screen was left: the notice goes (logged when it was up) and the timer stops.
  void stopWatching();
  bool watching() const { return timer_ != nullptr; }
  bool showing() const { return !hidden(); }

  // One look at the picture count (the timer's tick): shows or removes the notice, and keeps a
  // shown notice in front and over the pictures as they are laid out now.
  void check();

  // Time without a new picture before the notice shows; tests shorten it.
  int noPictureMs = kNoVideoAfterMs;

  // The notice's title and line, from the strings table.
  static std::string titleText();
  static std::string lineText();

  // One badge per picture that may be shown: a box with the title and the line.
  struct Badge {
    std::shared_ptr<platform::View> box;
    std::shared_ptr<platform::Label> title, line;
  };
  const std::vector<Badge>& badges() const { return badges_; }

 private:
  void show();
  void hide();
  void place();

  std::function<uint64_t()> pictures_;
  std::function<std::vector<platform::Rect>()> pictureFrames_;
  std::vector<Badge> badges_;
  std::shared_ptr<platform::Timer> timer_;
  uint64_t lastCount_ = 0;
  uint64_t lastPictureMs_ = 0;  // main queue's timer clock
};

}  // namespace skyhop
