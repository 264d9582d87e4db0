/* Declarations shared between the library's modules; never installed. */
#ifndef __KRV_PRIVATE_H__
#define __KRV_PRIVATE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include "krv-modules.h"

#include "krv-tsan.h"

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

}  // namespace krv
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
