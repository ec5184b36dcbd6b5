/*
 * Decodes a GIF held in memory with giflib through a read callback over a cursor, then walks its
 * records. A graphics control extension sets the delay, transparent index and disposal for the
 * next image. Each image is read, de-interlaced when flagged, drawn onto a full RGBA canvas after
 * the previous frame's disposal, and kept as a snapshot of the whole canvas. Sides, pixels, frame
 * count and total composed bytes are checked before each frame is added. Any giflib error or
 * broken limit gives null with a message.
 */
#include "platform/GifSource.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "platform/FileBytes.h"

namespace platform {
namespace {

struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int len) {
  auto* c = static_cast<Cursor*>(gif->UserData);
  if (len <= 0) return 0;
  // Copies at most what remains, so a truncated file yields a short count and pos never passes
  // size.
  const size_t n = std::min(static_cast<size_t>(len), c->size - c->pos);
  std::memcpy(out, c->data + c->pos, n);
  c->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int err = 0;
    // The close result in err is ignored.
    DGifCloseFile(gif, &err);
  }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

struct Area {
  int x0, y0, x1, y1;  // clipped to the canvas, x1/y1 exclusive
};

class Composer {
 public:
  // Starts all zero, fully transparent, the canvas before the first frame.
  Composer(int w, int h) : w_(w), h_(h), canvas_(static_cast<size_t>(w) * h * 4, 0) {}

  void clear(const Area& a) {
    for (int y = a.y0; y < a.y1; ++y)
      std::fill(canvas_.begin() + offset(a.x0, y), canvas_.begin() + offset(a.x1, y), uint8_t{0});
  }
  void save() { saved_ = canvas_; }
  void restore() {
    // Nothing happens until save has run once, since saved_ is empty until then.
    if (saved_.size() == canvas_.size()) canvas_ = saved_;
  }
  // Draws one frame's colour indices (frame-sized, row-major) at (left, top).
  void draw(const std::vector<uint8_t>& raster, int left, int top, int fw, const Area& a, const ColorMapObject& map,
            int transparent) {
    for (int y = a.y0; y < a.y1; ++y) {
      // The area is clamped to both frame and canvas, so y - top and x0 - left stay inside the
      // raster; a frame at left -5 starts reading at its column 5.
      const uint8_t* src = raster.data() + static_cast<size_t>(y - top) * fw + (a.x0 - left);
      uint8_t* dst = canvas_.data() + offset(a.x0, y);
      for (int x = a.x0; x < a.x1; ++x, ++src, dst += 4) {
        const int idx = *src;
        // Transparent or out-of-map indices leave the canvas pixel as it was, so earlier frames
        // show through.
        if (idx == transparent || idx >= map.ColorCount) continue;
        const GifColorType& c = map.Colors[idx];
        dst[0] = c.Red;
        dst[1] = c.Green;
        dst[2] = c.Blue;
        dst[3] = 255;
      }
    }
  }
  // The snapshot copies the canvas, which keeps composing the next frames.
  ImagePtr snapshot() const { return Image::adopt(PixelFormat::RGBA32, w_, h_, canvas_, w_ * 4); }

 private:
  size_t offset(int x, int y) const { return (static_cast<size_t>(y) * w_ + x) * 4; }
  int w_, h_;
  std::vector<uint8_t> canvas_;
  std::vector<uint8_t> saved_;
};

std::string gifError(int code) {
  const char* text = GifErrorString(code);
  return text ? std::string("GIF: ") + text : "GIF: error " + std::to_string(code);
}

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Reads one image's colour indices, de-interlacing when needed.
bool readRaster(GifFileType* gif, int fw, int fh, std::vector<uint8_t>& raster) {
  raster.assign(static_cast<size_t>(fw) * fh, 0);
  if (gif->Image.Interlace) {
    // Interlace pass order: rows 0, 8, 16..., then 4, 12..., then 2, 6, 10..., then the odd rows;
    // for fh = 5 that is 0, 4, 2, 1, 3.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < fh; y += kStep[pass])
        if (DGifGetLine(gif, raster.data() + static_cast<size_t>(y) * fw, fw) != GIF_OK) return false;
  } else {
    for (int y = 0; y < fh; ++y)
      if (DGifGetLine(gif, raster.data() + static_cast<size_t>(y) * fw, fw) != GIF_OK) return false;
  }
  return true;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::pair<ImagePtr, int>> frames;  // image, delay in ms
};

bool decodeAll(GifFileType* gif, Decoded& out, std::string* error) {
  const int cw = gif->SWidth;
  const int ch = gif->SHeight;
  // The 64-bit product avoids int overflow; 8192 by 8192 passes the side check but its 67,108,864
  // pixels exceed the pixel limit.
  if (cw <= 0 || ch <= 0 || cw > GifSource::kMaxSide || ch > GifSource::kMaxSide ||
      int64_t{cw} * ch > GifSource::kMaxCanvasPixels)
    return fail(error, "GIF: canvas size out of range");
  out.width = cw;
  out.height = ch;
  const size_t canvasBytes = static_cast<size_t>(cw) * ch * 4;
  Composer canvas(cw, ch);
  // Reset after every image, so a frame without its own extension gets no delay, no transparency
  // and unspecified disposal.
  GraphicsControlBlock pending{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  int prevDisposal = DISPOSAL_UNSPECIFIED;
  Area prevArea{0, 0, 0, 0};
  std::vector<uint8_t> raster;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return fail(error, gifError(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return fail(error, gifError(gif->Error));
      // ext[0] is the block length; the control block needs four bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4)
        DGifExtensionToGCB(ext[0], ext + 1, &pending);
      // The rest of the sub-blocks are read off so the next record type is read from the right
      // place.
      while (ext != nullptr)
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return fail(error, gifError(gif->Error));
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return fail(error, "GIF: unexpected record");
    if (DGifGetImageDesc(gif) != GIF_OK) return fail(error, gifError(gif->Error));
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0 || int64_t{d.Width} * d.Height > GifSource::kMaxCanvasPixels)
      return fail(error, "GIF: frame size out of range");
    // Checked before adding: a 4000 by 4000 canvas is 64,000,000 bytes a frame, so four frames
    // (256,000,000) fit under 268,435,456 and a fifth fails.
    if (out.frames.size() >= GifSource::kMaxFrames || (out.frames.size() + 1) * canvasBytes > GifSource::kMaxComposedBytes)
      return fail(error, "GIF: too many frames");
    // A frame's own colour map wins over the global one.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return fail(error, "GIF: frame without a colour map");
    const int left = d.Left, top = d.Top, fw = d.Width, fh = d.Height;
    if (!readRaster(gif, fw, fh, raster)) return fail(error, gifError(gif->Error));

    // The previous frame's disposal, then this frame over the result.
    if (prevDisposal == DISPOSE_BACKGROUND) canvas.clear(prevArea);
    if (prevDisposal == DISPOSE_PREVIOUS) canvas.restore();
    if (pending.DisposalMode == DISPOSE_PREVIOUS) canvas.save();
    // A frame wholly off the canvas gives an empty area but still adds a snapshot.
    const Area area{std::clamp(left, 0, cw), std::clamp(top, 0, ch), std::clamp(left + fw, 0, cw),
                    std::clamp(top + fh, 0, ch)};
    canvas.draw(raster, left, top, fw, area, *map, pending.TransparentColor);
    ImagePtr img = canvas.snapshot();
    if (!img) return fail(error, "GIF: out of memory");
    // The file's delay is in hundredths of a second: 7 becomes 70 ms.
    out.frames.emplace_back(std::move(img), pending.DelayTime * 10);
    prevDisposal = pending.DisposalMode;
    prevArea = area;
    pending = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  }
  if (out.frames.empty()) return fail(error, "GIF: no frames");
  return true;
}

}  // namespace

std::unique_ptr<GifSource> GifSource::fromData(const uint8_t* data, size_t size, std::string* error) {
  // The six-byte signature is checked before giflib is opened.
  if (data == nullptr || size < 6 || (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0)) {
    fail(error, "not a GIF");
    return nullptr;
  }
  Cursor cursor{data, size, 0};
  int err = 0;
  GifPtr gif(DGifOpen(&cursor, readFromMemory, &err));
  if (!gif) {
    fail(error, gifError(err));
    return nullptr;
  }
  Decoded decoded;
  if (!decodeAll(gif.get(), decoded, error)) return nullptr;
  std::vector<Frame> frames;
  frames.reserve(decoded.frames.size());
  for (auto& [image, delay] : decoded.frames) frames.push_back(Frame{std::move(image), delay});
  // The constructor is private, so new is called here rather than through make_unique.
  return std::unique_ptr<GifSource>(new GifSource(decoded.width, decoded.height, std::move(frames)));
}

std::unique_ptr<GifSource> GifSource::fromFile(const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, kMaxFileBytes, bytes, error)) return nullptr;
  return fromData(bytes.data(), bytes.size(), error);
}

}  // namespace platform
