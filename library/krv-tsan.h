/* ThreadSanitizer help for what it cannot see by itself; empty outside TSan builds.
 * Included by krv-private.h and, in TSan builds, forced into every test source. */
#ifndef __KRV_TSAN_H__
#define __KRV_TSAN_H__

#include <glib.h>
#include <glib-object.h>

/* every GMutex and GCond use of the library and the tests (KRV_OBJECT_LOCK and
 * friends included) announces itself */
#include "../platform/krvtsanlocks.h"

#ifdef KRV_TSAN
#include <sanitizer/tsan_interface.h>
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
