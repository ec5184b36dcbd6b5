#pragma once
// Replaces the global operator new and delete of the binary whose one test file includes this:
// every allocation goes to skyhop_test::replacedAllocation (or, for the nothrow forms,
// replacedNothrowAllocation), which that file defines; delete frees with std::free. Not under
// ThreadSanitizer, whose runtime defines these operators itself: SKYHOP_NO_REPLACED_NEW is
// defined there instead.
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define SKYHOP_NO_REPLACED_NEW 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SKYHOP_NO_REPLACED_NEW 1
#endif
#endif

#ifndef SKYHOP_NO_REPLACED_NEW
namespace skyhop_test {
// A block of n bytes (at least one), or a std::bad_alloc thrown.
void* replacedAllocation(std::size_t n);
// A block of n bytes (at least one), or null.
void* replacedNothrowAllocation(std::size_t n) noexcept;
}  // namespace skyhop_test

void* operator new(std::size_t n) { return skyhop_test::replacedAllocation(n); }
void* operator new[](std::size_t n) { return skyhop_test::replacedAllocation(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return skyhop_test::replacedNothrowAllocation(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return skyhop_test::replacedNothrowAllocation(n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
