#pragma once
// What the first-family tests share: short SDK waits, SDK ports of this process's own, and the
// simulated module's key from its 16 characters.
#include "tools/modsim/first/FirstFamilyWire.h"

namespace skyhop_test {

// Connect, reply and frame-body waits in milliseconds; notify polls every 20 ms and a cut link is
// retried after 60 ms. The SDK's UDP ports are picked from the process id, so the binaries may
// run side by side.
void UseQuickFirstFamilySdk(int connectMs, int replyMs);

modsim::ModuleKey KeyOf(const char* text);

}  // namespace skyhop_test
