#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace skyhop {

// What the pilot is told of a photo the module delivered, beyond its plain save.
enum class PhotoFault {
  NotSaved,         // no photo was kept, or what was kept is no picture
  FolderNotSynced,  // kept, but a power cut may still undo its name
  NotInAlbum,       // kept, but its album copy failed
};

// Why a photo is not saved when the module's bytes do not decode as a picture.
constexpr char kPictureUnreadable[] = "the module's picture cannot be read";
// Why a photo is not saved when the module's photo fails its JPEG check.
constexpr char kPictureDamaged[] = "the module's photo is damaged";
// Why a photo is not saved when the module gave none (no answer, no picture, a broken reply).
constexpr char kNoPhotoFromModule[] = "the module gave no photo";

// A fault and its reason (the system's text where there is one).
using PhotoFaultReport = std::function<void(PhotoFault fault, const std::string& reason)>;

// A photo's bytes saved as a new file `path`, or under the next free "_NN" name when that is taken
// (save_file_without_replacing): true once they are on disk, with the name used in *placed and,
// when its folder cannot be synced, that reason in *why (folder_not_synced); false with the
// reason in *why otherwise. *why is left as it was after a plain save; either pointer may be
// null. A photo not saved, or saved with its folder not synced, is logged. Any thread.
bool SaveTakenPhoto(const std::string& path, const uint8_t* bytes, size_t size, std::string* placed,
                    std::string* why);

// The last steps of a photo that the save put on disk as `placed`, its folder synced or not
// (`notSynced`: folder_not_synced's reason, else empty). It is read back first: one that is no
// picture stays where it is (it may be all there is of the user's photo) and is reported
// NotSaved (kPictureUnreadable). Any other is a saved photo: FolderNotSynced is reported when
// `notSynced` says so, it is copied to the album (NotInAlbum with the reason when that fails) and
// the shutter sound plays. Runs on the calling thread, as does `report`.
void KeepTakenPhoto(const std::string& placed, const std::string& notSynced, const PhotoFaultReport& report);

}  // namespace skyhop
