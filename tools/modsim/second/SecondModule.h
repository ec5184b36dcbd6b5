#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/modsim/AnnexB.h"
#include "tools/modsim/BoundedSend.h"

namespace modsim {

// A simulated second-family camera module on loopback: the stream port (live video, replay,
// heartbeat replies, module photos, downloads), the command port (clock, record plan, snapshot,
// delete, flip, card search) and the UDP control port. Messages are built from the protocol's
// byte offsets, not from the client's records.
//
// Threads: one accept thread per TCP port and one UDP receive thread, all started by start()
// and joined by stop(). The stream port serves one connection at a time on a reader thread of its
// own, with a sender thread while it streams: a new connection replaces the one before, which is
// shut down and whose threads the accept thread joins first. The command port's accept thread
// serves one connection at a time itself. Every send gives up on a peer that takes no byte for
// sendStallMs (the connection is then shut down) and ends at once on stop(), so no thread waits
// on a peer for longer.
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
    int sendStallMs = kSendStallMs;          // a peer that takes no byte of a message for this long is given up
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
  // Shuts the current stream connection down now.
  void dropStreamConnection();
  // The JPEG that the following snapshot replies carry (empty: the built-in one).
  void setSnapshotJpeg(Bytes jpeg);
  // While held, a command is read and left unanswered (its connection open) until the hold ends,
  // when it is answered as usual, or until the client gives up and closes the connection.
  void holdCommands(bool hold);

  struct Stats {
    int streamConnections = 0;
    int streamConnectionsReplaced = 0;  // shut down by a newer one while their peer was still there
    int sendsStalled = 0;               // sends waiting now on a peer that has taken no byte for 1 s
    int peersGivenUp = 0;               // connections shut down after sendStallMs without a byte taken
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
    int recPlanReads = 0;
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
  // One stream connection: its socket (closed by its reader once its sender has ended), the
  // reader that serves its requests and the sender of the stream it asked for.
  struct StreamConnection {
    int fd = -1;                      // -1 once closed; changed under sendMutex and m_
    std::atomic<bool> ended{false};   // replaced, or the module stopping: its sends end at once
    std::mutex sendMutex;             // one whole message at a time
    std::thread reader;               // joined by the accept thread
    std::thread sender;               // started and joined by the reader
    std::atomic<bool> senderStop{false};
  };

  void streamAcceptLoop();
  // Shuts the current stream connection down and joins its threads (accept thread).
  void endStreamConnection();
  // Reader thread: serves the requests, then ends the sender and closes the socket.
  void serveStream(const std::shared_ptr<StreamConnection>& c);
  void serveStreamRequests(StreamConnection& c);
  void streamSender(StreamConnection& c, int mode);
  bool senderGoesOn(const StreamConnection& c) const;
  void commandAcceptLoop();
  void serveCommand(int fd);
  void controlLoop();
  // All of `n` bytes on `fd`, waiting for room while the peer takes bytes; false once the
  // connection fails, `stopped` says so or the peer took no byte for sendStallMs (the connection is
  // then shut down).
  bool sendAll(int fd, const uint8_t* b, size_t n, const std::function<bool()>& stopped);
  // One whole message on `c`; a sender's ends also when it is told to stop.
  bool sendLocked(StreamConnection& c, const Bytes& bytes, bool fromSender = false);
  void stopSender(StreamConnection& c);
  void startSender(StreamConnection& c, int mode);

  Options o_;
  int streamListen_ = -1, commandListen_ = -1, controlSock_ = -1;
  uint16_t streamPort_ = 0, commandPort_ = 0, controlPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread streamThread_, commandThread_, controlThread_;

  mutable std::mutex m_;  // guards stats_, the current stream connection, keys, o_.snapshotJpeg
  std::condition_variable cv_;
  Stats stats_;
  SendCounters sends_;  // stats_'s sendsStalled and peersGivenUp
  std::shared_ptr<StreamConnection> stream_;  // the last one accepted, until replaced or stopped
  uint8_t keyValue_ = 0, keyIndex_ = 0;
  bool misbehaved_ = false;
  bool holdCommands_ = false;
  std::vector<uint64_t> sentAt_;
};

}  // namespace modsim
