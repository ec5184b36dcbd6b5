#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/modsim/first/FirstFamilyWire.h"

namespace modsim {

enum class ModuleFamily : int { Dev61 = 1, Dev81 = 7, Dev62 = 8 };

// What a connection is for, learnt from its first request: the login probe (command), the
// notify registration (notify) or a keep-alive (heartbeat).
enum class ConnectionRole { Unknown, Command, Notify, Heartbeat };

// One scripted answer to requests of a class and sub-command. Entries are tried in the order
// they were added; the first whose class and sub-command match (and that has uses left) answers.
struct ScriptedReply {
  enum class Malformed {
    None,
    BadMagic,     // the frame's magic is wrong
    ShortPacket,  // a frame of only 10 plain bytes (class and sub-command of the reply)
    OverClaim,    // the length field claims 4000 payload bytes
    Garbage,      // 64 random-looking bytes instead of a frame
  };
  uint8_t cls = 0;
  uint8_t sub = 0;
  int uses = -1;  // -1: every time
  uint32_t result = 0;
  std::vector<uint8_t> payload;
  int lengthField = -1;  // F on the wire; -1: payload size + 1
  uint8_t continuation = 0;
  int delayMs = 0;
  bool drop = false;           // no answer at all
  int unrelatedBefore = 0;     // packets with another sub-command sent first
  std::vector<size_t> pieces;  // write the frame in pieces of these sizes
  int piecePauseMs = 10;
  Malformed malformed = Malformed::None;
  bool closeAfter = false;  // close the connection once answered
};

struct RequestRecord {
  ConnectionRole role = ConnectionRole::Unknown;
  WirePacket packet;
};

// A simulated first-family camera module on loopback. It answers the login probe, the login
// continuation's requests, keep-alives and any other command from a table of defaults that a
// test can override per class and sub-command, pushes notify packets on the notify connection,
// and can go silent on keep-alives or drop connections.
//
// Threads: one accept thread (polls the listener in 50 ms steps) and one thread per accepted
// connection (reads a request, answers it). The accept thread joins the finished connections'
// threads at each of its steps, after an accept as after an idle poll; Stop joins the rest. A
// connection whose thread cannot start (out of resources) is closed, with a line on stderr, and
// the module goes on accepting. Every send is bounded (SendBounded): it ends at once on Stop and
// gives up a peer that takes no byte for sendStallMs, so Stop waits on no peer; and no lock that
// connections share is held while one of them sends, so a peer that reads nothing holds up only
// its own connection. Notify pushes go to each notify connection on a thread of their own.
class FirstFamilyModule {
 public:
  struct Options {
    ModuleFamily family = ModuleFamily::Dev62;
    std::string host = "127.0.0.1";  // must be a 127.0.0.0/8 address
    uint16_t port = 0;               // 0: any free port
    ModuleKey key = DefaultModuleKey();
    // Payload of the probe reply; the family's default (Dev61 {1}, Dev62 {}, Dev81 {7}) when unset.
    bool probePayloadSet = false;
    std::vector<uint8_t> probePayload;
    // SO_RCVBUF of every connection, set on the listener so that the handshake already offers
    // the small window; 0: the system's.
    int receiveBuffer = 0;
    // The module's own sends (answers, notify pushes) give up a peer that takes no byte of a
    // message for this long.
    int sendStallMs = kSendStallMs;
    // Sees every request first (on the connection's thread); true when it answered it itself.
    // It may keep the connection's thread (a stream) until stop is set or a write fails; its
    // writes and waits end once stop is set.
    std::function<bool(int fd, std::mutex& writeLock, const WirePacket& request, const std::atomic<bool>& stop)>
        handler;
    // Test seam: runs on the accept thread after each accept, as the thread takes the lock that
    // it lists the new connection under (ListingLock). A check against SetOffline made before that
    // lock, apart from the listing, would let a SetOffline here miss the connection.
    std::function<void()> beforeListing;
    // Test seam: runs on the accept thread, under the listing lock, as a new connection's thread is
    // about to start; a std::system_error it throws stands for a thread that cannot start. It must
    // not call the module.
    std::function<void()> beforeServeThread;
  };

  explicit FirstFamilyModule(Options options);
  ~FirstFamilyModule();
  FirstFamilyModule(const FirstFamilyModule&) = delete;
  FirstFamilyModule& operator=(const FirstFamilyModule&) = delete;

  // Binds and starts accepting; false for a host outside loopback or when binding fails.
  bool Start();
  void Stop();

  const std::string& host() const { return options_.host; }
  uint16_t port() const { return port_; }
  uint8_t tag() const;

  void Script(const ScriptedReply& reply);
  void ClearScript();
  // Keep-alives get no answer while silent.
  void SetHeartbeatSilent(bool silent) { heartbeatSilent_ = silent; }
  // New connections are closed at once and open ones are closed, until set back.
  void SetOffline(bool offline);

  // A notify packet of the family (class 17 for Dev61, 11 otherwise) on every notify connection.
  bool PushNotify(uint8_t sub, uint8_t channel, const std::vector<uint8_t>& payload, int lengthField = -1);
  // Raw bytes on every notify connection.
  bool PushNotifyBytes(const std::vector<uint8_t>& bytes);
  void CloseConnections(ConnectionRole role);

  std::vector<RequestRecord> Requests() const;
  size_t CountRequests(uint8_t cls, uint8_t sub) const;
  // Waits until at least count requests of that class and sub-command arrived.
  bool WaitForRequests(uint8_t cls, uint8_t sub, size_t count, int timeoutMs) const;
  int OpenConnections(ConnectionRole role) const;
  bool WaitForConnections(ConnectionRole role, int count, int timeoutMs) const;
  // Connections whose thread the module holds: running, or finished and not yet joined.
  size_t ConnectionThreads() const;
  // The module's own sends waiting now on a peer that has taken no byte for a second, and the
  // peers they gave up.
  int SendsStalled() const { return sends_.stalled.load(); }
  int PeersGivenUp() const { return sends_.givenUp.load(); }

  // Request numbers of the family.
  uint8_t NotifyRegisterClass() const;
  uint8_t KeepAliveClass() const;
  uint8_t KeepAliveSub() const;

 private:
  struct Connection {
    int fd = -1;  // -1 once closed (by its thread, under both locks)
    std::atomic<ConnectionRole> role{ConnectionRole::Unknown};
    std::mutex writeLock;  // one whole message at a time, held while it goes out
    std::mutex fdLock;     // held to shut fd down or close it, never while sending
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  // Starts the thread of a connection about to be listed; called under lock_, which the thread
  // takes before it records or answers anything. False, with the connection closed, when the
  // thread cannot start.
  bool StartServing(Connection& c);
  // The lock a new connection is listed under, taken after the beforeListing seam.
  std::unique_lock<std::mutex> ListingLock();
  void Serve(Connection* c);
  void Answer(Connection* c, const WirePacket& request);
  bool DefaultReply(const WirePacket& request, ScriptedReply* reply) const;
  bool Send(Connection* c, const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces, int pauseMs);
  // Ends the connection's reads and sends now, without waiting for a send under way.
  static void ShutDown(Connection& c);
  void ReapFinished();
  bool PauseUnlessStopped(int ms) const;

  Options options_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> heartbeatSilent_{false};
  std::atomic<bool> offline_{false};
  std::thread acceptThread_;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::list<std::shared_ptr<Connection>> connections_;  // shared with notify pushes under way
  SendCounters sends_;
  std::vector<ScriptedReply> script_;
  std::vector<RequestRecord> requests_;
};

}  // namespace modsim
