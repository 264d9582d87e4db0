/* Helpers shared by the core elements. */
#include "krvelements.h"

#include <string.h>

// The three values are the emitting element, the buffer and the pad. The return value goes unused
// because the signal returns nothing.
void
krv_elements_marshal_VOID__BUFFER_OBJECT (GClosure *closure, GValue *, guint n_param_values,
                                          const GValue *param_values, gpointer,
                                          gpointer marshal_data)
{
  typedef void (*MarshalFunc) (gpointer data1, gpointer buffer, gpointer object, gpointer data2);

  g_return_if_fail (n_param_values == 3);

  gpointer data1, data2;
  // A swapped closure gets its user data first and the element last.
  if (G_CCLOSURE_SWAP_DATA (closure)) {
    data1 = closure->data;
    data2 = g_value_peek_pointer (param_values + 0);
  } else {
    data1 = g_value_peek_pointer (param_values + 0);
    data2 = closure->data;
  }
  // A callback given as marshal_data takes precedence over the closure's own.
  MarshalFunc callback =
      (MarshalFunc) (marshal_data ? marshal_data : ((GCClosure *) closure)->callback);
  callback (data1, krv_value_get_mini_object (param_values + 1),
            g_value_get_object (param_values + 2), data2);
}

// The 2 leaves out the element, which the marshaller counts as its third value. Static scope means
// the buffer isn't copied for the emission.
guint
krv_elements_new_handoff_signal (const gchar *name, GType type)
{
  return g_signal_new (name, type, G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                       krv_elements_marshal_VOID__BUFFER_OBJECT, G_TYPE_NONE, 2,
                       KRV_TYPE_BUFFER | G_SIGNAL_TYPE_STATIC_SCOPE, KRV_TYPE_PAD);
}

// The list is static and ends with NULL; callers must not free it.
gchar **
krv_elements_file_protocols (void)
{
  static const gchar *protocols[] = {"file", NULL};
  return (gchar **) protocols;
}

gchar *
krv_elements_file_uri_to_location (const gchar *uri)
{
  gchar *protocol = krv_uri_get_protocol (uri);
  gboolean is_file = protocol && strcmp (protocol, "file") == 0;
  g_free (protocol);
  if (!is_file)
    return NULL;

  gchar *hostname = NULL;
  gchar *location = g_filename_from_uri (uri, &hostname, NULL);
  gboolean local = !hostname || !*hostname || strcmp (hostname, "localhost") == 0;
  g_free (hostname);
  if (!local) {
    g_free (location);
    return NULL;
  }
  return location;
}

gboolean
krv_elements_file_set_location (KrvElement *element, const gchar *element_name,
                                gboolean (*is_open_unlocked) (KrvElement *element),
                                gchar **location_field, gchar **uri_field,
                                const gchar *location)
{
  krvelements::ObjectLock lock (element);
  if (is_open_unlocked (element)) {
    // g_warning can run a log handler, so the lock is given up first.
    lock.unlock ();
    g_warning ("Changing the \"location\" of %s while the file is open is not supported.",
               element_name);
    return FALSE;
  }
  // The old strings go before the copy is made, so location must not point into them.
  g_free (*location_field);
  g_free (*uri_field);
  *location_field = location && *location ? g_strdup (location) : NULL;
  *uri_field = *location_field ? krv_filename_to_uri (*location_field, NULL) : NULL;
  // Once the lock is released another thread may replace the field, so the notification uses a
  // copy.
  gchar *uri = g_strdup (*uri_field);
  // A GMutex isn't recursive: a notify handler that takes this object lock would deadlock if it
  // were still held.
  lock.unlock ();
  g_object_notify (G_OBJECT (element), "location");
  krv_uri_handler_new_uri (KRV_URI_HANDLER (element), uri);
  g_free (uri);
  return TRUE;
}
