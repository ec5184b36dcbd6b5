/*
 * Turns the command-line words into LaunchOptions, and writes endpoint options straight into the
 * shared app and camlink endpoint settings as each is read. parseLaunchOptions walks the arguments
 * once. Two flags stand alone, and every other known option takes the next word as its value,
 * checked by the helpers in the unnamed namespace. The first bad word stops parsing with a
 * message, and settings already applied stay applied. defaultHome and launchUsage stand apart from
 * the parser.
 */
#include "app/LaunchOptions.h"

#include <cstdint>
#include <cstdlib>

#include "app/Endpoints.h"
#include "camlink/Endpoints.h"

namespace skyhop {

namespace {

// Digits only and at most five of them, so strtol cannot overflow. The range check then rejects
// "0" and "70000", while "08080" passes as 8080.
bool parsePort(const std::string& text, uint16_t* out) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < 1 || v > 65535) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

// A whole window scale 1..8.
bool parseScale(const std::string& text, int* out) {
  // Exactly one character, so "0", "9" and "10" all fail.
  if (text.size() != 1 || text[0] < '1' || text[0] > '8') return false;
  *out = text[0] - '0';
  return true;
}

bool validLayout(const std::string& l) {
  return l == "pad" || l == "4inch" || l == "4-inch" || l == "3.5inch" || l == "3.5-inch";
}

}  // namespace

const char* launchUsage() {
  return "usage: skyhop [--headless] [--home DIR] [--layout pad|4inch|3.5inch] [--scale 1..8]\n"
         "              [--second-family-host H] [--second-family-stream-port P] [--second-family-command-port P]\n"
         "              [--udp-control-port P] [--udp-local-port P]\n"
         "              [--first-family-host H] [--first-family-port P] [--third-family-host H]\n";
}

std::string defaultHome() {
  // XDG_DATA_HOME counts only when it starts with '/', so a relative value falls through to HOME.
  // With neither set, the result is the relative ".skyhop" under the working directory.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x == '/') return std::string(x) + "/skyhop";
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return std::string(h) + "/.local/share/skyhop";
  return ".skyhop";
}

bool parseLaunchOptions(const std::vector<std::string>& args, LaunchOptions* out, std::string* error) {
  Endpoints& app = endpoints();
  camlink::Endpoints& link = camlink::endpoints();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--headless") {
      out->headless = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      out->help = true;
      continue;
    }
    // Any option not matched above must be in this list, or it is reported as unknown.
    static const char* const kWithValue[] = {
        "--home", "--layout", "--scale", "--second-family-host", "--first-family-host", "--third-family-host",
        "--second-family-stream-port", "--second-family-command-port", "--udp-control-port", "--udp-local-port",
        "--first-family-port"};
    bool known = false;
    for (const char* k : kWithValue) known = known || a == k;
    if (!known) {
      *error = "unknown option " + a;
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = "missing value for " + a;
      return false;
    }
    // Advancing i consumes the value, so it is never parsed as an option itself. For example,
    // "--home --headless" sets home to "--headless".
    const std::string& v = args[++i];
    uint16_t port = 0;
    // The destination is written only on success, so a bad port leaves the earlier endpoint value
    // in place.
    auto needPort = [&](uint16_t* dst) {
      if (!parsePort(v, &port)) {
        *error = "bad port for " + a + ": " + v;
        return false;
      }
      *dst = port;
      return true;
    };
    if (a == "--home") {
      if (v.empty()) {
        *error = "empty --home";
        return false;
      }
      out->home = v;
    } else if (a == "--layout") {
      if (!validLayout(v)) {
        *error = "unknown layout " + v + " (pad, 4inch or 3.5inch)";
        return false;
      }
      out->layout = v;
    } else if (a == "--scale") {
      if (!parseScale(v, &out->scale)) {
        *error = "bad scale " + v + " (a whole number 1 to 8)";
        return false;
      }
    } else if (a == "--second-family-host") {
      if (v.empty()) {
        *error = "empty " + a;
        return false;
      }
      // One host feeds both settings, so the UDP control frames go to the second-family host.
      app.secondFamilyHost = v;
      link.udpToUartHost = v;
    } else if (a == "--first-family-host" || a == "--third-family-host") {
      if (v.empty()) {
        *error = "empty " + a;
        return false;
      }
      (a == "--first-family-host" ? app.firstFamilyHost : link.thirdFamilyHost) = v;
    } else if (a == "--second-family-stream-port") {
      if (!needPort(&app.secondFamilyStreamPort)) return false;
    } else if (a == "--second-family-command-port") {
      if (!needPort(&app.secondFamilyCommandPort)) return false;
    } else if (a == "--udp-control-port") {
      if (!needPort(&link.udpToUartPort)) return false;
    } else if (a == "--udp-local-port") {
      if (!needPort(&link.udpToUartLocalPort)) return false;
    } else if (a == "--first-family-port") {
      if (!needPort(&app.firstFamilyPort)) return false;
    }
  }
  // An empty argument list succeeds and leaves out untouched.
  return true;
}

}  // namespace skyhop
