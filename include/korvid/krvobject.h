/* Korvid: the base class of named, parented, lockable objects. */
#ifndef __KRV_OBJECT_H__
#define __KRV_OBJECT_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

KRV_BEGIN_DECLS

#define KRV_TYPE_OBJECT (krv_object_get_type ())
#define KRV_IS_OBJECT(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_OBJECT))
#define KRV_IS_OBJECT_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_OBJECT))
#define KRV_OBJECT_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_OBJECT, KrvObjectClass))
#define KRV_OBJECT(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_OBJECT, KrvObject))
#define KRV_OBJECT_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_OBJECT, KrvObjectClass))
#define KRV_OBJECT_CAST(obj) ((KrvObject *) (obj))
#define KRV_OBJECT_CLASS_CAST(klass) ((KrvObjectClass *) (klass))

typedef enum {
  KRV_OBJECT_DISPOSING = (1 << 0),
  KRV_OBJECT_FLOATING = (1 << 1),
  /* padding */
  KRV_OBJECT_FLAG_LAST = (1 << 4)
} KrvObjectFlags;

typedef struct _KrvObject KrvObject;
typedef struct _KrvObjectClass KrvObjectClass;

/* Locking: lock guards name, name_prefix, parent and flags.
 *
 * The library's lock order. A lock further down may be taken while holding one
 * further up, never the other way round:
 *  1. an element's state lock (recursive, KRV_STATE_LOCK); a bin's before its
 *     children's, so a parent's before a child's;
 *  2. a pad's stream lock (recursive, KRV_PAD_STREAM_LOCK); a source pad's
 *     before the stream lock of the sink pad it pushes into (data flows
 *     downstream under both);
 *  3. object locks (KRV_OBJECT_LOCK): a bin's before its children's, an
 *     element's before its pads', a source pad's before its peer's; the state
 *     lock and the stream lock come before the same object's object lock;
 *  4. the locks inside one object, after its object lock: a ghost or proxy pad's
 *     proxy lock (the internal pad's object lock before its ghost pad's proxy
 *     lock), a clock's slave_lock (never held together with the object lock), a
 *     bus's queue_lock (object lock first);
 *  5. leaves, under which nothing else is taken: a message's reply lock, the
 *     object name counter; the default clock's lock is taken with no other
 *     held (a new default clock's object lock comes under it). A pad's
 *     preroll_lock is the element's own, taken with the stream lock held.
 * Waiting on a condition (state_cond, block_cond, entries_changed, the bus's)
 * releases only the lock it waits with. No object lock is held while a virtual
 * function of an element or pad (change_state, chain, getrange, event, query,
 * link, getcaps, setcaps, ...), a block callback, a probe or a signal handler
 * runs; a pad's unlink function is the one exception, called with both pads'
 * object locks held. */
struct _KrvObject {
  GObject object;

  /*< public >*/
  GMutex lock;
  gchar *name;
  gchar *name_prefix;
  KrvObject *parent;
  guint32 flags;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

struct _KrvObjectClass {
  GObjectClass parent_class;

  const gchar *path_string_separator;
  GObject *signal_object;
  /* shared by every class derived from KrvObject */
  GRecMutex *lock;

  /* signals */
  void (*parent_set) (KrvObject *object, KrvObject *parent);
  void (*parent_unset) (KrvObject *object, KrvObject *parent);
  void (*object_saved) (KrvObject *object, gpointer parent);
  void (*deep_notify) (KrvObject *object, KrvObject *orig, GParamSpec *pspec);

  /* virtual operations; the XML nodes are libxml2 node pointers */
  gpointer (*save_thyself) (KrvObject *object, gpointer parent);
  void (*restore_thyself) (KrvObject *object, gpointer self);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

#define KRV_OBJECT_FLAGS(obj) (KRV_OBJECT_CAST (obj)->flags)
#define KRV_OBJECT_FLAG_IS_SET(obj, flag) ((KRV_OBJECT_FLAGS (obj) & (flag)) == (flag))
#define KRV_OBJECT_FLAG_SET(obj, flag) (KRV_OBJECT_FLAGS (obj) |= (flag))
#define KRV_OBJECT_FLAG_UNSET(obj, flag) (KRV_OBJECT_FLAGS (obj) &= ~(flag))
#define KRV_OBJECT_IS_DISPOSING(obj) (KRV_OBJECT_FLAG_IS_SET (obj, KRV_OBJECT_DISPOSING))
#define KRV_OBJECT_IS_FLOATING(obj) (KRV_OBJECT_FLAG_IS_SET (obj, KRV_OBJECT_FLOATING))

#define KRV_OBJECT_REFCOUNT(obj) (((GObject *) (obj))->ref_count)
#define KRV_OBJECT_REFCOUNT_VALUE(obj) g_atomic_int_get ((gint *) &KRV_OBJECT_REFCOUNT (obj))

#define KRV_OBJECT_GET_LOCK(obj) (&KRV_OBJECT_CAST (obj)->lock)
#define KRV_OBJECT_LOCK(obj) g_mutex_lock (KRV_OBJECT_GET_LOCK (obj))
#define KRV_OBJECT_TRYLOCK(obj) g_mutex_trylock (KRV_OBJECT_GET_LOCK (obj))
#define KRV_OBJECT_UNLOCK(obj) g_mutex_unlock (KRV_OBJECT_GET_LOCK (obj))

#define KRV_OBJECT_NAME(obj) (KRV_OBJECT_CAST (obj)->name)
#define KRV_OBJECT_PARENT(obj) (KRV_OBJECT_CAST (obj)->parent)
#define KRV_STR_NULL(str) ((str) ? (str) : "(NULL)")
#define KRV_OBJECT_NAME_OR_NULL(obj) KRV_STR_NULL ((obj) ? KRV_OBJECT_NAME (obj) : NULL)

#define KRV_CLASS_GET_LOCK(obj) (KRV_OBJECT_CLASS_CAST (obj)->lock)
#define KRV_CLASS_LOCK(obj) (g_rec_mutex_lock (KRV_CLASS_GET_LOCK (obj)))
#define KRV_CLASS_TRYLOCK(obj) (g_rec_mutex_trylock (KRV_CLASS_GET_LOCK (obj)))
#define KRV_CLASS_UNLOCK(obj) (g_rec_mutex_unlock (KRV_CLASS_GET_LOCK (obj)))

GType krv_object_get_type (void);

gboolean krv_object_set_name (KrvObject *object, const gchar *name);
gchar *krv_object_get_name (KrvObject *object);
void krv_object_set_name_prefix (KrvObject *object, const gchar *name_prefix);
gchar *krv_object_get_name_prefix (KrvObject *object);

gboolean krv_object_set_parent (KrvObject *object, KrvObject *parent);
KrvObject *krv_object_get_parent (KrvObject *object);
void krv_object_unparent (KrvObject *object);
gboolean krv_object_has_ancestor (KrvObject *object, KrvObject *ancestor);

void krv_object_default_deep_notify (GObject *object, KrvObject *orig, GParamSpec *pspec,
                                     gchar **excluded_props);

gpointer krv_object_ref (gpointer object);
void krv_object_unref (gpointer object);
void krv_object_ref_sink (gpointer object);
void krv_object_sink (gpointer object);
void krv_object_replace (KrvObject **oldobj, KrvObject *newobj);

gchar *krv_object_get_path_string (KrvObject *object);
gboolean krv_object_check_uniqueness (GList *list, const gchar *name);

gpointer krv_object_save_thyself (KrvObject *object, gpointer parent);
void krv_object_restore_thyself (KrvObject *object, gpointer self);

void krv_object_default_error (KrvObject *source, const GError *error, const gchar *debug);

guint krv_class_signal_connect (KrvObjectClass *klass, const gchar *name, gpointer func,
                                gpointer func_data);
void krv_class_signal_emit_by_name (KrvObject *object, const gchar *name, gpointer self);

/* The signal object shared by all classes: its one signal is "object-loaded". */
#define KRV_TYPE_SIGNAL_OBJECT (krv_signal_object_get_type ())
typedef struct _KrvSignalObject KrvSignalObject;
typedef struct _KrvSignalObjectClass KrvSignalObjectClass;
struct _KrvSignalObject {
  GObject object;
};
struct _KrvSignalObjectClass {
  GObjectClass parent_class;
  void (*object_loaded) (KrvSignalObject *object, GObject *target, gpointer node);
};
GType krv_signal_object_get_type (void);

KRV_END_DECLS

#endif /* __KRV_OBJECT_H__ */
