/* A plugin with one of each feature: an element (a URI source with two pad
 * templates), a type-find function and an index factory. Each init counts itself
 * in KRV_TEST_GOOD_INITS, so a test can see whether the module was initialised. */
#include <korvid/korvid.h>

#include <stdio.h>
#include <stdlib.h>

/* ---- the element ---- */

typedef struct {
  KrvElement element;
} GoodSrc;
typedef struct {
  KrvElementClass parent_class;
} GoodSrcClass;

/* Takes no instance, so the answer holds for the whole type: every GoodSrc is a source of URIs. */
static KrvURIType
good_src_uri_get_type (void)
{
  return KRV_URI_SRC;
}

static gchar **
good_src_uri_get_protocols (void)
{
  /* The array is static because the caller goes on using it after the return; the NULL entry ends
     the list. */
  static gchar *protocols[] = { (gchar *) "goodproto", (gchar *) "goodproto2", NULL };
  return protocols;
}

static const gchar *
good_src_uri_get_uri (KrvURIHandler *handler)
{
  (void) handler;
  /* A fixed literal, whatever good_src_uri_set_uri was given before. */
  return "goodproto://";
}

static gboolean
good_src_uri_set_uri (KrvURIHandler *handler, const gchar *uri)
{
  (void) handler;
  (void) uri;
  /* Accepts any URI, even one of a foreign protocol, and stores nothing. */
  return TRUE;
}

/* Fills the interface table for G_DEFINE_TYPE_WITH_CODE below; the four entries must match the
   interface's signatures. */
static void
good_src_uri_handler_init (gpointer g_iface, gpointer iface_data)
{
  KrvURIHandlerInterface *iface = (KrvURIHandlerInterface *) g_iface;
  (void) iface_data;
  iface->get_type = good_src_uri_get_type;
  iface->get_protocols = good_src_uri_get_protocols;
  iface->get_uri = good_src_uri_get_uri;
  iface->set_uri = good_src_uri_set_uri;
}

static void
good_src_class_init (GoodSrcClass *klass)
{
  KrvElementClass *eclass = (KrvElementClass *) klass;
  krv_element_class_set_details_simple (eclass, "Good source", "Source/Audio",
                                        "Produces nothing, well", "Korvid tests");
  krv_element_class_set_icon_name (eclass, "good-icon");
  /* Only templates are declared here: good_src_init creates no pad, so even the "always" pad does
     not exist on an instance. */
  krv_element_class_add_pad_template (
      eclass, krv_pad_template_new ("src", KRV_PAD_SRC, KRV_PAD_ALWAYS,
                                    krv_caps_from_string ("audio/x-raw-int, rate=(int)8000")));
  krv_element_class_add_pad_template (
      eclass, krv_pad_template_new ("aux_%d", KRV_PAD_SRC, KRV_PAD_REQUEST,
                                    krv_caps_new_any ()));
}

static void
good_src_init (GoodSrc *src)
{
  (void) src;
}

G_DEFINE_TYPE_WITH_CODE (GoodSrc, good_src, KRV_TYPE_ELEMENT,
                         G_IMPLEMENT_INTERFACE (KRV_TYPE_URI_HANDLER, good_src_uri_handler_init))

/* ---- the index ---- */

typedef struct {
  /* Derives from the plain object type; it exists to give the index factory a type to register. */
  KrvObject object;
} GoodIndex;
typedef struct {
  KrvObjectClass parent_class;
} GoodIndexClass;

static void good_index_class_init (GoodIndexClass *klass) { (void) klass; }
static void good_index_init (GoodIndex *index) { (void) index; }

G_DEFINE_TYPE (GoodIndex, good_index, KRV_TYPE_OBJECT)

/* ---- the type-find function ---- */

static void
good_type_find (struct _KrvTypeFind *find, gpointer user_data)
{
  (void) find;
  (void) user_data;
}

static gboolean
plugin_init (KrvPlugin *plugin)
{
  /* The count lives in the process environment, so it does not depend on this module's own data.
     Unset gives "1", and "1" becomes "2" on the next init. */
  const gchar *inits = g_getenv ("KRV_TEST_GOOD_INITS");
  gchar *next = g_strdup_printf ("%d", inits ? atoi (inits) + 1 : 1);
  g_setenv ("KRV_TEST_GOOD_INITS", next, TRUE);
  /* g_setenv keeps its own copy, so the formatted string can go. */
  g_free (next);

  static const gchar *env_vars[] = { "KRV_TEST_GOOD_DEP", NULL };
  krv_plugin_add_dependency (plugin, env_vars, NULL, NULL, KRV_PLUGIN_DEPENDENCY_FLAG_NONE);

  /* Registering the element comes first: if it fails, neither the type-find function nor the index
     factory is registered. */
  if (!krv_element_register (plugin, "krvtestgoodsrc", KRV_RANK_SECONDARY, good_src_get_type ()))
    return FALSE;

  static gchar *exts[] = { (gchar *) "gd1", (gchar *) "gd2", NULL };
  KrvCaps *caps = krv_caps_from_string ("application/x-good");
  krv_type_find_register (plugin, "krvtestgood/typefind", KRV_RANK_MARGINAL, good_type_find,
                          exts, caps, NULL, NULL);
  /* Drops the reference that krv_caps_from_string gave this function. */
  krv_caps_unref (caps);

  KrvIndexFactory *index = krv_index_factory_new ("krvtestgoodindex", "A good index",
                                                  good_index_get_type ());
  /* The factory is created without the plugin being passed in, so rank, owner name and loaded flag
     are set by hand, before the registry gets the feature. */
  KrvPluginFeature *feature = (KrvPluginFeature *) index;
  krv_plugin_feature_set_rank (feature, KRV_RANK_PRIMARY);
  feature->plugin_name = plugin->desc.name;
  feature->loaded = TRUE;
  krv_registry_add_feature (krv_registry_get_default (), feature);
  return TRUE;
}

KRV_PLUGIN_DEFINE_WITH_DATETIME (KRV_VERSION_MAJOR, KRV_VERSION_MINOR, "krvtestgood",
                                 "A plugin for the registry tests", plugin_init, "0.10.29.1",
                                 "LGPL", "krvtests", "Korvid tests", "https://korvid.org/",
                                 "2010-02-30T10:30Z")
