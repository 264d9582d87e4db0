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

/* GTypeInterface has to stay the first member, because GObject treats a pointer to this vtable as
   a pointer to that header. */
struct _KrvImplementsInterfaceClass {
  GTypeInterface parent;

  /* whether this instance can be used through iface_type right now */
  gboolean (*supports) (KrvImplementsInterface *iface, GType iface_type);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/* Checked cast and check for element-aware interfaces. */
#define KRV_IMPLEMENTS_INTERFACE_CHECK_INSTANCE_CAST(obj, type, cast_t)          \
  ((cast_t *) krv_implements_interface_cast ((obj), (type)))
/* G_TYPE_CHECK_INSTANCE_TYPE looks only at the type, so interfaces that depend on the instance use
   this function call instead. */
#define KRV_IMPLEMENTS_INTERFACE_CHECK_INSTANCE_TYPE(obj, type)                  \
  (krv_implements_interface_check ((obj), (type)))

GType krv_implements_interface_get_type (void);

gboolean krv_element_implements_interface (KrvElement *element, GType iface_type);
gpointer krv_implements_interface_cast (gpointer from, GType type);
gboolean krv_implements_interface_check (gpointer from, GType type);

KRV_END_DECLS

#endif /* __KRV_IMPLEMENTS_INTERFACE_H__ */
