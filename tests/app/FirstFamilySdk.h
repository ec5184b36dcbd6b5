#pragma once
// What the first-family tests share: short SDK waits, SDK ports of this process's own, the
// simulated module's key from its 16 characters, and the media the simulated module streams.
#include <string>

#include "tools/modsim/first/FirstFamilyMedia.h"
#include "tools/modsim/first/FirstFamilyWire.h"

namespace skyhop_test {

// Connect, reply and frame-body waits in milliseconds; notify polls every 20 ms and a cut link is
// retried after 60 ms. The SDK's UDP ports are picked from the process id, so the binaries may
// run side by side.
void UseQuickFirstFamilySdk(int connectMs, int replyMs);

modsim::ModuleKey KeyOf(const char* text);

// A simulated module's media on `host` with `key`: the 320x240 clip (50 frames, 40 ms a frame)
// streamed `loops` times (-1: in a loop), and a small JPEG for snapshots. Its frames are empty
// when the clip cannot be read.
modsim::FirstFamilyMedia::Options ClipMediaOptions(const std::string& host, const modsim::ModuleKey& key,
                                                   int loops = -1);

}  // namespace skyhop_test
