#pragma once
#include <filesystem>
#include <string>

#include "platform/Application.h"
#include "platform/HomeLock.h"

namespace skyhop {

// What the start does with the home folder's lock (platform::HomeLock), taken before anything
// reads or writes the home: a home that another copy holds, or whose lock file's name something
// else holds, is not used; one that cannot be locked here (a read-only home, a file system
// without flock) is used, and the start says so. Main thread.

// Whether the start goes on with `lock`: held, or not lockable here.
bool homeLockLetsStart(const platform::HomeLock& lock);

// The alert for a lock not held: its title and text, naming the home and the lock file.
void homeLockAlert(const platform::HomeLock& lock, const std::filesystem::path& home, std::string* title,
                   std::string* message);

// A plain line for stderr for a lock not held: what was found and whether the start goes on.
std::string homeLockLine(const platform::HomeLock& lock, const std::filesystem::path& home);

// For a start that does not go on: says so on stderr (the plain line and the alert's
// "shown: <title>: <text>" line) and, unless headless, in the alert over an empty window until
// the alert or the window is closed or a quit signal comes. Touches nothing in the home. The exit
// status: 1.
int refuseStart(const platform::HomeLock& lock, const std::filesystem::path& home,
                const platform::ApplicationOptions& options);

}  // namespace skyhop
