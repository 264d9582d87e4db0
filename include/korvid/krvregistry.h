/* Korvid: the registry, the catalogue of plugins and their features. */
#ifndef __KRV_REGISTRY_H__
#define __KRV_REGISTRY_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvobject.h>
#include <korvid/krvplugin.h>
#include <korvid/krvpluginfeature.h>

KRV_BEGIN_DECLS

#define KRV_TYPE_REGISTRY (krv_registry_get_type ())
#define KRV_REGISTRY(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_REGISTRY, KrvRegistry))
#define KRV_IS_REGISTRY(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_REGISTRY))
#define KRV_REGISTRY_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_REGISTRY, KrvRegistryClass))
#define KRV_IS_REGISTRY_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_REGISTRY))
#define KRV_REGISTRY_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_REGISTRY, KrvRegistryClass))

typedef struct _KrvRegistry KrvRegistry;
typedef struct _KrvRegistryClass KrvRegistryClass;
typedef struct _KrvRegistryPrivate KrvRegistryPrivate;

/* Locking: the object lock guards the lists, both hashes and the private part. */
struct _KrvRegistry {
  KrvObject object;

  /*< private >*/
  /* most recently added first; one reference each */
  GList *plugins;
  GList *features;
  /* added with krv_registry_add_path, owned */
  GList *paths;
  /* feature name to feature */
  GHashTable *feature_hash;
  /* plugin file base name to plugin */
  GHashTable *basename_hash;

  KrvRegistryPrivate *priv;

  gpointer _krv_reserved[KRV_PADDING - 1];
};

struct _KrvRegistryClass {
  KrvObjectClass parent_class;

  /* signals, emitted after the lock has been released */
  void (*plugin_added) (KrvRegistry *registry, KrvPlugin *plugin);
  void (*feature_added) (KrvRegistry *registry, KrvPluginFeature *feature);

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_registry_get_type (void);

/**
 * krv_registry_get_default:
 *
 * Gives the registry of the process, made on first use.
 *
 * Returns: (transfer none): the default registry, which the library keeps
 */
KrvRegistry *krv_registry_get_default (void);

gboolean krv_registry_scan_path (KrvRegistry *registry, const gchar *path);
/**
 * krv_registry_get_path_list:
 * @registry: a registry
 *
 * Gives the paths the registry scans.
 *
 * Returns: (transfer container) (element-type utf8): a new list whose strings
 *   stay the registry's
 */
GList *krv_registry_get_path_list (KrvRegistry *registry);
void krv_registry_add_path (KrvRegistry *registry, const gchar *path);

/* The registry sinks a floating object (taking it over) and otherwise adds a
 * reference of its own; an object refused by a failed check is dropped. */
gboolean krv_registry_add_plugin (KrvRegistry *registry, KrvPlugin *plugin);
void krv_registry_remove_plugin (KrvRegistry *registry, KrvPlugin *plugin);
gboolean krv_registry_add_feature (KrvRegistry *registry, KrvPluginFeature *feature);
void krv_registry_remove_feature (KrvRegistry *registry, KrvPluginFeature *feature);

/**
 * krv_registry_get_plugin_list:
 * @registry: a registry
 *
 * Gives the plugins of the registry.
 *
 * Returns: (transfer full) (element-type KrvPlugin): a new list of new
 *   references; free it with krv_plugin_list_free()
 */
GList *krv_registry_get_plugin_list (KrvRegistry *registry);
/**
 * krv_registry_plugin_filter:
 * @registry: a registry
 * @filter: (scope call) (closure user_data): answers %TRUE for the plugins
 *   wanted
 * @first: whether to stop at the first plugin accepted
 * @user_data: data for @filter
 *
 * Gives the plugins that @filter accepts; with @first, at most one.
 *
 * Returns: (transfer full) (element-type KrvPlugin): a new list of new
 *   references
 */
GList *krv_registry_plugin_filter (KrvRegistry *registry, KrvPluginFilter filter,
                                   gboolean first, gpointer user_data);
/**
 * krv_registry_feature_filter:
 * @registry: a registry
 * @filter: (scope call) (closure user_data): answers %TRUE for the features
 *   wanted
 * @first: whether to stop at the first feature accepted
 * @user_data: data for @filter
 *
 * Gives the features that @filter accepts; with @first, at most one.
 *
 * Returns: (transfer full) (element-type KrvPluginFeature): a new list of new
 *   references
 */
GList *krv_registry_feature_filter (KrvRegistry *registry, KrvPluginFeatureFilter filter,
                                    gboolean first, gpointer user_data);
/**
 * krv_registry_get_feature_list:
 * @registry: a registry
 * @type: a type derived from #KrvPluginFeature
 *
 * Gives the features of the registry of exactly @type.
 *
 * Returns: (transfer full) (element-type KrvPluginFeature): a new list of new
 *   references; free it with krv_plugin_feature_list_free()
 */
GList *krv_registry_get_feature_list (KrvRegistry *registry, GType type);
/**
 * krv_registry_get_feature_list_by_plugin:
 * @registry: a registry
 * @name: the plugin's name
 *
 * Gives the features of the plugin named @name.
 *
 * Returns: (transfer full) (element-type KrvPluginFeature): a new list of new
 *   references
 */
GList *krv_registry_get_feature_list_by_plugin (KrvRegistry *registry, const gchar *name);
guint32 krv_registry_get_feature_list_cookie (KrvRegistry *registry);

/**
 * krv_registry_find_plugin:
 * @registry: a registry
 * @name: the plugin's name
 *
 * Finds a plugin by its name.
 *
 * Returns: (transfer full) (nullable): a new reference to the plugin, or %NULL
 */
KrvPlugin *krv_registry_find_plugin (KrvRegistry *registry, const gchar *name);
/**
 * krv_registry_find_feature:
 * @registry: a registry
 * @name: the feature's name
 * @type: a type derived from #KrvPluginFeature
 *
 * Finds a feature of @type by its name.
 *
 * Returns: (transfer full) (nullable): a new reference to the feature, or %NULL
 */
KrvPluginFeature *krv_registry_find_feature (KrvRegistry *registry, const gchar *name,
                                             GType type);
/**
 * krv_registry_lookup:
 * @registry: a registry
 * @filename: the plugin's file name
 *
 * Finds the plugin loaded from @filename (compared by base name).
 *
 * Returns: (transfer full) (nullable): a new reference to the plugin, or %NULL
 */
KrvPlugin *krv_registry_lookup (KrvRegistry *registry, const char *filename);
/**
 * krv_registry_lookup_feature:
 * @registry: a registry
 * @name: the feature's name
 *
 * Finds a feature by its name, whatever its type.
 *
 * Returns: (transfer full) (nullable): a new reference to the feature, or %NULL
 */
KrvPluginFeature *krv_registry_lookup_feature (KrvRegistry *registry, const char *name);

gboolean krv_default_registry_check_feature_version (const gchar *feature_name,
                                                     guint min_major, guint min_minor,
                                                     guint min_micro);

/* Whether scanning may use a helper process (TRUE unless turned off). */
gboolean krv_registry_fork_is_enabled (void);
void krv_registry_fork_set_enabled (gboolean enabled);

/* Reads the cache, rescans the plugin paths and rewrites the cache when anything
 * changed; run by krv_init. */
gboolean krv_update_registry (void);

/* Set once the cache file has been read: it is read at most once per process. */
extern gboolean _krv_disable_registry_cache;

#define krv_default_registry_add_plugin(plugin) \
  krv_registry_add_plugin (krv_registry_get_default (), plugin)
#define krv_default_registry_add_path(path) \
  krv_registry_add_path (krv_registry_get_default (), path)
#define krv_default_registry_get_path_list() \
  krv_registry_get_path_list (krv_registry_get_default ())
#define krv_default_registry_get_plugin_list() \
  krv_registry_get_plugin_list (krv_registry_get_default ())
#define krv_default_registry_find_feature(name, type) \
  krv_registry_find_feature (krv_registry_get_default (), name, type)
#define krv_default_registry_find_plugin(name) \
  krv_registry_find_plugin (krv_registry_get_default (), name)
#define krv_default_registry_plugin_filter(filter, first, user_data) \
  krv_registry_plugin_filter (krv_registry_get_default (), filter, first, user_data)
#define krv_default_registry_feature_filter(filter, first, user_data) \
  krv_registry_feature_filter (krv_registry_get_default (), filter, first, user_data)

KRV_END_DECLS

#endif /* __KRV_REGISTRY_H__ */
