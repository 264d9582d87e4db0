/* ThreadSanitizer help for what it cannot see by itself; empty outside TSan builds.
 * Included by krv-private.h and, in TSan builds, forced into every test source. */
#ifndef __KRV_TSAN_H__
#define __KRV_TSAN_H__

#include <glib.h>
#include <glib-object.h>

#ifdef KRV_TSAN
/* ThreadSanitizer can't see GLib's futex-based GMutex and GCond: in TSan builds
 * every use inside the library and the tests (KRV_OBJECT_LOCK and friends
 * included) announces itself. GRecMutex is pthread-based and seen already. */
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
/* GObject's reference count lives in uninstrumented GLib, so the detector can't see
 * that a last unref comes after every other thread's unref: each unref releases the
 * object, and the last one (or, failing that, krv_object_finalize) acquires it.
 * Telling the last unref from the others is done under a lock (krvobject.cpp): a
 * plain read of the count before unreffing leaves a window in which two threads
 * both see two references and the one that finalizes never acquires the other's
 * release. Object-like macros, so that g_object_unref passed as a destroy function
 * is covered too, and a GValue letting go of its object counts as an unref. */
G_BEGIN_DECLS
__attribute__ ((visibility ("default"))) void _krv_tsan_object_unref (gpointer object);
G_END_DECLS
static inline void
_krv_tsan_value_unset (GValue *value)
{
  GObject *object = G_VALUE_HOLDS_OBJECT (value) ? (GObject *) g_value_dup_object (value) : NULL;
  (g_value_unset) (value);
  if (object)
    _krv_tsan_object_unref (object); /* the value's reference, dropped here */
}
#define g_object_unref _krv_tsan_object_unref
#define g_value_unset _krv_tsan_value_unset
/* A hand-off through a GThreadPool (whose queue locks are GLib's too): the pusher
 * releases the item before the push, the pool thread acquires it first thing. */
#define KRV_TSAN_RELEASE(addr) __tsan_release (addr)
#define KRV_TSAN_ACQUIRE(addr) __tsan_acquire (addr)
#else
#define KRV_TSAN_RELEASE(addr) ((void) 0)
#define KRV_TSAN_ACQUIRE(addr) ((void) 0)
#endif

#endif /* __KRV_TSAN_H__ */
