#include "DEV_Net_SDK/LastError.h"

#include <cstdio>

namespace devnet {
namespace {
// A thread-local slot exists before any code of the thread runs, so a call before
// DEVNET_Init can already leave its error here.
thread_local int tLastError = 0;
}  // namespace

void SetLastError(int code) {
  tLastError = code;
  std::printf("[ERROR]SetLastError(%d)\n", code);
}

int GetLastError() { return tLastError; }

void RestoreLastError(int code) { tLastError = code; }

}  // namespace devnet
