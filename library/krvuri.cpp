/* URIs: validity, protocol and location, escaping, file names, and the handler interface. */
#include "krv-private.h"

#include <korvid/krvelement.h>
#include <korvid/krvelementfactory.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvpluginfeature.h>
#include <korvid/krvregistry.h>
#include <korvid/krvuri.h>

#include <string.h>

// Treats a URI as a protocol, a colon and the rest, and lets objects expose URIs through a GObject
// interface. The string functions share one scanner for the protocol part, and those that split a
// URI check its validity first, so the colon they search for is there. Location text is
// percent-decoded when taken out of a URI and percent-encoded when put into one. The handler
// functions check the object, its interface table and the needed slot before they call the
// implementation, and also check the type, protocol list or URI it returns.
KRV_DEBUG_CATEGORY_STATIC (krv_uri_debug);
#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT krv_uri_debug

enum { NEW_URI, LAST_SIGNAL };

static guint krv_uri_handler_signals[LAST_SIGNAL] = {0};

/* ---- interface registration ---- */

static void
krv_uri_handler_default_init (gpointer g_iface, gpointer)
{
  /* runs once, for the interface itself */
  krv_uri_handler_signals[NEW_URI] =
      g_signal_new ("new-uri", KRV_TYPE_URI_HANDLER, G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (KrvURIHandlerInterface, new_uri), NULL, NULL,
                    g_cclosure_marshal_VOID__STRING, G_TYPE_NONE, 1, G_TYPE_STRING);
  (void) g_iface;
}

GType
krv_uri_handler_get_type (void)
{
  // Stays 0 until registration is finished; GLib's once functions need a zero-initialised static
  // and a nonzero final value.
  static gsize type_id = 0;

  // One thread registers while concurrent callers block here until g_once_init_leave publishes the
  // type.
  if (g_once_init_enter (&type_id)) {
    static const GTypeInfo info = {
      sizeof (KrvURIHandlerInterface),
      NULL,
      NULL,
      krv_uri_handler_default_init,
      NULL,
      NULL,
      0,
      0,
      NULL,
      NULL
    };
    GType type = g_type_register_static (G_TYPE_INTERFACE, "KrvURIHandler", &info,
                                         (GTypeFlags) 0);
    /* the "new-uri" signal needs an object to be emitted on */
    g_type_interface_add_prerequisite (type, G_TYPE_OBJECT);
    // Set up before the type is published, so a thread that gets the type from here also finds the
    // category ready.
    KRV_DEBUG_CATEGORY_INIT (krv_uri_debug, "KRV_URI", 0, "handling of URIs");
    g_once_init_leave (&type_id, type);
  }
  return (GType) type_id;
}

/* ---- text rules ---- */

static inline gboolean
is_protocol_char (gchar c)
{
  return g_ascii_isalnum (c) || c == '+' || c == '-' || c == '.';
}

/* Past the protocol part: a letter and then protocol characters, or nothing. */
static const gchar *
skip_protocol (const gchar *text)
{
  if (!g_ascii_isalpha (*text))
    return text;
  text++;
  while (is_protocol_char (*text))
    text++;
  return text;
}

static inline gint
hex_value (gchar c)
{
  return g_ascii_xdigit_value (c);
}

/* Letters, digits and !'()*-._~ pass; every other byte is escaped. */
static inline gboolean
is_unreserved (guchar c)
{
  // Also keeps NUL away from strchr, which would match the string's own terminator.
  if (c < 32 || c > 127)
    return FALSE;
  return g_ascii_isalnum (c) || strchr ("!'()*-._~", c) != NULL;
}

gboolean
krv_uri_protocol_is_valid (const gchar *protocol)
{
  krv_return_val_if_fail (protocol != NULL, FALSE);

  const gchar *end = skip_protocol (protocol);
  // An unmoved end means the text is empty or does not start with a letter; stopping before the
  // NUL means a disallowed character.
  return end != protocol && *end == '\0';
}

gboolean
krv_uri_is_valid (const gchar *uri)
{
  krv_return_val_if_fail (uri != NULL, FALSE);

  // Looks no further than the colon, so "file:" passes even though nothing follows it.
  return *skip_protocol (uri) == ':';
}

gchar *
krv_uri_get_protocol (const gchar *uri)
{
  krv_return_val_if_fail (uri != NULL, NULL);
  krv_return_val_if_fail (krv_uri_is_valid (uri), NULL);

  // Protocol characters exclude ':', so the first colon is the one the validity check stopped at.
  // The caller frees the lowercased copy.
  const gchar *colon = strchr (uri, ':');
  return g_ascii_strdown (uri, colon - uri);
}

gboolean
krv_uri_has_protocol (const gchar *uri, const gchar *protocol)
{
  krv_return_val_if_fail (uri != NULL, FALSE);
  krv_return_val_if_fail (protocol != NULL, FALSE);
  krv_return_val_if_fail (krv_uri_is_valid (uri), FALSE);

  const gchar *colon = strchr (uri, ':');
  gsize len = (gsize) (colon - uri);
  /* the whole protocol must match, not only its first characters */
  if (strlen (protocol) != len)
    return FALSE;
  return g_ascii_strncasecmp (uri, protocol, len) == 0;
}

gchar *
krv_uri_get_location (const gchar *uri)
{
  krv_return_val_if_fail (uri != NULL, NULL);
  krv_return_val_if_fail (krv_uri_is_valid (uri), NULL);

  // A valid URI may lack "://", as "mailto:x" does; it has no location here and gives NULL without
  // a warning.
  const gchar *start = strstr (uri, "://");
  if (start == NULL)
    return NULL;
  start += 3;

  // Decoding turns three characters into one and never lengthens the text, so the undecoded length
  // plus the NUL is enough.
  gchar *result = (gchar *) g_malloc (strlen (start) + 1);
  gchar *out = result;
  for (const gchar *in = start; *in; in++) {
    if (*in != '%') {
      *out++ = *in;
      continue;
    }
    gint high = hex_value (in[1]);
    // The second digit is read only if the first was valid; otherwise a '%' at the very end would
    // lead to a read past the NUL.
    gint low = high < 0 ? -1 : hex_value (in[2]);
    // "%41" gives high 4 and low 1, so (4 << 4) | 1 = 65, the letter 'A'.
    gint byte = high < 0 || low < 0 ? -1 : (high << 4) | low;
    // Refuses the whole URI for a malformed escape (-1), for "%00", which would cut the string
    // short, and for "%2F", which would become indistinguishable from a real path separator.
    if (byte <= 0 || byte == '/') {
      g_free (result);
      return NULL;
    }
    *out++ = (gchar) byte;
    in += 2;
  }
  *out = '\0';

  /* a drive letter: /c|/dir/x and /c:/dir/x name c:/dir/x */
  if (result[0] == '/' && g_ascii_isalpha (result[1]) &&
      (result[2] == '|' || result[2] == ':')) {
    result[2] = ':';
    // The length is that of the unshifted string, so the move takes the NUL along: "/c:/dir/x" has
    // 9 characters, and the 9 bytes from index 1 are "c:/dir/x" and its terminator.
    memmove (result, result + 1, strlen (result));
  }

  KRV_LOG ("extracted location '%s' from URI '%s'", result, uri);
  return result;
}

gchar *
krv_uri_construct (const gchar *protocol, const gchar *location)
{
  krv_return_val_if_fail (krv_uri_protocol_is_valid (protocol), NULL);
  krv_return_val_if_fail (location != NULL, NULL);

  static const gchar hex[] = "0123456789ABCDEF";
  // Room for the worst case, in which each byte becomes three characters.
  GString *escaped = g_string_sized_new (strlen (location) * 3 + 1);
  // Bytes are read unsigned, so those above 127 give hex indexes from 0 to 15 rather than negative
  // ones.
  for (const guchar *p = (const guchar *) location; *p; p++) {
    if (is_unreserved (*p)) {
      g_string_append_c (escaped, (gchar) *p);
    } else {
      g_string_append_c (escaped, '%');
      // High half first: a space, 0x20, becomes "%20".
      g_string_append_c (escaped, hex[*p >> 4]);
      g_string_append_c (escaped, hex[*p & 0xf]);
    }
  }

  gchar *proto = g_ascii_strdown (protocol, -1);
  gchar *result = g_strdup_printf ("%s://%s", proto, escaped->str);
  g_free (proto);
  g_string_free (escaped, TRUE);
  return result;
}

gchar *
krv_filename_to_uri (const gchar *filename, GError **error)
{
  krv_return_val_if_fail (filename != NULL, NULL);
  krv_return_val_if_fail (error == NULL || *error == NULL, NULL);

  gchar *abs_location;
  if (g_path_is_absolute (filename)) {
    abs_location = g_strdup (filename);
  } else {
    gchar *cwd = g_get_current_dir ();
    // g_filename_to_uri accepts only absolute paths, so a relative name is resolved against the
    // current directory.
    abs_location = g_build_filename (cwd, filename, NULL);
    g_free (cwd);
  }

  /* POSIX paths can be canonicalised lexically: "." and ".." components go */
  if (strstr (abs_location, "/./") != NULL || strstr (abs_location, "/../") != NULL) {
    // The path is absolute by now, so the NULL base directory plays no part; "/a/./b/../c" becomes
    // "/a/c".
    gchar *canonical = g_canonicalize_filename (abs_location, NULL);
    KRV_LOG ("'%s' -> '%s' -> '%s'", filename, abs_location, canonical);
    g_free (abs_location);
    abs_location = canonical;
  }

  // On failure this returns NULL and fills in error, and both reach the caller; the log line below
  // therefore has to cope with a NULL uri.
  gchar *uri = g_filename_to_uri (abs_location, NULL, error);
  g_free (abs_location);

  KRV_DEBUG ("'%s' -> '%s'", filename, KRV_STR_NULL (uri));
  return uri;
}

/* ---- the interface ---- */

KrvURIType
krv_uri_handler_get_uri_type (KrvURIHandler *handler)
{
  krv_return_val_if_fail (KRV_IS_URI_HANDLER (handler), KRV_URI_UNKNOWN);

  KrvURIHandlerInterface *iface = KRV_URI_HANDLER_GET_INTERFACE (handler);
  krv_return_val_if_fail (iface != NULL, KRV_URI_UNKNOWN);
  krv_return_val_if_fail (iface->get_type != NULL || iface->get_type_full != NULL,
                          KRV_URI_UNKNOWN);

  // The plain slot wins when both are set; the "_full" one receives the object's GType, so one
  // function can serve several types.
  KrvURIType ret = iface->get_type ? iface->get_type ()
                                   : iface->get_type_full (G_OBJECT_TYPE (handler));
  krv_return_val_if_fail (KRV_URI_TYPE_IS_VALID (ret), KRV_URI_UNKNOWN);
  return ret;
}

gchar **
krv_uri_handler_get_protocols (KrvURIHandler *handler)
{
  krv_return_val_if_fail (KRV_IS_URI_HANDLER (handler), NULL);

  KrvURIHandlerInterface *iface = KRV_URI_HANDLER_GET_INTERFACE (handler);
  krv_return_val_if_fail (iface != NULL, NULL);
  krv_return_val_if_fail (iface->get_protocols != NULL || iface->get_protocols_full != NULL,
                          NULL);

  // Same preference as for the URI type: the slot without an argument first, then the one given
  // the GType.
  gchar **ret = iface->get_protocols ? iface->get_protocols ()
                                     : iface->get_protocols_full (G_OBJECT_TYPE (handler));
  krv_return_val_if_fail (ret != NULL, NULL);
  return ret;
}

const gchar *
krv_uri_handler_get_uri (KrvURIHandler *handler)
{
  krv_return_val_if_fail (KRV_IS_URI_HANDLER (handler), NULL);

  KrvURIHandlerInterface *iface = KRV_URI_HANDLER_GET_INTERFACE (handler);
  krv_return_val_if_fail (iface != NULL, NULL);
  krv_return_val_if_fail (iface->get_uri != NULL, NULL);

  const gchar *ret = iface->get_uri (handler);
  // NULL is passed on without a warning, while a non-NULL string that fails the validity check is
  // reported and replaced by NULL.
  if (ret != NULL)
    krv_return_val_if_fail (krv_uri_is_valid (ret), NULL);
  return ret;
}

gboolean
krv_uri_handler_set_uri (KrvURIHandler *handler, const gchar *uri)
{
  krv_return_val_if_fail (KRV_IS_URI_HANDLER (handler), FALSE);
  // Checked before dispatch, so implementations reached through here get a URI with a protocol
  // part that passed the scanner.
  krv_return_val_if_fail (krv_uri_is_valid (uri), FALSE);

  KrvURIHandlerInterface *iface = KRV_URI_HANDLER_GET_INTERFACE (handler);
  krv_return_val_if_fail (iface != NULL, FALSE);
  krv_return_val_if_fail (iface->set_uri != NULL, FALSE);

  return iface->set_uri (handler, uri);
}

void
krv_uri_handler_new_uri (KrvURIHandler *handler, const gchar *uri)
{
  krv_return_if_fail (KRV_IS_URI_HANDLER (handler));

  // The signal id is filled in when the interface is initialised, which has happened by the time
  // an instance passes the check above. The uri is emitted without a validity check.
  g_signal_emit (handler, krv_uri_handler_signals[NEW_URI], 0, uri);
}

/* ---- elements from URIs ---- */

namespace {

struct UriFilter {
  KrvURIType type;
  const gchar *protocol;
};

}  // namespace

static gboolean
factory_serves_uri (KrvPluginFeature *feature, gpointer user_data)
{
  const UriFilter *filter = (const UriFilter *) user_data;
  if (!KRV_IS_ELEMENT_FACTORY (feature))
    return FALSE;
  KrvElementFactory *factory = KRV_ELEMENT_FACTORY (feature);
  if (krv_element_factory_get_uri_type (factory) != (gint) filter->type)
    return FALSE;
  gchar **protocols = krv_element_factory_get_uri_protocols (factory);
  if (protocols == NULL) {
    g_warning ("Factory '%s' implements KrvUriHandler interface but returned no supported "
               "protocols!",
               krv_plugin_feature_get_name (feature));
    return FALSE;
  }
  for (; *protocols; protocols++)
    if (g_ascii_strcasecmp (*protocols, filter->protocol) == 0)
      return TRUE;
  return FALSE;
}

static GList *
uri_factories (KrvURIType type, const gchar *protocol)
{
  UriFilter filter = {type, protocol};
  return krv_registry_feature_filter (krv_registry_get_default (), factory_serves_uri, FALSE,
                                      &filter);
}

static gint
rank_descending (gconstpointer a, gconstpointer b)
{
  guint ra = krv_plugin_feature_get_rank (KRV_PLUGIN_FEATURE ((gpointer) a));
  guint rb = krv_plugin_feature_get_rank (KRV_PLUGIN_FEATURE ((gpointer) b));
  return ra == rb ? 0 : (ra > rb ? -1 : 1);
}

gboolean
krv_uri_protocol_is_supported (const KrvURIType type, const gchar *protocol)
{
  krv_return_val_if_fail (protocol, FALSE);

  GList *factories = uri_factories (type, protocol);
  gboolean supported = factories != NULL;
  krv_plugin_feature_list_free (factories);
  return supported;
}

KrvElement *
krv_element_make_from_uri (const KrvURIType type, const gchar *uri, const gchar *elementname)
{
  krv_return_val_if_fail (KRV_URI_TYPE_IS_VALID (type), NULL);
  krv_return_val_if_fail (krv_uri_is_valid (uri), NULL);

  const gchar *kind = type == KRV_URI_SINK ? "sink" : "source";
  gchar *protocol = krv_uri_get_protocol (uri);
  GList *factories = uri_factories (type, protocol);
  g_free (protocol);
  if (factories == NULL) {
    KRV_DEBUG ("No %s for URI '%s'", kind, uri);
    return NULL;
  }

  /* g_list_sort is a merge sort: equal ranks keep the registry's order */
  factories = g_list_sort (factories, rank_descending);
  KrvElement *result = NULL;
  for (GList *walk = factories; walk && result == NULL; walk = walk->next) {
    KrvElement *element = krv_element_factory_create (KRV_ELEMENT_FACTORY (walk->data), elementname);
    if (element == NULL)
      continue;
    if (KRV_IS_URI_HANDLER (element) &&
        krv_uri_handler_set_uri (KRV_URI_HANDLER (element), uri))
      result = element;
    else
      krv_object_unref (element);
  }
  krv_plugin_feature_list_free (factories);

  KRV_LOG_OBJECT (result, "created %s for URL '%s'", kind, uri);
  return result;
}
