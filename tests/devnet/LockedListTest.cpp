/*
 * Tests LockedList, a lockable list of non-null void* elements that can call a free function on
 * Remove, Clear and Destroy when asked to. The fixture fills a list with five heap ints, counts
 * the frees, and walks the list with ResetCursor and Next. The tests check order, membership,
 * removal during a cursor walk (removing the current element keeps the walk going, removing the
 * next one skips it), nested Snapshot passes under the held lock, FindFirst, Clear, and concurrent
 * Append and Remove.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "DEV_Net_SDK/LockedList.h"

namespace {

using devnet::LockedList;

// Counts FreeInt calls; SetUp resets it for each test.
int gFreed = 0;
void FreeInt(void* p) {
  ++gFreed;
  delete static_cast<int*>(p);
}

struct ListFixture : testing::Test {
  void SetUp() override {
    gFreed = 0;
    list = LockedList::Create(FreeInt);
    for (int i = 0; i < 5; ++i) {
      items.push_back(new int(i));
      list->Append(items.back());
    }
  }
  // Destroying with free set releases whatever elements the test left in the list.
  void TearDown() override { LockedList::Destroy(list, true); }
  std::vector<int> Walk() {
    std::vector<int> seen;
    list->ResetCursor();
    while (void* e = list->Next()) seen.push_back(*static_cast<int*>(e));
    return seen;
  }
  LockedList* list = nullptr;
  std::vector<int*> items;
};

TEST_F(ListFixture, AppendContainsCountAndOrder) {
  EXPECT_EQ(list->Count(), 5);
  EXPECT_EQ(Walk(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(list->Contains(items[3]), 1);
  int other = 9;
  EXPECT_EQ(list->Contains(&other), 0);
  EXPECT_EQ(list->Append(nullptr), 0);
}

TEST_F(ListFixture, RemovingTheElementJustReturnedKeepsTheTraversal) {
  std::vector<int> seen;
  list->ResetCursor();
  while (void* e = list->Next()) {
    int v = *static_cast<int*>(e);
    seen.push_back(v);
    if (v % 2 == 1) {
      // Freeing the element that Next just returned must not break the next call to Next.
      EXPECT_EQ(list->Remove(e, true), 1);  // freed at once
    }
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(Walk(), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(gFreed, 2);
}

TEST_F(ListFixture, RemovingTheNextElementDuringATraversalSkipsIt) {
  std::vector<int> seen;
  list->ResetCursor();
  while (void* e = list->Next()) {
    int v = *static_cast<int*>(e);
    seen.push_back(v);
    // Element 2 is removed before the cursor reaches it, so the walk goes 1 to 3.
    if (v == 1) list->Remove(items[2], true);  // the node the cursor would visit next
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 3, 4}));
}

TEST_F(ListFixture, NestedSnapshotTraversalsWithRemovalInside) {
  // The outer pass walks a snapshot and re-checks membership; an inner pass (a re-entrant
  // callback) walks and removes elements itself.
  std::vector<int> outer;
  // Contains and Remove below are called while this guard holds the list's lock.
  std::lock_guard<LockedList> g(*list);
  for (void* e : list->Snapshot()) {
    // The snapshot still lists 3 after the inner pass removed it, so the Contains check skips it;
    // 1 was visited before it was removed. The pass sees 0, 1, 2, 4 and three elements remain.
    if (!list->Contains(e)) continue;
    int v = *static_cast<int*>(e);
    outer.push_back(v);
    if (v == 1) {
      for (void* inner : list->Snapshot()) {
        int w = *static_cast<int*>(inner);
        if (w == 1 || w == 3) list->Remove(inner, true);
      }
    }
  }
  EXPECT_EQ(outer, (std::vector<int>{0, 1, 2, 4}));
  EXPECT_EQ(list->Count(), 3);
}

TEST_F(ListFixture, FindFirstAndClear) {
  // The predicate gets the list, the element and two arguments, and returns nonzero on a match.
  auto isThree = [](LockedList*, void* e, void* arg, void*) -> int { return *static_cast<int*>(e) == *static_cast<int*>(arg); };
  int three = 3;
  EXPECT_EQ(list->FindFirst(isThree, &three, nullptr), items[3]);
  int nine = 9;
  EXPECT_EQ(list->FindFirst(isThree, &nine, nullptr), nullptr);
  list->Clear(true);
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(gFreed, 5);
  EXPECT_EQ(list->Next(), nullptr);
}

TEST_F(ListFixture, RemoveWithoutFreeLeavesTheElement) {
  EXPECT_EQ(list->Remove(items[0], false), 1);
  // The second Remove finds nothing; since nothing was freed, the test deletes the int itself.
  EXPECT_EQ(list->Remove(items[0], false), 0);
  EXPECT_EQ(gFreed, 0);
  delete items[0];
}

TEST(LockedList, ConcurrentAppendAndRemove) {
  LockedList* list = LockedList::Create();
  std::vector<int> values(2000);
  auto work = [&](int from) {
    for (int i = from; i < from + 1000; ++i) {
      list->Append(&values[i]);
      if (i % 3 == 0) list->Remove(&values[i], false);
    }
  };
  std::thread a(work, 0), b(work, 1000);
  a.join();
  b.join();
  int expected = 0;
  // Every third value (0, 3, …, 1998: 667 of them) is removed right after being appended, so 1333
  // remain.
  for (int i = 0; i < 2000; ++i) expected += i % 3 != 0;
  EXPECT_EQ(list->Count(), expected);
  EXPECT_EQ(static_cast<int>(list->Snapshot().size()), expected);
  LockedList::Destroy(list, false);
  // Destroying a null list must be harmless.
  LockedList::Destroy(nullptr, true);
}

}  // namespace
