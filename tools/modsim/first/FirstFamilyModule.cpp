/*
 * Runs the simulated module: Start binds a loopback listener and starts AcceptLoop, which lists
 * each accepted connection under lock_ and gives it a thread running Serve. Serve reads and
 * decodes frames, learns the connection's role, records each request, offers it to the handler and
 * otherwise answers through Answer, which takes a scripted reply or DefaultReply and writes it
 * with Send. connections_, script_ and requests_ are shared under lock_, and changed_ wakes the
 * Wait methods whenever a connection is listed or finishes or a request is recorded. Stop sets
 * stop_, joins the accept thread and then joins every connection's thread.
 */
#include "tools/modsim/first/FirstFamilyModule.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace modsim {
namespace {

// One accept step: the longest poll of the listener and the pause after a failed accept, so stop_
// is seen within about this long.
constexpr int kStepMs = 50;
// Read timeout of a day, so an idle connection stays open; ReadFrame also gets &stop_ so that Stop
// can end the read.
constexpr int kIdleReadMs = 24 * 3600 * 1000;

// Little-endian: v = 0x0203 at `at` gives the bytes 03 02 00 00. b must already hold at + 4 bytes.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

bool IsLoopbackHost(const std::string& host, in_addr* out) {
  if (inet_pton(AF_INET, host.c_str(), out) != 1) return false;
  return (ntohl(out->s_addr) >> 24) == 127;
}

}  // namespace

FirstFamilyModule::FirstFamilyModule(Options options) : options_(std::move(options)) {
  // A probe payload set by the caller is kept; Dev62 keeps whatever probePayload holds, empty
  // unless set.
  if (!options_.probePayloadSet) {
    if (options_.family == ModuleFamily::Dev61) options_.probePayload = {1};
    if (options_.family == ModuleFamily::Dev81) options_.probePayload = {7};
  }
}

FirstFamilyModule::~FirstFamilyModule() { Stop(); }

// Dev62 and any other family value get 0x62.
uint8_t FirstFamilyModule::tag() const {
  switch (options_.family) {
    case ModuleFamily::Dev61:
      return 0x61;
    case ModuleFamily::Dev81:
      return 0x81;
    default:
      return 0x62;
  }
}

// Dev61 uses class 17 for notify registration and class 16 sub 27 for keep-alives; the other
// families use class 7 for both, with sub 3 for keep-alives.
uint8_t FirstFamilyModule::NotifyRegisterClass() const { return options_.family == ModuleFamily::Dev61 ? 17 : 7; }
uint8_t FirstFamilyModule::KeepAliveClass() const { return options_.family == ModuleFamily::Dev61 ? 16 : 7; }
uint8_t FirstFamilyModule::KeepAliveSub() const { return options_.family == ModuleFamily::Dev61 ? 27 : 3; }

bool FirstFamilyModule::Start() {
  in_addr addr{};
  if (!IsLoopbackHost(options_.host, &addr)) return false;
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Set on the listener so that accepted sockets inherit it before the handshake.
  if (options_.receiveBuffer > 0)
    setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &options_.receiveBuffer, sizeof options_.receiveBuffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = addr;
  a.sin_port = htons(options_.port);
  socklen_t len = sizeof a;
  // getsockname reads back the port the kernel chose when options_.port is 0.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  port_ = ntohs(a.sin_port);
  // Reset so that a Start after Stop accepts again.
  stop_ = false;
  acceptThread_ = std::thread(&FirstFamilyModule::AcceptLoop, this);
  return true;
}

void FirstFamilyModule::Stop() {
  // Every wait of a connection's thread, its sends and its handler's included, ends within its
  // next step once stop_ is set; the thread then closes its connection.
  stop_ = true;
  // The accept thread ends first, so no connection can be listed after the swap below.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<std::shared_ptr<Connection>> all;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Threads are joined outside lock_ because each Serve takes lock_ as its last step; joining
    // under it would deadlock.
    all.swap(connections_);
  }
  for (auto& c : all)
    if (c->thread.joinable()) c->thread.join();
  // Closed only after the accept thread has ended, so it never polls a closed descriptor.
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

void FirstFamilyModule::AcceptLoop() {
  while (!stop_) {
    // At every step, not only when the listener is idle: a client that connects more often than
    // the poll times out would otherwise pile up finished threads until none can start.
    ReapFinished();
    pollfd p{listenFd_, POLLIN, 0};
    // On a timeout or error the loop goes back and checks stop_ first.
    if (poll(&p, 1, kStepMs) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory the listener stays readable: a pause instead of a spin.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
      continue;
    }
    // Checked and listed under the lock SetOffline takes: a connection accepted as the module
    // goes offline is either closed here or listed in time for SetOffline to close it.
    std::unique_lock<std::mutex> g = ListingLock();
    // An offline module closes the new connection before any thread starts for it.
    if (offline_) {
      close(fd);
      continue;
    }
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    // On failure StartServing has already closed the fd; the unlisted Connection is freed with c.
    if (!StartServing(*c)) continue;
    // The thread already runs with a raw pointer to the heap object that the list now owns; it
    // cannot mark itself done before this listing, since that needs lock_, held here by g.
    connections_.push_back(std::move(c));
    changed_.notify_all();
  }
}

bool FirstFamilyModule::StartServing(Connection& c) {
  try {
    if (options_.beforeServeThread) options_.beforeServeThread();
    c.thread = std::thread(&FirstFamilyModule::Serve, this, &c);
    return true;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "modsim: connection closed, its thread cannot start: %s\n", e.what());
    close(c.fd);
    c.fd = -1;
    return false;
  }
}

std::unique_lock<std::mutex> FirstFamilyModule::ListingLock() {
  if (options_.beforeListing) options_.beforeListing();
  return std::unique_lock<std::mutex>(lock_);
}

// Finished connections are moved out under lock_ and joined outside it; done is Serve's last step,
// so these joins return quickly.
void FirstFamilyModule::ReapFinished() {
  std::list<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished)
    if (c->thread.joinable()) c->thread.join();
}

void FirstFamilyModule::Serve(Connection* c) {
  std::vector<uint8_t> plain;
  while (!stop_ && ReadFrame(c->fd, options_.key, kIdleReadMs, &plain, &stop_)) {
    WirePacket request;
    // A frame that does not decode as a packet ends the connection.
    if (!DecodePacket(plain, &request)) break;
    // The role is set by the first request that matches one of the three, not only the very first
    // request, and it never changes after that.
    if (c->role == ConnectionRole::Unknown) {
      if (request.cls == 1 && request.sub == 1)
        c->role = ConnectionRole::Command;
      else if (request.cls == NotifyRegisterClass() && request.sub == 1)
        c->role = ConnectionRole::Notify;
      else if (request.cls == KeepAliveClass() && request.sub == KeepAliveSub())
        c->role = ConnectionRole::Heartbeat;
    }
    {
      std::lock_guard<std::mutex> g(lock_);
      // Recorded before the handler runs, so requests the handler answers still appear in Requests
      // and the waits.
      requests_.push_back(RequestRecord{c->role.load(), request});
      changed_.notify_all();
    }
    // A handler that returns true has answered itself; it may keep this thread for a whole stream.
    if (options_.handler && options_.handler(c->fd, c->writeLock, request, stop_)) continue;
    Answer(c, request);
  }
  {
    // A notify push under way on this connection ends first (bounded, and at once on Stop).
    std::lock_guard<std::mutex> w(c->writeLock);
    // Taking writeLock first waits out a send under way, such as a notify push; fdLock keeps
    // ShutDown from acting on this fd number once it is closed and reused. Setting fd to -1 makes
    // later Sends return false.
    std::lock_guard<std::mutex> f(c->fdLock);
    close(c->fd);
    c->fd = -1;
  }
  std::lock_guard<std::mutex> g(lock_);
  c->done = true;
  changed_.notify_all();
}

// Sleeps in slices of at most 10 ms: 25 ms gives about three checks of stop_. It returns false
// once stop_ is set.
bool FirstFamilyModule::PauseUnlessStopped(int ms) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (stop_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
  }
  return !stop_;
}

bool FirstFamilyModule::DefaultReply(const WirePacket& q, ScriptedReply* r) const {
  const bool dev61 = options_.family == ModuleFamily::Dev61;
  r->cls = q.cls;
  r->sub = q.sub;
  // This is the only case with no answer: a keep-alive while heartbeatSilent_ is set.
  if (q.cls == KeepAliveClass() && q.sub == KeepAliveSub() && heartbeatSilent_) return false;
  if (q.cls == 1 && q.sub == 1) {
    r->payload = options_.probePayload;
  } else if ((dev61 && q.cls == 16 && q.sub == 11) || (!dev61 && q.cls == 3 && q.sub == 23)) {
    r->payload = {14, 0, 0, 0};  // time-zone index
  } else if (dev61 && q.cls == 16 && q.sub == 1) {
    r->payload.assign(68, 0);
    std::memcpy(r->payload.data(), "MODSIM-61-0001", 14);
    Put32(r->payload, 48, 0x0100);
    Put32(r->payload, 52, 0x0203);
    // A plain decimal value here, unlike the BCD one in the other family's record at offset 41.
    Put32(r->payload, 56, 20140319);
    r->payload[60] = 1;
    r->payload[67] = 1;
  } else if (!dev61 && q.cls == 3 && q.sub == 11) {
    r->payload.assign(74, 0);
    std::memcpy(r->payload.data(), "MODSIM-62-0001", 14);
    Put32(r->payload, 33, 0x0100);
    Put32(r->payload, 37, 0x0203);
    Put32(r->payload, 41, 0x20140319);  // BCD yyyymmdd
    Put32(r->payload, 45, 0x0304);
    Put32(r->payload, 49, 0x20150101);
    r->payload[53] = 1;
    r->payload[62] = 1;
  } else if (dev61 && q.cls == 15 && q.sub == 1) {
    // The serial port's settings: 19200 baud, 8 data bits, 1 stop bit, no parity, no flow control.
    r->payload = {0x00, 0x4b, 0, 0, 8, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  } else if (!dev61 && q.cls == 3 && q.sub == 35) {
    r->payload.assign(20, 0);
    // Three little-endian words at offsets 0, 4 and 8; the other 8 bytes stay zero.
    Put32(r->payload, 0, 19200);
    Put32(r->payload, 4, 8);
    Put32(r->payload, 8, 1);
  }
  return true;  // anything else: result 0, no payload
}

void FirstFamilyModule::Answer(Connection* c, const WirePacket& q) {
  ScriptedReply reply;
  bool scripted = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& s : script_) {
      // Entries with uses 0 are spent and skipped. -1 is never decremented: uses 2 answers twice,
      // then the next matching entry or the default answers.
      if (s.cls == q.cls && s.sub == q.sub && s.uses != 0) {
        if (s.uses > 0) --s.uses;
        // Copied under lock_, so a later Script or ClearScript does not change this answer.
        reply = s;
        scripted = true;
        break;
      }
    }
  }
  if (!scripted && !DefaultReply(q, &reply)) return;
  if (reply.drop) return;
  if (reply.delayMs > 0 && !PauseUnlessStopped(reply.delayMs)) return;

  WirePacket a;
  a.tag = tag();
  a.cls = q.cls;
  // A reply's sub is the request's plus one (1/1 is answered as 1/2); as a uint8_t, 255 wraps to
  // 0.
  a.sub = static_cast<uint8_t>(q.sub + 1);
  a.result = reply.result;
  a.continuation = reply.continuation;
  a.lengthField = reply.lengthField;
  a.payload = reply.payload;
  for (int i = 0; i < reply.unrelatedBefore; ++i) {
    WirePacket other = a;
    // Unrelated packets use sub + 3 with no payload and the default length field, so a client must
    // skip them.
    other.sub = static_cast<uint8_t>(q.sub + 3);
    other.payload.clear();
    other.lengthField = -1;
    // If any send fails, the answer is abandoned.
    if (!Send(c, SealFrame(options_.key, EncodePacket(other)), {}, 0)) return;
  }

  std::vector<uint8_t> frame;
  switch (reply.malformed) {
    case ScriptedReply::Malformed::None:
      frame = SealFrame(options_.key, EncodePacket(a));
      break;
    case ScriptedReply::Malformed::BadMagic:
      frame = SealFrame(options_.key, EncodePacket(a));
      // The first byte of the sealed frame is overwritten, after sealing, so the magic check
      // fails.
      frame[0] = 'X';
      break;
    case ScriptedReply::Malformed::ShortPacket: {
      std::vector<uint8_t> p = EncodePacket(a);
      // The plain packet is cut to 10 bytes before sealing, so the frame is well formed but the
      // packet is short.
      p.resize(10);
      frame = SealFrame(options_.key, p);
      break;
    }
    case ScriptedReply::Malformed::OverClaim:
      a.lengthField = 4001;
      frame = SealFrame(options_.key, EncodePacket(a));
      break;
    case ScriptedReply::Malformed::Garbage:
      frame.resize(64);
      // i * 37 + 11, truncated to a byte: the same 64 bytes every time.
      for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 + 11);
      break;
  }
  Send(c, frame, reply.pieces, reply.piecePauseMs);
  // Only shut down: Serve's read then fails and its thread closes the fd.
  if (reply.closeAfter) ShutDown(*c);
}

bool FirstFamilyModule::Send(Connection* c, const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces,
                             int pauseMs) {
  // SendBounds ends a send once stop_ is set, and gives up a peer after sendStallMs without
  // progress.
  SendBounds bounds;
  bounds.stallMs = options_.sendStallMs;
  bounds.stopped = [this] { return stop_.load(); };
  bounds.counters = &sends_;
  // Held for the whole message, so pieces of two messages never interleave.
  std::lock_guard<std::mutex> w(c->writeLock);
  if (c->fd < 0) return false;
  return WritePieces(c->fd, bytes, pieces, pauseMs, bounds);
}

void FirstFamilyModule::ShutDown(Connection& c) {
  std::lock_guard<std::mutex> f(c.fdLock);
  // shutdown, not close: the fd number stays Serve's to close, and fdLock keeps this from racing
  // with that close.
  if (c.fd >= 0) shutdown(c.fd, SHUT_RDWR);
}

void FirstFamilyModule::Script(const ScriptedReply& reply) {
  std::lock_guard<std::mutex> g(lock_);
  script_.push_back(reply);
}

void FirstFamilyModule::ClearScript() {
  std::lock_guard<std::mutex> g(lock_);
  script_.clear();
}

void FirstFamilyModule::SetOffline(bool offline) {
  // The same lock the accept thread lists under, so a connection is either refused there or shut
  // down here.
  std::lock_guard<std::mutex> g(lock_);
  offline_ = offline;
  if (!offline) return;
  for (auto& c : connections_) ShutDown(*c);
}

bool FirstFamilyModule::PushNotify(uint8_t sub, uint8_t channel, const std::vector<uint8_t>& payload,
                                   int lengthField) {
  WirePacket p;
  p.tag = tag();
  p.cls = options_.family == ModuleFamily::Dev61 ? 17 : 11;
  p.sub = sub;
  p.byte2 = channel;
  p.payload = payload;
  p.lengthField = lengthField;
  return PushNotifyBytes(SealFrame(options_.key, EncodePacket(p)));
}

bool FirstFamilyModule::PushNotifyBytes(const std::vector<uint8_t>& bytes) {
  // Holding shared_ptr copies keeps each Connection alive even if ReapFinished drops it during the
  // push.
  std::vector<std::shared_ptr<Connection>> targets;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& c : connections_)
      if (c->role == ConnectionRole::Notify && !c->done) targets.push_back(c);
  }
  // Each connection's push on a thread of its own, so that one whose peer reads nothing does not
  // keep the others waiting; inline when there is one or when no thread can start.
  std::atomic<bool> any{false};
  std::vector<std::thread> pushes;
  for (const auto& c : targets) {
    // bytes and any are captured by reference; this is valid because every push thread is joined
    // before the function returns.
    auto push = [this, &bytes, &any, c] {
      if (Send(c.get(), bytes, {}, 0)) any = true;
    };
    if (targets.size() == 1) {
      push();
      continue;
    }
    try {
      pushes.emplace_back(push);
    } catch (const std::system_error&) {
      push();
    }
  }
  for (auto& t : pushes) t.join();
  // True when at least one notify connection took the bytes; false when there was none.
  return any;
}

void FirstFamilyModule::CloseConnections(ConnectionRole role) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto& c : connections_)
    if (c->role == role) ShutDown(*c);
}

std::vector<RequestRecord> FirstFamilyModule::Requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

// Counts every request since the module was built; requests_ is never cleared.
size_t FirstFamilyModule::CountRequests(uint8_t cls, uint8_t sub) const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const RequestRecord& r) {
    return r.packet.cls == cls && r.packet.sub == sub;
  }));
}

bool FirstFamilyModule::WaitForRequests(uint8_t cls, uint8_t sub, size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const RequestRecord& r) {
             return r.packet.cls == cls && r.packet.sub == sub;
           })) >= count;
  });
}

int FirstFamilyModule::OpenConnections(ConnectionRole role) const {
  std::lock_guard<std::mutex> g(lock_);
  int n = 0;
  for (auto& c : connections_) n += (c->role == role && !c->done) ? 1 : 0;
  return n;
}

size_t FirstFamilyModule::ConnectionThreads() const {
  std::lock_guard<std::mutex> g(lock_);
  // Includes finished connections the accept thread has not reaped yet.
  return connections_.size();
}

bool FirstFamilyModule::WaitForConnections(ConnectionRole role, int count, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    int n = 0;
    for (auto& c : connections_) n += (c->role == role && !c->done) ? 1 : 0;
    // Equality, not at least, so a caller can also wait for the count to fall, such as to 0 after
    // CloseConnections.
    return n == count;
  });
}

}  // namespace modsim
