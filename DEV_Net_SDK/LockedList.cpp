/*
 * Implements the locked pointer list: each public operation takes the recursive mutex, nodes
 * belong to the list, and elements stay the caller's unless a free is asked for. Unlink keeps the
 * cursor usable across removals, and FindFirst walks a Snapshot so predicates may change the list.
 */
#include "DEV_Net_SDK/LockedList.h"

#include <new>

namespace devnet {

LockedList* LockedList::Create(ElementDeleter deleter) { return new (std::nothrow) LockedList(deleter); }

void LockedList::Destroy(LockedList* list, bool freeElements) {
  if (list == nullptr) return;
  list->Clear(freeElements);
  delete list;
}

// The destructor never frees elements; only Clear, Remove or Destroy called with a free flag does.
LockedList::~LockedList() { Clear(false); }

void LockedList::FreeElement(void* element) {
  if (deleter_ != nullptr && element != nullptr) deleter_(element);
}

void LockedList::Clear(bool freeElements) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  // The chain is detached and the cursor reset before the nodes are freed, and the deleter runs
  // for each element while the lock is still held.
  Node* n = first_;
  first_ = last_ = nullptr;
  count_ = 0;
  cursorNext_ = cursorPrev_ = nullptr;
  cursorValid_ = false;
  while (n != nullptr) {
    Node* next = n->next;
    void* e = n->element;
    delete n;
    if (freeElements) FreeElement(e);
    n = next;
  }
}

int LockedList::Append(void* element) {
  // A null element is refused, so a null from Next means the end. The same element may be appended
  // twice.
  if (element == nullptr) return 0;
  Node* n = new (std::nothrow) Node{nullptr, nullptr, element};
  if (n == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> g(mutex_);
  n->prev = last_;
  if (last_ != nullptr)
    last_->next = n;
  else
    first_ = n;
  last_ = n;
  ++count_;
  return 1;
}

void LockedList::Unlink(Node* node) {
  if (node->prev != nullptr)
    node->prev->next = node->next;
  else
    first_ = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  else
    last_ = node->prev;
  --count_;
  // Keep the cursor's copied links pointing at live nodes.
  if (cursorValid_) {
    // Example: after Next returned B from A-B-C, cursorNext_ is C; removing C moves it to C's
    // successor, null, so the next step ends instead of touching the freed node.
    if (cursorNext_ == node) cursorNext_ = node->next;
    if (cursorPrev_ == node) cursorPrev_ = node->prev;
  }
}

int LockedList::Remove(void* element, bool freeElement) {
  Node* found = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    for (Node* n = first_; n != nullptr; n = n->next) {
      if (n->element == element) {
        found = n;
        break;
      }
    }
    if (found == nullptr) return 0;
    Unlink(found);
  }
  // The node is deleted and the element freed after the lock is released.
  delete found;
  if (freeElement) FreeElement(element);
  return 1;
}

int LockedList::Contains(const void* element) const {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  for (Node* n = first_; n != nullptr; n = n->next)
    if (n->element == element) return 1;
  return 0;
}

int LockedList::Count() const {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  return count_;
}

void LockedList::ResetCursor() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  cursorValid_ = false;
  cursorNext_ = cursorPrev_ = nullptr;
}

void* LockedList::Next() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  Node* n = cursorValid_ ? cursorNext_ : first_;
  // At the end the cursor stays valid with no next node, so every later Next returns null too
  // until ResetCursor.
  if (n == nullptr) {
    cursorValid_ = true;
    cursorNext_ = nullptr;
    cursorPrev_ = last_;
    return nullptr;
  }
  cursorNext_ = n->next;
  cursorPrev_ = n->prev;
  cursorValid_ = true;
  return n->element;
}

void* LockedList::FindFirst(Predicate predicate, void* argument, void* context) {
  if (predicate == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> g(mutex_);
  // The lock stays held across predicate calls; being recursive, it lets a predicate call back
  // into this list.
  for (void* e : Snapshot()) {
    if (!Contains(e)) continue;  // removed by an earlier predicate call
    if (predicate(this, e, argument, context) != 0) return e;
  }
  return nullptr;
}

std::vector<void*> LockedList::Snapshot() const {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  std::vector<void*> out;
  out.reserve(static_cast<size_t>(count_));
  for (Node* n = first_; n != nullptr; n = n->next) out.push_back(n->element);
  return out;
}

}  // namespace devnet
