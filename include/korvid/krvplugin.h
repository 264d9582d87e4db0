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

#define KRV_PLUGIN_ERROR krv_plugin_error_quark ()

typedef enum {
  KRV_PLUGIN_ERROR_MODULE,
  KRV_PLUGIN_ERROR_DEPENDENCIES,
  KRV_PLUGIN_ERROR_NAME_MISMATCH
} KrvPluginError;

typedef enum /*< flags >*/ {
  KRV_PLUGIN_FLAG_CACHED = (1 << 0),
  KRV_PLUGIN_FLAG_BLACKLISTED = (1 << 1)
} KrvPluginFlags;

typedef enum /*< flags >*/ {
  KRV_PLUGIN_DEPENDENCY_FLAG_NONE = 0,
  KRV_PLUGIN_DEPENDENCY_FLAG_RECURSE = (1 << 0),
  KRV_PLUGIN_DEPENDENCY_FLAG_PATHS_ARE_DEFAULT_ONLY = (1 << 1),
  KRV_PLUGIN_DEPENDENCY_FLAG_FILE_NAME_IS_SUFFIX = (1 << 2)
} KrvPluginDependencyFlags;

/* Registers the plugin's features; FALSE refuses the plugin. */
typedef gboolean (*KrvPluginInitFunc) (KrvPlugin *plugin);
typedef gboolean (*KrvPluginInitFullFunc) (KrvPlugin *plugin, gpointer user_data);

/* What every plugin module exports under the name "krv_plugin_desc". */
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

/* Locking: none. Every field is set while the plugin is loaded or read from the
 * cache, before other threads can see it, except `registered`, which only the
 * initialising thread touches during a scan. */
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

struct _KrvPluginClass {
  KrvObjectClass object_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

#if defined(__GNUC__)
#define KRV_PLUGIN_EXPORT __attribute__ ((visibility ("default")))
#else
#define KRV_PLUGIN_EXPORT
#endif

/* Defines the descriptor of a plugin module:
 *   KRV_PLUGIN_DEFINE (KRV_VERSION_MAJOR, KRV_VERSION_MINOR, "myplugin", "does things",
 *                      plugin_init, "1.0", "LGPL", "myplugin", "My package", "https://...")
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

/* The same, with a release date ("2011-06-15" or "2011-06-15T10:30Z"). */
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

/* For registry searches: return TRUE to keep the plugin. */
typedef gboolean (*KrvPluginFilter) (KrvPlugin *plugin, gpointer user_data);

GType krv_plugin_get_type (void);
GQuark krv_plugin_error_quark (void);

/* Queues (before krv_init) or registers (after) a plugin linked into the program. */
void _krv_plugin_register_static (KrvPluginDesc *desc);

const gchar *krv_plugin_get_name (KrvPlugin *plugin);
const gchar *krv_plugin_get_description (KrvPlugin *plugin);
const gchar *krv_plugin_get_filename (KrvPlugin *plugin);
const gchar *krv_plugin_get_version (KrvPlugin *plugin);
const gchar *krv_plugin_get_license (KrvPlugin *plugin);
const gchar *krv_plugin_get_source (KrvPlugin *plugin);
const gchar *krv_plugin_get_package (KrvPlugin *plugin);
const gchar *krv_plugin_get_origin (KrvPlugin *plugin);
GModule *krv_plugin_get_module (KrvPlugin *plugin);
gboolean krv_plugin_is_loaded (KrvPlugin *plugin);
/* The structure itself, owned by the plugin. */
const KrvStructure *krv_plugin_get_cache_data (KrvPlugin *plugin);
/* Takes ownership of cache_data. */
void krv_plugin_set_cache_data (KrvPlugin *plugin, KrvStructure *cache_data);

gboolean krv_plugin_name_filter (KrvPlugin *plugin, const gchar *name);

/* A new reference, or NULL with error set. */
KrvPlugin *krv_plugin_load_file (const gchar *filename, GError **error);
/* The plugin itself when already loaded (no new reference), else a new reference. */
KrvPlugin *krv_plugin_load (KrvPlugin *plugin);
KrvPlugin *krv_plugin_load_by_name (const gchar *name);

gboolean krv_plugin_register_static (gint major_version, gint minor_version,
                                     const gchar *name, const gchar *description,
                                     KrvPluginInitFunc init_func, const gchar *version,
                                     const gchar *license, const gchar *source,
                                     const gchar *package, const gchar *origin);
gboolean krv_plugin_register_static_full (gint major_version, gint minor_version,
                                          const gchar *name, const gchar *description,
                                          KrvPluginInitFullFunc init_full_func,
                                          const gchar *version, const gchar *license,
                                          const gchar *source, const gchar *package,
                                          const gchar *origin, gpointer user_data);

/* NULL-terminated arrays; env_vars entries may carry a path suffix ("HOME/.plugins"). */
void krv_plugin_add_dependency (KrvPlugin *plugin, const gchar **env_vars,
                                const gchar **paths, const gchar **names,
                                KrvPluginDependencyFlags flags);
/* env_vars and paths split at any of ":;,", names at ",". */
void krv_plugin_add_dependency_simple (KrvPlugin *plugin, const gchar *env_vars,
                                       const gchar *paths, const gchar *names,
                                       KrvPluginDependencyFlags flags);

/* Drops a reference on each plugin and frees the list. */
void krv_plugin_list_free (GList *list);

KRV_END_DECLS

#endif /* __KRV_PLUGIN_H__ */
