#include "platform/VectorDrawing.h"

#include <SDL_image.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/FileBytes.h"
#include "platform/SdlSurface.h"

namespace platform {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipSpace(const std::string& s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// Where the root element's "<svg" starts, after the prolog (declaration, comments, doctype), or
// npos.
size_t findRoot(const std::string& s) {
  size_t i = 0;
  for (;;) {
    i = skipSpace(s, i);
    if (s.compare(i, 4, "<svg") == 0) {
      const size_t after = i + 4;
      if (after < s.size() && (isSpace(s[after]) || s[after] == '>' || s[after] == '/')) return i;
      return std::string::npos;
    }
    const char* end = nullptr;
    if (s.compare(i, 2, "<?") == 0) end = "?>";
    else if (s.compare(i, 4, "<!--") == 0) end = "-->";
    else if (s.compare(i, 2, "<!") == 0) end = ">";
    else return std::string::npos;
    const size_t e = s.find(end, i + 2);
    if (e == std::string::npos) return std::string::npos;
    i = e + std::char_traits<char>::length(end);
  }
}

struct Attribute {
  std::string name, value;
  size_t begin = 0, end = 0;  // the whole `name="value"` in the text
};

// The root's attributes from `i` (just after "<svg") up to its '>' or "/>"; *close is where that
// starts. False for a tag that does not end or an attribute without a quoted value.
bool parseAttributes(const std::string& s, size_t i, std::vector<Attribute>& out, size_t* close) {
  for (;;) {
    i = skipSpace(s, i);
    if (i >= s.size()) return false;
    if (s[i] == '>' || s.compare(i, 2, "/>") == 0) {
      *close = i;
      return true;
    }
    Attribute a;
    a.begin = i;
    while (i < s.size() && !isSpace(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
    a.name = s.substr(a.begin, i - a.begin);
    i = skipSpace(s, i);
    if (a.name.empty() || i >= s.size() || s[i] != '=') return false;
    i = skipSpace(s, i + 1);
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return false;
    const size_t q = s.find(s[i], i + 1);
    if (q == std::string::npos) return false;
    a.value = s.substr(i + 1, q - i - 1);
    a.end = q + 1;
    i = q + 1;
    out.push_back(std::move(a));
  }
}

// A length in user units: a plain number, or one in "px". NaN for anything else.
double parseLength(const std::string& v) {
  const char* p = v.c_str();
  char* end = nullptr;
  const double d = std::strtod(p, &end);
  if (end == p) return NAN;
  std::string unit(end);
  unit.erase(std::remove_if(unit.begin(), unit.end(), [](char c) { return isSpace(c); }), unit.end());
  return unit.empty() || unit == "px" ? d : NAN;
}

bool parseViewBox(const std::string& v, double out[4]) {
  std::string t = v;
  std::replace(t.begin(), t.end(), ',', ' ');
  const char* p = t.c_str();
  for (int k = 0; k < 4; ++k) {
    char* end = nullptr;
    out[k] = std::strtod(p, &end);
    if (end == p || !std::isfinite(out[k])) return false;
    p = end;
  }
  while (*p != '\0' && isSpace(*p)) ++p;
  return *p == '\0' && out[2] > 0 && out[3] > 0;
}

// The root's preserveAspectRatio ("none", or an alignment such as "xMidYMax" and "meet" or
// "slice"); SVG's default, centred and whole, for anything else.
VectorDrawing::Fit parseFit(const std::string& v) {
  VectorDrawing::Fit f;
  if (v.find("none") != std::string::npos) {
    f.mode = VectorDrawing::Fit::Stretch;
    return f;
  }
  auto align = [&](const char* axis) {
    const std::string a(axis);
    if (v.find(a + "Min") != std::string::npos) return 0.0;
    if (v.find(a + "Max") != std::string::npos) return 1.0;
    return 0.5;
  };
  f.alignX = align("x");
  f.alignY = align("Y");
  if (v.find("slice") != std::string::npos) f.mode = VectorDrawing::Fit::Slice;
  return f;
}

bool usableSide(double v) { return std::isfinite(v) && v > 0 && v <= kVectorDrawingMaxSide; }

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

}  // namespace

VectorDrawing::VectorDrawing(std::string head, std::string tail, Size size, ViewBox box, Fit fit)
    : head_(std::move(head)), tail_(std::move(tail)), size_(size), box_(box), fit_(fit) {}

std::shared_ptr<const VectorDrawing> VectorDrawing::fromText(std::string svg, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return nullptr;
  };
  const size_t root = findRoot(svg);
  if (root == std::string::npos) return fail("no <svg> root element");
  std::vector<Attribute> attrs;
  size_t close = 0;
  if (!parseAttributes(svg, root + 4, attrs, &close)) return fail("the <svg> tag is not well formed");

  double width = NAN, height = NAN, box[4] = {0, 0, 0, 0};
  bool hasBox = false;
  Fit fit;
  std::string kept;  // the attributes other than the geometry, as written
  for (const Attribute& a : attrs) {
    if (a.name == "width") {
      width = parseLength(a.value);
    } else if (a.name == "height") {
      height = parseLength(a.value);
    } else if (a.name == "viewBox") {
      if (!parseViewBox(a.value, box)) return fail("bad viewBox");
      hasBox = true;
    } else if (a.name == "preserveAspectRatio") {
      fit = parseFit(a.value);
    } else {
      kept += ' ';
      kept += svg.substr(a.begin, a.end - a.begin);
    }
  }
  if (hasBox) {
    if (std::isnan(width) && std::isnan(height)) width = box[2], height = box[3];
    else if (std::isnan(width)) width = height * box[2] / box[3];
    else if (std::isnan(height)) height = width * box[3] / box[2];
  }
  if (!usableSide(width) || !usableSide(height)) return fail("no usable width and height");
  if (!hasBox) box[2] = width, box[3] = height;
  std::string head = svg.substr(0, root + 4);
  std::string tail = kept + svg.substr(close);
  return std::make_shared<const VectorDrawing>(std::move(head), std::move(tail), Size{width, height},
                                               ViewBox{box[0], box[1], box[2], box[3]}, fit);
}

std::shared_ptr<const VectorDrawing> VectorDrawing::fromFile(const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, kVectorDrawingMaxBytes, bytes, error)) return nullptr;
  return fromText(std::string(bytes.begin(), bytes.end()), error);
}

ImagePtr VectorDrawing::rasterize(int width, int height, std::string* error) const {
  width = std::clamp(width, 1, kVectorDrawingMaxSide);
  height = std::clamp(height, 1, kVectorDrawingMaxSide);
  // The rasterizer scales the viewBox to the picture but does not align it, so the alignment is
  // done here: the viewBox is widened (meet) or narrowed (slice) to the picture's shape around
  // the point the drawing aligns on, and then only stretched, which is then uniform.
  ViewBox v = box_;
  if (fit_.mode != Fit::Stretch) {
    const double sx = width / v.width, sy = height / v.height;
    const double s = fit_.mode == Fit::Meet ? std::min(sx, sy) : std::max(sx, sy);
    const double w = width / s, h = height / s;
    v.x -= (w - v.width) * fit_.alignX;
    v.y -= (h - v.height) * fit_.alignY;
    v.width = w;
    v.height = h;
  }
  const std::string text = head_ + " width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
                           "\" viewBox=\"" + number(v.x) + ' ' + number(v.y) + ' ' + number(v.width) + ' ' +
                           number(v.height) + "\" preserveAspectRatio=\"none\"" + tail_;
  SdlThreadScope tls;
  SDL_RWops* rw = SDL_RWFromConstMem(text.data(), static_cast<int>(text.size()));
  if (!rw) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  SurfacePtr drawn(IMG_LoadSizedSVG_RW(rw, width, height));
  SDL_RWclose(rw);
  if (!drawn) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  if (drawn->w != width || drawn->h != height) {
    // Rounding gave a pixel more or less: copy into a picture of the size asked for.
    SurfacePtr exact(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
    if (!exact) {
      if (error) *error = SDL_GetError();
      return nullptr;
    }
    SDL_FillRect(exact.get(), nullptr, SDL_MapRGBA(exact->format, 0, 0, 0, 0));
    SDL_SetSurfaceBlendMode(drawn.get(), SDL_BLENDMODE_NONE);
    SDL_BlitSurface(drawn.get(), nullptr, exact.get(), nullptr);
    drawn = std::move(exact);
  }
  ImagePtr img = imageFromSurface(drawn.get());
  if (!img && error) *error = "cannot convert the drawn surface";
  return img;
}

}  // namespace platform
