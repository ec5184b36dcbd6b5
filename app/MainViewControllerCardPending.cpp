// Card recording and the playback screens are not part of this build yet: these entry points
// log and change nothing, and are replaced when the SD-card screens are added.
#include <cstdio>

#include "app/MainViewController.h"

namespace skyhop {

void MainViewController::TouchUpInside_RemoteRec(platform::Button*) {
  std::printf("card recording is not available in this build\n");
}

void MainViewController::StopCardRec() {}

void MainViewController::ShowPlaybackSelect() { std::printf("playback screens are not available in this build\n"); }

}  // namespace skyhop
