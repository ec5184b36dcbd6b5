#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/modsim/first/FirstFamilyModule.h"
#include "tools/modsim/first/FirstFamilyWire.h"
#include "tools/modsim/first/MediaFrames.h"
#include "tools/modsim/StreamThreads.h"

namespace modsim {

// The media and serial side of a simulated first-family module, installed as the module's
// request handler: live-view streams over TCP (frames on the stream connection itself) and UDP
// (datagrams to the address and port of the start request), in the family's wire form (44-byte
// heads for Dev62/Dev81, numbered blocks for Dev61); and the transparent serial channel in UDP
// mode (a port of its own named in the start reply) and TCP mode (data packets on a connection);
// and the device snapshot (the command reply, then the picture head and the picture, plain).
//
// Threads: TCP streams and TCP serial channels run on the module's connection threads; each UDP
// stream has a sender thread (joined by the next start once it has ended, or by Stop) and the UDP
// serial channel a receive thread, joined by Stop. Every TCP send is bounded (SendBounded): it
// ends at once when the module or this object stops and gives up a peer that takes no byte for
// sendStallMs; none is made under a lock that other connections take.
class FirstFamilyMedia {
 public:
  struct Options {
    ModuleFamily family = ModuleFamily::Dev62;
    std::string host = "127.0.0.1";  // the module's own address (UDP senders bind it)
    ModuleKey key = DefaultModuleKey();
    std::vector<MediaFrame> frames;  // sent in order on every stream
    int loops = 1;                   // times the frames are sent; -1: until the stream ends
    // Later loops go on numbering frames and stamping time where the previous loop ended (as a
    // live camera does) instead of repeating the frames' own numbers and times.
    bool continueAcrossLoops = false;
    int frameIntervalMs = 0;         // pause between frames
    uint32_t dev61BlockSize = 8000;  // Dev61 frames are cut into blocks of this size
    std::vector<uint8_t> preamble;   // bytes sent before the first frame (garbage, false heads)
    int startDelayMs = 0;            // pause between the start reply and the first frame
    // The device snapshot's picture (JPEG bytes); empty: shots are refused with result code 1.
    std::vector<uint8_t> snapshotJpeg;
    size_t serialWindow = 1000;  // serial datagrams kept (the newest); older ones are forgotten
    int sendStallMs = kSendStallMs;  // a TCP peer that takes no byte of a message for this long is given up
  };

  explicit FirstFamilyMedia(Options options);
  ~FirstFamilyMedia();
  FirstFamilyMedia(const FirstFamilyMedia&) = delete;
  FirstFamilyMedia& operator=(const FirstFamilyMedia&) = delete;

  // The handler for FirstFamilyModule::Options::handler (this object must outlive the module's threads).
  bool Handle(int fd, std::mutex& writeLock, const WirePacket& request, const std::atomic<bool>& stop);
  void Stop();

  // Streams started so far (TCP and UDP) and frames sent on them.
  int StreamsStarted() const { return streamsStarted_.load(); }
  int FramesSent() const { return framesSent_.load(); }
  bool WaitForStreams(int count, int timeoutMs) const;
  // UDP stream senders started and not yet joined (those still sending, and any that ended
  // since the last start).
  size_t UdpSendersKept() const { return udpStreams_.kept(); }
  // The next n stream starts (TCP or UDP) are refused with result code 1.
  void RefuseStreamStarts(int n) { refuseStarts_.store(n); }

  // Device snapshots answered with a picture so far.
  int SnapshotsServed() const { return snapshotsServed_.load(); }
  // TCP sends waiting now on a peer that has taken no byte for a second, and the peers given up.
  int SendsStalled() const { return sends_.stalled.load(); }
  int PeersGivenUp() const { return sends_.givenUp.load(); }

  // Serial channel, UDP mode: the port named to the phone, the datagrams received (from the
  // phone), and a datagram sent back to the phone's local port. SerialReceived holds the newest
  // serialWindow datagrams of either mode, oldest first; SerialCount counts every one, and
  // WaitForSerial waits until it reaches `count`.
  uint16_t SerialUdpPort() const { return serialPort_.load(); }
  std::vector<std::vector<uint8_t>> SerialReceived() const;
  uint64_t SerialCount() const;
  bool WaitForSerial(size_t count, int timeoutMs) const;
  bool SendSerialToPhone(const std::vector<uint8_t>& bytes);
  // The phone's serial address as named in the last UDP start (host, port).
  std::string SerialPhoneHost() const;
  uint16_t SerialPhonePort() const;
  // TCP mode: a data-in packet on the open serial connection.
  bool SendSerialTcp(const std::vector<uint8_t>& bytes);

  // Annex-B H.264 cut into access units (SPS/PPS/SEI go with the picture that follows, and
  // every slice of a picture stays in its frame); each a frame of type 0xA1 (IDR) or 0xA0,
  // numbered, pts step in microseconds.
  static std::vector<MediaFrame> FramesFromH264(const std::vector<uint8_t>& annexB, uint16_t width,
                                                uint16_t height, uint64_t ptsStep);

 private:
  std::vector<uint8_t> Wire(const MediaFrame& f) const;
  // Frame `f` as sent in loop number `loop`.
  MediaFrame InLoop(const MediaFrame& f, int loop) const;
  bool StreamTcp(int fd, std::mutex& writeLock, const std::atomic<bool>& stop);
  // The bounds of a send on a connection of the module whose stop flag is `moduleStop`.
  SendBounds Bounds(const std::atomic<bool>& moduleStop);
  void StartUdpStream(uint32_t addr, uint16_t port);
  void UdpStreamLoop(uint64_t id, uint32_t addr, uint16_t port);
  bool ServeSnapshot(int fd, std::mutex& writeLock, const WirePacket& request, const std::atomic<bool>& stop);
  bool ServeTcpSerial(int fd, std::mutex& writeLock, const std::atomic<bool>& stop);
  void KeepSerial(std::vector<uint8_t> datagram);
  bool Reply(int fd, std::mutex& writeLock, const WirePacket& request, const std::atomic<bool>& stop,
             const std::vector<uint8_t>& payload, uint32_t result = 0);
  bool Refused(int fd, std::mutex& writeLock, const WirePacket& request, const std::atomic<bool>& stop);
  void OpenSerialUdp(int commandFd, uint16_t phonePort);
  void SerialRecvLoop();
  bool Stopped(const std::atomic<bool>& moduleStop) const { return stop_.load() || moduleStop.load(); }
  uint8_t Tag() const;

  Options options_;
  std::atomic<bool> stop_{false};
  std::atomic<int> streamsStarted_{0};
  std::atomic<int> framesSent_{0};
  std::atomic<int> refuseStarts_{0};
  std::atomic<int> snapshotsServed_{0};
  SendCounters sends_;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  StreamThreads udpStreams_;
  // UDP streams are numbered from 1 as they start; a stop request ends those started before it.
  std::atomic<uint64_t> udpStarted_{0};
  std::atomic<uint64_t> udpStoppedUpTo_{0};
  uint32_t dev61UdpAddr_ = 0;  // from the ServiceSet request
  uint16_t dev61UdpPort_ = 0;

  int serialFd_ = -1;
  std::atomic<uint16_t> serialPort_{0};
  std::thread serialThread_;
  std::deque<std::vector<uint8_t>> serialReceived_;
  uint64_t serialCount_ = 0;
  std::string phoneHost_;
  uint16_t phonePort_ = 0;
  // The open TCP serial channel, for SendSerialTcp: set and cleared by its connection's thread.
  std::mutex serialTcpMutex_;  // held while a send to it goes out (not lock_: other connections take that)
  int serialTcpFd_ = -1;
  std::mutex* serialTcpLock_ = nullptr;
  const std::atomic<bool>* serialTcpStop_ = nullptr;
};

}  // namespace modsim
