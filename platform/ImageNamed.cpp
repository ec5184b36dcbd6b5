/*
 * Turns resource names into images and keeps them under g_mutex: each name resolves once to a
 * bitmap or a vector drawing, a drawing's pictures are kept by point size, and a name with no
 * usable file is remembered and given a placeholder box with its name written in it.
 * rasterAtPixelSize keeps a separate least-recently-used cache of drawings at pixel sizes under
 * g_rasterMutex, and rasterizes outside that lock. clearImageNamedCache empties both caches, after
 * which names are looked up on disk again.
 */
#include "platform/ImageNamed.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "platform/ImageFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SdlSurface.h"
#include "platform/VectorDrawing.h"

namespace platform {
namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kMaxPlaceholderSide = 4096;
constexpr int kMinFontSize = 7;
constexpr int kMaxFontSize = 18;
constexpr int kMargin = 3;
constexpr Color kFill{232, 232, 232, 255};
constexpr Color kFrame{96, 96, 96, 255};
constexpr SDL_Color kText{24, 24, 24, 255};

std::string imagesFolder() { return (Paths::resources() / "images").string(); }

struct FontCloser {
  void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};
using FontPtr = std::unique_ptr<TTF_Font, FontCloser>;

// Keeps SDL_ttf initialised for one drawing (its initialisation is counted).
struct TtfSession {
  // Each drawLabel call pairs one successful TTF_Init with one TTF_Quit, whichever path it returns
  // by.
  bool ok = TTF_Init() == 0;
  ~TtfSession() {
    if (ok) TTF_Quit();
  }
};

// imageNamed holds this for its whole call, including reading files and rasterizing, so one slow
// load delays every other lookup.
std::mutex g_mutex;  // the caches by name and every placeholder drawing
std::map<std::string, ImagePtr> g_placeholders;  // by name and size
// A name enters this set at its first failed lookup, and is not searched for on disk again until
// clearImageNamedCache.
std::set<std::string> g_missing;

std::string lowerExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool hasImageExtension(const std::string& name) {
  const std::string ext = lowerExtension(name);
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "svg";
}

// What a name resolved to: a bitmap, or a drawing rasterized at the sizes asked for.
struct Resource {
  ImagePtr bitmap;
  std::shared_ptr<const VectorDrawing> drawing;
};

std::map<std::string, Resource> g_resources;  // by name
std::map<std::string, ImagePtr> g_drawn;      // pictures of drawings, by name and size in points

// Pictures of drawings at pixel sizes, the least recently used dropped beyond the limits.
constexpr size_t kMaxRasters = 512;
constexpr size_t kMaxRasterBytes = size_t{256} << 20;
struct RasterKey {
  // Compared as a raw pointer. The entry's shared_ptr to the drawing keeps that address from being
  // reused while the entry exists.
  const VectorDrawing* drawing;
  int width, height;
  bool operator<(const RasterKey& o) const {
    return std::tie(drawing, width, height) < std::tie(o.drawing, o.width, o.height);
  }
};
struct CachedRaster {
  std::shared_ptr<const VectorDrawing> drawing;  // keeps the key's drawing alive
  ImagePtr image;
  // Stamp taken from g_rasterUse, which is bumped on every hit or insert; a smaller stamp means
  // the entry was used longer ago.
  uint64_t used;
};
std::mutex g_rasterMutex;  // the three below
std::map<RasterKey, CachedRaster> g_rasters;
size_t g_rasterBytes = 0;
uint64_t g_rasterUse = 0;

size_t rasterBytes(const Image& img) { return static_cast<size_t>(img.stride()) * static_cast<size_t>(img.height()); }

// Drops the least recently used pictures (never the one just used) until both limits hold.
void trimRasters(uint64_t keep) {
  // Each pass scans every entry for the smallest stamp. If only the entry just used is left, the
  // loop stops even when that entry alone exceeds the byte limit.
  while (g_rasters.size() > kMaxRasters || g_rasterBytes > kMaxRasterBytes) {
    auto oldest = g_rasters.end();
    for (auto it = g_rasters.begin(); it != g_rasters.end(); ++it)
      if (it->second.used != keep && (oldest == g_rasters.end() || it->second.used < oldest->second.used)) oldest = it;
    if (oldest == g_rasters.end()) return;
    g_rasterBytes -= rasterBytes(*oldest->second.image);
    g_rasters.erase(oldest);
  }
}

// The drawing "<stem>.svg" comes first, so "topVideo.png" is drawn from topVideo.svg when there is
// one; then the name as given, or with ".png", ".jpg" and ".jpeg" when it has no extension.
Resource loadResource(const std::string& name) {
  const std::string dir = imagesFolder() + "/";
  const bool hasExt = hasImageExtension(name);
  const std::string stem = hasExt ? name.substr(0, name.rfind('.')) : name;
  std::string error;
  const std::string svg = dir + stem + ".svg";
  std::error_code ec;
  // A drawing that fails to load is logged, and the bitmap candidates are tried instead.
  if (std::filesystem::exists(svg, ec)) {
    if (auto d = VectorDrawing::fromFile(svg, &error)) return {nullptr, std::move(d)};
    Log("imageNamed: cannot use %s: %s", svg.c_str(), error.c_str());
  }
  std::vector<std::string> candidates;
  if (hasExt) {
    // A name ending in .svg has no bitmap fallback, because its drawing was already tried above.
    if (lowerExtension(name) != "svg") candidates.push_back(name);
  } else {
    candidates = {name + ".png", name + ".jpg", name + ".jpeg"};
  }
  // The first candidate that decodes wins, so x.png is preferred over x.jpg.
  for (const auto& c : candidates)
    if (ImagePtr img = imageWithContentsOfFile(dir + c, &error)) return {std::move(img), nullptr};
  return {};
}

std::string labelFor(const std::string& name) {
  // Only a known image extension is dropped: topVideo.png is labelled topVideo, while notes.txt
  // keeps its extension.
  return hasImageExtension(name) ? name.substr(0, name.rfind('.')) : name;
}

void fillRect(SDL_Surface* s, int x, int y, int w, int h, Color c) {
  SDL_Rect r{x, y, w, h};
  SDL_FillRect(s, &r, SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a));
}

// Splits `text` into lines no wider than `width` with `font` (at UTF-8 character boundaries).
std::vector<std::string> breakLines(TTF_Font* font, const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    // n is then extended over UTF-8 continuation bytes (top bits 10), so a multi-byte character is
    // never split.
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    std::string candidate = line + text.substr(i, n);
    int w = 0, h = 0;
    // A character starts a new line only when the current line already holds something. So a
    // single character wider than the room still gets a line of its own. If measuring fails, the
    // character is appended.
    if (!line.empty() && TTF_SizeUTF8(font, candidate.c_str(), &w, &h) == 0 && w > width) {
      lines.push_back(line);
      line = text.substr(i, n);
    } else {
      line = std::move(candidate);
    }
    i += n;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Writes the label centred in the box: one line at the largest size that fits, else broken
// into lines at the smallest size.
void drawLabel(SDL_Surface* box, const std::string& label) {
  const int roomW = box->w - 2 * kMargin;
  const int roomH = box->h - 2 * kMargin;
  if (label.empty() || roomW <= 0 || roomH < kMinFontSize) return;
  TtfSession ttf;
  if (!ttf.ok) return;
  FontPtr font;
  std::vector<std::string> lines;
  // Tries sizes from the largest allowed down to kMinFontSize. When no size fits on one line, font
  // stays open at the smallest size, and the line breaking and drawing below use it. For a
  // 64-pixel square box the room is 58 by 58, so sizes start at 18.
  for (int size = std::min(kMaxFontSize, roomH); size >= kMinFontSize; --size) {
    font.reset(TTF_OpenFont(kFontPath, size));
    if (!font) return;
    int w = 0, h = 0;
    if (TTF_SizeUTF8(font.get(), label.c_str(), &w, &h) == 0 && w <= roomW && h <= roomH) {
      lines = {label};
      break;
    }
  }
  if (lines.empty()) lines = breakLines(font.get(), label, roomW);
  const int lineH = TTF_FontLineSkip(font.get());
  // Only as many lines as fit in the room's height are drawn, but at least one. The block is
  // centred vertically, and each line is centred horizontally.
  const int shown = std::max(1, std::min(static_cast<int>(lines.size()), roomH / std::max(1, lineH)));
  int y = (box->h - shown * lineH) / 2;
  for (int i = 0; i < shown; ++i, y += lineH) {
    SurfacePtr text(TTF_RenderUTF8_Blended(font.get(), lines[i].c_str(), kText));
    if (!text) continue;
    SDL_SetSurfaceBlendMode(text.get(), SDL_BLENDMODE_BLEND);
    SDL_Rect dst{(box->w - text->w) / 2, y, text->w, text->h};
    SDL_BlitSurface(text.get(), nullptr, box, &dst);
  }
}

ImagePtr drawPlaceholderLocked(const std::string& label, int width, int height) {
  SdlThreadScope tls;
  width = std::clamp(width, 1, kMaxPlaceholderSide);
  height = std::clamp(height, 1, kMaxPlaceholderSide);
  SurfacePtr box(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
  if (!box) return nullptr;
  // The frame is 2 pixels thick when both sides are at least 8, else 1. A box too small for an
  // inner area stays all frame colour. A 64-pixel square gets a 60 by 60 fill inside a 2-pixel
  // frame.
  const int t = (width >= 8 && height >= 8) ? 2 : 1;
  fillRect(box.get(), 0, 0, width, height, kFrame);
  if (width > 2 * t && height > 2 * t) fillRect(box.get(), t, t, width - 2 * t, height - 2 * t, kFill);
  drawLabel(box.get(), label);
  return imageFromSurface(box.get(), true);
}

int sideOf(double v) {
  // The negated test also sends NaN to kPlaceholderSide. Other sizes round to the nearest pixel:
  // 10.4 gives 10 and 10.5 gives 11.
  if (!(v >= 1)) return kPlaceholderSide;
  return v > kMaxPlaceholderSide ? kMaxPlaceholderSide : static_cast<int>(v + 0.5);
}

// Whole pixels for a side of a drawing's picture at one pixel a point.
int pixelsOf(double v) { return static_cast<int>(std::clamp(std::lround(v), 1L, long{kVectorDrawingMaxSide})); }

}  // namespace

ImagePtr imageNamed(const std::string& name, Size placeholderSize) {
  // A size counts only when both sides are at least one. A caller giving 0 by 40 gets the
  // drawing's own size or the default square.
  const bool sized = placeholderSize.width >= 1 && placeholderSize.height >= 1;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = g_resources.find(name);
  if (found == g_resources.end()) {
    if (g_missing.count(name) == 0) {
      Resource r = loadResource(name);
      if (r.bitmap || r.drawing) found = g_resources.emplace(name, std::move(r)).first;
    }
    if (found == g_resources.end() && g_missing.insert(name).second)
      Log("imageNamed: no image \"%s\" in %s, drawing a placeholder", name.c_str(), imagesFolder().c_str());
  }
  if (found != g_resources.end()) {
    const Resource& r = found->second;
    if (r.bitmap) return r.bitmap;
    // A drawing: its points are the size the caller lays it out at, else the drawing's own.
    const Size natural = r.drawing->size();
    // A layout size of 100.4 by 50.6 points is drawn as 100 by 51 pixels.
    const int w = pixelsOf(sized ? placeholderSize.width : natural.width);
    const int h = pixelsOf(sized ? placeholderSize.height : natural.height);
    // The newline keeps the name apart from the size suffix in the key.
    const std::string key = name + '\n' + std::to_string(w) + 'x' + std::to_string(h);
    if (auto it = g_drawn.find(key); it != g_drawn.end()) return it->second;
    std::string error;
    if (ImagePtr raster = r.drawing->rasterize(w, h, &error)) {
      ImagePtr img = Image::ofDrawing(raster, r.drawing);
      g_drawn.emplace(key, img);
      return img;
    }
    // A drawing that cannot be rasterized falls through to a placeholder, without being added to
    // g_missing.
    Log("imageNamed: cannot draw \"%s\" at %dx%d: %s", name.c_str(), w, h, error.c_str());
  }
  // Placeholders use the same key form but a map of their own, so a drawing's picture and a
  // placeholder for one name never collide.
  const int w = sized ? sideOf(placeholderSize.width) : kPlaceholderSide;
  const int h = sized ? sideOf(placeholderSize.height) : kPlaceholderSide;
  const std::string key = name + '\n' + std::to_string(w) + 'x' + std::to_string(h);
  if (auto it = g_placeholders.find(key); it != g_placeholders.end()) return it->second;
  ImagePtr img = drawPlaceholderLocked(labelFor(name), w, h);
  // A failed drawing is not cached, so the next call tries again.
  if (img) g_placeholders.emplace(key, img);
  return img;
}

ImagePtr drawPlaceholder(const std::string& label, int width, int height) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Placeholder drawing is serialised under g_mutex, the same lock imageNamed holds while it draws
  // one.
  return drawPlaceholderLocked(label, width, height);
}

ImagePtr rasterAtPixelSize(const ImagePtr& image, int pixelWidth, int pixelHeight) {
  // Bitmaps and placeholders carry no drawing, so they come back unchanged, as does any size below
  // one pixel.
  if (!image || !image->drawing() || pixelWidth < 1 || pixelHeight < 1) return image;
  pixelWidth = std::min(pixelWidth, kVectorDrawingMaxSide);
  pixelHeight = std::min(pixelHeight, kVectorDrawingMaxSide);
  // Sizes are clamped first, so an image already at the clamped size is returned without touching
  // the cache.
  if (image->width() == pixelWidth && image->height() == pixelHeight) return image;
  const RasterKey key{image->drawing().get(), pixelWidth, pixelHeight};
  {
    std::lock_guard<std::mutex> lock(g_rasterMutex);
    if (auto it = g_rasters.find(key); it != g_rasters.end()) {
      it->second.used = ++g_rasterUse;
      return it->second.image;
    }
  }
  // Drawn without the lock: a large picture takes a while, and other sizes need not wait.
  std::string error;
  // Two threads that miss on the same key may both rasterize here. try_emplace below keeps
  // whichever arrives first, and both callers get that one.
  ImagePtr raster = image->drawing()->rasterize(pixelWidth, pixelHeight, &error);
  if (!raster) {
    Log("rasterAtPixelSize: cannot draw at %dx%d: %s", pixelWidth, pixelHeight, error.c_str());
    // On failure the caller still gets the original picture, which is scaled when drawn.
    return image;
  }
  ImagePtr drawn = Image::ofDrawing(raster, image->drawing());
  std::lock_guard<std::mutex> lock(g_rasterMutex);
  auto [it, added] = g_rasters.try_emplace(key, CachedRaster{image->drawing(), drawn, 0});
  it->second.used = ++g_rasterUse;
  if (added) {
    g_rasterBytes += rasterBytes(*drawn);
    // Bytes are counted and the cache is trimmed only for a new entry. The stamp just given
    // protects that entry from the trim.
    trimRasters(it->second.used);
  }
  return it->second.image;
}

void clearImageNamedCache() {
  {
    // Each lock is released before the next one is taken; no function here holds both at once.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_resources.clear();
    g_drawn.clear();
    g_placeholders.clear();
    g_missing.clear();
  }
  std::lock_guard<std::mutex> lock(g_rasterMutex);
  g_rasters.clear();
  g_rasterBytes = 0;
}

std::set<std::string> missingImageNames() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_missing;
}

}  // namespace platform
