#include "platform/ImageNamed.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/ImageFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SdlSurface.h"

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
  bool ok = TTF_Init() == 0;
  ~TtfSession() {
    if (ok) TTF_Quit();
  }
};

std::mutex g_mutex;  // the cache and every placeholder drawing
std::map<std::string, ImagePtr> g_loaded;
std::map<std::string, ImagePtr> g_placeholders;
std::set<std::string> g_missing;

bool hasImageExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "png" || ext == "jpg" || ext == "jpeg";
}

ImagePtr loadResource(const std::string& name) {
  const std::string dir = imagesFolder() + "/";
  std::vector<std::string> candidates;
  if (hasImageExtension(name)) candidates.push_back(name);
  else candidates = {name + ".png", name + ".jpg", name + ".jpeg"};
  for (const auto& c : candidates) {
    std::string error;
    ImagePtr img = imageWithContentsOfFile(dir + c, &error);
    if (img) return img;
  }
  return nullptr;
}

std::string labelFor(const std::string& name) {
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
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    std::string candidate = line + text.substr(i, n);
    int w = 0, h = 0;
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
  const int t = (width >= 8 && height >= 8) ? 2 : 1;
  fillRect(box.get(), 0, 0, width, height, kFrame);
  if (width > 2 * t && height > 2 * t) fillRect(box.get(), t, t, width - 2 * t, height - 2 * t, kFill);
  drawLabel(box.get(), label);
  return imageFromSurface(box.get(), true);
}

int sideOf(double v) {
  if (!(v >= 1)) return kPlaceholderSide;
  return v > kMaxPlaceholderSide ? kMaxPlaceholderSide : static_cast<int>(v + 0.5);
}

}  // namespace

ImagePtr imageNamed(const std::string& name, Size placeholderSize) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (auto it = g_loaded.find(name); it != g_loaded.end()) return it->second;
  if (!g_missing.count(name)) {
    if (ImagePtr img = loadResource(name)) {
      g_loaded.emplace(name, img);
      return img;
    }
    g_missing.insert(name);
    Log("imageNamed: no image \"%s\" in %s, drawing a placeholder", name.c_str(), imagesFolder().c_str());
  }
  const bool sized = placeholderSize.width >= 1 && placeholderSize.height >= 1;
  const int w = sized ? sideOf(placeholderSize.width) : kPlaceholderSide;
  const int h = sized ? sideOf(placeholderSize.height) : kPlaceholderSide;
  const std::string key = name + '\n' + std::to_string(w) + 'x' + std::to_string(h);
  if (auto it = g_placeholders.find(key); it != g_placeholders.end()) return it->second;
  ImagePtr img = drawPlaceholderLocked(labelFor(name), w, h);
  if (img) g_placeholders.emplace(key, img);
  return img;
}

ImagePtr drawPlaceholder(const std::string& label, int width, int height) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return drawPlaceholderLocked(label, width, height);
}

ImagePtr rasterAtPixelSize(const ImagePtr& image, int /*pixelWidth*/, int /*pixelHeight*/) { return image; }

void clearImageNamedCache() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loaded.clear();
  g_placeholders.clear();
  g_missing.clear();
}

}  // namespace platform
