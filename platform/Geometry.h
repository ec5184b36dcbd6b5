/*
 * Plain value types for layout in points and for 8-bit RGBA colour, each compared member by member
 * through defaulted equality; Rect gives its far edges and its hit test from origin plus size.
 */
#pragma once
#include <cstdint>

namespace platform {

// Points (not pixels): the unit of every frame the screens lay out.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
  Point origin() const { return {x, y}; }
  Size size() const { return {width, height}; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  // The test is half-open: for {0, 0, 10, 10} the point (0, 5) is inside and (10, 5) is not, and a
  // zero or negative width or height contains no point.
  bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
};

inline Rect RectMake(double x, double y, double w, double h) { return Rect{x, y, w, h}; }

// 8-bit RGBA colour; alpha 0 is fully transparent.
struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
  bool operator==(const Color&) const = default;
  static constexpr Color clear() { return {0, 0, 0, 0}; }
  static constexpr Color black() { return {0, 0, 0, 255}; }
  static constexpr Color white() { return {255, 255, 255, 255}; }
  static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
};

}  // namespace platform
