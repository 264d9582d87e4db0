/* The child-proxy interface: named children and property paths through them. */
#include "krv-private.h"

#include <korvid/krvchildproxy.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>

#include <gobject/gvaluecollector.h>
#include <string.h>

#include <string>
#include <vector>

// The values index krv_child_proxy_signals; LAST_SIGNAL only gives the array its size, so a new
// signal goes before it.
enum { CHILD_ADDED, CHILD_REMOVED, LAST_SIGNAL };

static guint krv_child_proxy_signals[LAST_SIGNAL] = {0};

/* ---- interface registration ---- */

static void
krv_child_proxy_default_init (gpointer g_iface, gpointer)
{
  static gboolean initialised = FALSE;

  (void) g_iface;
  /* the signals belong to the interface type, not to each implementation */
  if (initialised)
    return;
  initialised = TRUE;

  // The struct offset names the interface slot, so an implementation that fills in child_added has
  // it run as the class handler. With G_SIGNAL_RUN_FIRST that is before handlers connected in the
  // ordinary way.
  krv_child_proxy_signals[CHILD_ADDED] =
      g_signal_new ("child-added", KRV_TYPE_CHILD_PROXY, G_SIGNAL_RUN_FIRST,
                    G_STRUCT_OFFSET (KrvChildProxyInterface, child_added), NULL, NULL,
                    g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, G_TYPE_OBJECT);
  krv_child_proxy_signals[CHILD_REMOVED] =
      g_signal_new ("child-removed", KRV_TYPE_CHILD_PROXY, G_SIGNAL_RUN_FIRST,
                    G_STRUCT_OFFSET (KrvChildProxyInterface, child_removed), NULL, NULL,
                    g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, G_TYPE_OBJECT);
}

GType
krv_child_proxy_get_type (void)
{
  // Stays 0 until registration is complete. g_once_init_enter lets one thread register while
  // others wait, and later calls skip the block.
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id)) {
    static const GTypeInfo info = {
      sizeof (KrvChildProxyInterface),
      NULL,
      NULL,
      krv_child_proxy_default_init,
      NULL,
      NULL,
      0,
      0,
      NULL,
      NULL
    };
    GType type = g_type_register_static (G_TYPE_INTERFACE, "KrvChildProxy", &info,
                                         (GTypeFlags) 0);
    // Only KrvObject classes may implement the interface, which name_of relies on when it casts a
    // parent. It is set before g_once_init_leave publishes the type, so no other thread gets the
    // type without it.
    g_type_interface_add_prerequisite (type, KRV_TYPE_OBJECT);
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

/* ---- helpers ---- */

/* The object's name for a message; the caller frees it. */
static gchar *
name_of (gpointer object)
{
  return krv_object_get_name (KRV_OBJECT_CAST (object));
}

/* "a::b::c" → {"a", "b", "c"}; an empty path is one empty component. */
static std::vector<std::string>
split_path (const gchar *name)
{
  // Holds at least one component on return, because the last piece is added even when it is empty.
  // krv_child_proxy_lookup indexes the last one without checking.
  std::vector<std::string> parts;
  const gchar *start = name;
  for (;;) {
    const gchar *sep = strstr (start, "::");
    if (sep == NULL) {
      parts.emplace_back (start);
      break;
    }
    parts.emplace_back (start, (size_t) (sep - start));
    // Skips both colons. The leftmost pair splits, so "a:::b" gives "a" and ":b", and "a::" gives
    // "a" and an empty component.
    start = sep + 2;
  }
  return parts;
}

/* ---- public API ---- */

KrvObject *
krv_child_proxy_get_child_by_name (KrvChildProxy *parent, const gchar *name)
{
  // Walks the children by index and compares names, so with duplicate names the lowest index wins.
  // The caller owns the returned reference; NULL means no match.
  krv_return_val_if_fail (KRV_IS_CHILD_PROXY (parent), NULL);
  krv_return_val_if_fail (name != NULL, NULL);

  guint count = krv_child_proxy_get_children_count (parent);
  for (guint i = 0; i < count; i++) {
    KrvObject *child = krv_child_proxy_get_child_by_index (parent, i);
    // The count was read once before the loop and nothing is locked, so an index may have no child
    // by the time it is asked for.
    if (child == NULL)
      continue;

    gchar *child_name = krv_object_get_name (child);
    if (child_name == NULL) {
      gchar *parent_name = name_of (parent);
      g_warning ("child %u of parent %s has no name", i, KRV_STR_NULL (parent_name));
      g_free (parent_name);
    } else if (strcmp (child_name, name) == 0) {
      g_free (child_name);
      // The reference from krv_child_proxy_get_child_by_index passes to the caller, so this path
      // skips the unref at the end of the loop.
      return child;
    }
    g_free (child_name);
    g_object_unref (child);
  }
  return NULL;
}

guint
krv_child_proxy_get_children_count (KrvChildProxy *parent)
{
  krv_return_val_if_fail (KRV_IS_CHILD_PROXY (parent), 0);

  KrvChildProxyInterface *iface = KRV_CHILD_PROXY_GET_INTERFACE (parent);
  // The hook is optional; without it the parent counts as having no children, and a search by name
  // finds nothing.
  if (iface->get_children_count == NULL)
    return 0;
  return iface->get_children_count (parent);
}

KrvObject *
krv_child_proxy_get_child_by_index (KrvChildProxy *parent, guint index)
{
  krv_return_val_if_fail (KRV_IS_CHILD_PROXY (parent), NULL);

  KrvChildProxyInterface *iface = KRV_CHILD_PROXY_GET_INTERFACE (parent);
  if (iface->get_child_by_index == NULL)
    return NULL;
  return iface->get_child_by_index (parent, index);
}

// Follows every component but the last through named children, then looks up the last as a
// property. For "a::b::volume" it finds child a of object, child b of a, and the property volume
// on b. On success *target holds a new reference for the caller, while *pspec is borrowed from the
// class and must not be unreffed. On failure neither is written, and either pointer may be NULL.
gboolean
krv_child_proxy_lookup (KrvObject *object, const gchar *name, KrvObject **target,
                        GParamSpec **pspec)
{
  krv_return_val_if_fail (KRV_IS_OBJECT (object), FALSE);
  krv_return_val_if_fail (name != NULL, FALSE);

  std::vector<std::string> parts = split_path (name);
  // Takes a reference of its own so that each step, and the exit at done, can release current in
  // the same way whether it is the starting object or a child.
  KrvObject *current = KRV_OBJECT_CAST (g_object_ref (object));
  gboolean found = FALSE;

  size_t i = 0;
  // Stops before the last component. A plain "volume" has one component, so the loop is skipped
  // and the property is sought on object itself.
  for (; i + 1 < parts.size (); i++) {
    const gchar *component = parts[i].c_str ();
    if (!KRV_IS_CHILD_PROXY (current)) {
      gchar *current_name = name_of (current);
      KRV_INFO ("object %s is not a parent, so you cannot request a child by name %s",
                KRV_STR_NULL (current_name), component);
      g_free (current_name);
      goto done;
    }
    KrvObject *child = krv_child_proxy_get_child_by_name (KRV_CHILD_PROXY (current), component);
    if (child == NULL) {
      KRV_INFO ("no such object %s", component);
      goto done;
    }
    // Released only after the child was obtained, since the search runs on the parent.
    g_object_unref (current);
    current = child;
  }

  {
    const gchar *property = parts[i].c_str ();
    GParamSpec *spec = g_object_class_find_property (G_OBJECT_GET_CLASS (current), property);
    if (spec == NULL) {
      KRV_INFO ("no param spec named %s", property);
      goto done;
    }
    if (pspec != NULL)
      *pspec = spec;
    if (target != NULL)
      *target = KRV_OBJECT_CAST (g_object_ref (current));
    found = TRUE;
  }

done:
  g_object_unref (current);
  return found;
}

/* krv_child_proxy_lookup, warning when the property is not found; a single set
 * names what could not be set. */
static gboolean
lookup_or_warn (KrvObject *object, const gchar *name, KrvObject **target, GParamSpec **pspec,
                gboolean setting_one)
{
  if (krv_child_proxy_lookup (object, name, target, pspec))
    return TRUE;
  gchar *object_name = name_of (object);
  // Only krv_child_proxy_set_property passes TRUE; krv_child_proxy_set_valist shares the general
  // message with the getters.
  if (setting_one)
    g_warning ("cannot set property %s on object %s", name, KRV_STR_NULL (object_name));
  else
    g_warning ("no property %s in object %s", name, KRV_STR_NULL (object_name));
  g_free (object_name);
  return FALSE;
}

void
krv_child_proxy_get_property (KrvObject *object, const gchar *name, GValue *value)
{
  krv_return_if_fail (KRV_IS_OBJECT (object));
  krv_return_if_fail (name != NULL);
  krv_return_if_fail (G_IS_VALUE (value));

  KrvObject *target = NULL;
  GParamSpec *pspec = NULL;
  if (!lookup_or_warn (object, name, &target, &pspec, FALSE))
    return;
  g_object_get_property (G_OBJECT (target), pspec->name, value);
  g_object_unref (target);
}

// Takes pairs of a property path and a return location, ended by a NULL name. Pairs before a
// failure have already been stored, and those after it are left alone.
void
krv_child_proxy_get_valist (KrvObject *object, const gchar *first_property_name,
                            va_list var_args)
{
  krv_return_if_fail (G_IS_OBJECT (object));

  for (const gchar *name = first_property_name; name != NULL;
       name = va_arg (var_args, const gchar *)) {
    KrvObject *target = NULL;
    GParamSpec *pspec = NULL;
    if (!lookup_or_warn (object, name, &target, &pspec, FALSE))
      return;

    GValue value = G_VALUE_INIT;
    g_value_init (&value, pspec->value_type);
    g_object_get_property (G_OBJECT (target), pspec->name, &value);
    // The value holds its own contents by now, so the target is not needed for the copy.
    g_object_unref (target);

    gchar *error = NULL;
    // With flags 0 the caller receives its own copy of strings, boxed values and object
    // references, and has to release them.
    G_VALUE_LCOPY (&value, var_args, 0, &error);
    if (error != NULL) {
      gchar *object_name = name_of (object);
      g_warning ("error copying value %s in object %s: %s", pspec->name,
                 KRV_STR_NULL (object_name), error);
      g_free (object_name);
      g_free (error);
      g_value_unset (&value);
      return;
    }
    g_value_unset (&value);
  }
}

void
krv_child_proxy_get (KrvObject *object, const gchar *first_property_name, ...)
{
  krv_return_if_fail (KRV_IS_OBJECT (object));

  va_list var_args;
  va_start (var_args, first_property_name);
  krv_child_proxy_get_valist (object, first_property_name, var_args);
  va_end (var_args);
}

void
krv_child_proxy_set_property (KrvObject *object, const gchar *name, const GValue *value)
{
  krv_return_if_fail (KRV_IS_OBJECT (object));
  krv_return_if_fail (name != NULL);
  krv_return_if_fail (G_IS_VALUE (value));

  KrvObject *target = NULL;
  GParamSpec *pspec = NULL;
  if (!lookup_or_warn (object, name, &target, &pspec, TRUE))
    return;
  g_object_set_property (G_OBJECT (target), pspec->name, value);
  g_object_unref (target);
}

void
krv_child_proxy_set_valist (KrvObject *object, const gchar *first_property_name,
                            va_list var_args)
{
  krv_return_if_fail (G_IS_OBJECT (object));

  for (const gchar *name = first_property_name; name != NULL;
       name = va_arg (var_args, const gchar *)) {
    KrvObject *target = NULL;
    GParamSpec *pspec = NULL;
    // The list cannot be resumed after a failed lookup: without the param spec the type of the
    // next argument is unknown, so the position of the following name is too.
    if (!lookup_or_warn (object, name, &target, &pspec, FALSE))
      return;

    GValue value = G_VALUE_INIT;
    gchar *error = NULL;
    /* the collected contents still belong to the caller */
    G_VALUE_COLLECT_INIT (&value, pspec->value_type, var_args, G_VALUE_NOCOPY_CONTENTS,
                          &error);
    if (error != NULL) {
      gchar *object_name = name_of (object);
      g_warning ("error copying value %s in object %s: %s", pspec->name,
                 KRV_STR_NULL (object_name), error);
      g_free (object_name);
      g_free (error);
      g_value_unset (&value);
      g_object_unref (target);
      return;
    }
    g_object_set_property (G_OBJECT (target), pspec->name, &value);
    // The value is unset only after the property has been set, as the setter reads its contents
    // from it.
    g_object_unref (target);
    g_value_unset (&value);
  }
}

void
krv_child_proxy_set (KrvObject *object, const gchar *first_property_name, ...)
{
  krv_return_if_fail (KRV_IS_OBJECT (object));

  va_list var_args;
  va_start (var_args, first_property_name);
  krv_child_proxy_set_valist (object, first_property_name, var_args);
  va_end (var_args);
}

// Only emits the signal. Keeping the list of children, and calling this when it changes, is up to
// the implementation.
void
krv_child_proxy_child_added (KrvObject *object, KrvObject *child)
{
  g_signal_emit (object, krv_child_proxy_signals[CHILD_ADDED], 0, child);
}

void
krv_child_proxy_child_removed (KrvObject *object, KrvObject *child)
{
  g_signal_emit (object, krv_child_proxy_signals[CHILD_REMOVED], 0, child);
}
