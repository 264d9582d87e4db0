/* Korvid: lets an element say, per instance, whether an interface it implements is usable. */
#ifndef __KRV_IMPLEMENTS_INTERFACE_H__
#define __KRV_IMPLEMENTS_INTERFACE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvtypes.h>
#include <korvid/krvelement.h>

/* Adds a per-object answer to GObject's per-type interface check: a type can implement an
   interface while one instance of it cannot be used through it at the moment. The implementer
   fills in the supports hook, and callers ask about an object and an interface GType through the
   functions at the end or the two macros that wrap them. */
KRV_BEGIN_DECLS

#define KRV_TYPE_IMPLEMENTS_INTERFACE (krv_implements_interface_get_type ())
#define KRV_IMPLEMENTS_INTERFACE(obj)                                            \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_IMPLEMENTS_INTERFACE, KrvImplementsInterface))
#define KRV_IS_IMPLEMENTS_INTERFACE(obj)                                         \
  (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_IMPLEMENTS_INTERFACE))
#define KRV_IMPLEMENTS_INTERFACE_GET_CLASS(inst)                                 \
  (G_TYPE_INSTANCE_GET_INTERFACE ((inst), KRV_TYPE_IMPLEMENTS_INTERFACE,         \
                                  KrvImplementsInterfaceClass))

typedef struct _KrvImplementsInterface KrvImplementsInterface;
typedef struct _KrvImplementsInterfaceClass KrvImplementsInterfaceClass;

/**
 * KrvImplementsInterface:
 *
 * Lets an element say, per instance, whether an interface it implements is
 * usable right now (a device element may implement a mixer interface its
 * current device lacks). Only elements implement it.
 */
/**
 * KrvImplementsInterfaceClass:
 * @parent: the parent interface
 * @supports: whether this instance can be used through the given interface
 *   type
 *
 * The virtual function of #KrvImplementsInterface.
 */
struct _KrvImplementsInterfaceClass {
  GTypeInterface parent;

  /* whether this instance can be used through iface_type right now */
  gboolean (*supports) (KrvImplementsInterface *iface, GType iface_type);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KRV_IMPLEMENTS_INTERFACE_CHECK_INSTANCE_CAST:
 * @obj: an object
 * @type: an interface type
 * @cast_t: the C type to cast to
 *
 * Casts @obj to @cast_t, warning and giving %NULL when @obj is an element that
 * does not support @type now.
 */
#define KRV_IMPLEMENTS_INTERFACE_CHECK_INSTANCE_CAST(obj, type, cast_t)          \
  ((cast_t *) krv_implements_interface_cast ((obj), (type)))
/**
 * KRV_IMPLEMENTS_INTERFACE_CHECK_INSTANCE_TYPE:
 * @obj: an object
 * @type: an interface type
 *
 * Whether @obj implements @type and, for an element, supports it now.
 */
#define KRV_IMPLEMENTS_INTERFACE_CHECK_INSTANCE_TYPE(obj, type)                  \
  (krv_implements_interface_check ((obj), (type)))

/**
 * krv_implements_interface_get_type:
 *
 * Gets the type of the implements-interface interface.
 *
 * Returns: the interface type #KrvImplementsInterface
 */
GType krv_implements_interface_get_type (void);

/**
 * krv_element_implements_interface:
 * @element: an element
 * @iface_type: an interface type
 *
 * An element that implements @iface_type but not #KrvImplementsInterface
 * supports it always; one that implements both is asked.
 *
 * Returns: %TRUE when @element implements @iface_type and supports it now
 */
gboolean krv_element_implements_interface (KrvElement *element, GType iface_type);
/**
 * krv_implements_interface_cast:
 * @from: (nullable) (type GObject): an object, or %NULL
 * @type: an interface type
 *
 * A checked cast: for an element, checks that it supports @type now (and
 * warns when not); other objects are passed through.
 *
 * Returns: (transfer none) (nullable) (type GObject): @from, or %NULL when it
 *   is an element that does not support @type
 */
gpointer krv_implements_interface_cast (gpointer from, GType type);
/**
 * krv_implements_interface_check:
 * @from: (nullable) (type GObject): an object, or %NULL
 * @type: an interface type
 *
 * A checked type test that asks elements whether they support @type now.
 *
 * Returns: %TRUE when @from implements @type and, for an element, supports it
 *   now
 */
gboolean krv_implements_interface_check (gpointer from, GType type);

KRV_END_DECLS

#endif /* __KRV_IMPLEMENTS_INTERFACE_H__ */
