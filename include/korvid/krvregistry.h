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

/**
 * KrvRegistry:
 *
 * The catalogue of plugins and their features. The default registry
 * (krv_registry_get_default()) is filled by krv_init() from the registry cache
 * and a scan of the plugin paths; element, type-find and index factories are
 * looked up there. Its fields are private.
 *
 * Locking: the object lock guards the lists, both hashes and the private part;
 * every function here may be called from any thread.
 */
/**
 * KrvRegistry::plugin-added:
 * @registry: the registry
 * @plugin: (type KrvPlugin): the plugin that was added (a pointer argument)
 *
 * Emitted after a plugin was added, in the thread that added it, after the
 * registry's lock has been released.
 */
/**
 * KrvRegistry::feature-added:
 * @registry: the registry
 * @feature: (type KrvPluginFeature): the feature that was added (a pointer
 *   argument)
 *
 * Emitted after a feature was added, in the thread that added it, after the
 * registry's lock has been released.
 */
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

/**
 * KrvRegistryClass:
 * @parent_class: the parent class
 * @plugin_added: class handler of #KrvRegistry::plugin-added
 * @feature_added: class handler of #KrvRegistry::feature-added
 *
 * The class of #KrvRegistry.
 */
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
 * Gets the registry the library and its factories use.
 *
 * Returns: (transfer none): the process's registry, made on first use and
 *   kept until krv_deinit()
 */
KrvRegistry *krv_registry_get_default (void);

/**
 * krv_registry_scan_path:
 * @registry: a registry
 * @path: (type filename): a directory
 *
 * Looks for plugin modules in @path and its subdirectories and adds those
 * that are new or changed since the cache was written. Loads modules (in a
 * helper process when forking is enabled, else in this one) and may take a
 * long time: not from a streaming thread.
 *
 * Returns: %TRUE when the registry changed
 */
gboolean krv_registry_scan_path (KrvRegistry *registry, const gchar *path);
/**
 * krv_registry_get_path_list:
 * @registry: a registry
 *
 * Lists the plugin paths added by hand.
 *
 * Returns: (transfer container) (element-type filename): a new list of the
 *   paths added with krv_registry_add_path(); the strings are the registry's
 *   (free with g_list_free())
 */
GList *krv_registry_get_path_list (KrvRegistry *registry);
/**
 * krv_registry_add_path:
 * @registry: a registry
 * @path: (type filename): a directory to scan for plugins
 *
 * Adds a plugin path; an empty one is ignored and a path added twice warns.
 */
void krv_registry_add_path (KrvRegistry *registry, const gchar *path);

/**
 * krv_registry_add_plugin:
 * @registry: a registry
 * @plugin: (transfer floating): a plugin
 *
 * Adds @plugin, replacing a plugin of the same file name, and emits
 * #KrvRegistry::plugin-added. The registry sinks a floating plugin (taking it
 * over) and otherwise adds a reference of its own; a floating plugin refused
 * by a failed check is dropped. A blacklisted plugin does not replace one
 * from another location.
 *
 * Returns: %TRUE when the plugin was added
 */
gboolean krv_registry_add_plugin (KrvRegistry *registry, KrvPlugin *plugin);
/**
 * krv_registry_remove_plugin:
 * @registry: a registry
 * @plugin: a plugin of @registry
 *
 * Removes @plugin and its features, dropping the registry's references.
 */
void krv_registry_remove_plugin (KrvRegistry *registry, KrvPlugin *plugin);
/**
 * krv_registry_add_feature:
 * @registry: a registry
 * @feature: (transfer floating): a feature with a name and a plugin name
 *
 * Adds @feature, replacing a feature of the same name, and emits
 * #KrvRegistry::feature-added. Ownership as krv_registry_add_plugin().
 *
 * Returns: %TRUE when the feature was added
 */
gboolean krv_registry_add_feature (KrvRegistry *registry, KrvPluginFeature *feature);
/**
 * krv_registry_remove_feature:
 * @registry: a registry
 * @feature: a feature of @registry
 *
 * Removes @feature, dropping the registry's reference.
 */
void krv_registry_remove_feature (KrvRegistry *registry, KrvPluginFeature *feature);

/**
 * krv_registry_get_plugin_list:
 * @registry: a registry
 *
 * Lists the registry's plugins, newest first.
 *
 * Returns: (transfer full) (element-type KrvPlugin): a new list of the
 *   registry's plugins; free with krv_plugin_list_free()
 */
GList *krv_registry_get_plugin_list (KrvRegistry *registry);
/**
 * krv_registry_plugin_filter:
 * @registry: a registry
 * @filter: (scope call) (closure user_data) (nullable): keeps the plugins it
 *   returns %TRUE for; %NULL keeps all
 * @first: %TRUE to stop at the first plugin kept
 * @user_data: data for @filter
 *
 * Runs @filter under the registry's lock: it must not call back into the
 * registry.
 *
 * Returns: (transfer full) (element-type KrvPlugin): a new list of the plugins
 *   kept; free with krv_plugin_list_free()
 */
GList *krv_registry_plugin_filter (KrvRegistry *registry, KrvPluginFilter filter,
                                   gboolean first, gpointer user_data);
/**
 * krv_registry_feature_filter:
 * @registry: a registry
 * @filter: (scope call) (closure user_data) (nullable): keeps the features it
 *   returns %TRUE for; %NULL keeps all
 * @first: %TRUE to stop at the first feature kept
 * @user_data: data for @filter
 *
 * Runs @filter under the registry's lock: it must not call back into the
 * registry.
 *
 * Returns: (transfer full) (element-type KrvPluginFeature): a new list of the
 *   features kept; free with krv_plugin_feature_list_free()
 */
GList *krv_registry_feature_filter (KrvRegistry *registry, KrvPluginFeatureFilter filter,
                                    gboolean first, gpointer user_data);
/**
 * krv_registry_get_feature_list:
 * @registry: a registry
 * @type: a subtype of #KrvPluginFeature
 *
 * Lists the registry's features of one type; type-find factories come highest
 * rank first. The lists of element and type-find factories are cached until a
 * feature is added or removed.
 *
 * Returns: (transfer full) (element-type KrvPluginFeature): a new list of the
 *   features of exactly @type; free with krv_plugin_feature_list_free()
 */
GList *krv_registry_get_feature_list (KrvRegistry *registry, GType type);
/**
 * krv_registry_get_feature_list_by_plugin:
 * @registry: a registry
 * @name: a plugin name
 *
 * Lists the features a plugin provides.
 *
 * Returns: (transfer full) (element-type KrvPluginFeature): a new list of the
 *   features the plugin provides; free with krv_plugin_feature_list_free()
 */
GList *krv_registry_get_feature_list_by_plugin (KrvRegistry *registry, const gchar *name);
/**
 * krv_registry_get_feature_list_cookie:
 * @registry: a registry
 *
 * Gets the count of feature changes.
 *
 * Returns: a number that changes whenever a feature is added or removed, to
 *   tell whether a list made earlier is still current
 */
guint32 krv_registry_get_feature_list_cookie (KrvRegistry *registry);

/**
 * krv_registry_find_plugin:
 * @registry: a registry
 * @name: a plugin name
 *
 * Looks a plugin up by name.
 *
 * Returns: (transfer full) (nullable): a new reference to the plugin of that
 *   name, or %NULL
 */
KrvPlugin *krv_registry_find_plugin (KrvRegistry *registry, const gchar *name);
/**
 * krv_registry_find_feature:
 * @registry: a registry
 * @name: a feature name
 * @type: the type the feature must have (a subtype of #KrvPluginFeature)
 *
 * Looks a feature up by name, checking its type.
 *
 * Returns: (transfer full) (nullable): a new reference to the feature of that
 *   name and type, or %NULL
 */
KrvPluginFeature *krv_registry_find_feature (KrvRegistry *registry, const gchar *name,
                                             GType type);
/**
 * krv_registry_lookup:
 * @registry: a registry
 * @filename: (type filename): the path of a plugin module; only its base name
 *   counts
 *
 * Looks a plugin up by its module's file name.
 *
 * Returns: (transfer full) (nullable): a new reference to the plugin of that
 *   file, or %NULL
 */
KrvPlugin *krv_registry_lookup (KrvRegistry *registry, const char *filename);
/**
 * krv_registry_lookup_feature:
 * @registry: a registry
 * @name: a feature name
 *
 * Looks a feature up by name.
 *
 * Returns: (transfer full) (nullable): a new reference to the feature of that
 *   name, of any type, or %NULL
 */
KrvPluginFeature *krv_registry_lookup_feature (KrvRegistry *registry, const char *name);

/**
 * krv_default_registry_check_feature_version:
 * @feature_name: a feature name
 * @min_major: the smallest major version accepted
 * @min_minor: the smallest minor version accepted
 * @min_micro: the smallest micro version accepted
 *
 * krv_plugin_feature_check_version() on the default registry's feature of
 * that name.
 *
 * Returns: %TRUE when the feature exists and its plugin is recent enough
 */
gboolean krv_default_registry_check_feature_version (const gchar *feature_name,
                                                     guint min_major, guint min_minor,
                                                     guint min_micro);

/**
 * krv_registry_fork_is_enabled:
 *
 * Tells whether plugin scans may use a helper process.
 *
 * Returns: %TRUE when scanning may load plugins in a helper process (the
 *   default), so that a crashing plugin cannot take the application down
 */
gboolean krv_registry_fork_is_enabled (void);
/**
 * krv_registry_fork_set_enabled:
 * @enabled: whether scanning may use a helper process
 *
 * A scan also stays in process while KRV_REGISTRY_FORK is "no".
 */
void krv_registry_fork_set_enabled (gboolean enabled);

/**
 * krv_update_registry:
 *
 * Reads the registry cache (once per process), rescans the plugin paths and
 * rewrites the cache when anything changed; krv_init() runs it. May take a
 * long time.
 *
 * Returns: %TRUE; a failed update is logged as a warning, not reported
 */
gboolean krv_update_registry (void);

/* Set once the cache file has been read: it is read at most once per process. */
extern gboolean _krv_disable_registry_cache;

/**
 * krv_default_registry_add_plugin:
 * @plugin: a plugin
 *
 * krv_registry_add_plugin() on the default registry.
 */
#define krv_default_registry_add_plugin(plugin) \
  krv_registry_add_plugin (krv_registry_get_default (), plugin)
/**
 * krv_default_registry_add_path:
 * @path: a directory
 *
 * krv_registry_add_path() on the default registry.
 */
#define krv_default_registry_add_path(path) \
  krv_registry_add_path (krv_registry_get_default (), path)
/**
 * krv_default_registry_get_path_list:
 *
 * krv_registry_get_path_list() on the default registry.
 */
#define krv_default_registry_get_path_list() \
  krv_registry_get_path_list (krv_registry_get_default ())
/**
 * krv_default_registry_get_plugin_list:
 *
 * krv_registry_get_plugin_list() on the default registry.
 */
#define krv_default_registry_get_plugin_list() \
  krv_registry_get_plugin_list (krv_registry_get_default ())
/**
 * krv_default_registry_find_feature:
 * @name: a feature name
 * @type: the feature's type
 *
 * krv_registry_find_feature() on the default registry.
 */
#define krv_default_registry_find_feature(name, type) \
  krv_registry_find_feature (krv_registry_get_default (), name, type)
/**
 * krv_default_registry_find_plugin:
 * @name: a plugin name
 *
 * krv_registry_find_plugin() on the default registry.
 */
#define krv_default_registry_find_plugin(name) \
  krv_registry_find_plugin (krv_registry_get_default (), name)
/**
 * krv_default_registry_plugin_filter:
 * @filter: the test
 * @first: whether to stop at the first plugin kept
 * @user_data: data for @filter
 *
 * krv_registry_plugin_filter() on the default registry.
 */
#define krv_default_registry_plugin_filter(filter, first, user_data) \
  krv_registry_plugin_filter (krv_registry_get_default (), filter, first, user_data)
/**
 * krv_default_registry_feature_filter:
 * @filter: the test
 * @first: whether to stop at the first feature kept
 * @user_data: data for @filter
 *
 * krv_registry_feature_filter() on the default registry.
 */
#define krv_default_registry_feature_filter(filter, first, user_data) \
  krv_registry_feature_filter (krv_registry_get_default (), filter, first, user_data)

KRV_END_DECLS

#endif /* __KRV_REGISTRY_H__ */
