/*
 * Keeps each started sender's thread along with a done flag it sets once its send returns. Ended
 * senders are moved out under the lock and joined after it, and joinAll takes over the whole list.
 */
#include "tools/modsim/StreamThreads.h"

#include <cstdio>
#include <system_error>

namespace modsim {

bool StreamThreads::start(std::function<void()> send) {
  reapEnded();
  auto s = std::make_unique<Sender>();
  Sender* raw = s.get();
  std::lock_guard<std::mutex> g(m_);
  try {
    // The lambda keeps a raw pointer, which is valid because the Sender stays listed until its
    // thread is joined.
    s->thread = std::thread([raw, send = std::move(send)] {
      send();
      raw->done.store(true);
    });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "modsim: stream refused, its sender cannot start: %s\n", e.what());
    return false;
  }
  senders_.push_back(std::move(s));
  return true;
}

void StreamThreads::reapEnded() {
  std::list<std::unique_ptr<Sender>> ended;
  {
    std::lock_guard<std::mutex> g(m_);
    for (auto it = senders_.begin(); it != senders_.end();) {
      auto next = std::next(it);
      if ((*it)->done.load()) ended.splice(ended.end(), senders_, it);
      it = next;
    }
  }
  // Joining outside the lock keeps start and kept from waiting on a thread's exit.
  for (auto& s : ended) s->thread.join();
}

void StreamThreads::joinAll() {
  std::list<std::unique_ptr<Sender>> all;
  {
    std::lock_guard<std::mutex> g(m_);
    all.swap(senders_);
  }
  for (auto& s : all)
    if (s->thread.joinable()) s->thread.join();
}

size_t StreamThreads::kept() const {
  std::lock_guard<std::mutex> g(m_);
  return senders_.size();
}

}  // namespace modsim
