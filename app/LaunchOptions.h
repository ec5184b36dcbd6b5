#pragma once
#include <string>
#include <vector>

namespace skyhop {

// The command line of `skyhop`.
struct LaunchOptions {
  bool headless = false;
  std::string home;    // empty: $XDG_DATA_HOME/skyhop, else ~/.local/share/skyhop
  std::string layout;  // "pad", "4inch" or "3.5inch"; empty: 4-inch
  int scale = 0;       // window pixels per point, 1..8; 0: the largest that fits the desktop
  bool help = false;
};

// Parses argv[1..]. Endpoint options are applied to skyhop::endpoints() and camlink::endpoints()
// as they are read (the second-family host also sets the UDP control frames' destination).
// False, with a message in `error`, for an unknown option, a missing value or a bad port.
bool parseLaunchOptions(const std::vector<std::string>& args, LaunchOptions* out, std::string* error);

// The usage text.
const char* launchUsage();

// The default home folder from the environment.
std::string defaultHome();

}  // namespace skyhop
