#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace camlink {

struct AviWriter;

// Records JPEG pictures and PCM blocks into an AVI file: video at a constant frame rate (the
// newest picture written whenever one is due, repeated while no new one comes, pictures that
// come faster dropped), sound blocks as they come.
//
// Thread: the writer (a std::thread, one per recording) moves the handed-in picture and sound
// blocks out under the mutex, writes them outside it, sleeps 1 ms per turn, and closes the file
// once Stop clears the running flag. Input may come from any thread (the stream reader, the audio
// player's callback); Start and Stop from one controlling thread.
class MjpegToAvi {
 public:
  static constexpr int kAudioSlots = 10;

  MjpegToAvi();
  // Stops the writer (closing the file) when still running.
  ~MjpegToAvi();
  MjpegToAvi(const MjpegToAvi&) = delete;
  MjpegToAvi& operator=(const MjpegToAvi&) = delete;

  // A rate above 0 sets the frame interval to 1000 / rate ms (at least 1 ms).
  void SetVideoFormat(int width, int height, int fps);
  void SetAudioFormat(int channels, int sampleRate, int bits);
  // Creates the file and starts the writer; true when running. Without `withThread` nothing is
  // written until WriterPass is called (tests drive the clock themselves).
  bool Start(const char* path, bool withThread = true);
  // type 0: the newest picture; type 1: a sound block (dropped when all ten slots are full).
  void Input(const uint8_t* bytes, int length, int type);
  // Stops and joins the writer, which writes the index and the headers and closes the file.
  // True when the file was closed complete; false when that failed or no file was open.
  bool Stop();
  // The writer thread's body.
  void WriterLoop();
  // One turn of the writer at tick `now` (milliseconds).
  void WriterPass(uint32_t now);

  bool running() const { return running_.load(); }
  int interval() const { return interval_; }

 private:
  void writeCurrent();
  void closeWriter();

  AviWriter* writer_ = nullptr;  // used by the writer thread once it runs
  int width_ = 320, height_ = 240, fps_ = 15;
  int channels_ = 1, sampleRate_ = 8000, bits_ = 16;
  bool audioFormatSet_ = false;
  std::atomic<bool> running_{false};
  bool videoFormatSet_ = false;
  std::thread thread_;
  uint32_t lastVideoWrite_ = 0;
  bool wroteVideo_ = false;  // lastVideoWrite_ holds a write time
  std::vector<uint8_t> currentFrame_;
  std::vector<uint8_t> pendingFrame_;  // guarded by mutex_
  std::vector<uint8_t> writerAudio_[kAudioSlots];
  std::vector<uint8_t> inputAudio_[kAudioSlots];  // guarded by mutex_
  int interval_ = 60;
  bool closedClean_ = false;
  std::mutex mutex_;
};

}  // namespace camlink
