/* Korvid: the interface of objects that contain named children, with property access
 * through paths of the form child::grandchild::property. */
#ifndef __KRV_CHILD_PROXY_H__
#define __KRV_CHILD_PROXY_H__

#include <stdarg.h>

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvobject.h>

KRV_BEGIN_DECLS

#define KRV_TYPE_CHILD_PROXY (krv_child_proxy_get_type ())
#define KRV_CHILD_PROXY(obj)                                                     \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_CHILD_PROXY, KrvChildProxy))
#define KRV_IS_CHILD_PROXY(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_CHILD_PROXY))
#define KRV_CHILD_PROXY_GET_INTERFACE(obj)                                       \
  (G_TYPE_INSTANCE_GET_INTERFACE ((obj), KRV_TYPE_CHILD_PROXY, KrvChildProxyInterface))

typedef struct _KrvChildProxy KrvChildProxy;
typedef struct _KrvChildProxyInterface KrvChildProxyInterface;

struct _KrvChildProxyInterface {
  GTypeInterface parent;

  /* a new reference to the child, or NULL */
  KrvObject *(*get_child_by_index) (KrvChildProxy *parent, guint index);
  guint (*get_children_count) (KrvChildProxy *parent);

  /* class handlers of the "child-added" and "child-removed" signals */
  void (*child_added) (KrvChildProxy *parent, KrvObject *child);
  void (*child_removed) (KrvChildProxy *parent, KrvObject *child);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_child_proxy_get_type (void);

KrvObject *krv_child_proxy_get_child_by_name (KrvChildProxy *parent, const gchar *name);
guint krv_child_proxy_get_children_count (KrvChildProxy *parent);
KrvObject *krv_child_proxy_get_child_by_index (KrvChildProxy *parent, guint index);

/* Resolves a path; on success *target (if given) is a new reference to the object
 * that owns the property and *pspec (if given) the property's specification. */
gboolean krv_child_proxy_lookup (KrvObject *object, const gchar *name, KrvObject **target,
                                 GParamSpec **pspec);

/* value must have been initialised to the property's type. */
void krv_child_proxy_get_property (KrvObject *object, const gchar *name, GValue *value);
void krv_child_proxy_get_valist (KrvObject *object, const gchar *first_property_name,
                                 va_list var_args);
void krv_child_proxy_get (KrvObject *object, const gchar *first_property_name,
                          ...) G_GNUC_NULL_TERMINATED;

void krv_child_proxy_set_property (KrvObject *object, const gchar *name, const GValue *value);
void krv_child_proxy_set_valist (KrvObject *object, const gchar *first_property_name,
                                 va_list var_args);
void krv_child_proxy_set (KrvObject *object, const gchar *first_property_name,
                          ...) G_GNUC_NULL_TERMINATED;

/* Containers call these after adding or removing a child. */
void krv_child_proxy_child_added (KrvObject *object, KrvObject *child);
void krv_child_proxy_child_removed (KrvObject *object, KrvObject *child);

KRV_END_DECLS

#endif /* __KRV_CHILD_PROXY_H__ */
