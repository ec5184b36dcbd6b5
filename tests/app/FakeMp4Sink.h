#pragma once
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Mp4Sink.h"

namespace skyhop_test {

// What a FakeMp4Sink was asked to do; shared with the test, which outlives the sink.
struct SinkRecord {
  struct Sample {
    std::vector<uint8_t> data;
    uint32_t duration;
    bool sync;
  };
  std::string path;
  uint32_t movieTimeScale = 0;
  int audioTracks = 0;
  std::vector<uint8_t> audioConfig;
  int audioProfileLevel = -1, videoProfileLevel = -1;
  int videoTracks = 0;
  skyhop::Mp4VideoTrackInfo video;
  std::vector<std::vector<uint8_t>> sps, pps;
  std::vector<Sample> samples;  // added under m, with cv notified
  int audioSamples = 0;
  std::vector<uint32_t> offsets;
  bool offsetsSet = false;
  bool closed = false;

  // Faults and pauses.
  bool failCreate = false;
  int failSample = 0;  // 1-based sample number whose write fails; 0 for none
  bool failFinish = false;   // Close leaves no file
  bool leftForRecovery = false;  // with failFinish: for want of room, kept for the recovery
  std::string failure;       // what Failure() reports once something failed
  std::string placedPath;    // the name Close gives the file; empty: the path
  bool writeFinishedFile = false;  // Close writes the samples to that name
  bool blockWrites = false;
  bool writeEntered = false;
  std::mutex m;
  std::condition_variable cv;
};

// Keeps every parameter set until the first sample and only known ones after it, like the real sink.
class FakeMp4Sink : public skyhop::Mp4Sink {
 public:
  explicit FakeMp4Sink(std::shared_ptr<SinkRecord> r) : r_(std::move(r)) {}
  bool Create(const std::string& path, uint32_t movieTimeScale) override {
    if (r_->failCreate) {
      failed_ = true;
      return false;
    }
    r_->path = path;
    r_->movieTimeScale = movieTimeScale;
    return true;
  }
  bool AddAudioTrack(uint32_t, uint32_t, const uint8_t* config, size_t len) override {
    r_->audioTracks++;
    r_->audioConfig.assign(config, config + len);
    return true;
  }
  void SetAudioProfileLevel(uint8_t level) override { r_->audioProfileLevel = level; }
  bool AddVideoTrack(const skyhop::Mp4VideoTrackInfo& info) override {
    r_->videoTracks++;
    r_->video = info;
    return true;
  }
  void SetVideoProfileLevel(uint8_t level) override { r_->videoProfileLevel = level; }
  bool AddSequenceParameterSet(const uint8_t* nal, size_t len) override { return Add(r_->sps, nal, len); }
  bool AddPictureParameterSet(const uint8_t* nal, size_t len) override { return Add(r_->pps, nal, len); }
  bool WriteVideoSample(const uint8_t* data, size_t len, uint32_t duration, bool sync) override {
    {
      std::unique_lock<std::mutex> lock(r_->m);
      r_->writeEntered = true;
      r_->cv.notify_all();
      r_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return !r_->blockWrites; });
    }
    if (r_->failSample == int(r_->samples.size()) + 1) {
      failed_ = true;
      return false;
    }
    std::lock_guard<std::mutex> lock(r_->m);
    r_->samples.push_back({std::vector<uint8_t>(data, data + len), duration, sync});
    r_->cv.notify_all();
    return true;
  }
  bool WriteAudioSample(const uint8_t*, size_t) override {
    r_->audioSamples++;
    return true;
  }
  void SetRenderingOffsets(std::vector<uint32_t> offsets) override {
    r_->offsets = std::move(offsets);
    r_->offsetsSet = true;
  }
  bool Close(std::string* finalPath) override {
    r_->closed = true;
    if (r_->failFinish) failed_ = true;
    if (r_->samples.empty() || r_->failFinish) return false;
    const std::string placed = r_->placedPath.empty() ? r_->path : r_->placedPath;
    if (r_->writeFinishedFile) {
      std::ofstream out(placed, std::ios::binary);
      for (const auto& s : r_->samples) out.write(reinterpret_cast<const char*>(s.data.data()), std::streamsize(s.data.size()));
    }
    if (finalPath != nullptr) *finalPath = placed;
    return true;
  }
  bool LeftForRecovery() const override { return r_->failFinish && r_->leftForRecovery && !r_->samples.empty(); }
  std::string Failure() const override { return failed_ ? r_->failure : std::string(); }

 private:
  bool Add(std::vector<std::vector<uint8_t>>& list, const uint8_t* nal, size_t len) {
    for (const auto& p : list) {
      if (p.size() == len && std::memcmp(p.data(), nal, len) == 0) return true;
    }
    if (!r_->samples.empty()) return false;
    list.emplace_back(nal, nal + len);
    return true;
  }
  std::shared_ptr<SinkRecord> r_;
  bool failed_ = false;
};

}  // namespace skyhop_test
