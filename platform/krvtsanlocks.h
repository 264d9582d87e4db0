/* ThreadSanitizer can't see GLib's futex-based GMutex and GCond: in TSan builds each
 * use by the code that includes this header announces itself. GRecMutex is
 * pthread-based and seen already. Header-only, so that the in-tree plugins, which
 * keep to the public API, share it with the library and the tests. Empty outside
 * TSan builds. */
#ifndef __KRV_TSAN_LOCKS_H__
#define __KRV_TSAN_LOCKS_H__

#include <glib.h>

#ifdef KRV_TSAN
#include <sanitizer/tsan_interface.h>
static inline void
_krv_tsan_mutex_lock (GMutex *m)
{
  __tsan_mutex_pre_lock (m, 0);
  (g_mutex_lock) (m);
  __tsan_mutex_post_lock (m, 0, 0);
}
static inline gboolean
_krv_tsan_mutex_trylock (GMutex *m)
{
  __tsan_mutex_pre_lock (m, __tsan_mutex_try_lock);
  gboolean r = (g_mutex_trylock) (m);
  __tsan_mutex_post_lock (m, r ? __tsan_mutex_try_lock
                               : (__tsan_mutex_try_lock | __tsan_mutex_try_lock_failed), 0);
  return r;
}
static inline void
_krv_tsan_mutex_unlock (GMutex *m)
{
  __tsan_mutex_pre_unlock (m, 0);
  (g_mutex_unlock) (m);
  __tsan_mutex_post_unlock (m, 0);
}
static inline void
_krv_tsan_cond_wait (GCond *c, GMutex *m)
{
  __tsan_mutex_pre_unlock (m, 0);
  __tsan_mutex_post_unlock (m, 0);
  (g_cond_wait) (c, m);
  __tsan_mutex_pre_lock (m, 0);
  __tsan_mutex_post_lock (m, 0, 0);
}
static inline gboolean
_krv_tsan_cond_wait_until (GCond *c, GMutex *m, gint64 end_time)
{
  __tsan_mutex_pre_unlock (m, 0);
  __tsan_mutex_post_unlock (m, 0);
  gboolean r = (g_cond_wait_until) (c, m, end_time);
  __tsan_mutex_pre_lock (m, 0);
  __tsan_mutex_post_lock (m, 0, 0);
  return r;
}
#define g_mutex_lock(m) _krv_tsan_mutex_lock (m)
#define g_mutex_trylock(m) _krv_tsan_mutex_trylock (m)
#define g_mutex_unlock(m) _krv_tsan_mutex_unlock (m)
#define g_cond_wait(c, m) _krv_tsan_cond_wait (c, m)
#define g_cond_wait_until(c, m, t) _krv_tsan_cond_wait_until (c, m, t)
#endif

#endif /* __KRV_TSAN_LOCKS_H__ */
