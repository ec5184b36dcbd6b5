// Card recording is not part of this build yet: these entry points log and change nothing, and
// are replaced when the card-recording toggle is added.
#include <cstdio>

#include "app/MainViewController.h"

namespace skyhop {

void MainViewController::TouchUpInside_RemoteRec(platform::Button*) {
  std::printf("card recording is not available in this build\n");
}

void MainViewController::StopCardRec() {}

}  // namespace skyhop
