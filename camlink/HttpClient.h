#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "camlink/CQueue.h"
#include "platform/WorkerThread.h"

namespace camlink {

class MjpegToAvi;

// Width and height of the last picture taken from a stream client's video queue.
extern std::atomic<uint32_t> g_width;
extern std::atomic<uint32_t> g_height;

// Reader of a third-family module's live stream (TCP, the module speaks first). It recognises the
// stream form from the first bytes: framed ("BoundaryS" + 32-byte header + payload + "BoundaryE";
// raw YUYV or JPEG video, or PCM sound) or plain JPEG images after an "HTTP/1.0" reply. Every
// video frame becomes one JPEG image in QueueVideo (repeated frame indexes dropped), every sound
// block goes to QueueAudio, and while recording each image also goes to the recorder.
//
// Thread: the reader (a platform worker thread, ThreadBaseFunc) connects, receives 1024-byte
// chunks and parses them; a failed connect is retried every 200 ms, a failed receive drops the
// connection and the next turn reconnects. It closes the connection when it ends. The queues
// are read from other threads (viewer, audio player) under their own locks.
class HttpClient {
 public:
  static constexpr int kBufferBytes = 6291456;  // frame_data and imgbuf
  static constexpr int kChunkBytes = 1024;
  static constexpr int kBmpHeaderBytes = 54;

  // init: time-out in seconds for connect and receive.
  explicit HttpClient(int timeOutSeconds);
  // Stops the reader and waits for it.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void HttpClientStart();
  // The reader closes the connection and ends after its current receive.
  void HttpClientStop();
  // Stop, then wait until the reader has ended.
  void HttpClientStopAndWait();
  bool isRunning() const { return thread.isRunning(); }

  // Takes the oldest picture into `buffer` (at most `capacity` bytes); sets g_width and g_height.
  bool GetVideo(uint8_t* buffer, int capacity, uint32_t* length, uint32_t* frameIndex, uint32_t* width,
                uint32_t* height);
  // Takes the oldest sound block into `buffer` (at most `capacity` bytes; a longer block is cut).
  bool GetSound(uint8_t* buffer, int capacity, uint32_t* length, uint32_t* audioValue, uint32_t* frameIndex,
                uint32_t* extra1, uint32_t* extra2);

  // Connects to the module's stream endpoint when not connected.
  void HttpClientTcpOpen();
  void HttpClientTcpClose();
  // Bytes received, or -1 for bad arguments, time-out, error or a closed connection.
  int HttpClientTcpReceive(uint8_t* buffer, int capacity, int timeOutSeconds);
  // Data is waiting (100 ms wait); false without a connection.
  bool HttpClientTcpIsCanRead();

  // Reads one framed frame (header and payload, `length` bytes): 0 a good video frame (payload
  // byte restored in place; index, format, width and height reported), 1 a sound block queued,
  // -1 dropped.
  int decode_frame_data(uint8_t* frame, int length, uint32_t* frameIndex, uint8_t* format, uint32_t* width,
                        uint32_t* height);
  // Writes a 54-byte picture header and the blue-green-red pixels of `length` YUYV bytes into
  // imgbuf. False when the picture would not fit.
  bool YUV_TO_RGB(const uint8_t* yuyv, int length, uint32_t width, uint32_t height);
  // JPEG (quality 100, baseline) of a bottom-up blue-green-red picture into `output` of
  // `capacity` bytes; its length, or 0 on failure or when it does not fit.
  int RGB_TO_JPG(const uint8_t* rgb, uint32_t width, uint32_t height, uint8_t* output, int64_t capacity);
  void InitRGBTable();

  // Feeds received bytes through the form detection and the parser (the reader's step 4 and 5;
  // public for tests and fuzzing).
  void ProcessChunk(const uint8_t* data, int length);
  // Forgets the stream form and any partial frame, as a new connection does.
  void ResetStream();

  static void msleep_HttpClient(int ms);
  static uint32_t GetTickCount();
  static void print_data(int count, const uint8_t* bytes);

  // Recording front (HttpClientRecording.cpp): each picture queued goes to RecInputVideoData,
  // each sound block the player plays to RecInputAudioData; both do nothing while not recording.
  // RecStart records at g_width x g_height and frameRate (above 30: 30; 0 or below: 15); false
  // when a recording already runs or the file cannot be created. RecStop waits until the file is
  // closed; false when none was recording or the file could not be completed.
  bool RecStart(const char* path, int frameRate);
  bool RecStop();
  bool RecIsRecording();
  void RecInputVideoData(const uint8_t* bytes, int length);
  void RecInputAudioData(const uint8_t* bytes, int length);

  std::atomic<int> m_Socket{-1};
  std::atomic<bool> m_bTcpInit{false};
  std::atomic<uint8_t> decorderType{0};
  const int TimeOut;
  std::atomic<bool> m_bStop{true};

  uint8_t buf_tmp[kChunkBytes] = {};
  std::vector<uint8_t> frame_data;
  std::vector<uint8_t> imgbuf;
  uint8_t B_Table[256][256];
  uint8_t R_Table[256][256];
  uint8_t UV_Table[256][256];  // chroma term for green, offset by 128
  uint8_t G_Table[256][256];
  int len = 0;
  int frame_start_cnt = 0;
  int frame_pos = 0;
  int frame_start_flag = 0;
  std::atomic<uint32_t> save_video_index{0};

  CQueue QueueAudio{15};
  CQueue QueueVideo{3};

  std::mutex recLock;  // guards mjpegToAvi
  std::shared_ptr<MjpegToAvi> mjpegToAvi;

 private:
  void ThreadBaseFunc();
  void parseBytes(const uint8_t* data, int length);
  void collectByte(uint8_t b);
  void framedMatcher(uint8_t b);
  void plainMatcher(uint8_t b);
  void completePlainImage();
  void frameStep(int length);
  void queueImage(const uint8_t* bytes, int length, uint32_t index, uint32_t width, uint32_t height);
  int receiveChunk();

  std::vector<uint8_t> probe_;  // first bytes of a connection, until the form is known
  int sofPos_ = -1;             // start-of-frame position in the plain form, -1 = none
  uint32_t plainWidth_ = 0;
  uint32_t plainHeight_ = 0;

  platform::WorkerThread thread;  // last: joined before the members it uses go
};

}  // namespace camlink
