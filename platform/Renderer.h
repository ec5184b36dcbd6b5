#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/SdlHandles.h"
#include "platform/TextMetrics.h"

namespace platform {

class View;

// Draws a view tree with SDL2 at the target's pixel size: backgrounds and lines at the scale,
// images rasterized for the pixels they cover, text through SDL2_ttf with the DejaVu fonts at its
// size in pixels, and whatever views draw for themselves. Headless it draws into an off-screen
// surface of the screen's size in points times the scale; windowed into a window, fitted with the
// aspect kept and black bars around. Main thread only.
class Renderer {
 public:
  // An off-screen renderer; null when SDL cannot make one.
  static std::unique_ptr<Renderer> createHeadless(Size points, double scale = 1);
  // A renderer for a window (the window stays the caller's); null on failure.
  static std::unique_ptr<Renderer> createForWindow(SDL_Window* window, Size points);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Clears to black and draws `root` (and its subtree) at the origin; then shows it on a window.
  void render(View& root);
  // How many times render() drew.
  uint64_t framesRendered() const { return frame_; }
  // What the last render drew, as an RGBA image of the drawing's pixels; null on failure.
  ImagePtr snapshot();
  // Writes the snapshot as a PNG file.
  bool savePng(const std::string& path);

  Size points() const { return points_; }
  void setPoints(Size p) { points_ = p; }
  // Maps window coordinates (as SDL reports mouse positions) to screen points, for the window's
  // size now.
  Point pointFromWindow(double x, double y) const;
  // Where the screen lies in the window's pixels after the last render.
  SDL_Rect viewport() const { return viewport_; }
  double scale() const { return scale_; }

  // The largest scale at which `points` fit into an output of outW x outH pixels, and where they
  // lie there (centred; the rest is bars).
  struct Fit {
    double scale = 0;
    SDL_Rect viewport{0, 0, 0, 0};
  };
  static Fit fitInto(Size points, int outW, int outH);

  // Used by the drawing context.
  SDL_Renderer* sdl() const { return renderer_.get(); }
  SDL_Texture* textureFor(const ImagePtr& image);
  SDL_Texture* textTexture(const std::string& text, int pixelSize, bool bold, SDL_Color c, int* w, int* h);
  TTF_Font* font(int pixelSize, bool bold) { return text_.font(pixelSize, bold); }
  // The fonts text is drawn with, at the scale drawn at.
  TextMetrics& textMetrics() { return text_; }

 private:
  Renderer() = default;
  void fitToWindow();
  void endFrame();

  struct CachedImage {
    std::weak_ptr<const Image> image;
    SdlTexturePtr texture;
    int w = 0, h = 0;
    Uint32 format = 0;
    uint64_t frame = 0;
  };
  struct SpareTexture {
    SdlTexturePtr texture;
    int w = 0, h = 0;
    Uint32 format = 0;
  };
  static constexpr size_t kMaxSpareTextures = 4;
  struct CachedText {
    SdlTexturePtr texture;
    int w = 0, h = 0;
    uint64_t frame = 0;
  };

  TextMetrics text_;
  SDL_Window* window_ = nullptr;
  SdlSurfacePtr surface_;  // headless target
  SdlRendererPtr renderer_;
  Size points_;
  double scale_ = 1;
  SDL_Rect viewport_{0, 0, 0, 0};
  uint64_t frame_ = 0;
  std::unordered_map<const Image*, CachedImage> images_;
  std::vector<SpareTexture> spares_;
  std::unordered_map<std::string, CachedText> texts_;
};

}  // namespace platform
