/* The implements-interface check: per-instance answers for element interfaces. */
#include "krv-private.h"

#include <korvid/krvelement.h>
#include <korvid/krvimplementsinterface.h>
#include <korvid/krvinfo.h>

// Lets an element answer per instance whether it supports an interface that its type implements.
// The interface type is registered once and has KRV_TYPE_ELEMENT as prerequisite. The cast and
// check helpers both send elements through krv_element_implements_interface, which asks the type
// system first and the instance's supports hook second. An instance that carries the interface but
// leaves the hook NULL counts as not supporting it.
GType
krv_implements_interface_get_type (void)
{
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id)) {
    static const GTypeInfo info = {
      sizeof (KrvImplementsInterfaceClass),
      NULL,
      NULL,
      NULL,
      NULL,
      NULL,
      0,
      0,
      NULL,
      NULL
    };
    GType type = g_type_register_static (G_TYPE_INTERFACE, "KrvImplementsInterface", &info,
                                         (GTypeFlags) 0);
    g_type_interface_add_prerequisite (type, KRV_TYPE_ELEMENT);
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

gboolean
krv_element_implements_interface (KrvElement *element, GType iface_type)
{
  krv_return_val_if_fail (KRV_IS_ELEMENT (element), FALSE);

  if (!G_TYPE_CHECK_INSTANCE_TYPE (element, iface_type))
    return FALSE;

  /* an element that does not answer per instance supports all it implements */
  if (!G_TYPE_CHECK_INSTANCE_TYPE (element, KRV_TYPE_IMPLEMENTS_INTERFACE))
    return TRUE;

  KrvImplementsInterfaceClass *ifclass = KRV_IMPLEMENTS_INTERFACE_GET_CLASS (element);
  if (ifclass->supports == NULL)
    return FALSE;
  return ifclass->supports (KRV_IMPLEMENTS_INTERFACE (element), iface_type);
}

gpointer
krv_implements_interface_cast (gpointer from, GType iface_type)
{
  if (from == NULL)
    return NULL;

  // Non-elements have no per-instance answer, so they skip the test and come back unchanged; an
  // element that says no yields NULL.
  if (KRV_IS_ELEMENT (from)) {
    krv_return_val_if_fail (krv_element_implements_interface (KRV_ELEMENT (from), iface_type),
                            NULL);
  }
  return from;
}

gboolean
krv_implements_interface_check (gpointer from, GType type)
{
  // The NULL test must come first, because the later macros look into the instance.
  if (from == NULL || !G_TYPE_CHECK_INSTANCE_TYPE (from, type))
    return FALSE;

  if (!KRV_IS_ELEMENT (from))
    return TRUE;

  return krv_element_implements_interface (KRV_ELEMENT (from), type);
}
