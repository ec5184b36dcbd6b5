/*
 * Saves a photo's bytes without replacing any existing file. KeepTakenPhoto then reads the saved
 * file back, reports folder-sync and album faults through the caller's callback, and plays the
 * sound.
 */
#include "app/TakenPhoto.h"

#include <cstdio>

#include "platform/ImageFile.h"
#include "platform/Log.h"
#include "platform/NoReplaceRename.h"
#include "platform/PhotoAlbum.h"
#include "platform/SystemSound.h"

namespace skyhop {

namespace {

constexpr platform::SystemSoundID kShutterSound = 1108;

}  // namespace

bool SaveTakenPhoto(const std::string& path, const uint8_t* bytes, size_t size, std::string* placed,
                    std::string* why) {
  std::string name, error, notSynced;
  if (!platform::save_file_without_replacing(path, bytes, size, &name, &error, &notSynced)) {
    // A failed save that carries a not-synced reason still left the file on disk. It counts as
    // saved and returns true, with that reason in *why.
    if (notSynced.empty()) {
      platform::Log("photo not saved: %s", error.c_str());
      if (why != nullptr) *why = error;
      return false;
    }
    platform::Log("photo saved: %s", error.c_str());
    if (why != nullptr) *why = notSynced;
  }
  if (placed != nullptr) *placed = name;
  return true;
}

void KeepTakenPhoto(const std::string& placed, const std::string& notSynced, const PhotoFaultReport& report) {
  std::string error;
  // Stops before the album copy and the sound; the file is left where it is.
  if (!platform::imageWithContentsOfFile(placed, &error)) {
    std::printf("photo %s unreadable: %s\n", placed.c_str(), error.c_str());
    report(PhotoFault::NotSaved, kPictureUnreadable);
    return;
  }
  if (!notSynced.empty()) report(PhotoFault::FolderNotSynced, notSynced);
  // An empty result counts as a failed album copy; the sound plays either way.
  if (platform::PhotoAlbum::saveImageFile(placed, &error).empty()) report(PhotoFault::NotInAlbum, error);
  platform::playSystemSound(kShutterSound);
}

}  // namespace skyhop
