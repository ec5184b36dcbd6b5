#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/TalvoProtocol.h"

namespace skyhop {

// Time limits of the second family's client, in milliseconds (tests shorten them).
struct TalvoTimeouts {
  int connectMs = 1000;      // connect on either port
  int receiveMs = 4000;      // every recv_all call
  int commandIoMs = 1500;    // receive and send limits of a command connection
  int streamSendMs = 1000;   // every send on the stream connection
};
TalvoTimeouts& talvo_timeouts();

// The stream connection's descriptor, shared by the stream, heartbeat and download threads;
// -1 while there is none. Any descriptor >= 0 is a connection.
int talvo_stream_socket();

// Opens the stream connection (endpoints().secondFamilyHost, secondFamilyStreamPort) and stores
// it; returns the stored one at once when it exists. -1 on failure.
int connect_stream_socket();
// A fresh command connection (secondFamilyCommandPort), not stored; -1 on failure.
int openTcpSocket();
// Receives until n bytes arrived, the peer closed, an error or the receive time-out; the count.
int recv_all(int fd, void* buffer, int n);
// Closes a descriptor >= 0.
void close_socket(int fd);
// The three ways to close the stream connection; they differ in their log line only.
void CloseTcpSocket();
void CloseTcpSocketRetry();
void CloseRealVideoTcpSocket();
// Ends any blocking receive on the stream connection without closing it (owners shutting down).
void talvo_shutdown_stream_socket();

// One request on the stream connection; see the per-type results in the .cpp.
int talvo_cmd_send(uint32_t type, const void* payload);

// One-shot commands, each on its own command connection.
// Why the calling thread's last one-shot command below failed, for the screens: one of the texts
// that follow; empty after one that did not fail.
const std::string& talvo_command_failure();
constexpr char kModuleUnreachable[] = "the module cannot be reached";
constexpr char kModuleNoAnswer[] = "the module did not answer";
constexpr char kModuleConnectionBroke[] = "the connection to the module broke";
constexpr char kModuleBadReply[] = "the module's answer was not understood";
constexpr char kModuleRefused[] = "the module refused it";
constexpr char kCardPathUnusable[] = "the recording's card path is too long";
int sendSetTime(int64_t utcOffsetSeconds);          // 1 done, 0 failed
int sendGetRecPlan();                               // 1 active, 0 inactive, -1 failed
int sendChangeRecPlan(uint32_t active);             // 1 accepted, -1 refused or failed
// 1 written, -1 failed: the photo is saved as a new file `path`, or under the next free "_NN"
// name when that is taken (never over another file), synced with its folder; the name used goes
// to *placed. One whose folder cannot be synced is written too, with that reason in *why
// (folder_not_synced). A photo the module delivered but that could not be saved, or that fails
// its JPEG check (kPictureDamaged), gives the reason in *why (may be null; left as it was
// otherwise).
int sendSnapPhoto(const char* path, std::string* placed = nullptr, std::string* why = nullptr);
int sendDeleteFile(const char* cardPath);           // the reply's cmd_flag (0 deleted), -1 failed
int sendCameraFlip();                               // the second reply's cmd_flag, -1 failed
// The card's recordings as the module lists them (cleared first): 1, or -1 failed.
int sendSearchRec(std::vector<record_replay_info>* records);

// The set-clock value for a UTC time and offset: now + offset - 8 hours.
int64_t talvo_set_time_value(int64_t utcNow, int64_t utcOffsetSeconds);
// The record plan that covers all of today's weekday in 300 s files.
_TALVO_REC_PLAN_T talvo_day_plan(uint32_t active, int weekday);

}  // namespace skyhop
