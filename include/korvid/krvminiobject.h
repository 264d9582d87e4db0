/* Korvid: the light reference-counted base of buffers, events, queries and messages. */
#ifndef __KRV_MINI_OBJECT_H__
#define __KRV_MINI_OBJECT_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

/* Declares a reference-counted instance type that is a GType fundamental of its own and not a
   GObject, so an instance carries little more than a class pointer, a refcount and flags.
   Subclasses embed KrvMiniObject as their first member and supply the copy and finalize slots of
   the class. Contents may be changed only by the holder of the single reference; a holder that
   shares the object goes through krv_mini_object_make_writable first. The GValue functions and the
   param spec let these objects travel through GObject properties and signals. */
KRV_BEGIN_DECLS

#define KRV_TYPE_MINI_OBJECT (krv_mini_object_get_type ())
/* The type is fundamental, so the cheaper fundamental check is exact. */
#define KRV_IS_MINI_OBJECT(obj) (G_TYPE_CHECK_INSTANCE_FUNDAMENTAL_TYPE ((obj), KRV_TYPE_MINI_OBJECT))
#define KRV_IS_MINI_OBJECT_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_MINI_OBJECT))
#define KRV_MINI_OBJECT_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_MINI_OBJECT, KrvMiniObjectClass))
#define KRV_MINI_OBJECT(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_MINI_OBJECT, KrvMiniObject))
#define KRV_MINI_OBJECT_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_MINI_OBJECT, KrvMiniObjectClass))
#define KRV_MINI_OBJECT_CAST(obj) ((KrvMiniObject *) (obj))
#define KRV_MINI_OBJECT_CONST_CAST(obj) ((const KrvMiniObject *) (obj))

typedef struct _KrvMiniObject KrvMiniObject;
typedef struct _KrvMiniObjectClass KrvMiniObjectClass;

/**
 * KrvMiniObjectCopyFunction:
 * @mini_object: the mini object to copy
 *
 * A subclass's deep copy.
 *
 * Returns: (transfer full): a new, writable copy of @mini_object
 */
typedef KrvMiniObject *(*KrvMiniObjectCopyFunction) (const KrvMiniObject *mini_object);
/**
 * KrvMiniObjectFinalizeFunction:
 * @mini_object: the mini object whose last reference went
 *
 * A subclass's release of what it holds; it chains up to its parent's.
 */
typedef void (*KrvMiniObjectFinalizeFunction) (KrvMiniObject *mini_object);

#define KRV_MINI_OBJECT_TYPE(obj) (G_TYPE_FROM_INSTANCE (obj))
#define KRV_MINI_OBJECT_FLAGS(obj) (KRV_MINI_OBJECT_CAST (obj)->flags)
#define KRV_MINI_OBJECT_FLAG_IS_SET(obj, flag) ((KRV_MINI_OBJECT_FLAGS (obj) & (flag)) != 0)
#define KRV_MINI_OBJECT_FLAG_SET(obj, flag) (KRV_MINI_OBJECT_FLAGS (obj) |= (flag))
#define KRV_MINI_OBJECT_FLAG_UNSET(obj, flag) (KRV_MINI_OBJECT_FLAGS (obj) &= ~(flag))

/**
 * KrvMiniObjectFlags:
 * @KRV_MINI_OBJECT_FLAG_READONLY: the object may not be changed, whatever its
 *   reference count
 * @KRV_MINI_OBJECT_FLAG_RESERVED1: kept for a subclass's own use
 * @KRV_MINI_OBJECT_FLAG_LAST: the first bit free for subclasses
 *
 * The flags every mini object has; subclasses use the bits from
 * %KRV_MINI_OBJECT_FLAG_LAST upwards.
 */
typedef enum {
  KRV_MINI_OBJECT_FLAG_READONLY = (1 << 0),
  KRV_MINI_OBJECT_FLAG_RESERVED1 = (1 << 1),
  /* padding */
  KRV_MINI_OBJECT_FLAG_LAST = (1 << 4)
} KrvMiniObjectFlags;

#define KRV_MINI_OBJECT_REFCOUNT(obj) ((KRV_MINI_OBJECT_CAST (obj))->refcount)
/* An atomic read, but still a snapshot: other holders may change the count right after it. */
#define KRV_MINI_OBJECT_REFCOUNT_VALUE(obj) (g_atomic_int_get (&(KRV_MINI_OBJECT_CAST (obj))->refcount))

/**
 * KrvMiniObject: (ref-func krv_mini_object_ref) (unref-func krv_mini_object_unref) (set-value-func krv_value_set_mini_object) (get-value-func krv_value_get_mini_object)
 * @instance: the type instance
 * @refcount: the reference count, changed only atomically
 * @flags: the #KrvMiniObjectFlags and a subclass's own flags
 *
 * The light, reference-counted base of buffers, events, queries and messages:
 * a fundamental type without properties or signals. Everything but the
 * reference count belongs to whoever holds the single reference; an object
 * shared by more than one holder is copied before a change
 * (krv_mini_object_make_writable()).
 */
struct _KrvMiniObject {
  /* Has to stay the first member, because GType reads the class pointer from the start of the
     instance. */
  GTypeInstance instance;
  /*< public >*/
  gint refcount;
  guint flags;

  /*< private >*/
  gpointer _krv_reserved;
};

/**
 * KrvMiniObjectClass:
 * @type_class: the type class
 * @copy: makes a deep copy
 * @finalize: releases what an instance holds
 *
 * The class of mini objects.
 */
struct _KrvMiniObjectClass {
  GTypeClass type_class;

  KrvMiniObjectCopyFunction copy;
  KrvMiniObjectFinalizeFunction finalize;

  /*< private >*/
  gpointer _krv_reserved;
};

GType krv_mini_object_get_type (void);

/**
 * krv_mini_object_new:
 * @type: a type derived from #KrvMiniObject
 *
 * Makes a new mini object of @type with one reference. Subclasses have
 * constructors of their own; this is for their implementations.
 *
 * Returns: (transfer full): the new object
 */
KrvMiniObject *krv_mini_object_new (GType type);
/**
 * krv_mini_object_copy:
 * @mini_object: the object to copy
 *
 * Makes a deep copy through the class's copy function.
 *
 * Returns: (transfer full): a new, writable copy
 */
KrvMiniObject *krv_mini_object_copy (const KrvMiniObject *mini_object) G_GNUC_MALLOC;
/**
 * krv_mini_object_is_writable:
 * @mini_object: a mini object
 *
 * Tells whether the caller may change @mini_object: it has a single reference
 * and is not read-only. The answer holds only while no other thread takes a
 * reference.
 *
 * Returns: %TRUE when it is writable
 */
gboolean krv_mini_object_is_writable (const KrvMiniObject *mini_object);
/**
 * krv_mini_object_make_writable:
 * @mini_object: (transfer full): a mini object
 *
 * Gives a writable object with the contents of @mini_object: @mini_object
 * itself when it is writable, otherwise a copy, after dropping the caller's
 * reference to the original.
 *
 * Returns: (transfer full): a writable object
 */
KrvMiniObject *krv_mini_object_make_writable (KrvMiniObject *mini_object);

/**
 * krv_mini_object_ref:
 * @mini_object: a mini object
 *
 * Takes a reference; thread-safe.
 *
 * Returns: (transfer full): @mini_object
 */
KrvMiniObject *krv_mini_object_ref (KrvMiniObject *mini_object);
/**
 * krv_mini_object_unref:
 * @mini_object: (transfer full): a mini object
 *
 * Drops a reference; the last one finalizes and frees the object. Thread-safe.
 */
void krv_mini_object_unref (KrvMiniObject *mini_object);
/**
 * krv_mini_object_replace:
 * @olddata: (inout) (transfer full) (nullable): a slot holding a reference, or
 *   %NULL
 * @newdata: (nullable) (transfer none): the object to store, or %NULL
 *
 * Stores a new reference to @newdata in the slot and drops the one it held.
 * The swap is atomic, so several threads may replace the same slot.
 */
void krv_mini_object_replace (KrvMiniObject **olddata, KrvMiniObject *newdata);

/**
 * KRV_VALUE_HOLDS_MINI_OBJECT:
 * @value: a #GValue
 *
 * Tells whether @value holds a mini object.
 */
#define KRV_VALUE_HOLDS_MINI_OBJECT(value) (G_VALUE_HOLDS ((value), KRV_TYPE_MINI_OBJECT))

/**
 * krv_value_set_mini_object:
 * @value: a #GValue of a mini-object type
 * @mini_object: (nullable) (transfer none): the object to store
 *
 * Stores a new reference to @mini_object in @value, dropping what it held.
 */
void krv_value_set_mini_object (GValue *value, KrvMiniObject *mini_object);
/**
 * krv_value_take_mini_object:
 * @value: a #GValue of a mini-object type
 * @mini_object: (nullable) (transfer full): the object to store
 *
 * Stores @mini_object in @value with the caller's reference. Takes it, also
 * when a check refuses it.
 */
void krv_value_take_mini_object (GValue *value, KrvMiniObject *mini_object);
/**
 * krv_value_get_mini_object:
 * @value: a #GValue of a mini-object type
 *
 * Gives the object @value holds, borrowed from it.
 *
 * Returns: (transfer none) (nullable): the object, or %NULL
 */
KrvMiniObject *krv_value_get_mini_object (const GValue *value);
/**
 * krv_value_dup_mini_object:
 * @value: a #GValue of a mini-object type
 *
 * Gives a new reference to the object @value holds.
 *
 * Returns: (transfer full) (nullable): the object, or %NULL
 */
KrvMiniObject *krv_value_dup_mini_object (const GValue *value);

/**
 * KRV_TYPE_PARAM_MINI_OBJECT:
 *
 * The #GType of parameter specifications for properties holding mini objects.
 */
#define KRV_TYPE_PARAM_MINI_OBJECT (krv_param_spec_mini_object_get_type ())
#define KRV_IS_PARAM_SPEC_MINI_OBJECT(pspec) (G_TYPE_CHECK_INSTANCE_TYPE ((pspec), KRV_TYPE_PARAM_MINI_OBJECT))
#define KRV_PARAM_SPEC_MINI_OBJECT(pspec) (G_TYPE_CHECK_INSTANCE_CAST ((pspec), KRV_TYPE_PARAM_MINI_OBJECT, KrvParamSpecMiniObject))

typedef struct _KrvParamSpecMiniObject KrvParamSpecMiniObject;
/* An alias in GLib's namespace, for C only. */
#ifndef __GI_SCANNER__
typedef KrvParamSpecMiniObject GParamSpecMiniObject;
#endif

/**
 * KrvParamSpecMiniObject:
 * @parent_instance: the parameter specification
 *
 * A parameter specification for properties holding mini objects.
 */
struct _KrvParamSpecMiniObject {
  GParamSpec parent_instance;
};

/* The type is registered under GLib's name "GParamSpecMiniObject", which the
 * scanner would take for a foreign one: bindings use GObject.ParamSpec. */
#ifndef __GI_SCANNER__
GType krv_param_spec_mini_object_get_type (void);
#endif
/**
 * krv_param_spec_mini_object:
 * @name: the property's canonical name
 * @nick: (nullable): its nick
 * @blurb: (nullable): its description
 * @object_type: a type derived from #KrvMiniObject
 * @flags: the property's flags
 *
 * Makes the #GParamSpec of a property holding a mini object of @object_type.
 *
 * Returns: (transfer floating): a new parameter specification
 */
GParamSpec *krv_param_spec_mini_object (const char *name, const char *nick,
                                        const char *blurb, GType object_type,
                                        GParamFlags flags);

KRV_END_DECLS

#endif /* __KRV_MINI_OBJECT_H__ */
