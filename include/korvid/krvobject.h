/* Korvid: the base class of named, parented, lockable objects. */
#ifndef __KRV_OBJECT_H__
#define __KRV_OBJECT_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

/* Builds on GObject to give an object a name, a parent, a flags word and a mutex of its own, plus
   a recursive lock shared by the classes. The flag and field macros touch the struct directly and
   take no lock, so callers bracket them with KRV_OBJECT_LOCK and KRV_OBJECT_UNLOCK. Saving and
   restoring run through two virtual operations that pass XML nodes as untyped pointers. Loading is
   announced through a separate signal object shared by all classes, which allows listening without
   a particular instance. */
KRV_BEGIN_DECLS

/**
 * KRV_TYPE_OBJECT:
 *
 * The #GType of #KrvObject.
 */
#define KRV_TYPE_OBJECT (krv_object_get_type ())
/**
 * KRV_IS_OBJECT:
 * @obj: an instance
 *
 * TRUE when @obj is a #KrvObject.
 */
#define KRV_IS_OBJECT(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_OBJECT))
/**
 * KRV_IS_OBJECT_CLASS:
 * @klass: a class
 *
 * TRUE when @klass is the class of #KrvObject or of a subclass.
 */
#define KRV_IS_OBJECT_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_OBJECT))
/**
 * KRV_OBJECT_GET_CLASS:
 * @obj: an instance
 *
 * The class of @obj, as #KrvObjectClass.
 */
#define KRV_OBJECT_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_OBJECT, KrvObjectClass))
/**
 * KRV_OBJECT:
 * @obj: an instance
 *
 * Casts @obj to #KrvObject, with a type check.
 */
#define KRV_OBJECT(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_OBJECT, KrvObject))
/**
 * KRV_OBJECT_CLASS:
 * @klass: a class
 *
 * Casts @klass to #KrvObjectClass, with a type check.
 */
#define KRV_OBJECT_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_OBJECT, KrvObjectClass))
/**
 * KRV_OBJECT_CAST:
 * @obj: an instance
 *
 * Casts @obj to #KrvObject without a check.
 */
#define KRV_OBJECT_CAST(obj) ((KrvObject *) (obj))
/**
 * KRV_OBJECT_CLASS_CAST:
 * @klass: a class
 *
 * Casts @klass to #KrvObjectClass without a check.
 */
#define KRV_OBJECT_CLASS_CAST(klass) ((KrvObjectClass *) (klass))

/**
 * KrvObjectFlags:
 * @KRV_OBJECT_DISPOSING: the object is being disposed
 * @KRV_OBJECT_FLOATING: the object holds a floating reference, sunk by its first owner
 * @KRV_OBJECT_FLAG_LAST: the first bit a subclass may use
 *
 * Bits of the flags word of an object; subclasses use the bits from #KRV_OBJECT_FLAG_LAST
 * upwards.
 */
typedef enum {
  KRV_OBJECT_DISPOSING = (1 << 0),
  /* Kept in this class's own flags word. GLib's floating state is separate, so g_object_ref_sink
     neither reads nor clears this bit; use the krv_object functions for it. */
  KRV_OBJECT_FLOATING = (1 << 1),
  /* padding */
  KRV_OBJECT_FLAG_LAST = (1 << 4)
} KrvObjectFlags;

typedef struct _KrvObject KrvObject;
typedef struct _KrvObjectClass KrvObjectClass;

/**
 * KrvObject:
 * @lock: the object lock (KRV_OBJECT_LOCK())
 * @name: the name of the object
 * @name_prefix: a prefix for its debug output
 * @parent: its parent, or NULL (not a reference)
 * @flags: the flags word
 *
 * The base of named, parented, lockable objects. A new object holds a floating reference
 * that its first owner sinks (a bin adding an element, an element adding a pad). The object
 * lock guards name, name_prefix, parent and flags.
 *
 * The library's lock order: a lock further down may be taken while holding one further up,
 * never the other way round.
 *
 * 1. an element's state lock (recursive, KRV_STATE_LOCK()); a bin's before its children's;
 * 2. a pad's stream lock (recursive, KRV_PAD_STREAM_LOCK()); a source pad's before the
 * stream lock of the sink pad it pushes into;
 * 3. object locks (KRV_OBJECT_LOCK()): a bin's before its children's, an element's before
 * its pads', a source pad's before its peer's; the state lock and the stream lock come
 * before the same object's object lock;
 * 4. the locks inside one object, after its object lock: a ghost or proxy pad's proxy lock
 * (the internal pad's object lock before its ghost pad's proxy lock), a clock's slave lock
 * (never held together with the object lock), a bus's queue lock (object lock first);
 * 5. leaves, under which nothing else is taken: a message's reply lock, the object name
 * counter; the default clock's lock is taken with no other held (a new default clock's object
 * lock comes under it). A pad's preroll lock is the element's own, taken with the stream
 * lock held.
 *
 * Waiting on a condition (state_cond, block_cond, entries_changed, the bus's) releases
 * only the lock it waits with. No object lock is held while
 * a virtual function of an element or pad, a block callback, a probe or a signal handler
 * runs; a pad's unlink function is the one exception, called with both pads' object locks
 * held.
 */
/**
 * KrvObject::parent-set:
 * @object: the object
 * @parent: its new parent
 *
 * Emitted when the object got a parent.
 */
/**
 * KrvObject::parent-unset:
 * @object: the object
 * @parent: its old parent
 *
 * Emitted when the object lost its parent.
 */
/**
 * KrvObject::object-saved:
 * @object: the object
 * @parent: (type gpointer): the xmlNodePtr it was saved into
 *
 * Emitted when the object was saved as XML.
 */
/**
 * KrvObject::deep-notify:
 * @object: the object the signal is emitted on
 * @orig: the object whose property changed: @object or an object below it
 * @pspec: the property that changed
 *
 * Emitted on an object and its ancestors when a property of it changed. Detailed with the
 * property name.
 */
/**
 * KrvObject:name:
 *
 * The name of the object; a parented object cannot be renamed.
 */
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

/**
 * KrvObjectClass:
 * @parent_class: the parent class
 * @path_string_separator: the separator krv_object_get_path_string() puts before the object
 * @signal_object: the object whose signals krv_class_signal_connect() connects to
 * @lock: a recursive lock shared by every class derived from #KrvObject
 * @parent_set: default handler of #KrvObject::parent-set
 * @parent_unset: default handler of #KrvObject::parent-unset
 * @object_saved: default handler of #KrvObject::object-saved
 * @deep_notify: default handler of #KrvObject::deep-notify
 * @save_thyself: saves the object into a libxml2 node
 * @restore_thyself: restores the object from a libxml2 node
 *
 * The class of objects.
 */
struct _KrvObjectClass {
  GObjectClass parent_class;

  /* Held by the class and not by the instance, so a subclass can choose its own separator for path
     strings. */
  const gchar *path_string_separator;
  GObject *signal_object;
  /* shared by every class derived from KrvObject */
  GRecMutex *lock;

  /* signals */
  void (*parent_set) (KrvObject *object, KrvObject *parent);
  void (*parent_unset) (KrvObject *object, KrvObject *parent);
  void (*object_saved) (KrvObject *object, gpointer parent);
  /* orig is passed apart from object, so a handler on one object can tell that the property
     described by pspec belongs to another. */
  void (*deep_notify) (KrvObject *object, KrvObject *orig, GParamSpec *pspec);

  /* virtual operations; the XML nodes are libxml2 node pointers */
  gpointer (*save_thyself) (KrvObject *object, gpointer parent);
  /* The node is a gpointer, which spares users of this header the libxml2 headers but also means
     that the compiler cannot catch a wrong pointer. */
  void (*restore_thyself) (KrvObject *object, gpointer self);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KRV_OBJECT_FLAGS:
 * @obj: a #KrvObject
 *
 * The flags word of @obj; change it with the object lock held.
 */
#define KRV_OBJECT_FLAGS(obj) (KRV_OBJECT_CAST (obj)->flags)
/**
 * KRV_OBJECT_FLAG_IS_SET:
 * @obj: a #KrvObject
 * @flag: the flags to test
 *
 * TRUE when every bit of @flag is set on @obj.
 */
#define KRV_OBJECT_FLAG_IS_SET(obj, flag) ((KRV_OBJECT_FLAGS (obj) & (flag)) == (flag))
/**
 * KRV_OBJECT_FLAG_SET:
 * @obj: a #KrvObject
 * @flag: the flags to set
 *
 * Sets @flag on @obj.
 */
#define KRV_OBJECT_FLAG_SET(obj, flag) (KRV_OBJECT_FLAGS (obj) |= (flag))
/**
 * KRV_OBJECT_FLAG_UNSET:
 * @obj: a #KrvObject
 * @flag: the flags to clear
 *
 * Clears @flag on @obj.
 */
#define KRV_OBJECT_FLAG_UNSET(obj, flag) (KRV_OBJECT_FLAGS (obj) &= ~(flag))
/**
 * KRV_OBJECT_IS_DISPOSING:
 * @obj: an instance
 *
 * TRUE while @obj is being disposed.
 */
#define KRV_OBJECT_IS_DISPOSING(obj) (KRV_OBJECT_FLAG_IS_SET (obj, KRV_OBJECT_DISPOSING))
/**
 * KRV_OBJECT_IS_FLOATING:
 * @obj: a #KrvObject
 *
 * TRUE while @obj holds a floating reference.
 */
#define KRV_OBJECT_IS_FLOATING(obj) (KRV_OBJECT_FLAG_IS_SET (obj, KRV_OBJECT_FLOATING))

/**
 * KRV_OBJECT_REFCOUNT:
 * @obj: an instance
 *
 * The reference count field of @obj; read it with KRV_OBJECT_REFCOUNT_VALUE().
 */
#define KRV_OBJECT_REFCOUNT(obj) (((GObject *) (obj))->ref_count)
/**
 * KRV_OBJECT_REFCOUNT_VALUE:
 * @obj: a #KrvObject
 *
 * The reference count of @obj, read atomically.
 */
#define KRV_OBJECT_REFCOUNT_VALUE(obj) g_atomic_int_get ((gint *) &KRV_OBJECT_REFCOUNT (obj))

/**
 * KRV_OBJECT_GET_LOCK:
 * @obj: an instance
 *
 * The object lock of @obj, a #GMutex.
 */
#define KRV_OBJECT_GET_LOCK(obj) (&KRV_OBJECT_CAST (obj)->lock)
/**
 * KRV_OBJECT_LOCK:
 * @obj: a #KrvObject
 *
 * Takes the object lock of @obj (a plain mutex: not recursive).
 */
#define KRV_OBJECT_LOCK(obj) g_mutex_lock (KRV_OBJECT_GET_LOCK (obj))
/**
 * KRV_OBJECT_TRYLOCK:
 * @obj: a #KrvObject
 *
 * Takes the object lock of @obj when it is free.
 */
#define KRV_OBJECT_TRYLOCK(obj) g_mutex_trylock (KRV_OBJECT_GET_LOCK (obj))
/**
 * KRV_OBJECT_UNLOCK:
 * @obj: a #KrvObject
 *
 * Releases the object lock of @obj.
 */
#define KRV_OBJECT_UNLOCK(obj) g_mutex_unlock (KRV_OBJECT_GET_LOCK (obj))

/**
 * KRV_OBJECT_NAME:
 * @obj: a #KrvObject
 *
 * The name of @obj, borrowed; read it with the object lock held.
 */
#define KRV_OBJECT_NAME(obj) (KRV_OBJECT_CAST (obj)->name)
/**
 * KRV_OBJECT_PARENT:
 * @obj: a #KrvObject
 *
 * The parent of @obj, borrowed; read it with the object lock held.
 */
#define KRV_OBJECT_PARENT(obj) (KRV_OBJECT_CAST (obj)->parent)
/**
 * KRV_STR_NULL:
 * @str: a string or NULL
 *
 * @str, or "(NULL)" for NULL.
 */
#define KRV_STR_NULL(str) ((str) ? (str) : "(NULL)")
/**
 * KRV_OBJECT_NAME_OR_NULL:
 * @obj: a #KrvObject or NULL
 *
 * The name of @obj, or "(NULL)".
 */
#define KRV_OBJECT_NAME_OR_NULL(obj) KRV_STR_NULL ((obj) ? KRV_OBJECT_NAME (obj) : NULL)

/**
 * KRV_CLASS_GET_LOCK:
 * @obj: an instance
 *
 * The recursive lock shared by the object classes.
 */
#define KRV_CLASS_GET_LOCK(obj) (KRV_OBJECT_CLASS_CAST (obj)->lock)
/**
 * KRV_CLASS_LOCK:
 * @obj: a #KrvObjectClass
 *
 * Takes the recursive lock shared by the object classes.
 */
#define KRV_CLASS_LOCK(obj) (g_rec_mutex_lock (KRV_CLASS_GET_LOCK (obj)))
/**
 * KRV_CLASS_TRYLOCK:
 * @obj: an instance
 *
 * Takes the class lock when it is free.
 */
#define KRV_CLASS_TRYLOCK(obj) (g_rec_mutex_trylock (KRV_CLASS_GET_LOCK (obj)))
/**
 * KRV_CLASS_UNLOCK:
 * @obj: a #KrvObjectClass
 *
 * Releases the class lock.
 */
#define KRV_CLASS_UNLOCK(obj) (g_rec_mutex_unlock (KRV_CLASS_GET_LOCK (obj)))

GType krv_object_get_type (void);

/**
 * krv_object_set_name:
 * @object: an object
 * @name: (nullable): the new name, or NULL for a unique default name made of the type name
 * and a counter
 *
 * Renames @object; refused, with a warning, once it has a parent.
 *
 * Returns: TRUE when renamed
 */
gboolean krv_object_set_name (KrvObject *object, const gchar *name);
/**
 * krv_object_get_name:
 * @object: an object
 *
 * Returns: (transfer full) (nullable): a copy of the name of @object
 */
gchar *krv_object_get_name (KrvObject *object);
/**
 * krv_object_set_name_prefix:
 * @object: an object
 * @name_prefix: (nullable): the prefix, copied
 *
 * Sets the prefix of the object's debug output.
 */
void krv_object_set_name_prefix (KrvObject *object, const gchar *name_prefix);
/**
 * krv_object_get_name_prefix:
 * @object: an object
 *
 * Returns: (transfer full) (nullable): a copy of the prefix
 */
gchar *krv_object_get_name_prefix (KrvObject *object);

/**
 * krv_object_set_parent:
 * @object: (transfer floating): an object without a parent
 * @parent: its new parent
 *
 * Makes @parent the parent of @object, which sinks a floating reference (or takes a new one)
 * that the parent then owns; emits #KrvObject::parent-set.
 *
 * Returns: FALSE when @object already had a parent
 */
gboolean krv_object_set_parent (KrvObject *object, KrvObject *parent);
/**
 * krv_object_get_parent:
 * @object: an object
 *
 * Returns: (transfer full) (nullable): the parent of @object
 */
KrvObject *krv_object_get_parent (KrvObject *object);
/**
 * krv_object_unparent:
 * @object: an object
 *
 * Clears the parent of @object, emits #KrvObject::parent-unset and drops the reference the
 * parent owned, which may finalise @object.
 */
void krv_object_unparent (KrvObject *object);
/**
 * krv_object_has_ancestor:
 * @object: (nullable): an object
 * @ancestor: (nullable): another object
 *
 * Returns: TRUE when @ancestor is @object or one of its parents, grandparents...; FALSE when
 * either is NULL
 */
gboolean krv_object_has_ancestor (KrvObject *object, KrvObject *ancestor);

/**
 * krv_object_default_deep_notify:
 * @object: the object the signal was emitted on
 * @orig: the object whose property changed
 * @pspec: the property
 * @excluded_props: (array zero-terminated=1) (element-type utf8) (nullable): names of
 * properties not to print
 *
 * A #KrvObject::deep-notify handler that prints the path of @orig, the property and its new
 * value on standard output.
 */
void krv_object_default_deep_notify (GObject *object, KrvObject *orig, GParamSpec *pspec,
                                     gchar **excluded_props);

/**
 * krv_object_ref:
 * @object: (type KrvObject): an object
 *
 * Takes a reference on @object.
 *
 * Returns: (transfer none) (type KrvObject): @object
 */
gpointer krv_object_ref (gpointer object);
/**
 * krv_object_unref:
 * @object: (type KrvObject): an object
 *
 * Drops a reference on @object; the last one finalises it.
 */
void krv_object_unref (gpointer object);
/**
 * krv_object_ref_sink:
 * @object: (type KrvObject): an object
 *
 * Sinks the floating reference of @object, or takes a new reference when it has none:
 * either way the caller then owns one reference.
 */
void krv_object_ref_sink (gpointer object);
/**
 * krv_object_sink:
 * @object: (type KrvObject): an object
 *
 * Drops the floating reference of @object, if it has one; does nothing otherwise.
 */
void krv_object_sink (gpointer object);
/**
 * krv_object_replace:
 * @oldobj: (inout) (transfer full) (nullable): where a reference to an object, or NULL, is kept
 * @newobj: (transfer none) (nullable): the new object, or NULL
 *
 * Replaces the object at @oldobj with @newobj: takes a reference on @newobj and drops the
 * one on the old object.
 */
void krv_object_replace (KrvObject **oldobj, KrvObject *newobj);

/**
 * krv_object_get_path_string:
 * @object: an object
 *
 * The path of @object from its topmost ancestor, each step written as the separator of its
 * class, the type name, ':' and the name ("/KrvPipeline:p/KrvFakeSrc:src.KrvPad:src").
 *
 * Returns: (transfer full): the path
 */
gchar *krv_object_get_path_string (KrvObject *object);
/**
 * krv_object_check_uniqueness:
 * @list: (element-type KrvObject) (transfer none) (nullable): the objects to look in
 * @name: a name
 *
 * Returns: TRUE when no object in @list is named @name
 */
gboolean krv_object_check_uniqueness (GList *list, const gchar *name);

/**
 * krv_object_save_thyself:
 * @object: an object
 * @parent: (type gpointer): the xmlNodePtr to save into
 *
 * Saves @object into @parent through its class and emits #KrvObject::object-saved.
 *
 * Returns: (transfer none) (type gpointer): @parent
 */
gpointer krv_object_save_thyself (KrvObject *object, gpointer parent);
/**
 * krv_object_restore_thyself:
 * @object: an object
 * @self: (type gpointer): the xmlNodePtr to restore from
 *
 * Restores @object from @self through its class.
 */
void krv_object_restore_thyself (KrvObject *object, gpointer self);

/**
 * krv_object_default_error:
 * @source: (nullable): the object the error came from
 * @error: (nullable): the error
 * @debug: (nullable): extra debug text
 *
 * Prints an error and its debug text on standard output, with the path of @source.
 */
void krv_object_default_error (KrvObject *source, const GError *error, const gchar *debug);

/**
 * krv_class_signal_connect:
 * @klass: an object class
 * @name: the signal name, "object-loaded"
 * @func: (type gpointer): a #GCallback, cast to a pointer
 * @func_data: (closure func): data for @func
 *
 * Connects @func to a signal of the class's signal object.
 *
 * Returns: the handler id, 0 when refused
 */
guint krv_class_signal_connect (KrvObjectClass *klass, const gchar *name, gpointer func,
                                gpointer func_data);
/**
 * krv_class_signal_emit_by_name:
 * @object: the object the signal is about
 * @name: the signal name
 * @self: (type gpointer): the xmlNodePtr passed with it
 *
 * Emits a signal of the signal object of the class of @object.
 */
void krv_class_signal_emit_by_name (KrvObject *object, const gchar *name, gpointer self);

/**
 * KrvSignalObject:
 *
 * The object that carries the class-wide signals of #KrvObject classes; its one signal is
 * "object-loaded".
 */
/**
 * KrvSignalObject::object-loaded:
 * @object: the signal object
 * @target: the object that was loaded
 * @node: (type gpointer): the xmlNodePtr it was loaded from
 *
 * Emitted when an object was restored from XML.
 */
/**
 * KRV_TYPE_SIGNAL_OBJECT:
 *
 * The #GType of #KrvSignalObject.
 */
#define KRV_TYPE_SIGNAL_OBJECT (krv_signal_object_get_type ())
typedef struct _KrvSignalObject KrvSignalObject;
typedef struct _KrvSignalObjectClass KrvSignalObjectClass;
struct _KrvSignalObject {
  GObject object;
};
/**
 * KrvSignalObjectClass:
 * @parent_class: the parent class
 * @object_loaded: default handler of #KrvSignalObject::object-loaded
 *
 * The class of the signal object.
 */
struct _KrvSignalObjectClass {
  GObjectClass parent_class;
  /* The emitter is the shared signal object, so the object that was loaded has to come along as
     target. */
  void (*object_loaded) (KrvSignalObject *object, GObject *target, gpointer node);
};
GType krv_signal_object_get_type (void);

KRV_END_DECLS

#endif /* __KRV_OBJECT_H__ */
