// The recorder asks the recording clock at every video frame, under its lock on the stream
// thread, how long the picture being gathered would last: that answer allocates nothing. A binary
// of its own: it replaces the global operator new to count one thread's allocations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include "app/RecordingClock.h"
#include "tests/support/ReplacedOperatorNew.h"

#ifndef SKYHOP_NO_REPLACED_NEW
namespace {

thread_local long t_allocations = 0;

}  // namespace

void* skyhop_test::replacedAllocation(std::size_t n) {
  ++t_allocations;
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* skyhop_test::replacedNothrowAllocation(std::size_t n) noexcept {
  ++t_allocations;
  return std::malloc(n != 0 ? n : 1);
}
#endif

namespace skyhop {
namespace {

using Picture = RecordingClock::Picture;

// A clock well into a run of presentation stamps (two B pictures between, 25 fps), asked about
// a picture that joins the run, one that steps back, one that begins a new run, one without a
// stamp and one without an order count: none of the answers allocates.
TEST(RecordingClockAllocation, TheClosingDurationAllocatesNothing) {
#ifdef SKYHOP_NO_REPLACED_NEW
  GTEST_SKIP() << "the allocation count cannot be installed under ThreadSanitizer";
#else
  const int32_t group[] = {3, 1, 2};
  std::vector<Picture> pictures = {{7000000000, 0, true}};
  for (int32_t g = 0; g < 40; ++g)
    for (const int32_t at : group)
      pictures.push_back({7000000000 + uint64_t(3 * g + at) * 40000, 2 * (3 * g + at), false});
  RecordingClock clock(15);
  for (size_t d = 0; d + 1 < pictures.size(); ++d) clock.next_duration(pictures[d], pictures[d + 1]);
  const uint64_t last = pictures.back().stamp.value();
  const Picture asked[] = {
      {last + 3 * 40000, 2 * 123, false},  // the next P picture
      {last - 40000, 2 * 119, false},      // a B picture shown before it
      {5, 0, true},                        // a restart of the stamp clock
      {std::nullopt, 2 * 123, false},      // no stamp
      {last + 3 * 40000, std::nullopt, false},  // its order count not come yet
  };
  for (const Picture& p : asked) {
    const long before = t_allocations;
    const uint32_t duration = clock.closing_duration(p);
    EXPECT_EQ(t_allocations - before, 0) << "a duration of " << duration;
    EXPECT_GT(duration, 0u);
  }
#endif
}

}  // namespace
}  // namespace skyhop
