#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "platform/Geometry.h"
#include "platform/Image.h"

namespace platform {

// Largest SVG file read.
constexpr size_t kVectorDrawingMaxBytes = 4u << 20;
// Largest side, in points or pixels, of a drawing and of a picture made from it.
constexpr int kVectorDrawingMaxSide = 4096;

// An SVG drawing kept as its text and rasterized (SDL2_image) at whatever pixel size is asked.
// Its size in points is the root element's width and height (or its viewBox's when those are
// missing). A picture of another shape is fitted as the drawing's preserveAspectRatio says, by
// default centred without stretching, as SVG viewers do. Immutable; safe from any thread.
class VectorDrawing {
 public:
  // Null with a reason in *error when the text has no <svg> root or no usable size.
  static std::shared_ptr<const VectorDrawing> fromText(std::string svg, std::string* error = nullptr);
  // The same from a file of at most kVectorDrawingMaxBytes.
  static std::shared_ptr<const VectorDrawing> fromFile(const std::string& path, std::string* error = nullptr);

  Size size() const { return size_; }
  // An RGBA picture of exactly width x height pixels (each clamped to 1..kVectorDrawingMaxSide);
  // null when SDL2_image cannot draw it.
  ImagePtr rasterize(int width, int height, std::string* error = nullptr) const;

  // How the viewBox is fitted into a picture of another shape (the root's preserveAspectRatio).
  struct Fit {
    enum Mode { Stretch, Meet, Slice } mode = Meet;
    double alignX = 0.5, alignY = 0.5;  // 0 min, 0.5 mid, 1 max
  };
  struct ViewBox {
    double x, y, width, height;
  };

  VectorDrawing(std::string head, std::string tail, Size size, ViewBox box, Fit fit);

 private:
  std::string head_;  // the text up to the root's geometry attributes
  std::string tail_;  // the rest: the root's other attributes and the drawing
  Size size_;
  ViewBox box_;
  Fit fit_;
};

}  // namespace platform
