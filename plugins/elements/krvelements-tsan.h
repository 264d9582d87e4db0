/* ThreadSanitizer help for the core elements; empty outside TSan builds.
 *
 * GLib's GMutex and GCond are futex-based, so the detector does not see them
 * and reports every field they guard as a race. In TSan builds each use in the
 * plugin (KRV_OBJECT_LOCK and the preroll and queue locks included) announces
 * itself. GRecMutex (the pads' stream locks) is pthread-based and seen already.
 * The plugin keeps to the public API, so it has this copy of the library's own
 * private helper. */
#ifndef KRV_ELEMENTS_TSAN_H
#define KRV_ELEMENTS_TSAN_H

#include <glib.h>

#ifdef KRV_TSAN
#include <sanitizer/tsan_interface.h>

static inline void
_krv_elements_tsan_mutex_lock (GMutex *m)
{
  __tsan_mutex_pre_lock (m, 0);
  (g_mutex_lock) (m);
  __tsan_mutex_post_lock (m, 0, 0);
}

static inline gboolean
_krv_elements_tsan_mutex_trylock (GMutex *m)
{
  __tsan_mutex_pre_lock (m, __tsan_mutex_try_lock);
  gboolean r = (g_mutex_trylock) (m);
  __tsan_mutex_post_lock (m, r ? __tsan_mutex_try_lock
                               : (__tsan_mutex_try_lock | __tsan_mutex_try_lock_failed), 0);
  return r;
}

static inline void
_krv_elements_tsan_mutex_unlock (GMutex *m)
{
  __tsan_mutex_pre_unlock (m, 0);
  (g_mutex_unlock) (m);
  __tsan_mutex_post_unlock (m, 0);
}

/* A wait releases the mutex and takes it again before it returns. */
static inline void
_krv_elements_tsan_cond_wait (GCond *c, GMutex *m)
{
  __tsan_mutex_pre_unlock (m, 0);
  __tsan_mutex_post_unlock (m, 0);
  (g_cond_wait) (c, m);
  __tsan_mutex_pre_lock (m, 0);
  __tsan_mutex_post_lock (m, 0, 0);
}

static inline gboolean
_krv_elements_tsan_cond_wait_until (GCond *c, GMutex *m, gint64 end_time)
{
  __tsan_mutex_pre_unlock (m, 0);
  __tsan_mutex_post_unlock (m, 0);
  gboolean r = (g_cond_wait_until) (c, m, end_time);
  __tsan_mutex_pre_lock (m, 0);
  __tsan_mutex_post_lock (m, 0, 0);
  return r;
}

#define g_mutex_lock(m) _krv_elements_tsan_mutex_lock (m)
#define g_mutex_trylock(m) _krv_elements_tsan_mutex_trylock (m)
#define g_mutex_unlock(m) _krv_elements_tsan_mutex_unlock (m)
#define g_cond_wait(c, m) _krv_elements_tsan_cond_wait (c, m)
#define g_cond_wait_until(c, m, t) _krv_elements_tsan_cond_wait_until (c, m, t)
#endif

#endif /* KRV_ELEMENTS_TSAN_H */
