#pragma once
#include <vector>

#include "platform/Geometry.h"

namespace platform {

// A line made of straight segments: moveTo starts a new sub-path, lineTo extends the current one.
class BezierPath {
 public:
  void moveTo(Point p) { subpaths_.push_back({p}); }
  void lineTo(Point p) {
    if (subpaths_.empty()) subpaths_.push_back({});
    subpaths_.back().push_back(p);
  }
  void removeAllPoints() { subpaths_.clear(); }
  bool isEmpty() const { return subpaths_.empty(); }
  const std::vector<std::vector<Point>>& subpaths() const { return subpaths_; }
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double w) { lineWidth_ = w; }

 private:
  std::vector<std::vector<Point>> subpaths_;
  double lineWidth_ = 1;
};

}  // namespace platform
