/* The type-find context: the four operations type-find functions call. */
#include "krv-private.h"

#include <korvid/krvcaps.h>
#include <korvid/krvinfo.h>
#include <korvid/krvstructure.h>
#include <korvid/krvtypefind.h>

// Passes the calls of a type-find function on to the callbacks in a KrvTypeFind, adding the find's
// own data pointer. Arguments are checked first: a suggestion needs a probability from 0 to 100
// and fixed caps. peek and suggest must be present, while a find without get_length reports a
// length of 0.
GType
krv_type_find_get_type (void)
{
  static gsize type_id = 0;
  if (g_once_init_enter (&type_id)) {
    GType t = g_pointer_type_register_static ("KrvTypeFind");
    g_once_init_leave (&type_id, t);
  }
  return (GType) type_id;
}

guint8 *
krv_type_find_peek (KrvTypeFind *find, gint64 offset, guint size)
{
  krv_return_val_if_fail (find != NULL, NULL);
  krv_return_val_if_fail (find->peek != NULL, NULL);
  return find->peek (find->data, offset, size);
}

void
krv_type_find_suggest (KrvTypeFind *find, guint probability, const KrvCaps *caps)
{
  krv_return_if_fail (find != NULL);
  krv_return_if_fail (find->suggest != NULL);
  krv_return_if_fail (probability <= 100);
  krv_return_if_fail (caps != NULL);
  krv_return_if_fail (krv_caps_is_fixed (caps));

  find->suggest (find->data, probability, caps);
}

void
krv_type_find_suggest_simple (KrvTypeFind *find, guint probability, const char *media_type,
                              const char *fieldname, ...)
{
  krv_return_if_fail (find != NULL);
  krv_return_if_fail (find->suggest != NULL);
  krv_return_if_fail (probability <= 100);
  krv_return_if_fail (media_type != NULL);

  va_list var_args;
  va_start (var_args, fieldname);
  KrvStructure *s = krv_structure_new_valist (media_type, fieldname, var_args);
  va_end (var_args);
  if (s == NULL)
    return;
  KrvCaps *caps = krv_caps_new_full (s, NULL);

  // Tested with a branch instead of an early return, so that the caps built here are released in
  // both cases. They are released right after the call, so a callback that wants them for longer
  // needs its own reference.
  if (krv_caps_is_fixed (caps))
    find->suggest (find->data, probability, caps);
  else
    g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "krv_caps_is_fixed (caps)");
  krv_caps_unref (caps);
}

guint64
krv_type_find_get_length (KrvTypeFind *find)
{
  krv_return_val_if_fail (find != NULL, 0);
  if (find->get_length == NULL)
    return 0;
  return find->get_length (find->data);
}
