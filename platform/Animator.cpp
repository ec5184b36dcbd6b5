/*
 * Animates view frames, alphas and custom steps over time on the main queue. run() invokes the
 * caller's changes while a Capture is current, so that each changed frame or alpha is noted with
 * its value from before. It then turns each real change into an Entry that starts back at that old
 * value, and all entries from one call share a Group. A 60 Hz timer calls step(), which moves each
 * entry along its eased curve until it reaches its target. When a group's last entry ends, its
 * completion is queued once, with false if any entry was cut short.
 */
#include "platform/Animator.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/Timer.h"
#include "platform/View.h"

namespace platform {
namespace {

// What all entries from one run() or runCustom() call share: their timing, curve and completion.
struct Group {
  uint64_t startMs = 0;
  double delayMs = 0;
  double durationMs = 0;
  AnimationCurve curve{};
  std::function<void(bool)> completion;
  // Entries of the group still in g_entries; the completion is queued when this falls to zero.
  int remaining = 0;
  // Cleared by any entry that was cancelled or whose view died; it is passed to the completion.
  bool finished = true;
};

struct Entry {
  std::weak_ptr<View> view;
  // Identifies the view even after it is gone, so that cancelling and replacing entries still
  // match on it.
  View* key = nullptr;
  Animator::Property prop = Animator::Property::Frame;
  Rect fromFrame, toFrame;
  double fromAlpha = 0, toAlpha = 0;
  std::function<void(double)> custom;
  std::shared_ptr<Group> group;
};

// The before-values noted while run() invokes its changes. Only the first note for a view and
// property is kept, so a value set twice animates from its original.
struct Capture {
  struct Noted {
    std::weak_ptr<View> view;
    View* key;
    Animator::Property prop;
    Rect frame;
    double alpha;
  };
  std::vector<Noted> noted;
};

std::list<Entry> g_entries;
Capture* g_capture = nullptr;
std::shared_ptr<Timer> g_ticker;  // steps the animations at 60 Hz while any runs

void ensureTicking() {
  if (g_ticker && g_ticker->isValid()) return;
  g_ticker = Timer::scheduled(1.0 / 60, true, [](Timer& t) {
    Animator::step(MainQueue::timerNow());
    if (g_entries.empty()) t.invalidate();
  });
}

double ease(AnimationCurve c, double t) {
  if (c == AnimationCurve::Linear) return t;
  // Smoothstep: for t = 0.25 it gives 0.0625 × 2.5 = 0.15625, and for t = 0.5 it gives 0.5.
  return t * t * (3 - 2 * t);
}

Rect lerp(Rect a, Rect b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.width + (b.width - a.width) * t,
          a.height + (b.height - a.height) * t};
}

void deliverLater(const std::shared_ptr<Group>& g) {
  if (!g->completion) return;
  auto fn = std::move(g->completion);
  const bool finished = g->finished;
  // Moving the completion out and clearing it means a group's completion is queued at most once.
  // Being queued, it runs after the current step or run() has returned.
  g->completion = nullptr;
  MainQueue::async([fn = std::move(fn), finished] { fn(finished); });
}

void entryDone(Entry& e, bool finished) {
  auto g = e.group;
  if (!finished) g->finished = false;
  if (--g->remaining == 0) deliverLater(g);
}

// Every entry removed here counts as unfinished, so the group that owned it reports false.
void removeEntries(View* key, Animator::Property p) {
  for (auto it = g_entries.begin(); it != g_entries.end();) {
    if (it->key == key && it->prop == p) {
      Entry e = std::move(*it);
      it = g_entries.erase(it);
      entryDone(e, false);
    } else {
      ++it;
    }
  }
}

}  // namespace

bool Animator::capturing() { return g_capture != nullptr; }

// Expects capturing(), since it dereferences g_capture without a check.
void Animator::noteFrame(View& v, Rect before) {
  for (auto& n : g_capture->noted)
    if (n.key == &v && n.prop == Property::Frame) return;
  g_capture->noted.push_back({v.weak_from_this(), &v, Property::Frame, before, 0});
}

void Animator::noteAlpha(View& v, double before) {
  for (auto& n : g_capture->noted)
    if (n.key == &v && n.prop == Property::Alpha) return;
  g_capture->noted.push_back({v.weak_from_this(), &v, Property::Alpha, {}, before});
}

void Animator::cancel(View* v, Property p) {
  if (!g_entries.empty()) removeEntries(v, p);
}

void Animator::run(double duration, double delay, AnimationCurve curve, const std::function<void()>& changes,
                   std::function<void(bool)> completion) {
  // NaN, infinite and negative times become 0, and each time is capped at an hour.
  if (!std::isfinite(duration) || duration < 0) duration = 0;
  if (!std::isfinite(delay) || delay < 0) delay = 0;
  duration = std::min(duration, 3600.0);
  delay = std::min(delay, 3600.0);
  auto group = std::make_shared<Group>();
  group->startMs = MainQueue::timerNow();
  group->delayMs = delay * 1000;
  group->durationMs = duration * 1000;
  group->curve = curve;
  group->completion = std::move(completion);

  Capture cap;
  Capture* outer = g_capture;  // nested animate calls capture into their own group
  g_capture = &cap;
  if (changes) changes();
  g_capture = outer;

  for (auto& n : cap.noted) {
    auto v = n.view.lock();
    if (!v) continue;
    Entry e;
    e.view = v;
    e.key = v.get();
    e.prop = n.prop;
    e.group = group;
    if (n.prop == Property::Frame) {
      e.fromFrame = n.frame;
      e.toFrame = v->frame();
      // A property that ends where it started is skipped before any cancel, so an animation
      // already running on it goes on.
      if (e.fromFrame == e.toFrame) continue;
      removeEntries(e.key, e.prop);
      if (group->durationMs <= 0 && group->delayMs <= 0) continue;  // already at its target
      // The view goes back to its old value, and step() carries it toward the new one.
      v->setFrameInternal(e.fromFrame);
    } else {
      e.fromAlpha = n.alpha;
      e.toAlpha = v->alpha();
      if (e.fromAlpha == e.toAlpha) continue;
      removeEntries(e.key, e.prop);
      if (group->durationMs <= 0 && group->delayMs <= 0) continue;
      v->setAlphaInternal(e.fromAlpha);
    }
    ++group->remaining;
    g_entries.push_back(std::move(e));
  }
  // With nothing to animate, the completion is still queued, reporting true.
  if (group->remaining == 0) deliverLater(group);
  else ensureTicking();
}

void Animator::runCustom(View& owner, double duration, std::function<void(double)> apply,
                         std::function<void(bool)> completion) {
  if (!std::isfinite(duration) || duration < 0) duration = 0;
  auto group = std::make_shared<Group>();
  group->startMs = MainQueue::timerNow();
  group->durationMs = std::min(duration, 3600.0) * 1000;
  group->curve = AnimationCurve::EaseInOut;
  group->completion = std::move(completion);
  removeEntries(&owner, Property::Custom);
  // With no duration, the final step is applied right away. The completion still waits for the
  // queue.
  if (group->durationMs <= 0) {
    if (apply) apply(1.0);
    deliverLater(group);
    return;
  }
  Entry e;
  e.view = owner.weak_from_this();
  e.key = &owner;
  e.prop = Property::Custom;
  e.custom = std::move(apply);
  e.group = group;
  group->remaining = 1;
  g_entries.push_back(std::move(e));
  ensureTicking();
}

void Animator::step() { step(MainQueue::timerNow()); }

void Animator::step(uint64_t nowMs) {
  std::vector<Entry> done;
  // Work on a snapshot: a setter called from a custom step may cancel entries.
  for (auto it = g_entries.begin(); it != g_entries.end();) {
    auto v = it->view.lock();
    if (!v) {
      Entry e = std::move(*it);
      it = g_entries.erase(it);
      entryDone(e, false);
      continue;
    }
    const Group& g = *it->group;
    // For example, with startMs 1000, a delay of 200 and a duration of 400, now = 1400 gives
    // elapsed 200 and t = 0.5. A frame x going from 0 to 100 then lands on 50.
    const double elapsed = static_cast<double>(nowMs - std::min(nowMs, g.startMs)) - g.delayMs;
    if (elapsed < 0) {
      ++it;
      continue;
    }
    const double t = g.durationMs > 0 ? std::min(1.0, elapsed / g.durationMs) : 1.0;
    const double k = ease(g.curve, t);
    Entry& e = *it;
    switch (e.prop) {
      case Property::Frame: v->setFrameInternal(t >= 1 ? e.toFrame : lerp(e.fromFrame, e.toFrame, k)); break;
      case Property::Alpha: v->setAlphaInternal(t >= 1 ? e.toAlpha : e.fromAlpha + (e.toAlpha - e.fromAlpha) * k); break;
      case Property::Custom: break;
    }
    if (t >= 1) {
      done.push_back(std::move(e));
      it = g_entries.erase(it);
    } else {
      // The callable is copied and the iterator advanced before the call, so the step may remove
      // its own entry.
      if (e.prop == Property::Custom) {
        auto fn = e.custom;
        ++it;
        if (fn) fn(k);
        continue;
      }
      ++it;
    }
  }
  // Finished entries are reported after the loop, and a custom step gets exactly 1.0 there.
  for (auto& e : done) {
    if (e.prop == Property::Custom && e.custom) e.custom(1.0);
    entryDone(e, true);
  }
}

bool Animator::active() { return !g_entries.empty(); }

void Animator::reset() {
  // Completions are dropped without being called.
  for (auto& e : g_entries) e.group->completion = nullptr;
  g_entries.clear();
  if (g_ticker) g_ticker->invalidate();
  g_ticker.reset();
}

}  // namespace platform
