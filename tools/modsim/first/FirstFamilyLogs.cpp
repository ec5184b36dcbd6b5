/*
 * Answers a log search on one connection by sending every scripted reply in order, each echoing
 * the request's tag and class with sub-command 2. After that it keeps the connection silent until
 * the peer sends, closes, or the stop flag rises.
 */
#include "tools/modsim/first/FirstFamilyLogs.h"

#include <poll.h>

namespace modsim {

void FirstFamilyLogs::SetReplies(std::vector<Reply> replies) {
  std::lock_guard<std::mutex> g(lock_);
  replies_ = std::move(replies);
}

bool FirstFamilyLogs::Handle(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop) {
  const uint8_t logClass = family_ == ModuleFamily::Dev61 ? 13 : 8;
  if (q.cls != logClass || q.sub != 1) return false;
  searches_.fetch_add(1);
  std::vector<Reply> replies;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The script is copied under its own lock, so a SetReplies call during a search does not
    // change the replies already being sent.
    replies = replies_;
  }
  for (const Reply& r : replies) {
    WirePacket a;
    a.tag = q.tag;
    a.cls = q.cls;
    a.sub = 2;
    a.continuation = r.continuation;
    a.payload = r.payload;
    std::lock_guard<std::mutex> g(writeLock);
    // A failed write ends the replies, but the request still counts as handled.
    if (!WritePieces(fd, SealFrame(key_, EncodePacket(a)), {}, 0, StopBounds(stop))) return true;
  }
  // Silent from here on, until the phone closes the connection (or sends on it).
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) break;
  }
  return true;
}

}  // namespace modsim
