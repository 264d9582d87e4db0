/* Plugin features: the named, ranked things a plugin contributes, loaded on first use. */
#include "krv-private.h"

#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvplugin.h>
#include <korvid/krvpluginfeature.h>
#include <korvid/krvregistry.h>

#include <stdio.h>
#include <string.h>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_PLUGIN_LOADING

static void krv_plugin_feature_finalize (GObject *object);

// The abstract type can't be instantiated itself, only through subclasses. The macro also defines
// krv_plugin_feature_parent_class, which finalize needs for chaining up.
G_DEFINE_ABSTRACT_TYPE (KrvPluginFeature, krv_plugin_feature, KRV_TYPE_OBJECT)

static void
krv_plugin_feature_class_init (KrvPluginFeatureClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = krv_plugin_feature_finalize;
}

static void
krv_plugin_feature_init (KrvPluginFeature *)
{
}

static void
krv_plugin_feature_finalize (GObject *object)
{
  KrvPluginFeature *feature = KRV_PLUGIN_FEATURE_CAST (object);

  KRV_DEBUG ("finalizing feature %p: '%s'", (gpointer) feature, KRV_STR_NULL (feature->name));
  // The plugin field is a weak pointer, not a reference. It must be unregistered here, or a plugin
  // that outlives this feature would later write NULL into freed memory.
  if (feature->plugin != NULL) {
    g_object_remove_weak_pointer (G_OBJECT (feature->plugin), (gpointer *) &feature->plugin);
    feature->plugin = NULL;
  }
  g_free (feature->name);

  // Chain up last, because the parent's finalizers end the object's life and the fields above must
  // be released before that.
  G_OBJECT_CLASS (krv_plugin_feature_parent_class)->finalize (object);
}

// Returns a new reference to the loaded feature, or NULL on failure. The result may be a different
// object from the one passed in, and the caller's own reference to the argument is left alone.
KrvPluginFeature *
krv_plugin_feature_load (KrvPluginFeature *feature)
{
  krv_return_val_if_fail (feature != NULL, NULL);
  krv_return_val_if_fail (KRV_IS_PLUGIN_FEATURE (feature), NULL);

  KRV_DEBUG ("loading plugin for feature %p; '%s'", (gpointer) feature,
             KRV_STR_NULL (feature->name));
  if (g_atomic_int_get (&feature->loaded))
    return KRV_PLUGIN_FEATURE_CAST (krv_object_ref (feature));

  KRV_DEBUG ("loading plugin %s", feature->plugin_name);
  KrvPlugin *plugin = krv_plugin_load_by_name (feature->plugin_name);
  if (!plugin) {
    KRV_WARNING ("Failed to load plugin containing feature '%s'.", feature->name);
    return NULL;
  }
  KRV_DEBUG ("loaded plugin %s", feature->plugin_name);
  // Only the success of the load matters here, so the plugin reference is dropped at once.
  krv_object_unref (plugin);

  // Look the name up again, since loading can leave another object registered under it. The
  // argument's own loaded flag is not consulted a second time.
  KrvPluginFeature *real =
      krv_registry_lookup_feature (krv_registry_get_default (), feature->name);
  if (real == NULL) {
    KRV_INFO ("Loaded plugin containing feature '%s', but feature disappeared.", feature->name);
    return NULL;
  }
  if (!g_atomic_int_get (&real->loaded)) {
    KRV_INFO ("Tried to load plugin containing feature '%s', but feature was not found.",
              real->name);
    krv_object_unref (real);
    return NULL;
  }
  return real;
}

// A type of 0 or a NULL name matches everything. The type test is for equality, so a feature of a
// derived type does not match its base type.
gboolean
krv_plugin_feature_type_name_filter (KrvPluginFeature *feature, KrvTypeNameData *data)
{
  return (data->type == 0 || data->type == G_OBJECT_TYPE (feature)) &&
         (data->name == NULL || strcmp (data->name, KRV_OBJECT_NAME (feature)) == 0);
}

// Only stores the number: a list that was sorted by rank earlier keeps its old order.
void
krv_plugin_feature_set_rank (KrvPluginFeature *feature, guint rank)
{
  krv_return_if_fail (feature != NULL);
  krv_return_if_fail (KRV_IS_PLUGIN_FEATURE (feature));
  feature->rank = rank;
}

void
krv_plugin_feature_set_name (KrvPluginFeature *feature, const gchar *name)
{
  krv_return_if_fail (KRV_IS_PLUGIN_FEATURE (feature));
  krv_return_if_fail (name != NULL);

  if (feature->name) {
    // A name is fixed once set. Repeating the same name is harmless, while a different one is
    // rejected before the object name is touched.
    krv_return_if_fail (strcmp (feature->name, name) == 0);
  } else {
    feature->name = g_strdup (name);
  }
  krv_object_set_name (KRV_OBJECT_CAST (feature), feature->name);
}

guint
krv_plugin_feature_get_rank (KrvPluginFeature *feature)
{
  krv_return_val_if_fail (KRV_IS_PLUGIN_FEATURE (feature), KRV_RANK_NONE);
  return feature->rank;
}

// The string stays owned by the feature, and is NULL until a name has been set.
const gchar *
krv_plugin_feature_get_name (KrvPluginFeature *feature)
{
  krv_return_val_if_fail (KRV_IS_PLUGIN_FEATURE (feature), NULL);
  return feature->name;
}

// Keeps the order and takes a reference on each feature, so the result should go to
// krv_plugin_feature_list_free. An empty list gives NULL.
GList *
krv_plugin_feature_list_copy (GList *list)
{
  GQueue copy = G_QUEUE_INIT;
  for (GList *walk = list; walk; walk = walk->next)
    g_queue_push_tail (&copy, krv_object_ref (walk->data));
  return copy.head;
}

void
krv_plugin_feature_list_free (GList *list)
{
  g_list_free_full (list, (GDestroyNotify) krv_object_unref);
}

void
krv_plugin_feature_list_debug (GList *list)
{
  for (GList *walk = list; walk; walk = walk->next)
    KRV_DEBUG ("%s", KRV_STR_NULL (KRV_PLUGIN_FEATURE_CAST (walk->data)->name));
}

gboolean
krv_plugin_feature_check_version (KrvPluginFeature *feature, guint min_major,
                                  guint min_minor, guint min_micro)
{
  krv_return_val_if_fail (feature != NULL, FALSE);
  krv_return_val_if_fail (KRV_IS_PLUGIN_FEATURE (feature), FALSE);

  KRV_DEBUG ("Looking up plugin '%s' containing plugin feature '%s'", feature->plugin_name,
             feature->name);
  KrvPlugin *plugin = krv_registry_find_plugin (krv_registry_get_default (),
                                                feature->plugin_name);
  if (!plugin) {
    KRV_DEBUG ("Could not find plugin '%s'", feature->plugin_name);
    return FALSE;
  }

  gboolean ret = FALSE;
  const gchar *ver_str = krv_plugin_get_version (plugin);
  guint major = 0, minor = 0, micro = 0, nano = 0;
  // The count tells how many leading numbers were read: "1.4" gives 2 and is refused below,
  // "1.4.9" gives 3, and a missing version gives 0.
  int nscan = ver_str ? sscanf (ver_str, "%u.%u.%u.%u", &major, &minor, &micro, &nano) : 0;
  KRV_DEBUG ("version string '%s' parsed to %d values", KRV_STR_NULL (ver_str), nscan);

  if (nscan >= 3) {
    if (major > min_major)
      ret = TRUE;
    else if (major < min_major)
      ret = FALSE;
    else if (minor > min_minor)
      ret = TRUE;
    else if (minor < min_minor)
      ret = FALSE;
    else if (micro > min_micro)
      ret = TRUE;
    /* a pre-release of the requested version counts as that version */
    else if (nscan == 4 && nano > 0 && micro + 1 == min_micro)
      ret = TRUE;
    else
      ret = (micro == min_micro);

    KRV_DEBUG ("Checking whether %u.%u.%u >= %u.%u.%u? %s", major, minor, micro, min_major,
               min_minor, min_micro, ret ? "yes" : "no");
  } else {
    KRV_WARNING ("Could not parse version string '%s' of plugin '%s'", KRV_STR_NULL (ver_str),
                 feature->plugin_name);
  }

  // Released only now, as ver_str was obtained from the plugin and is still used in the messages
  // above.
  krv_object_unref (plugin);
  return ret;
}

// Sorts higher ranks first: 256 against 128 gives -1. Equal ranks fall back to names in reverse
// strcmp order, so "b" comes before "a". The arguments are the features themselves, as g_list_sort
// passes them, and both need a name.
gint
krv_plugin_feature_rank_compare_func (gconstpointer p1, gconstpointer p2)
{
  KrvPluginFeature *f1 = KRV_PLUGIN_FEATURE_CAST (p1);
  KrvPluginFeature *f2 = KRV_PLUGIN_FEATURE_CAST (p2);

  // Compared rather than subtracted, because the ranks are unsigned and a difference could wrap or
  // not fit a gint.
  if (f2->rank != f1->rank)
    return f2->rank > f1->rank ? 1 : -1;
  return strcmp (f2->name, f1->name);
}
