#pragma once

namespace devnet {

// Codes 0..24 are the device's own result codes; 2001 and up are raised by the SDK.
enum ErrorCode : int {
  kErrNone = 0,
  kErrNotSupportDevice = 20,
  kErrNoRecordData = 21,
  kErrDev61NoText = 25,  // what a Dev61 result 21 becomes
  kErrUninitialized = 2001,
  kErrNotLoggedIn = 2002,
  kErrIllegalHandle = 2003,
  kErrIllegalParameter = 2004,
  kErrPacketSize = 2005,
  kErrCreateSocket = 2006,
  kErrConfigSocket = 2007,
  kErrBindSocket = 2008,
  kErrSocketException = 2009,
  kErrUnableToConnect = 2010,
  kErrSendFailed = 2011,
  kErrRecvTimeout = 2012,
  kErrOpenFile = 2013,
  kErrAllocMemory = 2014,
  kErrNotSupport = 2015,
  kErrIllegalDevice = 2016,
  kErrConnectTimeout = 2017,
  kErrShotInProgress = 2018,
  kErrHandleCountMax = 2019,
  kErrUnknown = 2040,
};

// The English text of a code; the empty text for a code without one. Never null, never freed.
const char* ErrorText(int code);

}  // namespace devnet
