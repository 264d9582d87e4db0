/* Releasing a recursive mutex completely and taking it back at the same
 * depth. GLib hides the depth; on glibc its GRecMutex is a recursive pthread
 * mutex whose depth is the mutex's own counter. Header-only. */
#ifndef __KRV_PLATFORM_RECMUTEX_H__
#define __KRV_PLATFORM_RECMUTEX_H__

#include <glib.h>
#include <pthread.h>

namespace krv {
namespace platform {

/* Called by the owner; returns the depth it held (0 or less: unknown). */
inline int
rec_mutex_unlock_full (GRecMutex *mutex)
{
#if defined(__GLIBC__)
  pthread_mutex_t *impl = (pthread_mutex_t *) mutex->p;
  int count = impl ? (int) impl->__data.__count : 0;
#else
  int count = 1;
#endif
  for (int i = 0; i < count; i++)
    g_rec_mutex_unlock (mutex);
  return count;
}

inline void
rec_mutex_lock_full (GRecMutex *mutex, int count)
{
  for (int i = 0; i < count; i++)
    g_rec_mutex_lock (mutex);
}

}  // namespace platform
}  // namespace krv

#endif
