/* The registry: the catalogue of plugins and features, the scan of the plugin
 * directories, and the update at initialisation that keeps the cache file current. */
#include "krv-private.h"

#include <korvid/krvelementfactory.h>
#include <korvid/krverror.h>
#include <korvid/krvinfo.h>
#include <korvid/krvobject.h>
#include <korvid/krvplugin.h>
#include <korvid/krvpluginfeature.h>
#include <korvid/krvregistry.h>
#include <korvid/krvregistrybinary.h>
#include <korvid/krvtypefindfactory.h>

#include <dlfcn.h>
#include <errno.h>
#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>

#undef KRV_CAT_CURRENT
#define KRV_CAT_CURRENT KRV_CAT_REGISTRY

/* Guarded by the registry's object lock, like the public lists. */
struct _KrvRegistryPrivate {
  /* incremented on every change of the feature set */
  guint32 cookie;
  // The result of the last search for element factories, with its own references. It is current
  // only while efl_cookie equals cookie.
  GList *element_factory_list;
  guint32 efl_cookie;
  // The same for typefind factories, kept already sorted by rank and name.
  GList *typefind_factory_list;
  guint32 tfl_cookie;
};

enum { PLUGIN_ADDED, FEATURE_ADDED, LAST_SIGNAL };

static guint krv_registry_signals[LAST_SIGNAL] = {0};

/* The default registry, created on first use; default_registry_lock guards the pointer. */
static KrvRegistry *_krv_registry_default = NULL;
// Protects only the pointer, not the contents of the registry. It is released before the
// registry's object lock is taken, so the two are not held together here.
static GMutex default_registry_lock;

// Read when a scan context is set up, so changing it does not affect a scan already under way.
static gboolean _krv_enable_registry_fork = TRUE;
// Besides switching the cache off from outside, this is set by krv_update_registry after its first
// read, so later calls do not read the file again.
gboolean _krv_disable_registry_cache = FALSE;

static void krv_registry_finalize (GObject *object);

// Also defines krv_registry_parent_class, which finalize chains up to, and the private struct,
// which starts zeroed: no cached lists, and cookies of 0.
G_DEFINE_TYPE_WITH_PRIVATE (KrvRegistry, krv_registry, KRV_TYPE_OBJECT)

static void
krv_registry_class_init (KrvRegistryClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);

  gobject_class->finalize = krv_registry_finalize;

  // The plugin is passed as a plain pointer, so the signal takes no reference for its handlers. A
  // handler that keeps the plugin must take its own. The same goes for the feature below.
  krv_registry_signals[PLUGIN_ADDED] =
      g_signal_new ("plugin-added", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (KrvRegistryClass, plugin_added), NULL, NULL,
                    g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
  krv_registry_signals[FEATURE_ADDED] =
      g_signal_new ("feature-added", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                    G_STRUCT_OFFSET (KrvRegistryClass, feature_added), NULL, NULL,
                    g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
}

static void
krv_registry_init (KrvRegistry *registry)
{
  registry->priv = (KrvRegistryPrivate *) krv_registry_get_instance_private (registry);
  // Neither table has free functions: keys and values are borrowed from the objects that the two
  // lists hold. An entry must therefore be removed or replaced before the list's reference is
  // dropped, or the key would point at freed text.
  registry->feature_hash = g_hash_table_new (g_str_hash, g_str_equal);
  registry->basename_hash = g_hash_table_new (g_str_hash, g_str_equal);
}

static void
krv_registry_finalize (GObject *object)
{
  KrvRegistry *registry = KRV_REGISTRY (object);

  KRV_INFO ("registry finalize");

  // The list is taken off the registry before its references are dropped, so code run by a
  // plugin's finalisation does not meet a list with released entries in it.
  GList *plugins = g_steal_pointer (&registry->plugins);
  for (GList *p = plugins; p; p = p->next) {
    KrvPlugin *plugin = KRV_PLUGIN_CAST (p->data);
    KRV_LOG ("removing plugin %s", KRV_STR_NULL (krv_plugin_get_name (plugin)));
    krv_object_unref (plugin);
  }
  g_list_free (plugins);

  GList *features = g_steal_pointer (&registry->features);
  for (GList *f = features; f; f = f->next) {
    KrvPluginFeature *feature = KRV_PLUGIN_FEATURE_CAST (f->data);
    KRV_LOG ("removing feature %p (%s)", (gpointer) feature, KRV_STR_NULL (feature->name));
    krv_object_unref (feature);
  }
  g_list_free (features);

  // The entries may already point at finalised objects. Destroying the tables does not follow
  // them, because no free functions were given.
  g_hash_table_destroy (registry->feature_hash);
  g_hash_table_destroy (registry->basename_hash);
  g_list_free_full (registry->paths, g_free);

  // The cached lists hold references separate from those in the features list, so they have to be
  // released as well.
  if (registry->priv->element_factory_list) {
    KRV_DEBUG ("Cleaning up cached element factory list");
    krv_plugin_feature_list_free (registry->priv->element_factory_list);
  }
  if (registry->priv->typefind_factory_list) {
    KRV_DEBUG ("Cleaning up cached typefind factory list");
    krv_plugin_feature_list_free (registry->priv->typefind_factory_list);
  }

  G_OBJECT_CLASS (krv_registry_parent_class)->finalize (object);
}

/* ---- the default registry ---- */

KrvRegistry *
krv_registry_get_default (void)
{
  // The lock covers both the test and the creation, so two threads calling first at the same time
  // cannot create two registries.
  krv::MutexLock lock (&default_registry_lock);
  if (G_UNLIKELY (!_krv_registry_default)) {
    _krv_registry_default = KRV_REGISTRY (g_object_new (KRV_TYPE_REGISTRY, NULL));
    // A new object carries a floating reference; sinking it makes it the one held by the static
    // pointer. Callers get that pointer without a reference of their own and must not unref it.
    krv_object_ref_sink (KRV_OBJECT_CAST (_krv_registry_default));
  }
  return _krv_registry_default;
}

// The pointer is taken out under the lock, but the unref happens after it. Finalising a plugin can
// look up the default registry, and a GMutex cannot be locked twice by the same thread. A later
// krv_registry_get_default creates a new registry.
void
_krv_registry_cleanup (void)
{
  KrvRegistry *registry;
  {
    krv::MutexLock lock (&default_registry_lock);
    registry = g_steal_pointer (&_krv_registry_default);
  }
  g_clear_pointer (&registry, krv_object_unref);
}

// Compares the pointer only and does not create a registry: without one the answer is FALSE.
gboolean
_krv_registry_lists_plugin (KrvPlugin *plugin)
{
  KrvRegistry *registry;
  {
    krv::MutexLock lock (&default_registry_lock);
    registry = _krv_registry_default;
    if (registry == NULL)
      return FALSE;
    // Keeps the registry alive between the two locks, when _krv_registry_cleanup on another thread
    // could drop the last reference.
    krv_object_ref (registry);
  }
  KRV_OBJECT_LOCK (registry);
  gboolean found = g_list_find (registry->plugins, plugin) != NULL;
  KRV_OBJECT_UNLOCK (registry);
  krv_object_unref (registry);
  return found;
}

/* ---- plugins and features ---- */

gboolean
krv_registry_add_plugin (KrvRegistry *registry, KrvPlugin *plugin)
{
  // The plugin is taken even when the call is refused. Sinking and then unreffing destroys one
  // that is still floating, and leaves the count of one that has an owner unchanged.
  if (!KRV_IS_REGISTRY (registry) && KRV_IS_PLUGIN (plugin)) {
    krv_object_ref_sink (plugin);
    krv_object_unref (plugin);
  }
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), FALSE);
  krv_return_val_if_fail (KRV_IS_PLUGIN (plugin), FALSE);

  KrvPlugin *replaced = NULL;
  // Unlocks by itself at the end of the scope. The explicit unlocks below come earlier, because
  // references are dropped and signals emitted without the lock.
  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (registry));
  // Plugins are matched by file name without directory, so x.so in one directory and x.so in
  // another count as the same plugin, and the later one takes the place of the earlier.
  if (G_LIKELY (plugin->basename)) {
    KrvPlugin *existing =
        (KrvPlugin *) g_hash_table_lookup (registry->basename_hash, plugin->basename);
    if (existing) {
      KRV_DEBUG ("Replacing existing plugin \"%s\" %p with new plugin %p for filename \"%s\"",
                 KRV_STR_NULL (existing->filename), (gpointer) existing, (gpointer) plugin,
                 KRV_STR_NULL (plugin->filename));
      // A blacklisted record may replace one for the same path, but must not push out a plugin at
      // another location. If /a/x.so is listed and a blacklisted /b/x.so arrives, /a/x.so stays
      // and the new record is dropped.
      if ((plugin->flags & KRV_PLUGIN_FLAG_BLACKLISTED) &&
          g_strcmp0 (plugin->filename, existing->filename) != 0) {
        KRV_WARNING ("Not replacing plugin because new one (%s) is blacklisted but for a "
                     "different location than existing one (%s)",
                     KRV_STR_NULL (plugin->filename), KRV_STR_NULL (existing->filename));
        guard.unlock ();
        krv_object_ref_sink (plugin);
        krv_object_unref (plugin);
        return FALSE;
      }
      // Taking the plugin off the list does not drop the list's reference; that passes to
      // replaced. The table entry goes while the plugin is still alive, since the key is its own
      // basename.
      registry->plugins = g_list_remove (registry->plugins, existing);
      g_hash_table_remove (registry->basename_hash, existing->basename);
      /* dropped after the lock: finalising a plugin looks at the registry */
      replaced = existing;
    }
  }

  KRV_DEBUG ("adding plugin %p for filename \"%s\"", (gpointer) plugin,
             KRV_STR_NULL (plugin->filename));
  registry->plugins = g_list_prepend (registry->plugins, plugin);
  // A plugin without a basename is still listed, but krv_registry_lookup cannot find it. The
  // replace call also swaps the key, so that it points into the plugin now stored.
  if (G_LIKELY (plugin->basename))
    g_hash_table_replace (registry->basename_hash, plugin->basename, plugin);
  // Turns a floating reference into the list's own, or adds one if the plugin already had an
  // owner.
  krv_object_ref_sink (plugin);
  guard.unlock ();

  g_clear_pointer (&replaced, krv_object_unref);

  KRV_LOG ("emitting plugin-added for filename \"%s\"", KRV_STR_NULL (plugin->filename));
  // Emitted without the registry's lock, so a handler can call registry functions that take it.
  g_signal_emit (registry, krv_registry_signals[PLUGIN_ADDED], 0, plugin);
  return TRUE;
}

/* Takes the plugin's features out; returns them for dropping after the lock. */
static GList *
krv_registry_remove_features_for_plugin_unlocked (KrvRegistry *registry, KrvPlugin *plugin)
{
  GList *removed = NULL;
  GList *f = registry->features;
  while (f) {
    // Read before the link is deleted below, because the link's memory is gone afterwards.
    GList *next = f->next;
    KrvPluginFeature *feature = KRV_PLUGIN_FEATURE_CAST (f->data);
    if (feature->plugin == plugin) {
      KRV_DEBUG ("removing feature %p (%s) for plugin %p (%s)", (gpointer) feature,
                 KRV_STR_NULL (feature->name), (gpointer) plugin,
                 KRV_STR_NULL (plugin->desc.name));
      registry->features = g_list_delete_link (registry->features, f);
      // The entry is removed only if it points at this very feature, so a different feature stored
      // under the same name stays reachable.
      if (g_hash_table_lookup (registry->feature_hash, feature->name) == feature)
        g_hash_table_remove (registry->feature_hash, feature->name);
      // The list's reference moves along with the feature. The caller drops it with
      // krv_plugin_feature_list_free once it has unlocked.
      removed = g_list_prepend (removed, feature);
    }
    f = next;
  }
  // Raised even if no feature matched, at the cost of one needless rebuild of the cached lists.
  registry->priv->cookie++;
  return removed;
}

// Takes out the plugin together with its features. The features go even if the plugin itself is
// not in the list, as happens when it has already been replaced by another with the same basename.
void
krv_registry_remove_plugin (KrvRegistry *registry, KrvPlugin *plugin)
{
  krv_return_if_fail (KRV_IS_REGISTRY (registry));
  krv_return_if_fail (KRV_IS_PLUGIN (plugin));

  KRV_DEBUG ("removing plugin %p (%s)", (gpointer) plugin,
             KRV_STR_NULL (krv_plugin_get_name (plugin)));

  KRV_OBJECT_LOCK (registry);
  GList *link = g_list_find (registry->plugins, plugin);
  if (link) {
    registry->plugins = g_list_delete_link (registry->plugins, link);
    // The table may by now hold another plugin with this basename, and that entry must stay.
    if (G_LIKELY (plugin->basename) &&
        g_hash_table_lookup (registry->basename_hash, plugin->basename) == plugin)
      g_hash_table_remove (registry->basename_hash, plugin->basename);
  }
  GList *removed = krv_registry_remove_features_for_plugin_unlocked (registry, plugin);
  KRV_OBJECT_UNLOCK (registry);

  // Features can be finalised here, so the lock has been released first.
  krv_plugin_feature_list_free (removed);
  // Only a plugin found in the list had a reference there to give up. Dropping one in any other
  // case would take it from the caller.
  if (link)
    krv_object_unref (plugin);
}

// Feature names are unique across plugins. A second feature with the same name replaces the first,
// even if it comes from a different plugin.
gboolean
krv_registry_add_feature (KrvRegistry *registry, KrvPluginFeature *feature)
{
  // The conditions are gathered first, so that a refused floating feature is freed whichever of
  // them failed. The macros below then repeat them to report the failing one and return.
  gboolean ok = KRV_IS_REGISTRY (registry) && KRV_IS_PLUGIN_FEATURE (feature) &&
                feature->name != NULL && feature->plugin_name != NULL;
  if (!ok && KRV_IS_PLUGIN_FEATURE (feature)) {
    krv_object_ref_sink (feature);
    krv_object_unref (feature);
  }
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), FALSE);
  krv_return_val_if_fail (KRV_IS_PLUGIN_FEATURE (feature), FALSE);
  krv_return_val_if_fail (feature->name != NULL, FALSE);
  krv_return_val_if_fail (feature->plugin_name != NULL, FALSE);

  KRV_OBJECT_LOCK (registry);
  KrvPluginFeature *existing =
      (KrvPluginFeature *) g_hash_table_lookup (registry->feature_hash, feature->name);
  if (G_UNLIKELY (existing)) {
    KRV_DEBUG ("replacing existing feature %p (%s)", (gpointer) existing, feature->name);
    // Removes the link but keeps the list's reference in existing, which is dropped after
    // unlocking.
    registry->features = g_list_remove (registry->features, existing);
  }
  KRV_DEBUG ("adding feature %p (%s)", (gpointer) feature, feature->name);
  registry->features = g_list_prepend (registry->features, feature);
  // g_hash_table_insert would keep the old key, which is the name inside the feature about to be
  // released. Replace swaps the key together with the value.
  g_hash_table_replace (registry->feature_hash, feature->name, feature);
  krv_object_ref_sink (feature);
  // Makes the cached lists stale, so the next krv_registry_get_feature_list rebuilds them.
  registry->priv->cookie++;
  KRV_OBJECT_UNLOCK (registry);

  /* the hash's key was the old feature's name; it now holds the new one's */
  g_clear_pointer (&existing, krv_object_unref);

  KRV_LOG ("emitting feature-added for %s", feature->name);
  g_signal_emit (registry, krv_registry_signals[FEATURE_ADDED], 0, feature);
  return TRUE;
}

void
krv_registry_remove_feature (KrvRegistry *registry, KrvPluginFeature *feature)
{
  krv_return_if_fail (KRV_IS_REGISTRY (registry));
  krv_return_if_fail (KRV_IS_PLUGIN_FEATURE (feature));

  KRV_DEBUG ("removing feature %p (%s)", (gpointer) feature, KRV_STR_NULL (feature->name));

  KRV_OBJECT_LOCK (registry);
  GList *link = g_list_find (registry->features, feature);
  if (link) {
    registry->features = g_list_delete_link (registry->features, link);
    if (g_hash_table_lookup (registry->feature_hash, feature->name) == feature)
      g_hash_table_remove (registry->feature_hash, feature->name);
    // Raised only if the feature was listed. An unknown feature changes nothing, and the cached
    // lists stay good.
    registry->priv->cookie++;
  }
  KRV_OBJECT_UNLOCK (registry);

  if (link)
    krv_object_unref (feature);
}

/* ---- paths ---- */

void
krv_registry_add_path (KrvRegistry *registry, const gchar *path)
{
  krv_return_if_fail (KRV_IS_REGISTRY (registry));
  krv_return_if_fail (path != NULL);

  if (strlen (path) == 0) {
    KRV_INFO ("Ignoring empty plugin path");
    return;
  }

  krv::MutexLock guard (KRV_OBJECT_GET_LOCK (registry));
  // Paths are compared as plain text, so "/opt/p" and "/opt/p/" count as two different paths.
  if (g_list_find_custom (registry->paths, path, (GCompareFunc) strcmp)) {
    // The warning may run a log handler installed by the application, so it is issued without the
    // lock.
    guard.unlock ();
    g_warning ("path %s already added to registry", path);
    return;
  }
  KRV_INFO ("Adding plugin path: \"%s\"", path);
  // Appended to keep the order in which paths were added. The registry owns the copy and frees it
  // in finalize.
  registry->paths = g_list_append (registry->paths, g_strdup (path));
}

GList *
krv_registry_get_path_list (KrvRegistry *registry)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), NULL);

  KRV_OBJECT_LOCK (registry);
  // Copies the list nodes but not the strings. The caller frees the list with g_list_free and
  // leaves the strings alone; they last as long as the registry, since paths are only ever added.
  GList *list = g_list_copy (registry->paths);
  KRV_OBJECT_UNLOCK (registry);
  return list;
}

/* ---- lookups and lists ---- */

GList *
krv_registry_plugin_filter (KrvRegistry *registry, KrvPluginFilter filter, gboolean first,
                            gpointer user_data)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), NULL);

  // A queue on the stack gives cheap appending while keeping the order. Its head is an ordinary
  // GList, which becomes the caller's along with one reference for each entry.
  GQueue list = G_QUEUE_INIT;
  KRV_OBJECT_LOCK (registry);
  for (GList *walk = registry->plugins; walk; walk = walk->next) {
    KrvPlugin *plugin = KRV_PLUGIN_CAST (walk->data);
    // The filter runs with the registry locked, so it must not call functions that take the same
    // lock. Without a filter, every plugin matches.
    if (filter == NULL || filter (plugin, user_data)) {
      g_queue_push_tail (&list, krv_object_ref (plugin));
      // With first set the result has at most one entry, the first match in list order. New
      // plugins are put at the front, so that is the one added last.
      if (first)
        break;
    }
  }
  KRV_OBJECT_UNLOCK (registry);
  return list.head;
}

GList *
krv_registry_feature_filter (KrvRegistry *registry, KrvPluginFeatureFilter filter,
                             gboolean first, gpointer user_data)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), NULL);

  GQueue list = G_QUEUE_INIT;
  KRV_OBJECT_LOCK (registry);
  for (GList *walk = registry->features; walk; walk = walk->next) {
    KrvPluginFeature *feature = KRV_PLUGIN_FEATURE_CAST (walk->data);
    // As with plugins, the filter is called under the lock and NULL accepts every feature.
    if (filter == NULL || filter (feature, user_data)) {
      g_queue_push_tail (&list, krv_object_ref (feature));
      if (first)
        break;
    }
  }
  KRV_OBJECT_UNLOCK (registry);
  return list.head;
}

KrvPlugin *
krv_registry_find_plugin (KrvRegistry *registry, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), NULL);
  krv_return_val_if_fail (name != NULL, NULL);

  KrvPlugin *result = NULL;
  KRV_OBJECT_LOCK (registry);
  for (GList *walk = registry->plugins; walk; walk = walk->next) {
    KrvPlugin *plugin = KRV_PLUGIN_CAST (walk->data);
    // Stops at the first match. As plugins are prepended, the one added last wins if two share a
    // name.
    if (krv_plugin_name_filter (plugin, name)) {
      // The reference is taken while the lock is held; the caller has to drop it.
      result = KRV_PLUGIN_CAST (krv_object_ref (plugin));
      break;
    }
  }
  KRV_OBJECT_UNLOCK (registry);
  return result;
}

KrvPluginFeature *
krv_registry_find_feature (KrvRegistry *registry, const gchar *name, GType type)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), NULL);
  krv_return_val_if_fail (name != NULL, NULL);
  krv_return_val_if_fail (g_type_is_a (type, KRV_TYPE_PLUGIN_FEATURE), NULL);

  KrvPluginFeature *feature = krv_registry_lookup_feature (registry, name);
  // The lookup goes by name alone and the type is checked afterwards, with subtypes accepted. A
  // name has only one feature, so after a mismatch there is no other candidate and the result is
  // NULL.
  if (feature && !g_type_is_a (G_TYPE_FROM_INSTANCE (feature), type)) {
    g_clear_pointer (&feature, krv_object_unref);
  }
  return feature;
}

KrvPluginFeature *
krv_registry_lookup_feature (KrvRegistry *registry, const char *name)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), NULL);
  krv_return_val_if_fail (name != NULL, NULL);

  KRV_OBJECT_LOCK (registry);
  KrvPluginFeature *feature =
      (KrvPluginFeature *) g_hash_table_lookup (registry->feature_hash, name);
  // Referenced before unlocking. Otherwise another thread could remove and free the feature
  // between the lookup and the caller's first use.
  if (feature)
    krv_object_ref (feature);
  KRV_OBJECT_UNLOCK (registry);
  return feature;
}

KrvPlugin *
krv_registry_lookup (KrvRegistry *registry, const char *filename)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), NULL);
  krv_return_val_if_fail (filename != NULL, NULL);

  // Only the last part of the path counts: /a/x.so finds a plugin that was loaded from /b/x.so.
  // Callers that care about the location must compare the full filename, as scan_known_plugin
  // does.
  gchar *basename = g_path_get_basename (filename);
  if (G_UNLIKELY (basename == NULL))
    return NULL;

  KRV_OBJECT_LOCK (registry);
  KrvPlugin *plugin = (KrvPlugin *) g_hash_table_lookup (registry->basename_hash, basename);
  if (plugin)
    krv_object_ref (plugin);
  KRV_OBJECT_UNLOCK (registry);
  g_free (basename);
  return plugin;
}

GList *
krv_registry_get_plugin_list (KrvRegistry *registry)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), NULL);

  GQueue list = G_QUEUE_INIT;
  KRV_OBJECT_LOCK (registry);
  // Each entry gets a reference of its own, so the list remains usable after plugins are removed
  // from the registry.
  for (GList *walk = registry->plugins; walk; walk = walk->next)
    g_queue_push_tail (&list, krv_object_ref (walk->data));
  KRV_OBJECT_UNLOCK (registry);
  return list.head;
}

// Puts higher ranks first and sorts equal ranks by name, so the result does not depend on the
// order of registration. For ranks 256 and 128 it returns -1 and the 256 goes first. The ranks are
// compared and not subtracted, so the sign cannot be lost to overflow.
static gint
type_find_factory_rank_cmp (gconstpointer a, gconstpointer b)
{
  const KrvPluginFeature *fa = (const KrvPluginFeature *) a;
  const KrvPluginFeature *fb = (const KrvPluginFeature *) b;
  if (fa->rank != fb->rank)
    return fb->rank > fa->rank ? 1 : -1;
  return strcmp (fa->name, fb->name);
}

// The caller holds the registry's lock. Only features of exactly this type match; subtypes are
// left out, unlike in krv_registry_find_feature. Each entry is referenced.
static GList *
filter_exact_type_unlocked (KrvRegistry *registry, GType type)
{
  GQueue list = G_QUEUE_INIT;
  for (GList *walk = registry->features; walk; walk = walk->next) {
    if (G_OBJECT_TYPE (walk->data) == type)
      g_queue_push_tail (&list, krv_object_ref (walk->data));
  }
  return list.head;
}

GList *
krv_registry_get_feature_list (KrvRegistry *registry, GType type)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), NULL);
  krv_return_val_if_fail (g_type_is_a (type, KRV_TYPE_PLUGIN_FEATURE), NULL);

  KrvRegistryPrivate *priv = registry->priv;
  GList *result;

  KRV_OBJECT_LOCK (registry);
  if (type == KRV_TYPE_ELEMENT_FACTORY) {
    // If cookie is 7 and efl_cookie is 5, the features have changed since the list was built, so
    // it is rebuilt and efl_cookie becomes 7. The test for NULL covers the first call, when both
    // cookies may still be 0. It also means that an empty result is searched for again each time.
    if (priv->efl_cookie != priv->cookie || priv->element_factory_list == NULL) {
      krv_plugin_feature_list_free (priv->element_factory_list);
      priv->element_factory_list = filter_exact_type_unlocked (registry, type);
      priv->efl_cookie = priv->cookie;
    }
    // The caller gets a copy, so freeing its list does not disturb the cached one.
    result = krv_plugin_feature_list_copy (priv->element_factory_list);
  } else if (type == KRV_TYPE_TYPE_FIND_FACTORY) {
    if (priv->tfl_cookie != priv->cookie || priv->typefind_factory_list == NULL) {
      krv_plugin_feature_list_free (priv->typefind_factory_list);
      // Sorting happens only on a rebuild, and later calls copy the sorted list.
      priv->typefind_factory_list =
          g_list_sort (filter_exact_type_unlocked (registry, type), type_find_factory_rank_cmp);
      priv->tfl_cookie = priv->cookie;
    }
    result = krv_plugin_feature_list_copy (priv->typefind_factory_list);
  } else {
    // Other feature types have no cache. They are searched for on each call and come in list
    // order, the last added first.
    result = filter_exact_type_unlocked (registry, type);
  }
  KRV_OBJECT_UNLOCK (registry);
  return result;
}

GList *
krv_registry_get_feature_list_by_plugin (KrvRegistry *registry, const gchar *name)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), NULL);
  krv_return_val_if_fail (name != NULL, NULL);

  GQueue list = G_QUEUE_INIT;
  KRV_OBJECT_LOCK (registry);
  for (GList *walk = registry->features; walk; walk = walk->next) {
    KrvPluginFeature *feature = KRV_PLUGIN_FEATURE_CAST (walk->data);
    // Matches the plugin's name as text, not the plugin pointer that
    // krv_registry_remove_features_for_plugin_unlocked compares.
    if (feature->plugin_name && strcmp (feature->plugin_name, name) == 0)
      g_queue_push_tail (&list, krv_object_ref (feature));
  }
  KRV_OBJECT_UNLOCK (registry);
  return list.head;
}

// Lets a caller that keeps derived data see whether it is out of date: fetch the cookie before and
// after, and a different number means the features changed in between.
guint32
krv_registry_get_feature_list_cookie (KrvRegistry *registry)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), 0);

  KRV_OBJECT_LOCK (registry);
  guint32 cookie = registry->priv->cookie;
  KRV_OBJECT_UNLOCK (registry);
  return cookie;
}

gboolean
krv_default_registry_check_feature_version (const gchar *feature_name, guint min_major,
                                            guint min_minor, guint min_micro)
{
  krv_return_val_if_fail (feature_name != NULL, FALSE);

  KRV_DEBUG ("Looking up plugin feature '%s'", feature_name);
  // The lookup returns a reference, which is dropped once the version has been compared.
  KrvPluginFeature *feature = krv_registry_lookup_feature (krv_registry_get_default (),
                                                           feature_name);
  if (feature == NULL) {
    KRV_DEBUG ("Could not find plugin feature '%s'", feature_name);
    // The caller cannot tell a missing feature from one that is too old, as both give FALSE.
    return FALSE;
  }
  gboolean ret = krv_plugin_feature_check_version (feature, min_major, min_minor, min_micro);
  krv_object_unref (feature);
  return ret;
}

/* ---- scanning ---- */

static void
init_scan_context (KrvRegistryScanContext *context, KrvRegistry *registry)
{
  // Held for the whole scan and released in clear_scan_context, so each context that is set up
  // must also be cleared.
  context->registry = KRV_REGISTRY (krv_object_ref (registry));
  const gchar *fork_env = g_getenv ("KRV_REGISTRY_FORK");
  /* 0: a helper process may be started on the first file; 1: in process only */
  context->helper_state =
      (_krv_enable_registry_fork && g_strcmp0 (fork_env, "no") != 0) ? 0 : 1;
  context->helper = NULL;
  context->changed = FALSE;
}

// Must run before anyone relies on context.changed, because the scanner's results are only counted
// here.
static void
clear_scan_context (KrvRegistryScanContext *context)
{
  /* A scanner started during the scan finishes its files here; what it sent
   * back counts as changes. */
  if (context->helper) {
    if (_krv_plugin_loader_free ((KrvPluginLoader *) context->helper))
      context->changed = TRUE;
    context->helper = NULL;
  }
  g_clear_pointer (&context->registry, krv_object_unref);
}

// The return value covers only what happened during this call. FALSE after handing the file to the
// scanner process means that the outcome is not known yet.
gboolean
_krv_registry_scan_plugin_file (KrvRegistryScanContext *context, const gchar *filename,
                                gsize file_size, time_t file_mtime)
{
  if (context->helper_state == 0) {
    /* through the scanner process; its answers reach the registry later and
     * count as changes when the scan context is cleared */
    if (!context->helper)
      context->helper = _krv_plugin_loader_new (context->registry);
    // If the loader does not accept the file, control falls through and this same file is loaded
    // below. It is neither skipped nor tried again later.
    if (_krv_plugin_loader_load ((KrvPluginLoader *) context->helper, filename, file_size,
                                 file_mtime))
      return FALSE;
    /* no scanner could be started: this file and the rest load in process */
    context->helper_state = 1;
  }

  gboolean changed = FALSE;
  // Errors are not asked for: a module that cannot be loaded does not end the scan and does not
  // count as a change.
  KrvPlugin *newplugin = krv_plugin_load_file (filename, NULL);
  if (newplugin) {
    KRV_DEBUG ("marking new plugin %p as registered", (gpointer) newplugin);
    newplugin->registered = TRUE;
    krv_object_unref (newplugin);
    changed = TRUE;
  }
  return changed;
}

static gboolean
is_module_file (const gchar *filename)
{
  // Where the suffix is "so", libx.so matches but libx.so.0 and libx.la do not.
  return g_str_has_suffix (filename, "." G_MODULE_SUFFIX);
}

/* A plugin the registry knows already: its record stands when the file and its
 * dependencies are unchanged, else the file is scanned again. */
static gboolean
scan_known_plugin (KrvRegistryScanContext *context, KrvPlugin *plugin, const gchar *filename,
                   const GStatBuf *file_status)
{
  // Already settled in this run, for instance from a directory searched earlier. With x.so in two
  // directories, the one scanned first is kept and the second is passed over.
  if (plugin->registered) {
    KRV_DEBUG ("plugin already registered from path \"%s\"", KRV_STR_NULL (plugin->filename));
    return FALSE;
  }

  gboolean env_vars_changed = _krv_plugin_deps_env_vars_changed (plugin);
  gboolean deps_changed = FALSE;
  // The file's time and size are cut to 32 bits for the comparison. A file of 4294967396 bytes is
  // thus compared as 100, and without the cast it could not match a stored value of 100.
  gboolean same_file = plugin->file_mtime == (guint32) file_status->st_mtime &&
                       plugin->file_size == (guint32) file_status->st_size;
  // Looking at the dependencies is skipped when the record is already known to be stale.
  if (same_file && !env_vars_changed)
    deps_changed = _krv_plugin_deps_changed (plugin);

  // The full path has to agree as well, because the lookup went by basename. An identical file
  // moved to another directory therefore counts as stale.
  if (same_file && !env_vars_changed && !deps_changed &&
      g_strcmp0 (plugin->filename, filename) == 0) {
    KRV_LOG ("file %s cached", filename);
    // Clearing this flag is what keeps the record: remove_cached_plugins later drops each plugin
    // that still carries it.
    plugin->flags &= ~KRV_PLUGIN_FLAG_CACHED;
    KRV_LOG ("marking plugin %p as registered as %s", (gpointer) plugin, filename);
    plugin->registered = TRUE;
    return FALSE;
  }

  KRV_INFO ("cached info for %s is stale", filename);
  KRV_DEBUG ("mtime %ld != %ld or size %" G_GINT64_FORMAT " != %" G_GINT64_FORMAT
             " or external dependency env_vars changed: %d or external dependencies "
             "changed: %d or old path %s != new path %s",
             (long) plugin->file_mtime, (long) file_status->st_mtime,
             (gint64) plugin->file_size, (gint64) file_status->st_size, env_vars_changed,
             deps_changed, KRV_STR_NULL (plugin->filename), filename);
  // The plugin itself survives the removal, because scan_path_entry still holds the reference it
  // got from the lookup.
  krv_registry_remove_plugin (context->registry, plugin);
  /* the stale record is gone from the registry even if the file no longer loads */
  _krv_registry_scan_plugin_file (context, filename, file_status->st_size,
                                  file_status->st_mtime);
  // TRUE whatever the new scan gave, since removing the old record has already changed the
  // registry.
  return TRUE;
}

static gboolean krv_registry_scan_path_level (KrvRegistryScanContext *context,
                                              const gchar *path, int level);

/* One directory entry: directories are recursed into down to `level`, module
 * files scanned; anything else is passed over. */
static gboolean
scan_path_entry (KrvRegistryScanContext *context, const gchar *dirent, const gchar *filename,
                 int level)
{
  GStatBuf file_status;
  // g_stat follows symbolic links, so linked directories and modules are treated like real ones. A
  // link with no target fails here and is passed over.
  if (g_stat (filename, &file_status) < 0)
    return FALSE;

  if (S_ISDIR (file_status.st_mode)) {
    if (strcmp (dirent, ".debug") == 0 || strcmp (dirent, ".git") == 0 ||
        strcmp (dirent, ".deps") == 0) {
      KRV_LOG ("ignoring %s directory", dirent);
      return FALSE;
    }
    // Scanning starts with level 10 and each directory passes on one less. The tenth nested
    // directory is read with level 0 and its own subdirectories are not entered. The limit also
    // ends a loop made by symbolic links.
    if (level < 1) {
      KRV_INFO ("not recursing into directory %s, recursion level too deep", filename);
      return FALSE;
    }
    KRV_LOG ("recursing into directory %s", filename);
    return krv_registry_scan_path_level (context, filename, level - 1);
  }
  if (!S_ISREG (file_status.st_mode)) {
    KRV_LOG ("%s is not a regular file, ignoring", filename);
    return FALSE;
  }
  if (!is_module_file (dirent)) {
    KRV_LOG ("extension is not recognized as module file, ignoring file %s", filename);
    return FALSE;
  }

  KRV_LOG ("file %s looks like a possible module", filename);
  // Only the beginning of the name is compared, so any module whose name starts with one of these
  // two is ignored, whatever follows.
  if (g_str_has_prefix (dirent, "libkrvvalve") || g_str_has_prefix (dirent, "libkrvselector")) {
    KRV_WARNING ("ignoring old plugin %s which has been merged into the corelements plugin",
                 filename);
    return FALSE;
  }

  // Finds a record by basename, possibly for a file in another directory; scan_known_plugin sorts
  // that out by comparing the full path.
  KrvPlugin *plugin = krv_registry_lookup (context->registry, filename);
  if (plugin == NULL) {
    KRV_DEBUG ("file %s not yet in registry", filename);
    return _krv_registry_scan_plugin_file (context, filename, file_status.st_size,
                                           file_status.st_mtime);
  }
  gboolean changed = scan_known_plugin (context, plugin, filename, &file_status);
  krv_object_unref (plugin);
  return changed;
}

static gboolean
krv_registry_scan_path_level (KrvRegistryScanContext *context, const gchar *path, int level)
{
  // A directory that is missing or cannot be read counts as unchanged and not as an error, since
  // the default locations need not exist.
  GDir *dir = g_dir_open (path, 0, NULL);
  if (!dir)
    return FALSE;

  gboolean changed = FALSE;
  const gchar *dirent;
  while ((dirent = g_dir_read_name (dir))) {
    gchar *filename = g_build_filename (path, dirent, NULL);
    // The call is made for each entry even after a change has been found. Writing this with ||
    // would skip the remaining files after the first change.
    changed |= scan_path_entry (context, dirent, filename, level);
    g_free (filename);
  }
  g_dir_close (dir);
  return changed;
}

static gboolean
krv_registry_scan_path_internal (KrvRegistryScanContext *context, const gchar *path)
{
  KRV_DEBUG ("scanning path %s", path);
  gboolean changed = krv_registry_scan_path_level (context, path, 10);
  KRV_DEBUG ("registry changed in path %s: %d", path, changed);
  return changed;
}

gboolean
krv_registry_scan_path (KrvRegistry *registry, const gchar *path)
{
  krv_return_val_if_fail (KRV_IS_REGISTRY (registry), FALSE);
  krv_return_val_if_fail (path != NULL, FALSE);

  KrvRegistryScanContext context;
  init_scan_context (&context, registry);
  context.changed |= krv_registry_scan_path_internal (&context, path);
  clear_scan_context (&context);
  // Read after the context is cleared, since results from the scanner process are added to it
  // there.
  return context.changed;
}

/* ---- the update at initialisation ---- */

static void
scan_search_path (KrvRegistryScanContext *context, const gchar *value)
{
  gchar **list = g_strsplit (value, G_SEARCHPATH_SEPARATOR_S, 0);
  for (gchar **walk = list; *walk; walk++) {
    // Empty parts are skipped. With ":" as separator, "/a::/b" scans /a and /b, and an empty value
    // scans nothing at all.
    if (**walk)
      context->changed |= krv_registry_scan_path_internal (context, *walk);
  }
  g_strfreev (list);
}

/* The directory the library itself was loaded from, or NULL. */
static gchar *
library_directory (void)
{
  Dl_info info;
  // Asks the dynamic linker which loaded file contains the address of a function of this library,
  // which works wherever the library has been installed.
  if (dladdr ((void *) &krv_update_registry, &info) == 0 || info.dli_fname == NULL)
    return NULL;
  return g_path_get_dirname (info.dli_fname);
}

// After a scan, a plugin still flagged as cached came from the cache file but was not confirmed on
// any scanned path. It is taken out here. Running this before the scan would throw away records
// that are still good.
static gboolean
remove_cached_plugins (KrvRegistry *registry)
{
  GList *to_remove = NULL;

  KRV_OBJECT_LOCK (registry);
  KRV_DEBUG ("removing cached plugins");
  for (GList *walk = registry->plugins; walk; walk = walk->next) {
    KrvPlugin *plugin = KRV_PLUGIN_CAST (walk->data);
    if (plugin->flags & KRV_PLUGIN_FLAG_CACHED) {
      KRV_DEBUG ("removing cached plugin \"%s\"", KRV_STR_NULL (plugin->filename));
      // Collected first and removed afterwards, because krv_registry_remove_plugin takes the same
      // lock and changes the list being walked. The extra reference keeps each plugin alive until
      // the collected list is freed.
      to_remove = g_list_prepend (to_remove, krv_object_ref (plugin));
    }
  }
  KRV_OBJECT_UNLOCK (registry);

  for (GList *walk = to_remove; walk; walk = walk->next)
    krv_registry_remove_plugin (registry, KRV_PLUGIN_CAST (walk->data));
  gboolean changed = to_remove != NULL;
  krv_plugin_list_free (to_remove);
  return changed;
}

// Scans the command-line paths first, then KRV_PLUGIN_PATH, then the system locations. A plugin
// confirmed early is not replaced by one with the same basename found later, so the order decides
// which copy is used. FALSE means only that the cache file could not be written; the registry in
// memory is already updated by then.
static gboolean
scan_and_update_registry (KrvRegistry *registry, const gchar *filename, GError **error)
{
  KRV_INFO ("Validating plugins from registry cache: %s", filename);

  KrvRegistryScanContext context;
  init_scan_context (&context, registry);

  KRV_DEBUG ("scanning paths added via --krv-plugin-path");
  for (GList *l = _krv_plugin_paths; l; l = l->next) {
    KRV_INFO ("Scanning plugin path: \"%s\"", (const gchar *) l->data);
    context.changed |= krv_registry_scan_path_internal (&context, (const gchar *) l->data);
  }

  const gchar *plugin_path = g_getenv ("KRV_PLUGIN_PATH");
  if (plugin_path) {
    KRV_DEBUG ("KRV_PLUGIN_PATH set to %s", plugin_path);
    scan_search_path (&context, plugin_path);
  } else {
    KRV_DEBUG ("KRV_PLUGIN_PATH not set");
  }

  const gchar *system_path = g_getenv ("KRV_PLUGIN_SYSTEM_PATH");
  // Being set is enough to replace the default directories. With KRV_PLUGIN_SYSTEM_PATH set to an
  // empty string, neither the home, the main nor the library directory is scanned.
  if (system_path) {
    KRV_DEBUG ("KRV_PLUGIN_SYSTEM_PATH set to %s", system_path);
    scan_search_path (&context, system_path);
  } else {
    KRV_DEBUG ("KRV_PLUGIN_SYSTEM_PATH not set");

    gchar *home_plugins =
        g_build_filename (g_get_home_dir (), ".korvid-0.10", "plugins", NULL);
    KRV_DEBUG ("scanning home plugins %s", home_plugins);
    context.changed |= krv_registry_scan_path_internal (&context, home_plugins);
    g_free (home_plugins);

    KRV_DEBUG ("scanning main plugins %s", KRV_PLUGINDIR);
    context.changed |= krv_registry_scan_path_internal (&context, KRV_PLUGINDIR);

    // Adds a directory next to the library, so that plugins are found when the library has been
    // moved away from the configured location.
    gchar *libdir = library_directory ();
    if (libdir) {
      gchar *dir = g_build_filename (libdir, "korvid-0.10", NULL);
      KRV_DEBUG ("scanning DLL dir %s", dir);
      context.changed |= krv_registry_scan_path_internal (&context, dir);
      g_free (dir);
      g_free (libdir);
    }
  }

  // Has to come before changed is read and before cached plugins are removed, because the
  // scanner's last answers reach the registry in this call.
  clear_scan_context (&context);
  gboolean changed = context.changed;
  changed |= remove_cached_plugins (registry);

  // The cache file is left alone when nothing changed, so an ordinary start does not write to
  // disk.
  if (changed) {
    KRV_INFO ("Registry cache changed. Writing new registry cache");
    if (!krv_registry_binary_write_cache (registry, filename)) {
      g_set_error (error, KRV_CORE_ERROR, KRV_CORE_ERROR_FAILED,
                   _("Error writing registry cache to %s: %s"), filename, g_strerror (errno));
      return FALSE;
    }
    KRV_INFO ("Registry cache written successfully");
  } else {
    KRV_INFO ("Registry cache has not changed");
  }
  return TRUE;
}

static void
preload_plugins (void)
{
  if (_krv_preload_plugins == NULL)
    return;
  KRV_DEBUG ("Preloading indicated plugins...");
  for (GList *l = _krv_preload_plugins; l; l = l->next) {
    const gchar *name = (const gchar *) l->data;
    // Reset for each plugin, so one failure neither shows up in the next message nor stops the
    // remaining plugins from loading.
    GError *err = NULL;
    KRV_DEBUG ("Pre-loading plugin %s", name);
    KrvPlugin *plugin = krv_plugin_load_file (name, &err);
    if (plugin) {
      KRV_INFO ("Loaded plugin: \"%s\"", name);
      /* load_file has put a new plugin into the registry already; the reference
       * it returned is ours to drop */
      krv_object_unref (plugin);
    } else if (err) {
      KRV_ERROR ("Failed to load plugin: %s", err->message);
      g_error_free (err);
    } else {
      KRV_WARNING ("Failed to load plugin: \"%s\"", name);
    }
  }
}

gboolean
krv_update_registry (void)
{
  // A borrowed pointer, so nothing is unreffed at the end.
  KrvRegistry *default_registry = krv_registry_get_default ();
  GError *err = NULL;
  gboolean res = TRUE;

  // g_strdup passes NULL through, which selects the default file. The default name contains the
  // CPU type, so machines of different kinds sharing a home directory do not overwrite each
  // other's cache.
  gchar *registry_file = g_strdup (g_getenv ("KRV_REGISTRY"));
  if (registry_file == NULL)
    registry_file = g_build_filename (g_get_home_dir (), ".korvid-0.10",
                                      "registry." KRV_HOST_CPU ".bin", NULL);

  // Stays TRUE if the read is skipped, so the settings that disable updating are then respected.
  gboolean have_cache = TRUE;
  if (!_krv_disable_registry_cache) {
    KRV_INFO ("reading registry cache: %s", registry_file);
    have_cache = krv_registry_binary_read_cache (default_registry, registry_file);
    _krv_disable_registry_cache = TRUE;
  }

  const gchar *update_env = g_getenv ("KRV_REGISTRY_UPDATE");
  // The update can only be switched off when there is a cache to rely on. If reading failed, the
  // scan runs even with KRV_REGISTRY_UPDATE set to "no", since the registry would otherwise lack
  // its plugins.
  if (have_cache && (_krv_disable_registry_update || g_strcmp0 (update_env, "no") == 0)) {
    KRV_DEBUG ("Not updating registry cache (disabled)");
  } else {
    KRV_DEBUG ("Updating registry cache");
    res = scan_and_update_registry (default_registry, registry_file, &err);
  }
  g_free (registry_file);

  KRV_INFO ("registry reading and updating done, result = %d", res);
  if (!res) {
    // A failed update is logged but does not fail the call, which returns TRUE in any case. The
    // plugins that were found can be used even if the cache could not be saved.
    KRV_WARNING ("registry update failed: %s", err ? err->message : "(unknown)");
    g_clear_error (&err);
  } else {
    KRV_LOG ("registry update succeeded");
  }

  // Runs after the cache and the scan, and also when the update was disabled or failed.
  preload_plugins ();
  return TRUE;
}

gboolean
krv_registry_fork_is_enabled (void)
{
  return _krv_enable_registry_fork;
}

// Takes effect with the next scan context. Setting KRV_REGISTRY_FORK to "no" still keeps scanning
// in process, even if this is TRUE.
void
krv_registry_fork_set_enabled (gboolean enabled)
{
  _krv_enable_registry_fork = enabled;
}
