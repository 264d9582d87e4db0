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

/* Borrowed: the process's registry. */
KrvRegistry *krv_registry_get_default (void);

gboolean krv_registry_scan_path (KrvRegistry *registry, const gchar *path);
/* The list is new, its strings are the registry's. */
GList *krv_registry_get_path_list (KrvRegistry *registry);
void krv_registry_add_path (KrvRegistry *registry, const gchar *path);

/* The registry sinks a floating object (taking it over) and otherwise adds a
 * reference of its own; an object refused by a failed check is dropped. */
gboolean krv_registry_add_plugin (KrvRegistry *registry, KrvPlugin *plugin);
void krv_registry_remove_plugin (KrvRegistry *registry, KrvPlugin *plugin);
gboolean krv_registry_add_feature (KrvRegistry *registry, KrvPluginFeature *feature);
void krv_registry_remove_feature (KrvRegistry *registry, KrvPluginFeature *feature);

/* Lists and results carry new references: free with krv_plugin_list_free,
 * krv_plugin_feature_list_free or krv_object_unref. */
GList *krv_registry_get_plugin_list (KrvRegistry *registry);
GList *krv_registry_plugin_filter (KrvRegistry *registry, KrvPluginFilter filter,
                                   gboolean first, gpointer user_data);
GList *krv_registry_feature_filter (KrvRegistry *registry, KrvPluginFeatureFilter filter,
                                    gboolean first, gpointer user_data);
GList *krv_registry_get_feature_list (KrvRegistry *registry, GType type);
GList *krv_registry_get_feature_list_by_plugin (KrvRegistry *registry, const gchar *name);
guint32 krv_registry_get_feature_list_cookie (KrvRegistry *registry);

KrvPlugin *krv_registry_find_plugin (KrvRegistry *registry, const gchar *name);
KrvPluginFeature *krv_registry_find_feature (KrvRegistry *registry, const gchar *name,
                                             GType type);
KrvPlugin *krv_registry_lookup (KrvRegistry *registry, const char *filename);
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
