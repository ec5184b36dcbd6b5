#pragma once
#include <filesystem>

// Where the application's files live. Every folder is below one home folder: setHome() (the
// program's --home DIR), else $XDG_DATA_HOME/skyhop, else ~/.local/share/skyhop. The folder
// getters create the folder when it is missing (a failure is logged; the path is still given).
// Safe from any thread.
namespace platform::Paths {

void setHome(std::filesystem::path dir);
std::filesystem::path home();
// home/Documents: photos, videos and downloads of the application.
std::filesystem::path documents();
// home/Preferences: the user-defaults file.
std::filesystem::path preferences();
// home/Album: the stand-in for the system photo album.
std::filesystem::path album();
// Read-only resources: $SKYHOP_RESOURCES, else the resources installed with the running program
// (resourcesBesideProgram), else the source tree's folder compiled in. Never created.
std::filesystem::path resources();
// The resources installed with the program at `program`: <prefix>/share/skyhop for
// <prefix>/bin/skyhop (the install layout's relation), when that folder holds the strings table;
// else empty.
std::filesystem::path resourcesBesideProgram(const std::filesystem::path& program);

}  // namespace platform::Paths
