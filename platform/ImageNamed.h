#pragma once
#include <set>
#include <string>

#include "platform/Geometry.h"
#include "platform/Image.h"

namespace platform {

// Side of the placeholder drawn for a missing image when the caller gives no size.
constexpr int kPlaceholderSide = 64;

// The image resources/images/<name>, loaded once and cached. A drawing "<stem>.svg" is used first
// (so "topVideo.png" is drawn from topVideo.svg when that exists); then the name as given, PNG or
// JPEG, or with ".png", ".jpg" and ".jpeg" when the name has no extension. A drawing's picture
// measures `placeholderSize` points (one pixel each), the size the caller lays it out at, or the
// drawing's own size when that is empty; rasterAtPixelSize draws it again for more pixels. A
// bitmap keeps its own size. For a name with no usable file: a placeholder, a framed box with the
// name written in it, isPlaceholder() true, of `placeholderSize` or kPlaceholderSide square.
// Safe from any thread.
ImagePtr imageNamed(const std::string& name, Size placeholderSize = {});

// A framed box of width x height with `label` written in it.
ImagePtr drawPlaceholder(const std::string& label, int width, int height);

// The picture of `image` for drawing into exactly `pixelWidth` x `pixelHeight` pixels: an image
// of a vector drawing is rasterized at that size (cached per size, the least recently used
// dropped when many sizes were asked for); a bitmap, a placeholder or a size below one pixel gives
// `image` as it is, scaled by whoever draws it. Safe from any thread.
ImagePtr rasterAtPixelSize(const ImagePtr& image, int pixelWidth, int pixelHeight);

// The names asked for that had no usable file (and were drawn as placeholders), since the last
// clearImageNamedCache.
std::set<std::string> missingImageNames();

// Forgets every cached image (a test that adds resource files can then see them).
void clearImageNamedCache();

}  // namespace platform
