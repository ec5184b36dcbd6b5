/*
 * Serves configured replies keyed by (cls, sub) as a request handler for a simulated module.
 * SetSearch and SetStream store entries under lock_. Handle copies the matching entry under that
 * lock and then writes with the connection's writeLock, so setting entries while a request is
 * being served does not change that request. Stream starts raise started_ and open_, and changed_
 * wakes WaitForOpenStreams each time open_ changes. A search entry wins over a stream entry with
 * the same key.
 */
#include "tools/modsim/first/FirstFamilyStorage.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>

namespace modsim {

FirstFamilyStorage::FirstFamilyStorage(ModuleFamily family, ModuleKey key) : family_(family), key_(key) {}

void FirstFamilyStorage::SetSearch(uint8_t cls, uint8_t sub, std::vector<Part> parts) {
  std::lock_guard<std::mutex> g(lock_);
  // A second call for the same pair replaces the earlier parts.
  searches_[{cls, sub}] = std::move(parts);
}

void FirstFamilyStorage::SetStream(uint8_t cls, uint8_t sub, Stream stream) {
  std::lock_guard<std::mutex> g(lock_);
  streams_[{cls, sub}] = std::move(stream);
}

std::vector<uint8_t> FirstFamilyStorage::Frame(const WirePacket& q, const std::vector<uint8_t>& payload,
                                               uint8_t continuation, uint32_t result) const {
  WirePacket a;
  // The tag comes from the family (Dev61 0x61, Dev81 0x81, otherwise 0x62) and is not echoed from
  // the request.
  a.tag = family_ == ModuleFamily::Dev61 ? 0x61 : family_ == ModuleFamily::Dev81 ? 0x81 : 0x62;
  a.cls = q.cls;
  a.sub = static_cast<uint8_t>(q.sub + 1);
  a.result = result;
  a.continuation = continuation;
  a.payload = payload;
  return SealFrame(key_, EncodePacket(a));
}

std::vector<uint8_t> FirstFamilyStorage::Wire(const MediaFrame& f) const {
  return family_ == ModuleFamily::Dev61 ? MakeDev61Frame(f) : MakeHeadFrame(f);
}

bool FirstFamilyStorage::Handle(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop) {
  std::vector<Part> parts;
  Stream stream;
  bool isSearch = false, isStream = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The entry is copied so the lock is not held while writing.
    if (auto it = searches_.find({q.cls, q.sub}); it != searches_.end()) {
      parts = it->second;
      isSearch = true;
    } else if (auto st = streams_.find({q.cls, q.sub}); st != streams_.end()) {
      stream = st->second;
      isStream = true;
    }
  }
  if (isSearch) {
    // writeLock is held across all parts so they go out back to back. The first failed write drops
    // the rest, and the request still counts as served.
    std::lock_guard<std::mutex> g(writeLock);
    for (const Part& p : parts)
      if (!WritePieces(fd, Frame(q, p.payload, p.continuation, p.result), {}, 0, StopBounds(stop))) break;
    return true;
  }
  if (!isStream) return false;
  {
    std::lock_guard<std::mutex> g(writeLock);
    // If the start reply cannot be written, nothing is counted.
    if (!WritePieces(fd, Frame(q, stream.reply, 0, stream.result), {}, 0, StopBounds(stop))) return true;
  }
  // A nonzero result means reply only: no frames and no counting.
  if (stream.result != 0) return true;
  {
    // Counters change under lock_ so a waiter cannot miss the notify between its check and its
    // wait.
    std::lock_guard<std::mutex> g(lock_);
    started_.fetch_add(1);
    open_.fetch_add(1);
  }
  changed_.notify_all();
  for (const MediaFrame& f : stream.frames) {
    // The lock is taken per frame, so other writes on the connection can fall between frames.
    std::lock_guard<std::mutex> g(writeLock);
    if (stop.load() || !WritePieces(fd, Wire(f), {}, 0, StopBounds(stop))) break;
  }
  // Open until the phone closes its end or the module stops.
  while (!stop.load()) {
    // Polls in 20 ms steps. The peek leaves data unread, and a close or error ends the wait.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      uint8_t b;
      if (recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) break;
    }
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    // Decremented however the stream ended, so open_ counts only streams still waiting.
    open_.fetch_sub(1);
  }
  changed_.notify_all();
  return true;
}

bool FirstFamilyStorage::WaitForOpenStreams(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  // Waits for exact equality, so a count of 0 waits until every stream has closed.
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return open_.load() == count; });
}

}  // namespace modsim
