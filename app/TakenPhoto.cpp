#include "app/TakenPhoto.h"

#include <cstdio>

#include "platform/ImageFile.h"
#include "platform/PhotoAlbum.h"
#include "platform/SystemSound.h"

namespace skyhop {

namespace {

constexpr platform::SystemSoundID kShutterSound = 1108;

}  // namespace

void KeepTakenPhoto(const std::string& placed, const std::string& notSynced, const PhotoFaultReport& report) {
  std::string error;
  if (!platform::imageWithContentsOfFile(placed, &error)) {
    std::printf("photo %s unreadable: %s\n", placed.c_str(), error.c_str());
    report(PhotoFault::NotSaved, kPictureUnreadable);
    return;
  }
  if (!notSynced.empty()) report(PhotoFault::FolderNotSynced, notSynced);
  if (platform::PhotoAlbum::saveImageFile(placed, &error).empty()) report(PhotoFault::NotInAlbum, error);
  platform::playSystemSound(kShutterSound);
}

}  // namespace skyhop
