#include "app/NoControlNotice.h"

#include "platform/LocalizedString.h"

namespace skyhop {

NoControlNotice::NoControlNotice(platform::Rect frame, std::function<uint64_t()> framesSent)
    : StalledNotice(frame, std::move(framesSent), titleText(), lineText(), 1) {}

std::string NoControlNotice::titleText() { return platform::LocalizedString("noControl_localized"); }

std::string NoControlNotice::lineText() { return platform::LocalizedString("noControlLine_localized"); }

void NoControlNotice::place() {
  // Across the screen, below the message line at its centre (the no-video badges sit above it).
  if (View* parent = superview()) placeBadge(0, parent->bounds(), 0.7);
}

}  // namespace skyhop
