#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/BezierPath.h"
#include "platform/ImageView.h"
#include "platform/View.h"

namespace skyhop {

// Receives the drawn path's commands, one pair per replayed segment.
class FlightPathViewDelegate {
 public:
  virtual ~FlightPathViewDelegate() = default;
  virtual void FlighPathDrawFinshedWithLRValue(uint8_t leftRight, uint8_t forwardBack) = 0;
};

// Segment bytes of a move (dx, dy in points) at a speed level: left/right and forward/back.
void flightPathSegmentBytes(int dx, int dy, int speedLevel, uint8_t* leftRight, uint8_t* forwardBack);

// A transparent full-screen view on which one finger draws a route on the right half. When the
// finger lifts, an aircraft icon flies the route ten times slower than it was drawn, and each
// segment's left/right and forward/back bytes go to the delegate. Main thread only; theLock
// serialises the touch handlers and the replay steps around the lists and flags.
class FlightPathView : public platform::View {
 public:
  explicit FlightPathView(platform::Rect frame);

  // The line drawn so far, created empty on first use; setPath(null) forgets it.
  platform::BezierPath& path();
  void setPath(std::unique_ptr<platform::BezierPath> p);

  void draw(platform::DrawContext& ctx) override;
  void touchesBegan(const platform::TouchSet& touches) override;
  void touchesMoved(const platform::TouchSet& touches) override;
  void touchesEnded(const platform::TouchSet& touches) override;

  // One replay step.
  void LoadAnimationAndSendControlData();
  // (current point, previous point): the segment's two bytes, stored and sent to the delegate.
  void parseCurrentFlightPathCMD(platform::Point p, platform::Point q);

  // Milliseconds of a monotonic clock: segment durations do not jump when the wall clock steps.
  static uint64_t GetTickCount();

  FlightPathViewDelegate* delegate() const { return delegate_; }
  void setDelegate(FlightPathViewDelegate* d) { delegate_ = d; }

  // State, for the screens and tests.
  platform::ImageView* icon() const { return imageView.get(); }
  bool isRunning() const { return isRun; }
  bool drawFlag() const { return draw_flag; }
  double segmentDuration() const { return duration; }
  size_t pointCount() const { return pointArray.size(); }
  const uint8_t* lastCommand() const { return cmdBuf; }

 private:
  void append(platform::Point p);

  std::vector<platform::Point> pointArray;
  std::vector<uint64_t> timeArray;
  std::mutex theLock;
  std::shared_ptr<platform::ImageView> imageView;
  int32_t index = 0;
  double duration = 0;
  uint8_t cmdBuf[2] = {128, 128};
  bool draw_flag = false;
  bool isValidTouchPoint = false;
  bool isRun = false;
  FlightPathViewDelegate* delegate_ = nullptr;  // not owned
  std::unique_ptr<platform::BezierPath> path_;
};

}  // namespace skyhop
