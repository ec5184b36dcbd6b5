#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/SdkAviWriter.h"
#include "DEV_Net_SDK/StreamHandle.h"
#include "DEV_Net_SDK/StreamSinks.h"

namespace devnet {

// One stream's local recording file. Per frame, by mode: 0 the 32-byte FrameInfo and the frame
// bytes, 1 the frame's MPEG-TS packets, 2 an AVI chunk (SdkAviWriter, created at the first
// frame), 3 the frame bytes alone, any other mode nothing. Mode 2 keeps its index in the file
// "<path>.idx" until Finish. Written by the stream pre-processing thread and finished by whoever
// stops the recording, both with the stream-handle list locked.
class LocalRecording : public StreamRecorder {
 public:
  static constexpr size_t kPathSize = 1024;  // with ".idx" and the terminator

  // Creates the file (and in mode 2 the index file) for reading and writing, truncating; null
  // with the last error: 2004 for a missing path or one too long for its ".idx" name, 2013 for a
  // file that cannot be created. moviLimit bounds an AVI's movi list.
  static std::unique_ptr<LocalRecording> Open(const char* path, int mode,
                                              uint32_t moviLimit = SdkAviWriter::kMoviLimit);
  ~LocalRecording() override;  // finishes a recording nobody stopped
  LocalRecording(const LocalRecording&) = delete;
  LocalRecording& operator=(const LocalRecording&) = delete;

  void WriteFrame(const FrameInfo& info, const uint8_t* frame, uint32_t length, const uint8_t* ts,
                  uint32_t tsLength) override;
  // Mode 2: completes the AVI file and deletes the index file. Closes the file. 0 when the file
  // could not be completed (its writes failed, or the AVI kept its provisional header).
  int Finish() override;

  const char* Path() const { return path_; }
  const char* IndexPath() const { return indexPath_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  using File = std::unique_ptr<std::FILE, FileCloser>;

  LocalRecording() = default;
  void Write(const void* p, size_t n);

  File file_;
  File index_;
  char path_[kPathSize] = {};
  char indexPath_[kPathSize] = {};
  int mode_ = 0;
  uint32_t moviLimit_ = SdkAviWriter::kMoviLimit;
  std::unique_ptr<SdkAviWriter> avi_;
  AviParams params_;
  bool writeFailed_ = false;
  bool finished_ = false;
};

// Slots 121 and 122 of every family: start and stop the local recording of a stream handle (the
// device argument is not used). Start gives 1, or 0 with 2003 for a handle that is not an open
// stream, 2004 for one that already records or a bad path, 2013 for a file that cannot be
// created; media selection 1 records video only, 2 audio only, anything else both. Stop gives 1
// (also when nothing was recording), 0 with 2003 for a handle that is not an open stream, 0 when
// the file could not be completed.
int StartLocalRecord(DeviceObject* device, StreamHandle* handle, const char* path, int mode, int mediaSelection);
int StopLocalRecord(DeviceObject* device, StreamHandle* handle);

}  // namespace devnet
