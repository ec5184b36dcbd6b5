/*
 * Writes one stream's frames to a local file in the recording's mode and completes that file once.
 * Open creates the files, the stream calls WriteFrame per frame, and Finish, called by the stopper
 * or by the destructor, does its work at most once, guarded by finished_. Write failures are
 * collected in writeFailed_ and reported only by Finish.
 */
#include "DEV_Net_SDK/LocalRecord.h"

#include <cstring>
#include <new>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/StreamContext.h"

namespace devnet {
namespace {

constexpr int kModeFrameRecords = 0;
constexpr int kModeTs = 1;
constexpr int kModeAvi = 2;
constexpr int kModeRaw = 3;

}  // namespace

std::unique_ptr<LocalRecording> LocalRecording::Open(const char* path, int mode, uint32_t moviLimit) {
  // The index path must fit as well.
  if (path == nullptr || path[0] == '\0' || std::strlen(path) + 5 > kPathSize) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }
  std::unique_ptr<LocalRecording> r(new (std::nothrow) LocalRecording());
  if (!r) {
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  r->file_.reset(std::fopen(path, "wb+"));
  if (!r->file_) {
    SetLastError(kErrOpenFile);
    return nullptr;
  }
  std::snprintf(r->path_, sizeof r->path_, "%s", path);
  std::snprintf(r->indexPath_, sizeof r->indexPath_, "%s.idx", path);
  r->mode_ = mode;
  r->moviLimit_ = moviLimit;
  if (mode == kModeAvi) {
    r->index_.reset(std::fopen(r->indexPath_, "wb+"));
    if (!r->index_) {
      r->file_.reset();
      // finished_ is set so the destructor of the discarded recording does not run Finish on the
      // half-opened state.
      r->finished_ = true;
      SetLastError(kErrOpenFile);
      return nullptr;
    }
  }
  return r;
}

LocalRecording::~LocalRecording() {
  if (!finished_) Finish();
}

void LocalRecording::Write(const void* p, size_t n) {
  // writeFailed_ is sticky: one short write makes Finish return 0.
  if (n > 0 && std::fwrite(p, 1, n, file_.get()) != n) writeFailed_ = true;
}

void LocalRecording::WriteFrame(const FrameInfo& info, const uint8_t* frame, uint32_t length, const uint8_t* ts,
                                uint32_t tsLength) {
  if (finished_ || !file_) return;
  switch (mode_) {
    case kModeFrameRecords:
      Write(&info, sizeof info);
      Write(frame, length);
      break;
    case kModeTs:
      if (ts != nullptr) Write(ts, tsLength);
      break;
    case kModeAvi:
      // The AVI writer is created at the first frame from the data and index files; if that fails
      // the frame is dropped and the next frame tries again.
      if (!avi_) {
        params_.dataFile = file_.get();
        params_.indexFile = index_.get();
        avi_ = SdkAviWriter::Open(params_, moviLimit_);
        if (!avi_) return;
      }
      LearnAviParams(&params_, info);
      avi_->WriteChunk(frame, length, info.mediaType == kMediaAudio, info.mediaType == kMediaKeyFrame);
      break;
    case kModeRaw:
      Write(frame, length);
      break;
    default:
      break;
  }
}

int LocalRecording::Finish() {
  if (finished_) return 1;
  finished_ = true;
  int ok = 1;
  // The AVI writer finishes first, while the data and index files are still open; only then is the
  // index closed and deleted. With no frame written, ok stays 1.
  if (mode_ == kModeAvi) {
    if (avi_) ok = avi_->Finish(params_);
    avi_.reset();
    params_ = AviParams{};
    index_.reset();
    std::remove(indexPath_);
  }
  if (file_) {
    if (std::fflush(file_.get()) != 0 || std::ferror(file_.get()) != 0) writeFailed_ = true;
    // release hands the FILE to fclose so the deleter cannot close it a second time.
    if (std::fclose(file_.release()) != 0) writeFailed_ = true;
  }
  return ok && !writeFailed_ ? 1 : 0;
}

// Both entry points ignore the device and forward to the stream context.
int StartLocalRecord(DeviceObject*, StreamHandle* handle, const char* path, int mode, int mediaSelection) {
  return streamContext().StartLocalRecord(handle, path, mode, mediaSelection);
}

int StopLocalRecord(DeviceObject*, StreamHandle* handle) { return streamContext().StopLocalRecord(handle); }

}  // namespace devnet
