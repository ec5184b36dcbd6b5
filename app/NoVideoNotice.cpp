#include "app/NoVideoNotice.h"

#include "platform/LocalizedString.h"

namespace skyhop {

NoVideoNotice::NoVideoNotice(platform::Rect frame, std::function<uint64_t()> pictures,
                             std::function<std::vector<platform::Rect>()> pictureFrames)
    : StalledNotice(frame, std::move(pictures), titleText(), lineText(), 2), pictureFrames_(std::move(pictureFrames)) {}

std::string NoVideoNotice::titleText() { return platform::LocalizedString("noVideo_localized"); }

std::string NoVideoNotice::lineText() { return platform::LocalizedString("noVideoLine_localized"); }

void NoVideoNotice::place() {
  // A third of the way down each picture: clear of the top bars above and the message line at the
  // screen's centre.
  const std::vector<platform::Rect> pictures = pictureFrames_ ? pictureFrames_() : std::vector<platform::Rect>{};
  for (size_t i = 0; i < badges().size(); ++i) {
    if (i < pictures.size())
      placeBadge(i, pictures[i], 0.3);
    else
      hideBadge(i);
  }
}

}  // namespace skyhop
