/*
 * Sets the last error to 2015, "Not support", for OpTable's stub operations.
 */
#include "DEV_Net_SDK/OpTable.h"

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"

namespace devnet {

void SetNotSupportError() { SetLastError(kErrNotSupport); }

}  // namespace devnet
