#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace platform {

// The stand-in for the system photo album: saved photos and videos are copied into
// Paths::album(). A file never replaces one already there: a taken name "N.ext" becomes
// "N_1.ext", "N_2.ext" and so on. The source file is left as it was.
class PhotoAlbum {
 public:
  // Called with the album copy's path and an empty error, or an empty path and the error.
  using Completion = std::function<void(const std::filesystem::path& saved, const std::string& error)>;

  // Whether the album takes this file: an existing regular file named .mp4 or .jpg/.jpeg (any
  // case).
  static bool isVideoCompatible(const std::filesystem::path& file);

  // Copies a photo into the album now, on the calling thread. Returns the copy's path, or an empty
  // path when it failed (logged, and the reason in *error when given).
  static std::filesystem::path saveImageFile(const std::filesystem::path& file, std::string* error = nullptr);

  // Copies a video into the album on the global work queue and then calls `completion` (may be
  // empty) on the main queue. A file that is not compatible is refused with an error.
  static void saveVideo(const std::filesystem::path& file, Completion completion);

  // The copy itself, on the calling thread; used by both of the above.
  static std::filesystem::path copyIntoAlbum(const std::filesystem::path& file, std::string* error);

  // The album entry of a finished file that nothing writes to again, made at once whatever its
  // size: a second name for the same bytes when the album is on the same file system, else a copy
  // as above. Calling thread; the same names and results as copyIntoAlbum.
  static std::filesystem::path linkIntoAlbum(const std::filesystem::path& file, std::string* error);
};

}  // namespace platform
