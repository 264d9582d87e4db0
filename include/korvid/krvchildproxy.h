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

/**
 * KRV_TYPE_CHILD_PROXY:
 *
 * The #GType of #KrvChildProxy.
 */
#define KRV_TYPE_CHILD_PROXY (krv_child_proxy_get_type ())
/**
 * KRV_CHILD_PROXY:
 * @obj: an instance
 *
 * Casts @obj to #KrvChildProxy, with a type check.
 */
#define KRV_CHILD_PROXY(obj)                                                     \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_CHILD_PROXY, KrvChildProxy))
/**
 * KRV_IS_CHILD_PROXY:
 * @obj: an instance
 *
 * TRUE when @obj is a #KrvChildProxy.
 */
#define KRV_IS_CHILD_PROXY(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_CHILD_PROXY))
/**
 * KRV_CHILD_PROXY_GET_INTERFACE:
 * @obj: an instance
 *
 * The #KrvChildProxyInterface of @obj.
 */
#define KRV_CHILD_PROXY_GET_INTERFACE(obj)                                       \
  (G_TYPE_INSTANCE_GET_INTERFACE ((obj), KRV_TYPE_CHILD_PROXY, KrvChildProxyInterface))

typedef struct _KrvChildProxy KrvChildProxy;
typedef struct _KrvChildProxyInterface KrvChildProxyInterface;

/**
 * KrvChildProxyInterface:
 * @parent: the parent interface
 * @get_child_by_index: returns a child
 * @get_children_count: returns the number of children
 * @child_added: default handler of #KrvChildProxy::child-added
 * @child_removed: default handler of #KrvChildProxy::child-removed
 *
 * The interface of objects that contain named children (bins, for instance), whose
 * properties can be reached through paths of the form child::grandchild::property.
 */
/**
 * KrvChildProxy::child-added:
 * @parent: the object
 * @child: the child added
 *
 * Emitted when a child was added (krv_child_proxy_child_added()).
 */
/**
 * KrvChildProxy::child-removed:
 * @parent: the object
 * @child: the child removed
 *
 * Emitted when a child was removed (krv_child_proxy_child_removed()).
 */
/**
 * KrvChildProxyInterface::get_child_by_index:
 * @parent: the object
 * @index: the index of the child
 *
 * Returns: (transfer full) (nullable): a new reference to the child, NULL past the end
 */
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

/**
 * KrvChildProxy:
 *
 * An object that contains named children.
 */
GType krv_child_proxy_get_type (void);

/**
 * krv_child_proxy_get_child_by_name:
 * @parent: the object
 * @name: the name of a child
 *
 * Returns: (transfer full) (nullable): the direct child of @parent named @name
 */
KrvObject *krv_child_proxy_get_child_by_name (KrvChildProxy *parent, const gchar *name);
/**
 * krv_child_proxy_get_children_count:
 * @parent: the object
 *
 * Returns: the number of children of @parent
 */
guint krv_child_proxy_get_children_count (KrvChildProxy *parent);
/**
 * krv_child_proxy_get_child_by_index:
 * @parent: the object
 * @index: the index of the child
 *
 * Returns: (transfer full) (nullable): the child at @index, NULL past the end
 */
KrvObject *krv_child_proxy_get_child_by_index (KrvChildProxy *parent, guint index);

/**
 * krv_child_proxy_lookup:
 * @object: the object to start from
 * @name: a property name, or a path child::grandchild::property
 * @target: (out) (optional) (transfer full): the object that owns the property
 * @pspec: (out) (optional) (transfer none): the #GParamSpec of the property
 *
 * Resolves a property path.
 *
 * Returns: TRUE when the property was found; the out-arguments are set only then
 */
gboolean krv_child_proxy_lookup (KrvObject *object, const gchar *name, KrvObject **target,
                                 GParamSpec **pspec);

/**
 * krv_child_proxy_get_property:
 * @object: the object to start from
 * @name: a property name or path
 * @value: a value initialised to the property's type, set in place
 *
 * Reads the property a path names; a path that resolves to nothing is refused with a warning.
 */
void krv_child_proxy_get_property (KrvObject *object, const gchar *name, GValue *value);
/**
 * krv_child_proxy_get_valist: (skip)
 * @object: the object to start from
 * @first_property_name: the first property name or path
 * @var_args: return locations for the values, then more names, ending with NULL
 *
 * As krv_child_proxy_get() with a va_list.
 */
void krv_child_proxy_get_valist (KrvObject *object, const gchar *first_property_name,
                                 va_list var_args);
/**
 * krv_child_proxy_get: (skip)
 * @object: the object to start from
 * @first_property_name: the first property name or path
 * @...: a return location for its value, then more names and locations, ending with NULL
 *
 * Reads several properties, as g_object_get() does, through paths.
 */
void krv_child_proxy_get (KrvObject *object, const gchar *first_property_name,
                          ...) G_GNUC_NULL_TERMINATED;

/**
 * krv_child_proxy_set_property:
 * @object: the object to start from
 * @name: a property name or path
 * @value: the value
 *
 * Sets the property a path names; a path that resolves to nothing is refused with a warning.
 */
void krv_child_proxy_set_property (KrvObject *object, const gchar *name, const GValue *value);
/**
 * krv_child_proxy_set_valist: (skip)
 * @object: the object to start from
 * @first_property_name: the first property name or path
 * @var_args: the values, then more names, ending with NULL
 *
 * As krv_child_proxy_set() with a va_list.
 */
void krv_child_proxy_set_valist (KrvObject *object, const gchar *first_property_name,
                                 va_list var_args);
/**
 * krv_child_proxy_set: (skip)
 * @object: the object to start from
 * @first_property_name: the first property name or path
 * @...: its value, then more names and values, ending with NULL
 *
 * Sets several properties, as g_object_set() does, through paths.
 */
void krv_child_proxy_set (KrvObject *object, const gchar *first_property_name,
                          ...) G_GNUC_NULL_TERMINATED;

/**
 * krv_child_proxy_child_added:
 * @object: a #KrvChildProxy
 * @child: the child added
 *
 * Emits #KrvChildProxy::child-added; containers call it after adding a child. Unlike the
 * other functions it does not check its arguments.
 */
void krv_child_proxy_child_added (KrvObject *object, KrvObject *child);
/**
 * krv_child_proxy_child_removed:
 * @object: a #KrvChildProxy
 * @child: the child removed
 *
 * Emits #KrvChildProxy::child-removed; containers call it after removing a child. It does
 * not check its arguments.
 */
void krv_child_proxy_child_removed (KrvObject *object, KrvObject *child);

KRV_END_DECLS

#endif /* __KRV_CHILD_PROXY_H__ */
