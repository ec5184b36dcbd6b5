#pragma once
#include <string>

#include "platform/Geometry.h"
#include "platform/Image.h"

namespace platform {

// Side of the placeholder drawn for a missing image when the caller gives no size.
constexpr int kPlaceholderSide = 64;

// The image resources/images/<name> (PNG or JPEG; a name without an extension tries ".png",
// ".jpg" and ".jpeg"), loaded once and cached. For a file that is missing or unreadable, a
// placeholder: a framed box with the name written in it, isPlaceholder() true, of
// `placeholderSize` (points, one pixel each) or kPlaceholderSide square when that is empty.
// Safe from any thread.
ImagePtr imageNamed(const std::string& name, Size placeholderSize = {});

// A framed box of width x height with `label` written in it.
ImagePtr drawPlaceholder(const std::string& label, int width, int height);

// The picture of `image` for drawing into exactly `pixelWidth` x `pixelHeight` pixels: an image
// loaded from a vector drawing is rasterized at that size (cached); a bitmap is returned as it is
// and scaled by whoever draws it.
ImagePtr rasterAtPixelSize(const ImagePtr& image, int pixelWidth, int pixelHeight);

// Forgets every cached image (a test that adds resource files can then see them).
void clearImageNamedCache();

}  // namespace platform
