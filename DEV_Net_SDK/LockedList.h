#pragma once
#include <mutex>
#include <vector>

namespace devnet {

// A doubly linked list of element pointers with its own recursive lock and one built-in
// traversal cursor. The cursor keeps a copy of the links of the node it last returned, so the
// element just returned may be removed (and freed) before the next step.
//
// Lock order across the SDK: the device list first, then the stream-handle list and the
// per-device handle lists (the whole order is written beside DeviceManager).
//
// The one cursor serves a single traversal at a time. A traversal during which callbacks may
// re-enter the SDK (and so traverse or remove elements themselves) walks a Snapshot instead and
// re-checks Contains before using each element.
class LockedList {
 public:
  // Frees one element when a remove, clear or destroy asks for it.
  using ElementDeleter = void (*)(void* element);
  using Predicate = int (*)(LockedList* list, void* element, void* argument, void* context);

  // A cleared list; null when memory runs out.
  static LockedList* Create(ElementDeleter deleter = nullptr);
  // Clears (freeing the elements when asked) and releases the list; a null list is a no-op.
  static void Destroy(LockedList* list, bool freeElements);

  LockedList(const LockedList&) = delete;
  LockedList& operator=(const LockedList&) = delete;
  ~LockedList();

  void Clear(bool freeElements);
  // 1 when appended; 0 for a null element or when memory runs out.
  int Append(void* element);
  // Unlinks the first node holding the element (freeing the element when asked); 1 when found.
  int Remove(void* element, bool freeElement);
  int Contains(const void* element) const;
  int Count() const;

  // The recursive mutex; callers hold it across a whole traversal (std::lock_guard works too).
  void Lock() const { mutex_.lock(); }
  void Unlock() const { mutex_.unlock(); }
  void lock() const { Lock(); }
  void unlock() const { Unlock(); }

  void ResetCursor();
  // The next element of the cursor's traversal, or null at the end.
  void* Next();
  // The first element for which predicate answers non-zero, or null.
  void* FindFirst(Predicate predicate, void* argument, void* context);

  // The elements in order, copied under the lock.
  std::vector<void*> Snapshot() const;
  template <class T>
  std::vector<T*> SnapshotAs() const {
    std::vector<T*> out;
    for (void* e : Snapshot()) out.push_back(static_cast<T*>(e));
    return out;
  }

 private:
  struct Node {
    Node* next;
    Node* prev;
    void* element;
  };
  explicit LockedList(ElementDeleter deleter) : deleter_(deleter) {}
  void FreeElement(void* element);
  void Unlink(Node* node);

  Node* first_ = nullptr;
  Node* last_ = nullptr;
  int count_ = 0;
  // Cursor: a copy of the links of the node last returned.
  Node* cursorNext_ = nullptr;
  Node* cursorPrev_ = nullptr;
  bool cursorValid_ = false;
  ElementDeleter deleter_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace devnet
