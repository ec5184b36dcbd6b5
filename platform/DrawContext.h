#pragma once
#include <string>
#include <vector>

#include "platform/BezierPath.h"
#include "platform/Font.h"
#include "platform/Geometry.h"
#include "platform/Image.h"

namespace platform {

// What a view draws through. Coordinates are relative to the view's top-left corner on screen
// ({0, 0, width, height} is the whole view); the renderer has already applied the view's position,
// clipping and alpha.
class DrawContext {
 public:
  virtual ~DrawContext() = default;
  virtual void fillRect(Rect r, Color c) = 0;
  virtual void strokeRect(Rect r, Color c, double width) = 0;
  virtual void fillEllipse(Rect r, Color c) = 0;
  // Draws the image scaled into `dest` (which may reach beyond the view: it is clipped).
  virtual void drawImage(const ImagePtr& image, Rect dest) = 0;
  virtual void strokePolyline(const std::vector<Point>& points, Color c, double width) = 0;
  // One line of text, vertically centred in `box`, aligned horizontally, clipped to the box.
  virtual void drawText(const std::string& text, const Font& font, Color c, Rect box, TextAlignment align) = 0;
  // Width and height the text would take.
  virtual Size measureText(const std::string& text, const Font& font) = 0;

  void strokePath(const BezierPath& path, Color c) {
    for (const auto& sp : path.subpaths()) strokePolyline(sp, c, path.lineWidth());
  }
};

}  // namespace platform
