/*
 * Draws a tree of views through an SDL renderer, either into a window or into an offscreen
 * software surface, scaling points to pixels inside a centred viewport. Each frame, render fits
 * the viewport to the output and clears it to black. findCover then finds the last view that hides
 * everything beneath it, and drawTree walks the tree through an SdlDrawContext, which turns each
 * view's local coordinates, alpha and clip into SDL calls. Picture textures are cached by image
 * and text textures by a size, weight, colour and text key. endFrame drops what the frame did not
 * use and keeps a few picture textures as spares for later pictures of the same size.
 */
#include "platform/Renderer.h"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/DrawContext.h"
#include "platform/ImageNamed.h"
#include "platform/ImageView.h"
#include "platform/View.h"

namespace platform {
namespace {

// False when the rectangles do not overlap, which every caller takes as nothing to draw.
bool intersect(const SDL_Rect& a, const SDL_Rect& b, SDL_Rect* out) { return SDL_IntersectRect(&a, &b, out) == SDL_TRUE; }

// Draws for one view at a time: the renderer sets the view's screen origin, alpha and clip.
class SdlDrawContext : public DrawContext {
 public:
  // Scale and offset hold for the whole frame; origin, alpha and clip change per view through
  // setView, which must come before any of that view's drawing.
  SdlDrawContext(Renderer& r, double scale, Point offset) : r_(r), scale_(scale), offset_(offset) {}

  // The clip is kept as well as applied, so drawText can narrow it and then restore it.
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

  // The border lies inside the rectangle, and the sides span only the gap between top and bottom
  // so no corner is filled twice. For a 10×10 rectangle with w=2, top is y 0–2, bottom y 8–10, and
  // the sides cover y 2–8.
  void strokeRect(Rect rc, Color c, double w) override {
    fillRect({rc.x, rc.y, rc.width, w}, c);
    fillRect({rc.x, rc.maxY() - w, rc.width, w}, c);
    fillRect({rc.x, rc.y + w, w, rc.height - 2 * w}, c);
    fillRect({rc.maxX() - w, rc.y + w, w, rc.height - 2 * w}, c);
  }

  // Built as a fan of 48 triangles, each joining the centre to two neighbouring rim points (144
  // vertices), in view points that vertex() maps to pixels.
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
    setBlending(col.a < 255);
    SDL_RenderGeometry(r_.sdl(), nullptr, v.data(), static_cast<int>(v.size()), nullptr, 0);
  }

  void drawImage(const ImagePtr& image, Rect dest) override {
    if (!image || dest.width <= 0 || dest.height <= 0) return;
    SDL_FRect f = px(dest);
    // A drawing is rasterized for the pixels it covers, so it stays sharp at any scale.
    const int pw = std::max(1, static_cast<int>(std::lround(f.w))), ph = std::max(1, static_cast<int>(std::lround(f.h)));
    const ImagePtr picture = rasterAtPixelSize(image, pw, ph);
    SDL_Texture* t = picture ? r_.textureFor(picture) : nullptr;
    if (!t) return;
    // Only the view's alpha goes into the alpha mod; a picture's own transparency comes through
    // blending.
    const Uint8 alpha = static_cast<Uint8>(std::lround(alpha_ * 255));
    // An opaque picture drawn opaque is copied, not blended.
    const bool opaque = picture->format() == PixelFormat::RGB24 && alpha == 255;
    // The blend mode and alpha mod are set on every draw because one cached texture is shared by
    // every draw of that picture.
    SDL_SetTextureBlendMode(t, opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetTextureAlphaMod(t, alpha);
    SDL_RenderCopyF(r_.sdl(), t, nullptr, &f);
  }

  // hw is at least 0.5, so even a zero width gives a line one point wide. For a segment from (0,0)
  // to (10,0) with width 2, hw=1, u=(1,0) and n=(0,1), giving p0 (-1,1), p1 (-1,-1), p2 (11,-1)
  // and p3 (11,1), drawn as triangles p0p1p2 and p0p2p3.
  void strokePolyline(const std::vector<Point>& pts, Color c, double width) override {
    if (pts.size() < 2 || c.a == 0) return;
    const SDL_Color col = color(c);
    const double hw = std::max(0.5, width / 2);
    std::vector<SDL_Vertex> v;
    for (size_t i = 1; i < pts.size(); ++i) {
      const Point a = pts[i - 1], b = pts[i];
      const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
      // Repeated points give no direction, so that segment is skipped.
      if (len <= 0) continue;
      // Each segment is a quad, extended by half the width at both ends so joints close.
      const double ux = dx / len * hw, uy = dy / len * hw, nx = -uy, ny = ux;
      const Point p0{a.x - ux + nx, a.y - uy + ny}, p1{a.x - ux - nx, a.y - uy - ny};
      const Point p2{b.x + ux - nx, b.y + uy - ny}, p3{b.x + ux + nx, b.y + uy + ny};
      for (Point p : {p0, p1, p2, p0, p2, p3}) v.push_back(vertex(p, col));
    }
    if (v.empty()) return;
    setBlending(col.a < 255);
    SDL_RenderGeometry(r_.sdl(), nullptr, v.data(), static_cast<int>(v.size()), nullptr, 0);
  }

  void drawText(const std::string& text, const Font& font, Color c, Rect box, TextAlignment align) override {
    if (text.empty() || c.a == 0) return;
    const int size = r_.textMetrics().pixelSize(font);
    int w = 0, h = 0;
    // The texture is rendered at full alpha so the cache key needs no alpha; the colour's alpha
    // and the view's are applied below through the alpha mod.
    SDL_Texture* t = r_.textTexture(text, size, font.bold, {c.r, c.g, c.b, 255}, &w, &h);
    if (!t) return;
    // The texture's pixel size is turned back into points for placement. A 40-point-wide text in a
    // 100-point box centred starts 30 points in, and every alignment centres vertically.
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
    // When the box lies wholly outside the view's clip nothing is drawn, and the clip is left
    // unchanged.
    if (!intersect(clip_, boxPx, &inner)) return;
    SDL_RenderSetClipRect(r_.sdl(), &inner);
    SDL_SetTextureAlphaMod(t, static_cast<Uint8>(std::lround(alpha_ * c.a)));
    SDL_FRect f = px({x, y, tw, th});
    SDL_RenderCopyF(r_.sdl(), t, nullptr, &f);
    SDL_RenderSetClipRect(r_.sdl(), &clip_);
  }

  Size measureText(const std::string& text, const Font& font) override { return r_.textMetrics().measureText(text, font); }

 private:
  // Local points to output pixels: (origin + local) × scale + offset. With origin x 10, rc.x 5,
  // scale 2 and offset x 40, the left edge is at 70.
  SDL_FRect px(Rect rc) const {
    return {static_cast<float>((origin_.x + rc.x) * scale_ + offset_.x), static_cast<float>((origin_.y + rc.y) * scale_ + offset_.y),
            static_cast<float>(rc.width * scale_), static_cast<float>(rc.height * scale_)};
  }
  // The colour's alpha is multiplied by the view's, so a half-transparent view halves every fill.
  SDL_Color color(Color c) const { return {c.r, c.g, c.b, static_cast<Uint8>(std::lround(c.a * alpha_))}; }
  void setColor(Color c) {
    const SDL_Color k = color(c);
    setBlending(k.a < 255);  // an opaque colour is written, not blended
    SDL_SetRenderDrawColor(r_.sdl(), k.r, k.g, k.b, k.a);
  }
  void setBlending(bool on) { SDL_SetRenderDrawBlendMode(r_.sdl(), on ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE); }
  // Same mapping as px; texture coordinates stay zero because the geometry is drawn without a
  // texture.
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
  // In output pixels, the same space as the viewport.
  SDL_Rect clip_{0, 0, 0, 0};
};

// The last view in drawing order whose drawing covers the whole screen opaquely (its background,
// or its picture over it): nothing drawn before it can show, so drawing starts there.
struct Cover {
  // Null when no view covers the screen, so everything is drawn.
  const View* view = nullptr;
  bool byPicture = false;  // the picture covers: the view's background need not be drawn either
};

// In points, measured against the root's size (points_), not against pixels.
bool coversScreen(Point origin, Size size, Size screen) {
  return origin.x <= 0 && origin.y <= 0 && origin.x + size.width >= screen.width && origin.y + size.height >= screen.height;
}

// Only an ImageView in ScaleToFill or AspectFill mode showing an RGB24 picture qualifies; RGB24
// has no transparency, so every pixel it draws is opaque.
bool pictureCoversBounds(const View& v) {
  auto* iv = dynamic_cast<const ImageView*>(&v);
  if (!iv) return false;
  const ContentMode m = iv->contentMode();
  if (m != ContentMode::ScaleToFill && m != ContentMode::AspectFill) return false;
  const ImagePtr img = iv->displayedImage();
  return img && img->format() == PixelFormat::RGB24;
}

// Walks in the same order as drawTree, so a later match replaces an earlier one and the last cover
// wins. The hidden and alpha cut-offs match drawTree's; if they differed, the pending cover might
// never be reached and nothing would be drawn. clipCovers turns false below any clipping ancestor
// that does not itself cover the screen, since such a view could cut its descendants down.
void findCover(const View& v, Point origin, double alpha, bool clipCovers, Size screen, Cover& cover) {
  if (v.hidden()) return;
  const double a = alpha * v.alpha();
  if (a <= 0.001) return;
  const Rect f = v.frame();
  const bool covers = coversScreen(origin, f.size(), screen);
  if (v.clipsToBounds() && !covers) clipCovers = false;
  if (clipCovers && covers && a >= 0.999) {
    if (pictureCoversBounds(v)) cover = {&v, true};
    else if (v.backgroundColor().a == 255) cover = {&v, false};
  }
  const Rect b = v.bounds();
  for (auto& c : v.subviews()) {
    const Rect cf = c->frame();
    // A child's origin is the parent's origin plus the child's frame origin, minus the parent's
    // bounds origin (its scroll). A parent scrolled to bounds y 100 with a child at frame y 150
    // puts the child at y 50.
    findCover(*c, {origin.x + cf.x - b.x, origin.y + cf.y - b.y}, a, clipCovers, screen, cover);
  }
}

// Draws `v` and its subtree. `pending` is the cover not reached yet: views before it draw nothing
// of their own.
void drawTree(SdlDrawContext& ctx, View& v, Point origin, double alpha, SDL_Rect clip, double scale, Point offset,
              Cover& pending) {
  if (v.hidden()) return;
  const double a = alpha * v.alpha();
  if (a <= 0.001) return;
  const Rect f = v.frame();
  if (v.clipsToBounds()) {
    SDL_Rect mine{static_cast<int>(std::floor(origin.x * scale + offset.x)), static_cast<int>(std::floor(origin.y * scale + offset.y)),
                  static_cast<int>(std::ceil(f.width * scale)), static_cast<int>(std::ceil(f.height * scale))};
    // The clip is a by-value copy, so narrowing it here affects only this subtree, not the
    // siblings; no overlap skips the whole subtree.
    if (!intersect(clip, mine, &clip)) return;
  }
  // Before the cover is reached, views draw nothing of their own but their children are still
  // walked, since the cover may be among them. Clearing pending at the cover lets every later view
  // draw.
  bool drawBackground = !pending.view, drawContent = !pending.view;
  if (pending.view == &v) {
    // A picture cover skips its background and layer contents, because its picture hides them.
    drawBackground = !pending.byPicture;
    drawContent = true;
    pending = {};
  }
  ctx.setView(origin, a, clip);
  if (drawBackground) {
    ctx.fillRect({0, 0, f.width, f.height}, v.backgroundColor());
    if (v.layerContents()) ctx.drawImage(v.layerContents(), {0, 0, f.width, f.height});
  }
  if (drawContent) v.draw(ctx);
  const Rect b = v.bounds();
  auto children = v.subviews();  // drawing must not see a list that changes under it
  for (auto& c : children) {
    const Rect cf = c->frame();
    drawTree(ctx, *c, {origin.x + cf.x - b.x, origin.y + cf.y - b.y}, a, clip, scale, offset, pending);
  }
}

}  // namespace

// Refuses a scale outside (0, 8] or a side outside (0, 8192]. 375×667 points at scale 2 gives a
// 750×1334 RGBA32 surface with a software renderer over it. The viewport is the whole surface, and
// with no window fitToWindow leaves it alone.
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
  r->text_.setScale(scale);
  return r;
}

namespace {

// An OpenGL renderer whose GL draws on the processor (a virtual display, no graphics driver)
// spends more of it than SDL's own software renderer does on these screens.
bool drawsOnProcessor(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  // Only renderers named opengl are checked: GL is asked for its renderer name, which is matched
  // against known software rasterizers.
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  constexpr unsigned kGlRenderer = 0x1F01;
  const char* name = getString ? reinterpret_cast<const char*>(getString(kGlRenderer)) : nullptr;
  if (!name) return false;
  for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (std::strstr(name, soft)) return true;
  return false;
}

}  // namespace

std::unique_ptr<Renderer> Renderer::createForWindow(SDL_Window* window, Size points) {
  if (!window || points.width <= 0 || points.height <= 0) return nullptr;
  std::unique_ptr<Renderer> r(new Renderer());
  r->window_ = window;
  r->points_ = points;
  // Vsync is tried first, then no flags. The viewport and scale are set at the first render by
  // fitToWindow.
  r->renderer_.reset(SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC));
  if (!r->renderer_) r->renderer_.reset(SDL_CreateRenderer(window, -1, 0));
  const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  // Only when no driver was chosen through the SDL hint is the processor-bound GL renderer
  // replaced by SDL's software one.
  if (r->renderer_ && !(chosen && *chosen) && drawsOnProcessor(r->renderer_.get())) {
    r->renderer_.reset();
    // The window's pixels then go straight to the display, not through GL again.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    r->renderer_.reset(SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE));
  }
  if (!r->renderer_) return nullptr;
  return r;
}

// The caches hold textures of this renderer, so they are emptied before the renderer is destroyed.
Renderer::~Renderer() {
  images_.clear();
  spares_.clear();
  texts_.clear();
  renderer_.reset();
}

// The largest uniform scale (at least 0.01), centred. Points 400×300 in a 1000×600 output give
// scale min(2.5, 2) = 2, so 800×600 at (100,0). Bad input returns the default Fit.
Renderer::Fit Renderer::fitInto(Size points, int outW, int outH) {
  Fit fit;
  if (points.width <= 0 || points.height <= 0 || outW <= 0 || outH <= 0) return fit;
  fit.scale = std::max(0.01, std::min(outW / points.width, outH / points.height));
  const int w = static_cast<int>(std::lround(points.width * fit.scale)), h = static_cast<int>(std::lround(points.height * fit.scale));
  fit.viewport = {(outW - w) / 2, (outH - h) / 2, w, h};
  return fit;
}

// Run every frame so a resized window is picked up; the previous fit is kept while the output
// reports no size.
void Renderer::fitToWindow() {
  if (!window_) return;
  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer_.get(), &outW, &outH);
  const Fit fit = fitInto(points_, outW, outH);
  if (fit.viewport.w <= 0) return;
  scale_ = fit.scale;
  text_.setScale(scale_);
  viewport_ = fit.viewport;
}

void Renderer::render(View& root) {
  ++frame_;
  SDL_Renderer* r = renderer_.get();
  fitToWindow();
  SDL_RenderSetClipRect(r, nullptr);
  SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  SDL_RenderClear(r);
  const Point offset{static_cast<double>(viewport_.x), static_cast<double>(viewport_.y)};
  SdlDrawContext ctx(*this, scale_, offset);
  Cover cover;
  findCover(root, {0, 0}, 1.0, true, points_, cover);
  // The clip starts as the viewport, so nothing is drawn over the black bars around it.
  drawTree(ctx, root, {0, 0}, 1.0, viewport_, scale_, offset, cover);
  SDL_RenderSetClipRect(r, nullptr);
  if (window_) SDL_RenderPresent(r);
  else SDL_RenderFlush(r);
  endFrame();
}

// Spares are filled first with textures dropped this frame, then with older spares, up to
// kMaxSpareTextures. Text entries are pruned only past 64, and then only those used this frame
// stay.
void Renderer::endFrame() {
  // Textures of pictures not drawn this time are kept for the next pictures of their size (the
  // frames of a video); a few, the rest go.
  std::vector<SpareTexture> spares;
  for (auto it = images_.begin(); it != images_.end();) {
    if (it->second.frame == frame_) {
      ++it;
      continue;
    }
    if (spares.size() < kMaxSpareTextures) spares.push_back({std::move(it->second.texture), it->second.w, it->second.h, it->second.format});
    it = images_.erase(it);
  }
  for (auto& old : spares_)
    if (spares.size() < kMaxSpareTextures) spares.push_back(std::move(old));
  spares_ = std::move(spares);
  if (texts_.size() > 64)
    for (auto it = texts_.begin(); it != texts_.end();) it = it->second.frame == frame_ ? std::next(it) : texts_.erase(it);
}

// Keyed by raw pointer; the weak-pointer check stops a new image at a freed image's address from
// getting the stale texture. A miss reuses a spare of the same size and format or makes a texture,
// uploads the pixels either way, and returns null only when creation fails.
SDL_Texture* Renderer::textureFor(const ImagePtr& image) {
  auto it = images_.find(image.get());
  if (it != images_.end() && it->second.image.lock() == image) {
    it->second.frame = frame_;
    return it->second.texture.get();
  }
  const Uint32 fmt = image->format() == PixelFormat::RGB24 ? SDL_PIXELFORMAT_RGB24 : SDL_PIXELFORMAT_RGBA32;
  const int w = image->width(), h = image->height();
  SdlTexturePtr t;
  for (auto s = spares_.begin(); s != spares_.end(); ++s) {
    if (s->w == w && s->h == h && s->format == fmt) {
      t = std::move(s->texture);
      spares_.erase(s);
      break;
    }
  }
  if (!t) {
    t.reset(SDL_CreateTexture(renderer_.get(), fmt, SDL_TEXTUREACCESS_STATIC, w, h));
    if (!t) return nullptr;
    SDL_SetTextureBlendMode(t.get(), SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(t.get(), SDL_ScaleModeLinear);
  }
  SDL_UpdateTexture(t.get(), nullptr, image->pixels(), image->stride());
  // A stale entry at the same address is overwritten here and its texture freed by the move.
  CachedImage& e = images_[image.get()];
  e.image = image;
  e.texture = std::move(t);
  e.w = w;
  e.h = h;
  e.format = fmt;
  e.frame = frame_;
  return e.texture.get();
}

SDL_Texture* Renderer::textTexture(const std::string& text, int pixelSize, bool bold, SDL_Color c, int* w, int* h) {
  char head[48];
  // Size 14, bold, red gives the key prefix "14/1/ff0000/". The colour's alpha is not in the key,
  // and sizes are returned in pixels. On failure null is returned and *w and *h are left
  // untouched.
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
  // Headless: just the inverse of the viewport mapping.
  if (!window_) return {(x - viewport_.x) / scale_, (y - viewport_.y) / scale_};
  // Mouse coordinates are in window units, which may differ from output pixels; the window may
  // have changed size (fullscreen) since the last drawing.
  int ww = 0, wh = 0, ow = 0, oh = 0;
  SDL_GetWindowSize(window_, &ww, &wh);
  SDL_GetRendererOutputSize(renderer_.get(), &ow, &oh);
  if (ww > 0 && wh > 0) {
    // Window units can differ from output pixels: with a 800×600 window and 1600×1200 output, a
    // click at (400,300) becomes (800,600) before the fit is undone.
    x = x * ow / ww;
    y = y * oh / wh;
  }
  const Fit fit = fitInto(points_, ow, oh);
  // With no output size, the last frame's fit is used instead.
  if (fit.viewport.w <= 0) return {(x - viewport_.x) / scale_, (y - viewport_.y) / scale_};
  return {(x - fit.viewport.x) / fit.scale, (y - fit.viewport.y) / fit.scale};
}

// Headless copies the whole surface, locking it if SDL needs; a window reads back only the
// viewport. Null on an empty viewport or a failed read.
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
  // The surface points into img's pixels without copying, so img must outlive the save, as it does
  // here.
  SdlSurfacePtr s(SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(img->pixels()), img->width(), img->height(), 32,
                                                     img->stride(), SDL_PIXELFORMAT_RGBA32));
  if (!s) return false;
  return IMG_SavePNG(s.get(), path.c_str()) == 0;
}

}  // namespace platform
