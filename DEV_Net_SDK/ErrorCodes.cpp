/*
 * Maps a numeric result to its English text using two static tables. Device codes 0 to 24 index
 * the first table directly, SDK codes from 2001 index the second by their offset from 2001, and
 * 2040 has a text of its own. Each returned pointer points at a string literal and stays valid for
 * the whole program.
 */
#include "DEV_Net_SDK/ErrorCodes.h"

namespace devnet {
namespace {

const char* const kDeviceTexts[] = {
    "No error",
    "Operation/configuration failure",
    "Failed to get the configuration",
    "Failed to get data",
    "Wrong parameter",
    "No permissions",
    "The user does not exist",
    "Wrong password",
    "User is already logged",
    "You was kicked",
    "Upgrading, is not allowed to request upgrade again",
    "There is not enough buffer space",
    "Receive data timeout",
    "Upgrade package data error",
    "It's the same version, do you want to continue the upgrade",
    "It's a lower version, do you want to continue the upgrade",
    "Upgrade exception",
    "Fail to write FLASH",
    "You can't record and perform HDD operation while formatting",
    "Recording, operation on HDD is not allowed",
    "Not support",
    "No record data",
    "No storage device",
    "Max user num",
    "Max player num",
};

const char* const kSdkTexts[] = {
    "Uninitialized",                                 // 2001
    "Not logged in",                                 // 2002
    "Illegal handle",                                // 2003
    "Illegal parameter",                             // 2004
    "Packet size does not match",                    // 2005
    "Failed to create SOCKET",                       // 2006
    "Failed to config SOCKET property",              // 2007
    "Failed to bind SOCKET",                         // 2008
    "Devices can not connect, SOCKET exception",     // 2009
    "Unable to connect",                             // 2010
    "Failed to send",                                // 2011
    "Receive timeout",                               // 2012
    "Failed to open the file",                       // 2013
    "Failed to allocate memory",                     // 2014
    "Not support",                                   // 2015
    "Illegal device",                                // 2016
    "Connect timeout",                               // 2017
    "The screenshots is in progress, please wait",   // 2018
    "Handle count is the maximum, can't create",     // 2019
};

}  // namespace

const char* ErrorText(int code) {
  // Both counts come from the arrays, so adding a text at the end of either table widens the
  // accepted range without changing the checks below.
  constexpr int kDeviceCount = sizeof kDeviceTexts / sizeof kDeviceTexts[0];
  constexpr int kSdkCount = sizeof kSdkTexts / sizeof kSdkTexts[0];
  if (code >= 0 && code < kDeviceCount) return kDeviceTexts[code];
  // Example: 2005 gives index 4, "Packet size does not match". Codes 2020 to 2039 fall in neither
  // table.
  if (code >= kErrUninitialized && code < kErrUninitialized + kSdkCount) return kSdkTexts[code - kErrUninitialized];
  // kErrUnknown lies outside both ranges, so it needs its own case.
  if (code == kErrUnknown) return "Unknow";
  // Any other code gets the empty text rather than null, for example a negative code or 25
  // (kErrDev61NoText).
  return "";
}

}  // namespace devnet
