/* The machine's high-resolution counter: CLOCK_MONOTONIC in nanoseconds.
 * Header-only, so a clock read costs one clock_gettime call. */
#ifndef __KRV_PLATFORM_COUNTER_H__
#define __KRV_PLATFORM_COUNTER_H__

#include <stdint.h>
#include <time.h>

namespace krv {
namespace platform {

/* Ticks per second of the counter, 0 when the machine has none. */
inline int64_t
counter_frequency ()
{
  struct timespec ts;
  if (clock_gettime (CLOCK_MONOTONIC, &ts) != 0)
    return 0;
  return 1000000000;
}

inline int64_t
counter_read ()
{
  struct timespec ts;
  clock_gettime (CLOCK_MONOTONIC, &ts);
  return (int64_t) ts.tv_sec * 1000000000 + ts.tv_nsec;
}

}  // namespace platform
}  // namespace krv

#endif
