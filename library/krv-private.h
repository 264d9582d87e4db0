/* Declarations shared between the library's modules; never installed. */
#ifndef __KRV_PRIVATE_H__
#define __KRV_PRIVATE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include "krv-modules.h"

#ifdef KRV_TSAN
/* ThreadSanitizer can't see GLib's futex-based GMutex and GCond: in TSan builds
 * every use inside the library (KRV_OBJECT_LOCK and friends included) announces
 * itself. GRecMutex is pthread-based and seen already. */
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

/* Argument checks. The warning names the plain function (not the C++ signature that
 * G_STRFUNC gives) and the exact text of the failed expression. */
#define krv_return_if_fail(expr)                                                 \
  do {                                                                           \
    if (G_LIKELY (expr)) {                                                       \
    } else {                                                                     \
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, #expr);                  \
      return;                                                                    \
    }                                                                            \
  } while (0)

#define krv_return_val_if_fail(expr, val)                                        \
  do {                                                                           \
    if (G_LIKELY (expr)) {                                                       \
    } else {                                                                     \
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, #expr);                  \
      return (val);                                                              \
    }                                                                            \
  } while (0)

#define krv_return_if_reached()                                                  \
  do {                                                                           \
    g_log (G_LOG_DOMAIN, G_LOG_LEVEL_CRITICAL,                                   \
           "file %s: line %d (%s): should not be reached", __FILE__, __LINE__,   \
           __func__);                                                            \
    return;                                                                      \
  } while (0)

#define krv_return_val_if_reached(val)                                           \
  do {                                                                           \
    g_log (G_LOG_DOMAIN, G_LOG_LEVEL_CRITICAL,                                   \
           "file %s: line %d (%s): should not be reached", __FILE__, __LINE__,   \
           __func__);                                                            \
    return (val);                                                                \
  } while (0)

#ifdef __cplusplus
#include <string.h>
#ifdef KRV_TSAN
#include <sanitizer/tsan_interface.h>
#endif

/* RAII guards over GLib's locks, so no early return leaves a lock held. */
namespace krv {

/* GMutex is futex-based on Linux, so ThreadSanitizer cannot see it: in TSan builds
 * the guard announces each lock and unlock. GRecMutex is pthread-based and needs no
 * help. */
class MutexLock {
 public:
  explicit MutexLock (GMutex *m) : m_ (m) { g_mutex_lock (m_); }
  ~MutexLock () { if (m_) g_mutex_unlock (m_); }
  void unlock () { g_mutex_unlock (m_); m_ = nullptr; }
  MutexLock (const MutexLock &) = delete;
  MutexLock &operator= (const MutexLock &) = delete;
 private:
  GMutex *m_;
};

class RecMutexLock {
 public:
  explicit RecMutexLock (GRecMutex *m) noexcept : m_ (m) { g_rec_mutex_lock (m_); }
  ~RecMutexLock () { if (m_) g_rec_mutex_unlock (m_); }
  void unlock () noexcept { g_rec_mutex_unlock (m_); m_ = nullptr; }
  RecMutexLock (const RecMutexLock &) = delete;
  RecMutexLock &operator= (const RecMutexLock &) = delete;
 private:
  GRecMutex *m_;
};

/* A growable text buffer whose appends are inlined: value and caps text is
 * written in many small pieces, and an out-of-line append per piece costs
 * more than the copying. */
class TextBuffer {
 public:
  TextBuffer () = default;
  ~TextBuffer () { if (data_ != inline_) g_free (data_); }
  TextBuffer (const TextBuffer &) = delete;
  TextBuffer &operator= (const TextBuffer &) = delete;

  void append (const char *s, gsize n)
  {
    memcpy (reserve (n), s, n);
    len_ += n;
  }
  void append (const char *s) { append (s, strlen (s)); }
  template <gsize N>
  void literal (const char (&s)[N]) { append (s, N - 1); }
  void push (char c)
  {
    *reserve (1) = c;
    len_++;
  }
  /* Room for n more bytes at the end; commit what was written with advance. */
  char *reserve (gsize n)
  {
    if (G_UNLIKELY (len_ + n > cap_))
      grow (n);
    return data_ + len_;
  }
  void advance (gsize n) { len_ += n; }
  const char *data () const { return data_; }
  gsize size () const { return len_; }

 private:
  void grow (gsize n)
  {
    gsize cap = MAX (cap_ * 2, len_ + n);
    if (data_ == inline_) {
      char *d = (char *) g_malloc (cap);
      memcpy (d, data_, len_);
      data_ = d;
    } else {
      data_ = (char *) g_realloc (data_, cap);
    }
    cap_ = cap;
  }
  char inline_[512];
  char *data_ = inline_;
  gsize len_ = 0;
  gsize cap_ = sizeof (inline_);
};

}  // namespace krv

/* krvvalue: appends what krv_value_serialize gives for value ("NULL" for none),
 * without an allocation per value for the common types. */
void _krv_value_append_serialized (krv::TextBuffer &out, const GValue *value);
#endif

KRV_BEGIN_DECLS

/* ---- krv (initialisation) ---- */

/* Set from the command line during initialisation, read by the registry update:
 * --krv-plugin-path entries in the order given, --krv-plugin-load names newest
 * first, and --krv-disable-registry-update. */
extern GList *_krv_plugin_paths;
extern GList *_krv_preload_plugins;
extern gboolean _krv_disable_registry_update;
/* KRV_DEBUG_DUMP_DOT_DIR, or NULL when graph dumps are off. */
extern gchar *_krv_debug_dump_dot_dir;
/* Provided by krvregistry: takes the default registry out under its lock and
 * drops the reference (called by krv_deinit). */
void _krv_registry_cleanup (void);

/* ---- krvinfo (debug logging) ---- */

/* ---- krvobject ---- */

/* ---- krvutils / krvminiobject / krviterator / krvatomicqueue ---- */

/* ---- krvvalue / krvparamspecs / krvdatetime ---- */
/* Fills the value-table and operation registries; called once from krv_init. */
void _krv_value_initialize (void);

/* The library's own value types (ranges, fractions, fourccs, lists, arrays),
 * set once by _krv_value_initialize; zero before. */
#define _KRV_N_FAST_VALUE_TYPES 8
extern GType _krv_fast_value_types[_KRV_N_FAST_VALUE_TYPES];

/* What G_IS_VALUE answers, without GLib's type-node lookup for the scalar
 * types and the library's own: the caps paths check every value they touch. */
static inline gboolean
_krv_is_value (const GValue *value)
{
  if (value == NULL)
    return FALSE;
  GType type = G_VALUE_TYPE (value);
  if (type >= G_TYPE_CHAR && type <= G_TYPE_STRING)
    return TRUE;
  if (type == G_TYPE_INVALID)
    return FALSE;
  for (int i = 0; i < _KRV_N_FAST_VALUE_TYPES; i++)
    if (type == _krv_fast_value_types[i] && type != 0)
      return TRUE;
  return g_type_check_value (value);
}
/* A module defining this before including this header checks values that way;
 * argument-check texts keep the macro's name, since they are its spelling. */
#ifdef KRV_FAST_VALUE_CHECKS
#undef G_IS_VALUE
#define G_IS_VALUE(value) (_krv_is_value ((const GValue *) (value)))
#endif
/* TRUE when a string must be written quoted: empty, exactly "NULL", or holding a
 * character outside letters, digits and "_-+/:.". */
gboolean _krv_value_string_needs_quoting (const gchar *s);
/* GLib's date-time ordering of the wrapped values (-1, 0, 1). */
gint _krv_date_time_compare (const struct _KrvDateTime *a, const struct _KrvDateTime *b);

/* ---- krvstructure / krvcaps ---- */

struct _KrvStructure;
/* One entry of a structure's fields array. */
typedef struct {
  GQuark name;
  GValue value;
} KrvStructureField;
/* krvvalue: g_value_init (on a zeroed value) and g_value_unset without the type
 * lookup for the library's own and the scalar types. */
void _krv_value_init (GValue *value, GType type);
void _krv_value_unset (GValue *value);
/* krvvalue: moves element to the end of a list or array value, leaving it unset. */
void _krv_value_collection_take (GValue *collection, GValue *element);
/* Appends the structure's text (ending in ";") to s. */
void _krv_structure_append_to_string (const struct _KrvStructure *structure, GString *s);

/* ---- krvbuffer / krvbufferlist / krvevent / krvquery / krvformat / krvsegment / krvtaglist ---- */
/* krvformat, krvbuffer, krvbufferlist: init steps called from krv_init. */
void _krv_format_initialize (void);
void _krv_buffer_initialize (void);
void _krv_buffer_list_initialize (void);
/* krvevent, krvquery, krvtaglist: init steps called from krv_init. */
void _krv_event_initialize (void);
void _krv_query_initialize (void);
void _krv_tag_initialize (void);

/* ---- krvmessage / krverror / krvbus ---- */

void _krv_message_initialize (void);

/* krvminiobject: instances of type are kept for reuse when released; init
 * (run after zeroing) must be the type's instance-init, touching no parent's. */
void _krv_mini_object_set_recycled (GType type, GInstanceInitFunc init);

/* A poster blocked until its message has been released (the bus's ASYNC reply).
 * The message's lock and cond point into this record, and the message keeps a
 * pointer to it so that finalisation can mark it released under the lock: a
 * woken poster then tells a real release from a spurious wakeup. */
typedef struct {
  GMutex lock;
  GCond cond;
  gboolean released;
} KrvMessageWaiter;

#define _KRV_MESSAGE_WAITER(message) ((message)->_krv_reserved[0])

/* ---- krvtask / krvtaskpool / krvclock / krvpoll / krvsystemclock ---- */

/* ---- krvpad / krvghostpad / krvchildproxy ---- */

/* ---- krvelement / krvbin / krvpipeline / krvuri ---- */

KRV_END_DECLS

#endif /* __KRV_PRIVATE_H__ */
