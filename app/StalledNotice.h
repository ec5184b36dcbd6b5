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

// How often a notice's watch looks at its count.
inline constexpr int kNoticeCheckMs = 100;

// A notice over the screen that a watch raises when a count stops moving: while watching, a count
// that has not moved for stalledMs() shows the notice (its title and line in one or more badges),
// and the next move of the count takes it away. Each change is logged once (LogShown). The view
// covers its superview and takes no touches, so the sticks and buttons under it keep working; while
// shown it stays in front of the superview's other views (other notices excepted, which keep their
// own order).
//
// Main thread only. While watching, a run-loop timer (every kNoticeCheckMs on the main queue's
// clock) calls check(); stopWatching and the destructor invalidate it. It reads the count through
// the function it was given and never waits on anything.
class StalledNotice : public platform::View {
 public:
  ~StalledNotice() override;

  // The watch begins: the time the count stands still counts from now, the notice is off until it
  // has run out.
  void startWatching();
  // The watch ends: the notice goes (logged when it was up) and the timer stops.
  void stopWatching();
  bool watching() const { return timer_ != nullptr; }
  bool showing() const { return !hidden(); }

  // One look at the count (the timer's tick): shows or removes the notice, and keeps a shown
  // notice in front and laid out for the screen as it is now.
  void check();

  // A box with the title and the line.
  struct Badge {
    std::shared_ptr<platform::View> box;
    std::shared_ptr<platform::Label> title, line;
  };
  const std::vector<Badge>& badges() const { return badges_; }

 protected:
  // `count`: the count watched; `badges`: how many badges the notice may show at once.
  StalledNotice(platform::Rect frame, std::function<uint64_t()> count, std::string title, std::string line,
                int badges);

  // Time the count may stand still before the notice shows.
  virtual int stalledMs() const = 0;
  // Lays the badges out (a shown notice, at every check) with placeBadge and hideBadge.
  virtual void place() = 0;
  // Badge `i` over `area` (in the superview's points): centred across it with its middle at
  // `heightFraction` of its height, never wider than it.
  void placeBadge(size_t i, platform::Rect area, double heightFraction);
  void hideBadge(size_t i);

 private:
  void show();
  void hide();

  std::function<uint64_t()> count_;
  std::string title_, line_;
  std::vector<Badge> badges_;
  std::shared_ptr<platform::Timer> timer_;
  uint64_t lastCount_ = 0;
  uint64_t lastMoveMs_ = 0;  // main queue's timer clock
};

}  // namespace skyhop
