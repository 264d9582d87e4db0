/* Korvid: the light reference-counted base of buffers, events, queries and messages. */
#ifndef __KRV_MINI_OBJECT_H__
#define __KRV_MINI_OBJECT_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>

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

typedef KrvMiniObject *(*KrvMiniObjectCopyFunction) (const KrvMiniObject *obj);
typedef void (*KrvMiniObjectFinalizeFunction) (KrvMiniObject *obj);

#define KRV_MINI_OBJECT_TYPE(obj) (G_TYPE_FROM_INSTANCE (obj))
#define KRV_MINI_OBJECT_FLAGS(obj) (KRV_MINI_OBJECT_CAST (obj)->flags)
#define KRV_MINI_OBJECT_FLAG_IS_SET(obj, flag) ((KRV_MINI_OBJECT_FLAGS (obj) & (flag)) != 0)
#define KRV_MINI_OBJECT_FLAG_SET(obj, flag) (KRV_MINI_OBJECT_FLAGS (obj) |= (flag))
#define KRV_MINI_OBJECT_FLAG_UNSET(obj, flag) (KRV_MINI_OBJECT_FLAGS (obj) &= ~(flag))

/* Subclasses use the flag bits from KRV_MINI_OBJECT_FLAG_LAST upwards. */
typedef enum {
  KRV_MINI_OBJECT_FLAG_READONLY = (1 << 0),
  KRV_MINI_OBJECT_FLAG_RESERVED1 = (1 << 1),
  /* padding */
  KRV_MINI_OBJECT_FLAG_LAST = (1 << 4)
} KrvMiniObjectFlags;

#define KRV_MINI_OBJECT_REFCOUNT(obj) ((KRV_MINI_OBJECT_CAST (obj))->refcount)
#define KRV_MINI_OBJECT_REFCOUNT_VALUE(obj) (g_atomic_int_get (&(KRV_MINI_OBJECT_CAST (obj))->refcount))

/* The refcount is changed only atomically; everything else is owned by whoever
 * holds the single reference. */
struct _KrvMiniObject {
  GTypeInstance instance;
  /*< public >*/
  gint refcount;
  guint flags;

  /*< private >*/
  gpointer _krv_reserved;
};

struct _KrvMiniObjectClass {
  GTypeClass type_class;

  KrvMiniObjectCopyFunction copy;
  KrvMiniObjectFinalizeFunction finalize;

  /*< private >*/
  gpointer _krv_reserved;
};

GType krv_mini_object_get_type (void);

KrvMiniObject *krv_mini_object_new (GType type);
KrvMiniObject *krv_mini_object_copy (const KrvMiniObject *mini_object) G_GNUC_MALLOC;
gboolean krv_mini_object_is_writable (const KrvMiniObject *mini_object);
/* Takes ownership of @mini_object: returns it, or a copy after dropping the reference. */
KrvMiniObject *krv_mini_object_make_writable (KrvMiniObject *mini_object);

KrvMiniObject *krv_mini_object_ref (KrvMiniObject *mini_object);
void krv_mini_object_unref (KrvMiniObject *mini_object);
void krv_mini_object_replace (KrvMiniObject **olddata, KrvMiniObject *newdata);

/* GLib values holding mini objects */
#define KRV_VALUE_HOLDS_MINI_OBJECT(value) (G_VALUE_HOLDS ((value), KRV_TYPE_MINI_OBJECT))

void krv_value_set_mini_object (GValue *value, KrvMiniObject *mini_object);
/* Takes ownership of @mini_object, also when a check refuses it. */
void krv_value_take_mini_object (GValue *value, KrvMiniObject *mini_object);
KrvMiniObject *krv_value_get_mini_object (const GValue *value);
KrvMiniObject *krv_value_dup_mini_object (const GValue *value);

/* Parameter specifications for properties holding mini objects */
#define KRV_TYPE_PARAM_MINI_OBJECT (krv_param_spec_mini_object_get_type ())
#define KRV_IS_PARAM_SPEC_MINI_OBJECT(pspec) (G_TYPE_CHECK_INSTANCE_TYPE ((pspec), KRV_TYPE_PARAM_MINI_OBJECT))
#define KRV_PARAM_SPEC_MINI_OBJECT(pspec) (G_TYPE_CHECK_INSTANCE_CAST ((pspec), KRV_TYPE_PARAM_MINI_OBJECT, KrvParamSpecMiniObject))

typedef struct _KrvParamSpecMiniObject KrvParamSpecMiniObject;
typedef KrvParamSpecMiniObject GParamSpecMiniObject;

struct _KrvParamSpecMiniObject {
  GParamSpec parent_instance;
};

GType krv_param_spec_mini_object_get_type (void);
GParamSpec *krv_param_spec_mini_object (const char *name, const char *nick,
                                        const char *blurb, GType object_type,
                                        GParamFlags flags);

KRV_END_DECLS

#endif /* __KRV_MINI_OBJECT_H__ */
