// The wall-clock shim (see the header). Every reading goes to the kernel by the raw system call:
// it needs no lookup of the next definition, so it works from the first call of the process and
// behind a sanitizer's interceptors, which forward to the next definition, this one.
#define _GNU_SOURCE
#include "tests/support/WallClockShim.h"

#include <stdatomic.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define NS_PER_S 1000000000LL

static _Atomic long long offset_ns;

static int kernel_clock(clockid_t id, struct timespec* ts) { return (int)syscall(SYS_clock_gettime, id, ts); }

static int is_wall_clock(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_REALTIME_ALARM || id == CLOCK_TAI;
}

static void shift(struct timespec* ts) {
  const long long off = atomic_load(&offset_ns);
  long long ns = (long long)ts->tv_nsec + off % NS_PER_S;
  long long s = (long long)ts->tv_sec + off / NS_PER_S;
  if (ns < 0) {
    ns += NS_PER_S;
    --s;
  } else if (ns >= NS_PER_S) {
    ns -= NS_PER_S;
    ++s;
  }
  ts->tv_sec = (time_t)s;
  ts->tv_nsec = (long)ns;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
  const int r = kernel_clock(id, ts);
  if (r == 0 && is_wall_clock(id)) shift(ts);
  return r;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz) {
  struct timespec ts;
  const int r = clock_gettime(CLOCK_REALTIME, &ts);
  if (r != 0) return r;
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  if (tz != NULL) memset(tz, 0, sizeof(struct timezone));  // obsolete: no zone
  return 0;
}

time_t time(time_t* t) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
  if (t != NULL) *t = ts.tv_sec;
  return ts.tv_sec;
}

void skyhop_wall_clock_step(int64_t ms) { atomic_fetch_add(&offset_ns, (long long)ms * 1000000LL); }

void skyhop_wall_clock_reset(void) { atomic_store(&offset_ns, 0); }

int64_t skyhop_wall_clock_offset_ms(void) { return (int64_t)(atomic_load(&offset_ns) / 1000000LL); }

int64_t skyhop_wall_clock_system_ms(void) {
  struct timespec ts;
  if (kernel_clock(CLOCK_REALTIME, &ts) != 0) return 0;
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
