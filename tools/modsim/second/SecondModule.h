#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/modsim/AnnexB.h"

namespace modsim {

// A simulated second-family camera module on loopback: the stream port (live video, replay,
// heartbeat replies, module photos, downloads), the command port (clock, record plan, snapshot,
// delete, flip, card search) and the UDP control port. Messages are built from the protocol's
// byte offsets, not from the client's records.
//
// Threads: one accept-and-serve thread per TCP port and one UDP receive thread, all started by
// start() and joined by stop(); a stream connection gets a sender thread of its own while it
// streams, joined when the connection ends. The command port serves one connection at a time.
class SecondModule {
 public:
  enum class Misbehave {
    None,
    CloseMidStream,  // once, after `misbehaveAfter` frames: half a packet, then the connection closes
    Stall,           // once, after `misbehaveAfter` frames: nothing is sent for `stallMs`
    Garbage,         // after every `misbehaveAfter` frames: 46 bytes of junk and a packet of an unknown type
    Oversize,        // once, after `misbehaveAfter` frames: a header announcing 2 GB
  };

  // A replay of [start, start + length] streams the clip once at `fps`, each frame stamped
  // start * 1000 + its offset in milliseconds (the clock of start), and ends (0x105) before a
  // stamp would reach start + length.
  struct Recording {
    std::string path;  // on the card, e.g. "/mnt/sd/rec/20240101/120000.avi"
    uint32_t start = 0;  // seconds on the module's clock
    uint32_t length = 0;  // seconds
  };

  struct Options {
    std::string host = "127.0.0.1";  // loopback only
    uint16_t streamPort = 0;         // 0: any free port
    uint16_t commandPort = 0;
    uint16_t controlPort = 0;
    std::vector<Bytes> clip;         // access units streamed in a loop
    double fps = 25;
    double speed = 1;                // rate factor; 0 sends as fast as the client reads
    bool scramble = true;            // every third frame goes out scrambled
    uint32_t sdcard = 1;
    Misbehave misbehave = Misbehave::None;
    int misbehaveAfter = 10;
    int stallMs = 6000;
    std::vector<Recording> recordings;
    std::map<std::string, Bytes> cardFiles;  // downloadable files by card path
    Bytes snapshotJpeg;                      // empty: a small built-in JPEG
    uint32_t changeRecPlanFlag = 0;          // cmd_flag of the record-plan reply
    int recPlanActive = 0;                   // the card recording's state at start
    size_t downloadChunk = 60000;
    int64_t downloadAnnouncedSize = -1;      // the file size a download announces; -1: the file's own
    int downloadHoldAfterChunks = -1;        // >= 0: a download sends no more after this many chunks
    bool deleteReplyLost = false;            // a delete is carried out, then its connection closes unanswered
  };

  explicit SecondModule(Options options);
  ~SecondModule();
  SecondModule(const SecondModule&) = delete;
  SecondModule& operator=(const SecondModule&) = delete;

  // Binds the three ports (loopback addresses only) and starts serving; false with a message on
  // stderr when the host is not loopback or a port cannot be bound.
  bool start();
  void stop();

  uint16_t streamPort() const { return streamPort_; }
  uint16_t commandPort() const { return commandPort_; }
  uint16_t controlPort() const { return controlPort_; }

  // A module key event carried by the following frames.
  void pressKey(uint8_t value);
  // Sends a photo taken on the module (type 0x107) on the stream connection; its photo
  // information announces `announcedLength` JPEG bytes (-1: the JPEG's own length).
  void sendModulePhoto(const Bytes& jpeg, int64_t announcedLength = -1);
  // Closes the current stream connection now.
  void dropStreamConnection();
  // The JPEG that the following snapshot replies carry (empty: the built-in one).
  void setSnapshotJpeg(Bytes jpeg);
  // While held, a command is read and left unanswered (its connection open) until the hold ends,
  // when it is answered as usual, or until the client gives up and closes the connection.
  void holdCommands(bool hold);

  struct Stats {
    int streamConnections = 0;
    int heartbeats = 0;
    int previewRequests = 0;
    int32_t lastPreviewFlag = -1;
    int replayRequests = 0;
    std::string lastReplayFile;
    uint32_t lastReplayStart = 0, lastReplayEnd = 0;
    int downloadRequests = 0;
    uint64_t framesSent = 0;
    int commands = 0;
    int commandsHeld = 0;       // received under a hold and waiting for it to end now
    int commandsAbandoned = 0;  // held until the client gave up
    int64_t lastSetTime = 0;
    int setTimeCount = 0;
    std::vector<std::string> deleted;
    int recPlanActive = 0;
    uint32_t flipState = 0;
    uint64_t controlFrames = 0;
    uint64_t badControlFrames = 0;
    uint8_t lastControlFrame[8] = {};
  };
  Stats stats() const;
  // Monotonic microseconds at which frame `n` (counted from 0 over the module's life) was handed
  // to the socket; 0 when not sent yet (the last 4096 frames are kept).
  uint64_t frameSentAtUs(uint64_t n) const;

  // The default snapshot JPEG: a tiny picture that decodes (8x8, grey).
  static Bytes builtinJpeg();
  // The frame rate the flight application records this family at, for pictures `width` wide:
  // 20 at 1280, else 15. A module that streams at it gives recordings that play at their pace.
  static double recordingRate(int width);
  // Whole seconds, rounded up, that `frames` of a clip last at `fps` (25 when not positive): the
  // length a card list gives a recording of the clip, so that its replay ends within the last.
  static uint32_t clipSeconds(size_t frames, double fps);

 private:
  void streamAcceptLoop();
  void serveStream(int fd);
  void streamSender(int fd, int mode);
  void commandAcceptLoop();
  void serveCommand(int fd);
  void controlLoop();
  bool sendLocked(int fd, const Bytes& bytes);
  void stopSender();
  void startSender(int fd, int mode);

  Options o_;
  int streamListen_ = -1, commandListen_ = -1, controlSock_ = -1;
  uint16_t streamPort_ = 0, commandPort_ = 0, controlPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread streamThread_, commandThread_, controlThread_;

  mutable std::mutex m_;  // guards stats_, the current stream fd, keys, sender state, o_.snapshotJpeg
  std::condition_variable cv_;
  Stats stats_;
  int streamFd_ = -1;
  std::mutex sendMutex_;  // one whole message at a time on the stream connection
  std::thread sender_;
  std::atomic<bool> senderStop_{false};
  uint8_t keyValue_ = 0, keyIndex_ = 0;
  bool misbehaved_ = false;
  bool holdCommands_ = false;
  std::vector<uint64_t> sentAt_;
};

}  // namespace modsim
