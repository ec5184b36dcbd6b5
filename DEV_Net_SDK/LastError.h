#pragma once

namespace devnet {

// The calling thread's last error (0 in a thread that never failed). Success never clears it.
// SetLastError also prints "[ERROR]SetLastError(%d)\n" on standard output, whatever the log settings.
void SetLastError(int code);
int GetLastError();
// Puts back a code read with GetLastError, without printing: for a lookup whose misses are not
// the caller's failure.
void RestoreLastError(int code);

}  // namespace devnet
