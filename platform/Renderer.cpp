#include "platform/Renderer.h"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/DrawContext.h"
#include "platform/View.h"

namespace platform {
namespace {

const char* kFontRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kFontBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

bool intersect(const SDL_Rect& a, const SDL_Rect& b, SDL_Rect* out) { return SDL_IntersectRect(&a, &b, out) == SDL_TRUE; }

// Draws for one view at a time: the renderer sets the view's screen origin, alpha and clip.
class SdlDrawContext : public DrawContext {
 public:
  SdlDrawContext(Renderer& r, double scale, Point offset) : r_(r), scale_(scale), offset_(offset) {}

  void setView(Point origin, double alpha, const SDL_Rect& clip) {
    origin_ = origin;
    alpha_ = alpha;
    clip_ = clip;
    SDL_RenderSetClipRect(r_.sdl(), &clip_);
  }

  void fillRect(Rect rc, Color c) override {
    if (c.a == 0) return;
    SDL_FRect f = px(rc);
    setColor(c);
    SDL_RenderFillRectF(r_.sdl(), &f);
  }

  void strokeRect(Rect rc, Color c, double w) override {
    fillRect({rc.x, rc.y, rc.width, w}, c);
    fillRect({rc.x, rc.maxY() - w, rc.width, w}, c);
    fillRect({rc.x, rc.y + w, w, rc.height - 2 * w}, c);
    fillRect({rc.maxX() - w, rc.y + w, w, rc.height - 2 * w}, c);
  }

  void fillEllipse(Rect rc, Color c) override {
    if (c.a == 0 || rc.width <= 0 || rc.height <= 0) return;
    const SDL_Color col = color(c);
    const int n = 48;
    std::vector<SDL_Vertex> v;
    v.reserve(static_cast<size_t>(n) * 3);
    const double cx = rc.x + rc.width / 2, cy = rc.y + rc.height / 2, rx = rc.width / 2, ry = rc.height / 2;
    for (int i = 0; i < n; ++i) {
      const double a0 = 2 * M_PI * i / n, a1 = 2 * M_PI * (i + 1) / n;
      v.push_back(vertex({cx, cy}, col));
      v.push_back(vertex({cx + rx * std::cos(a0), cy + ry * std::sin(a0)}, col));
      v.push_back(vertex({cx + rx * std::cos(a1), cy + ry * std::sin(a1)}, col));
    }
    SDL_RenderGeometry(r_.sdl(), nullptr, v.data(), static_cast<int>(v.size()), nullptr, 0);
  }

  void drawImage(const ImagePtr& image, Rect dest) override {
    if (!image || dest.width <= 0 || dest.height <= 0) return;
    SDL_Texture* t = r_.textureFor(image);
    if (!t) return;
    SDL_SetTextureAlphaMod(t, static_cast<Uint8>(std::lround(alpha_ * 255)));
    SDL_FRect f = px(dest);
    SDL_RenderCopyF(r_.sdl(), t, nullptr, &f);
  }

  void strokePolyline(const std::vector<Point>& pts, Color c, double width) override {
    if (pts.size() < 2 || c.a == 0) return;
    const SDL_Color col = color(c);
    const double hw = std::max(0.5, width / 2);
    std::vector<SDL_Vertex> v;
    for (size_t i = 1; i < pts.size(); ++i) {
      const Point a = pts[i - 1], b = pts[i];
      const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
      if (len <= 0) continue;
      // Each segment is a quad, extended by half the width at both ends so joints close.
      const double ux = dx / len * hw, uy = dy / len * hw, nx = -uy, ny = ux;
      const Point p0{a.x - ux + nx, a.y - uy + ny}, p1{a.x - ux - nx, a.y - uy - ny};
      const Point p2{b.x + ux - nx, b.y + uy - ny}, p3{b.x + ux + nx, b.y + uy + ny};
      for (Point p : {p0, p1, p2, p0, p2, p3}) v.push_back(vertex(p, col));
    }
    if (!v.empty()) SDL_RenderGeometry(r_.sdl(), nullptr, v.data(), static_cast<int>(v.size()), nullptr, 0);
  }

  void drawText(const std::string& text, const Font& font, Color c, Rect box, TextAlignment align) override {
    if (text.empty() || c.a == 0) return;
    const int size = std::max(1, static_cast<int>(std::lround(font.size * scale_)));
    int w = 0, h = 0;
    SDL_Texture* t = r_.textTexture(text, size, font.bold, {c.r, c.g, c.b, 255}, &w, &h);
    if (!t) return;
    const double tw = w / scale_, th = h / scale_;
    double x = box.x;
    if (align == TextAlignment::Center) x = box.x + (box.width - tw) / 2;
    else if (align == TextAlignment::Right) x = box.maxX() - tw;
    const double y = box.y + (box.height - th) / 2;
    // Text stays inside its box.
    SDL_FRect fb = px(box);
    SDL_Rect boxPx{static_cast<int>(std::floor(fb.x)), static_cast<int>(std::floor(fb.y)), static_cast<int>(std::ceil(fb.w)),
                   static_cast<int>(std::ceil(fb.h))};
    SDL_Rect inner;
    if (!intersect(clip_, boxPx, &inner)) return;
    SDL_RenderSetClipRect(r_.sdl(), &inner);
    SDL_SetTextureAlphaMod(t, static_cast<Uint8>(std::lround(alpha_ * c.a)));
    SDL_FRect f = px({x, y, tw, th});
    SDL_RenderCopyF(r_.sdl(), t, nullptr, &f);
    SDL_RenderSetClipRect(r_.sdl(), &clip_);
  }

  Size measureText(const std::string& text, const Font& font) override {
    TTF_Font* f = r_.font(std::max(1, static_cast<int>(std::lround(font.size * scale_))), font.bold);
    int w = 0, h = 0;
    if (!f || text.empty() || TTF_SizeUTF8(f, text.c_str(), &w, &h) != 0) return {};
    return {w / scale_, h / scale_};
  }

 private:
  SDL_FRect px(Rect rc) const {
    return {static_cast<float>((origin_.x + rc.x) * scale_ + offset_.x), static_cast<float>((origin_.y + rc.y) * scale_ + offset_.y),
            static_cast<float>(rc.width * scale_), static_cast<float>(rc.height * scale_)};
  }
  SDL_Color color(Color c) const { return {c.r, c.g, c.b, static_cast<Uint8>(std::lround(c.a * alpha_))}; }
  void setColor(Color c) {
    const SDL_Color k = color(c);
    SDL_SetRenderDrawBlendMode(r_.sdl(), SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(r_.sdl(), k.r, k.g, k.b, k.a);
  }
  SDL_Vertex vertex(Point p, SDL_Color c) const {
    return {{static_cast<float>((origin_.x + p.x) * scale_ + offset_.x), static_cast<float>((origin_.y + p.y) * scale_ + offset_.y)},
            c,
            {0, 0}};
  }

  Renderer& r_;
  double scale_;
  Point offset_;
  Point origin_;
  double alpha_ = 1;
  SDL_Rect clip_{0, 0, 0, 0};
};

void drawTree(SdlDrawContext& ctx, View& v, Point origin, double alpha, SDL_Rect clip, double scale, Point offset) {
  if (v.hidden()) return;
  const double a = alpha * v.alpha();
  if (a <= 0.001) return;
  const Rect f = v.frame();
  if (v.clipsToBounds()) {
    SDL_Rect mine{static_cast<int>(std::floor(origin.x * scale + offset.x)), static_cast<int>(std::floor(origin.y * scale + offset.y)),
                  static_cast<int>(std::ceil(f.width * scale)), static_cast<int>(std::ceil(f.height * scale))};
    if (!intersect(clip, mine, &clip)) return;
  }
  ctx.setView(origin, a, clip);
  ctx.fillRect({0, 0, f.width, f.height}, v.backgroundColor());
  if (v.layerContents()) ctx.drawImage(v.layerContents(), {0, 0, f.width, f.height});
  v.draw(ctx);
  const Rect b = v.bounds();
  auto children = v.subviews();  // drawing must not see a list that changes under it
  for (auto& c : children) {
    const Rect cf = c->frame();
    drawTree(ctx, *c, {origin.x + cf.x - b.x, origin.y + cf.y - b.y}, a, clip, scale, offset);
  }
}

}  // namespace

std::unique_ptr<Renderer> Renderer::createHeadless(Size points, double scale) {
  if (!(scale > 0) || scale > 8 || points.width <= 0 || points.height <= 0 || points.width > 8192 || points.height > 8192)
    return nullptr;
  std::unique_ptr<Renderer> r(new Renderer());
  r->points_ = points;
  r->scale_ = scale;
  const int w = static_cast<int>(std::lround(points.width * scale)), h = static_cast<int>(std::lround(points.height * scale));
  r->surface_.reset(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
  if (!r->surface_) return nullptr;
  r->renderer_.reset(SDL_CreateSoftwareRenderer(r->surface_.get()));
  if (!r->renderer_) return nullptr;
  r->viewport_ = {0, 0, w, h};
  r->ttfStarted_ = TTF_Init() == 0;
  return r;
}

std::unique_ptr<Renderer> Renderer::createForWindow(SDL_Window* window, Size points) {
  if (!window || points.width <= 0 || points.height <= 0) return nullptr;
  std::unique_ptr<Renderer> r(new Renderer());
  r->window_ = window;
  r->points_ = points;
  r->renderer_.reset(SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC));
  if (!r->renderer_) r->renderer_.reset(SDL_CreateRenderer(window, -1, 0));
  if (!r->renderer_) return nullptr;
  r->ttfStarted_ = TTF_Init() == 0;
  return r;
}

Renderer::~Renderer() {
  images_.clear();
  texts_.clear();
  fonts_.clear();
  renderer_.reset();
  if (ttfStarted_) TTF_Quit();
}

void Renderer::render(View& root) {
  ++frame_;
  SDL_Renderer* r = renderer_.get();
  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(r, &outW, &outH);
  if (window_) {
    // Fit the screen into the window with its aspect ratio kept.
    scale_ = std::max(0.01, std::min(outW / points_.width, outH / points_.height));
    const int w = static_cast<int>(std::lround(points_.width * scale_)), h = static_cast<int>(std::lround(points_.height * scale_));
    viewport_ = {(outW - w) / 2, (outH - h) / 2, w, h};
  }
  SDL_RenderSetClipRect(r, nullptr);
  SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  SDL_RenderClear(r);
  const Point offset{static_cast<double>(viewport_.x), static_cast<double>(viewport_.y)};
  SdlDrawContext ctx(*this, scale_, offset);
  drawTree(ctx, root, {0, 0}, 1.0, viewport_, scale_, offset);
  SDL_RenderSetClipRect(r, nullptr);
  if (window_) SDL_RenderPresent(r);
  else SDL_RenderFlush(r);
  endFrame();
}

void Renderer::endFrame() {
  for (auto it = images_.begin(); it != images_.end();) it = it->second.frame == frame_ ? std::next(it) : images_.erase(it);
  if (texts_.size() > 64)
    for (auto it = texts_.begin(); it != texts_.end();) it = it->second.frame == frame_ ? std::next(it) : texts_.erase(it);
}

SDL_Texture* Renderer::textureFor(const ImagePtr& image) {
  auto it = images_.find(image.get());
  if (it != images_.end() && it->second.image.lock() == image) {
    it->second.frame = frame_;
    return it->second.texture.get();
  }
  const Uint32 fmt = image->format() == PixelFormat::RGB24 ? SDL_PIXELFORMAT_RGB24 : SDL_PIXELFORMAT_RGBA32;
  SdlTexturePtr t(SDL_CreateTexture(renderer_.get(), fmt, SDL_TEXTUREACCESS_STATIC, image->width(), image->height()));
  if (!t) return nullptr;
  SDL_UpdateTexture(t.get(), nullptr, image->pixels(), image->stride());
  SDL_SetTextureBlendMode(t.get(), SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(t.get(), SDL_ScaleModeLinear);
  CachedImage& e = images_[image.get()];
  e.image = image;
  e.texture = std::move(t);
  e.frame = frame_;
  return e.texture.get();
}

TTF_Font* Renderer::font(int pixelSize, bool bold) {
  if (!ttfStarted_) return nullptr;
  pixelSize = std::clamp(pixelSize, 1, 512);
  auto key = std::make_pair(pixelSize, bold);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second.get();
  TtfFontPtr f(TTF_OpenFont(bold ? kFontBold : kFontRegular, pixelSize));
  if (!f && !fontMissingLogged_) {
    fontMissingLogged_ = true;
    std::fprintf(stderr, "font not available: %s\n", TTF_GetError());
  }
  TTF_Font* raw = f.get();
  if (f) fonts_[key] = std::move(f);
  return raw;
}

SDL_Texture* Renderer::textTexture(const std::string& text, int pixelSize, bool bold, SDL_Color c, int* w, int* h) {
  char head[48];
  std::snprintf(head, sizeof head, "%d/%d/%02x%02x%02x/", pixelSize, bold ? 1 : 0, c.r, c.g, c.b);
  const std::string key = head + text;
  auto it = texts_.find(key);
  if (it == texts_.end()) {
    TTF_Font* f = font(pixelSize, bold);
    if (!f) return nullptr;
    SdlSurfacePtr s(TTF_RenderUTF8_Blended(f, text.c_str(), c));
    if (!s) return nullptr;
    CachedText e;
    e.texture.reset(SDL_CreateTextureFromSurface(renderer_.get(), s.get()));
    if (!e.texture) return nullptr;
    SDL_SetTextureBlendMode(e.texture.get(), SDL_BLENDMODE_BLEND);
    e.w = s->w;
    e.h = s->h;
    it = texts_.emplace(key, std::move(e)).first;
  }
  it->second.frame = frame_;
  *w = it->second.w;
  *h = it->second.h;
  return it->second.texture.get();
}

Point Renderer::pointFromWindow(double x, double y) const {
  if (window_) {
    // Mouse coordinates are in window units, which may differ from output pixels.
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetRendererOutputSize(renderer_.get(), &ow, &oh);
    if (ww > 0 && wh > 0) {
      x = x * ow / ww;
      y = y * oh / wh;
    }
  }
  return {(x - viewport_.x) / scale_, (y - viewport_.y) / scale_};
}

ImagePtr Renderer::snapshot() {
  if (surface_) {
    SDL_Surface* s = surface_.get();
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    ImagePtr img = Image::copyOf(PixelFormat::RGBA32, s->w, s->h, static_cast<const uint8_t*>(s->pixels), s->pitch);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    return img;
  }
  if (viewport_.w <= 0 || viewport_.h <= 0) return nullptr;
  std::vector<uint8_t> px(static_cast<size_t>(viewport_.w) * viewport_.h * 4);
  if (SDL_RenderReadPixels(renderer_.get(), &viewport_, SDL_PIXELFORMAT_RGBA32, px.data(), viewport_.w * 4) != 0) return nullptr;
  return Image::adopt(PixelFormat::RGBA32, viewport_.w, viewport_.h, std::move(px), viewport_.w * 4);
}

bool Renderer::savePng(const std::string& path) {
  ImagePtr img = snapshot();
  if (!img) return false;
  SdlSurfacePtr s(SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(img->pixels()), img->width(), img->height(), 32,
                                                     img->stride(), SDL_PIXELFORMAT_RGBA32));
  if (!s) return false;
  return IMG_SavePNG(s.get(), path.c_str()) == 0;
}

}  // namespace platform
