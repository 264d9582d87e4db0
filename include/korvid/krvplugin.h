/* Korvid: plugins, the shared modules that contribute features to the registry. */
#ifndef __KRV_PLUGIN_H__
#define __KRV_PLUGIN_H__

#include <glib.h>
#include <glib-object.h>
#include <gmodule.h>
#include <korvid/krvconfig.h>
#include <korvid/krvobject.h>
#include <korvid/krvstructure.h>

KRV_BEGIN_DECLS

typedef struct _KrvPlugin KrvPlugin;
typedef struct _KrvPluginClass KrvPluginClass;
typedef struct _KrvPluginPrivate KrvPluginPrivate;
typedef struct _KrvPluginDesc KrvPluginDesc;

#define KRV_TYPE_PLUGIN (krv_plugin_get_type ())
#define KRV_IS_PLUGIN(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_PLUGIN))
#define KRV_IS_PLUGIN_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_PLUGIN))
#define KRV_PLUGIN_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_PLUGIN, KrvPluginClass))
#define KRV_PLUGIN(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_PLUGIN, KrvPlugin))
#define KRV_PLUGIN_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_PLUGIN, KrvPluginClass))
#define KRV_PLUGIN_CAST(obj) ((KrvPlugin *) (obj))

/**
 * KRV_PLUGIN_ERROR:
 *
 * The error domain of plugin loading; the codes are #KrvPluginError.
 */
#define KRV_PLUGIN_ERROR krv_plugin_error_quark ()

/**
 * KrvPluginError:
 * @KRV_PLUGIN_ERROR_MODULE: the module could not be opened or is not a plugin
 * @KRV_PLUGIN_ERROR_DEPENDENCIES: the plugin's dependencies could not be met
 * @KRV_PLUGIN_ERROR_NAME_MISMATCH: the plugin's name does not match the file's
 *
 * The codes of the #KRV_PLUGIN_ERROR domain.
 */
typedef enum {
  KRV_PLUGIN_ERROR_MODULE,
  KRV_PLUGIN_ERROR_DEPENDENCIES,
  KRV_PLUGIN_ERROR_NAME_MISMATCH
} KrvPluginError;

/**
 * KrvPluginFlags:
 * @KRV_PLUGIN_FLAG_CACHED: the plugin's details come from the registry cache
 * @KRV_PLUGIN_FLAG_BLACKLISTED: the plugin failed to load and is not tried again
 *
 * The object flags of a #KrvPlugin.
 */
typedef enum /*< flags >*/ {
  KRV_PLUGIN_FLAG_CACHED = (1 << 0),
  KRV_PLUGIN_FLAG_BLACKLISTED = (1 << 1)
} KrvPluginFlags;

/**
 * KrvPluginDependencyFlags:
 * @KRV_PLUGIN_DEPENDENCY_FLAG_NONE: no special meaning
 * @KRV_PLUGIN_DEPENDENCY_FLAG_RECURSE: look into the subdirectories of the
 *   paths as well
 * @KRV_PLUGIN_DEPENDENCY_FLAG_PATHS_ARE_DEFAULT_ONLY: the paths are used only
 *   when none of the environment variables is set
 * @KRV_PLUGIN_DEPENDENCY_FLAG_FILE_NAME_IS_SUFFIX: the names are file-name
 *   suffixes rather than whole file names
 *
 * How krv_plugin_add_dependency() reads its paths and names.
 */
typedef enum /*< flags >*/ {
  KRV_PLUGIN_DEPENDENCY_FLAG_NONE = 0,
  KRV_PLUGIN_DEPENDENCY_FLAG_RECURSE = (1 << 0),
  KRV_PLUGIN_DEPENDENCY_FLAG_PATHS_ARE_DEFAULT_ONLY = (1 << 1),
  KRV_PLUGIN_DEPENDENCY_FLAG_FILE_NAME_IS_SUFFIX = (1 << 2)
} KrvPluginDependencyFlags;

/**
 * KrvPluginInitFunc:
 * @plugin: the plugin being loaded
 *
 * A plugin's initialisation function: registers the plugin's features, for
 * instance with krv_element_register().
 *
 * Returns: %TRUE when the plugin initialised, %FALSE to refuse it
 */
typedef gboolean (*KrvPluginInitFunc) (KrvPlugin *plugin);
/**
 * KrvPluginInitFullFunc:
 * @plugin: the plugin being registered
 * @user_data: (closure): the data given to krv_plugin_register_static_full()
 *
 * The initialisation function of a plugin registered with
 * krv_plugin_register_static_full(): as #KrvPluginInitFunc, with user data.
 *
 * Returns: %TRUE when the plugin initialised, %FALSE to refuse it
 */
typedef gboolean (*KrvPluginInitFullFunc) (KrvPlugin *plugin, gpointer user_data);

/**
 * KrvPluginDesc:
 * @major_version: the major version of the library the plugin was built for
 * @minor_version: the minor version of the library the plugin was built for
 * @name: the plugin's unique name
 * @description: what the plugin provides
 * @plugin_init: the function that registers the plugin's features
 * @version: the plugin's version
 * @license: the plugin's licence (for instance "LGPL")
 * @source: the name of the source package the plugin comes from
 * @package: the name of the binary package the plugin comes in
 * @origin: where the package comes from (a URL)
 * @release_datetime: the release date, "YYYY-MM-DD" optionally followed by
 *   "THH:MMZ", or %NULL
 *
 * What every plugin module exports under the name "krv_plugin_desc"; made with
 * KRV_PLUGIN_DEFINE() or KRV_PLUGIN_DEFINE_WITH_DATETIME().
 */
struct _KrvPluginDesc {
  gint major_version;
  gint minor_version;
  const gchar *name;
  const gchar *description;
  KrvPluginInitFunc plugin_init;
  const gchar *version;
  const gchar *license;
  const gchar *source;
  const gchar *package;
  const gchar *origin;
  /* YYYY-MM-DD, optionally followed by THH:MMZ; or NULL */
  const gchar *release_datetime;
  /*< private >*/
  gpointer _krv_reserved[3];
};

/**
 * KrvPlugin:
 *
 * A loaded plugin module, or one known from the registry cache only. The
 * fields are private; use the krv_plugin_get_*() accessors.
 *
 * Locking: none. Every field is set while the plugin is loaded or read from the
 * cache, before other threads can see it, except the registration mark, which
 * only the initialising thread touches during a scan.
 */
struct _KrvPlugin {
  KrvObject object;

  /*< private >*/
  KrvPluginDesc desc;
  /* the module's own descriptor; NULL while only cached */
  KrvPluginDesc *orig_desc;
  /* KrvPluginFlags */
  unsigned int flags;
  gchar *filename;
  gchar *basename;
  GModule *module;
  guint32 file_size;
  guint32 file_mtime;
  gboolean registered;

  KrvPluginPrivate *priv;

  gpointer _krv_reserved[KRV_PADDING - 1];
};

/**
 * KrvPluginClass:
 * @object_class: the parent class
 *
 * The class of #KrvPlugin.
 */
struct _KrvPluginClass {
  KrvObjectClass object_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

#if defined(__GNUC__)
/**
 * KRV_PLUGIN_EXPORT:
 *
 * Exports a symbol from a plugin module even when the module is built with
 * hidden visibility; KRV_PLUGIN_DEFINE() uses it for the descriptor.
 */
#define KRV_PLUGIN_EXPORT __attribute__ ((visibility ("default")))
#else
#define KRV_PLUGIN_EXPORT
#endif

/**
 * KRV_PLUGIN_DEFINE:
 * @major: the major version of the library the plugin is built for
 *   (#KRV_VERSION_MAJOR)
 * @minor: the minor version (#KRV_VERSION_MINOR)
 * @name: the plugin's name, a string
 * @description: what the plugin provides
 * @init: the plugin's #KrvPluginInitFunc
 * @version: the plugin's version
 * @license: the plugin's licence
 * @source: the source package's name
 * @package: the binary package's name
 * @origin: where the package comes from (a URL)
 *
 * Defines the #KrvPluginDesc a plugin module exports, for C plugin authors:
 * |[
 * KRV_PLUGIN_DEFINE (KRV_VERSION_MAJOR, KRV_VERSION_MINOR, "myplugin",
 *                    "does things", plugin_init, "1.0", "LGPL", "myplugin",
 *                    "My package", "https://example.org/")
 * ]|
 * Use it once per module, at file scope.
 */
#define KRV_PLUGIN_DEFINE(major, minor, name, description, init, version, license,  \
                          source, package, origin)                                \
  G_BEGIN_DECLS                                                                   \
  /* declared extern first: a C++ const would otherwise stay file-local */        \
  KRV_PLUGIN_EXPORT extern const KrvPluginDesc krv_plugin_desc;                   \
  const KrvPluginDesc krv_plugin_desc = {                                         \
    major, minor, name, description, init, version, license, source, package,    \
    origin, NULL, { NULL, NULL, NULL }                                            \
  };                                                                              \
  G_END_DECLS

/**
 * KRV_PLUGIN_DEFINE_WITH_DATETIME:
 * @major: the major version of the library the plugin is built for
 * @minor: the minor version
 * @name: the plugin's name
 * @description: what the plugin provides
 * @init: the plugin's #KrvPluginInitFunc
 * @version: the plugin's version
 * @license: the plugin's licence
 * @source: the source package's name
 * @package: the binary package's name
 * @origin: where the package comes from
 * @datetime: the release date, "2011-06-15" or "2011-06-15T10:30Z"
 *
 * As KRV_PLUGIN_DEFINE(), with a release date.
 */
#define KRV_PLUGIN_DEFINE_WITH_DATETIME(major, minor, name, description, init,      \
                                        version, license, source, package, origin,  \
                                        datetime)                                   \
  G_BEGIN_DECLS                                                                   \
  /* declared extern first: a C++ const would otherwise stay file-local */        \
  KRV_PLUGIN_EXPORT extern const KrvPluginDesc krv_plugin_desc;                   \
  const KrvPluginDesc krv_plugin_desc = {                                         \
    major, minor, name, description, init, version, license, source, package,    \
    origin, datetime, { NULL, NULL, NULL }                                        \
  };                                                                              \
  G_END_DECLS

/**
 * KrvPluginFilter:
 * @plugin: the plugin to test
 * @user_data: (closure): the data given to the search
 *
 * A test for krv_registry_plugin_filter().
 *
 * Returns: %TRUE to keep the plugin
 */
typedef gboolean (*KrvPluginFilter) (KrvPlugin *plugin, gpointer user_data);

GType krv_plugin_get_type (void);
/**
 * krv_plugin_error_quark:
 *
 * Returns: the quark of the #KRV_PLUGIN_ERROR domain
 */
GQuark krv_plugin_error_quark (void);

/**
 * _krv_plugin_register_static:
 * @desc: the descriptor of a plugin linked into the program
 *
 * Queues the plugin when called before krv_init(), registers it at once after.
 * For the registration code of statically linked plugins.
 */
void _krv_plugin_register_static (KrvPluginDesc *desc);

/**
 * krv_plugin_get_name:
 * @plugin: a plugin
 *
 * Gets the plugin's unique name, the one features refer to.
 *
 * Returns: (transfer none): the plugin's name
 */
const gchar *krv_plugin_get_name (KrvPlugin *plugin);
/**
 * krv_plugin_get_description:
 * @plugin: a plugin
 *
 * Gets what the plugin says it provides.
 *
 * Returns: (transfer none): the plugin's description
 */
const gchar *krv_plugin_get_description (KrvPlugin *plugin);
/**
 * krv_plugin_get_filename:
 * @plugin: a plugin
 *
 * Gets the path of the module the plugin was loaded (or cached) from.
 *
 * Returns: (transfer none) (nullable) (type filename): the path of the
 *   plugin's module, or %NULL for a plugin linked into the program
 */
const gchar *krv_plugin_get_filename (KrvPlugin *plugin);
/**
 * krv_plugin_get_version:
 * @plugin: a plugin
 *
 * Gets the plugin's version, as its descriptor gives it.
 *
 * Returns: (transfer none): the plugin's version
 */
const gchar *krv_plugin_get_version (KrvPlugin *plugin);
/**
 * krv_plugin_get_license:
 * @plugin: a plugin
 *
 * Gets the plugin's licence.
 *
 * Returns: (transfer none): the plugin's licence
 */
const gchar *krv_plugin_get_license (KrvPlugin *plugin);
/**
 * krv_plugin_get_source:
 * @plugin: a plugin
 *
 * Gets the name of the source package the plugin comes from.
 *
 * Returns: (transfer none): the name of the plugin's source package
 */
const gchar *krv_plugin_get_source (KrvPlugin *plugin);
/**
 * krv_plugin_get_package:
 * @plugin: a plugin
 *
 * Gets the name of the binary package the plugin comes in.
 *
 * Returns: (transfer none): the name of the plugin's binary package
 */
const gchar *krv_plugin_get_package (KrvPlugin *plugin);
/**
 * krv_plugin_get_origin:
 * @plugin: a plugin
 *
 * Gets where the plugin's package comes from (a URL).
 *
 * Returns: (transfer none): where the plugin's package comes from
 */
const gchar *krv_plugin_get_origin (KrvPlugin *plugin);
/**
 * krv_plugin_get_module:
 * @plugin: a plugin
 *
 * The module stays open for the life of the process once loaded.
 *
 * Returns: (transfer none) (nullable): the plugin's module, or %NULL while the
 *   plugin is not loaded or is linked into the program
 */
GModule *krv_plugin_get_module (KrvPlugin *plugin);
/**
 * krv_plugin_is_loaded:
 * @plugin: a plugin
 *
 * Tells whether the plugin's module is loaded, or whether only its cached
 * details are known.
 *
 * Returns: %TRUE when the plugin's module is loaded; a plugin linked into the
 *   program always is
 */
gboolean krv_plugin_is_loaded (KrvPlugin *plugin);
/**
 * krv_plugin_get_cache_data:
 * @plugin: a plugin
 *
 * The data the plugin keeps in the registry cache (its dependencies, for
 * instance).
 *
 * Returns: (transfer none) (nullable): the plugin's own structure, or %NULL
 */
const KrvStructure *krv_plugin_get_cache_data (KrvPlugin *plugin);
/**
 * krv_plugin_set_cache_data:
 * @plugin: a plugin
 * @cache_data: (transfer full): the data to keep in the registry cache
 *
 * Replaces the data the plugin keeps in the registry cache. Takes @cache_data,
 * also when @plugin is refused.
 */
void krv_plugin_set_cache_data (KrvPlugin *plugin, KrvStructure *cache_data);

/**
 * krv_plugin_name_filter:
 * @plugin: a plugin
 * @name: (nullable): a plugin name
 *
 * A #KrvPluginFilter-like test of the plugin's name.
 *
 * Returns: %TRUE when the plugin is called @name
 */
gboolean krv_plugin_name_filter (KrvPlugin *plugin, const gchar *name);

/**
 * krv_plugin_load_file:
 * @filename: (type filename): the path of a plugin module
 * @error: where to report a failure
 *
 * Loads the module and registers the plugin's features, or returns the
 * registry's plugin when that file is already loaded. Takes the plugin-loading
 * lock and runs the plugin's initialisation in the calling thread.
 *
 * Returns: (transfer full) (nullable): a new reference to the plugin, or %NULL
 *   with @error set
 */
KrvPlugin *krv_plugin_load_file (const gchar *filename, GError **error);
/**
 * krv_plugin_load:
 * @plugin: (transfer none): a plugin, for instance one known from the cache
 *
 * Loads the plugin's module when it is not loaded yet.
 *
 * The result is @plugin itself, without a new reference, when it was already
 * loaded; otherwise it is the result of krv_plugin_load_file(), with a new
 * reference. C callers unref the result only when it differs from @plugin.
 * The registry keeps loaded plugins alive, so bindings treat the result as
 * borrowed.
 *
 * Returns: (transfer none) (nullable): the loaded plugin, or %NULL on failure
 */
KrvPlugin *krv_plugin_load (KrvPlugin *plugin);
/**
 * krv_plugin_load_by_name:
 * @name: the name of a plugin in the default registry
 *
 * Loads the named plugin when it is not loaded yet.
 *
 * Returns: (transfer full) (nullable): a new reference to the loaded plugin,
 *   or %NULL when there is no such plugin or it failed to load
 */
KrvPlugin *krv_plugin_load_by_name (const gchar *name);

/**
 * krv_plugin_register_static:
 * @major_version: the major version of the library the plugin is built for
 * @minor_version: the minor version
 * @name: the plugin's name
 * @description: what the plugin provides
 * @init_func: (scope call): registers the plugin's features
 * @version: the plugin's version
 * @license: the plugin's licence
 * @source: the source package's name
 * @package: the binary package's name
 * @origin: where the package comes from
 *
 * Registers a plugin linked into the program (or made by the application)
 * with the default registry. Call it after krv_init(); @init_func runs before
 * this returns.
 *
 * Returns: %TRUE when the plugin was registered
 */
gboolean krv_plugin_register_static (gint major_version, gint minor_version,
                                     const gchar *name, const gchar *description,
                                     KrvPluginInitFunc init_func, const gchar *version,
                                     const gchar *license, const gchar *source,
                                     const gchar *package, const gchar *origin);
/**
 * krv_plugin_register_static_full:
 * @major_version: the major version of the library the plugin is built for
 * @minor_version: the minor version
 * @name: the plugin's name
 * @description: what the plugin provides
 * @init_full_func: (scope call) (closure user_data): registers the plugin's
 *   features
 * @version: the plugin's version
 * @license: the plugin's licence
 * @source: the source package's name
 * @package: the binary package's name
 * @origin: where the package comes from
 * @user_data: data for @init_full_func
 *
 * As krv_plugin_register_static(), with user data for the initialisation
 * function, which runs before this returns.
 *
 * Returns: %TRUE when the plugin was registered
 */
gboolean krv_plugin_register_static_full (gint major_version, gint minor_version,
                                          const gchar *name, const gchar *description,
                                          KrvPluginInitFullFunc init_full_func,
                                          const gchar *version, const gchar *license,
                                          const gchar *source, const gchar *package,
                                          const gchar *origin, gpointer user_data);

/**
 * krv_plugin_add_dependency:
 * @plugin: a plugin, from its initialisation function
 * @env_vars: (array zero-terminated=1) (nullable): names of environment
 *   variables whose values are paths; an entry may carry a path suffix
 *   ("HOME/.plugins")
 * @paths: (array zero-terminated=1) (nullable): directories to look in
 * @names: (array zero-terminated=1) (nullable): file names (or suffixes) to
 *   look for in them
 * @flags: how to read @paths and @names
 *
 * Declares files outside the plugin that its features depend on: when any of
 * them changes, the registry scans the plugin again. A dependency with neither
 * variables nor paths is ignored.
 */
void krv_plugin_add_dependency (KrvPlugin *plugin, const gchar **env_vars,
                                const gchar **paths, const gchar **names,
                                KrvPluginDependencyFlags flags);
/**
 * krv_plugin_add_dependency_simple:
 * @plugin: a plugin, from its initialisation function
 * @env_vars: (nullable): variable names, separated by any of ":;,"
 * @paths: (nullable): directories, separated by any of ":;,"
 * @names: (nullable): file names, separated by ","
 * @flags: how to read @paths and @names
 *
 * As krv_plugin_add_dependency(), with each list in one string.
 */
void krv_plugin_add_dependency_simple (KrvPlugin *plugin, const gchar *env_vars,
                                       const gchar *paths, const gchar *names,
                                       KrvPluginDependencyFlags flags);

/**
 * krv_plugin_list_free:
 * @list: (transfer full) (element-type KrvPlugin): a list of plugins
 *
 * Drops a reference on each plugin and frees the list.
 */
void krv_plugin_list_free (GList *list);

KRV_END_DECLS

#endif /* __KRV_PLUGIN_H__ */
