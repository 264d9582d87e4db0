/* Korvid: plugin features, the named things a plugin contributes to the registry. */
#ifndef __KRV_PLUGIN_FEATURE_H__
#define __KRV_PLUGIN_FEATURE_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvobject.h>
#include <korvid/krvplugin.h>

KRV_BEGIN_DECLS

#define KRV_TYPE_PLUGIN_FEATURE (krv_plugin_feature_get_type ())
#define KRV_PLUGIN_FEATURE(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_PLUGIN_FEATURE, KrvPluginFeature))
#define KRV_IS_PLUGIN_FEATURE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_PLUGIN_FEATURE))
#define KRV_PLUGIN_FEATURE_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_PLUGIN_FEATURE, KrvPluginFeatureClass))
#define KRV_IS_PLUGIN_FEATURE_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_PLUGIN_FEATURE))
#define KRV_PLUGIN_FEATURE_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_PLUGIN_FEATURE, KrvPluginFeatureClass))
#define KRV_PLUGIN_FEATURE_CAST(obj) ((KrvPluginFeature *) (obj))

/**
 * KRV_PLUGIN_FEATURE_NAME:
 * @feature: a #KrvPluginFeature
 *
 * The feature's name, for C code that holds a feature; bindings use
 * krv_plugin_feature_get_name().
 */
#define KRV_PLUGIN_FEATURE_NAME(feature) (KRV_PLUGIN_FEATURE (feature)->name)

typedef struct _KrvPluginFeature KrvPluginFeature;
typedef struct _KrvPluginFeatureClass KrvPluginFeatureClass;

/**
 * KrvRank:
 * @KRV_RANK_NONE: never picked automatically
 * @KRV_RANK_MARGINAL: picked when nothing better is there
 * @KRV_RANK_SECONDARY: a good choice, but not the first one
 * @KRV_RANK_PRIMARY: the first choice
 *
 * Ranks of features: automatic choices (for instance
 * krv_element_make_from_uri()) try the features of higher rank first. Any
 * value between these works too.
 */
typedef enum {
  KRV_RANK_NONE = 0,
  KRV_RANK_MARGINAL = 64,
  KRV_RANK_SECONDARY = 128,
  KRV_RANK_PRIMARY = 256
} KrvRank;

/**
 * KrvPluginFeature:
 *
 * The base class of the named things a plugin contributes to the registry
 * (element factories, type-find factories, index factories). Its fields are
 * private.
 *
 * A feature read from the registry cache is not "loaded": its plugin's module
 * is loaded only when the feature is used (krv_plugin_feature_load()).
 *
 * Locking: none; a feature is filled before it is added to the registry, and a
 * cached one is completed in place only under the plugin-loading lock.
 */
struct _KrvPluginFeature {
  KrvObject object;

  /*< private >*/
  gboolean loaded;
  gchar *name;
  guint rank;
  /* the plugin's interned name, or "NULL" */
  const gchar *plugin_name;
  /* weak pointer, cleared when the plugin goes */
  KrvPlugin *plugin;

  gpointer _krv_reserved[KRV_PADDING - 1];
};

/**
 * KrvPluginFeatureClass:
 * @parent_class: the parent class
 *
 * The class of #KrvPluginFeature.
 */
struct _KrvPluginFeatureClass {
  KrvObjectClass parent_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/**
 * KrvTypeNameData:
 * @name: (nullable): the name to match, or %NULL for any
 * @type: the type to match, or 0 for any
 *
 * The data of krv_plugin_feature_type_name_filter().
 */
typedef struct {
  const gchar *name;
  GType type;
} KrvTypeNameData;

/**
 * KrvPluginFeatureFilter:
 * @feature: the feature to test
 * @user_data: (closure): the data given to the search
 *
 * A test for krv_registry_feature_filter().
 *
 * Returns: %TRUE to keep the feature
 */
typedef gboolean (*KrvPluginFeatureFilter) (KrvPluginFeature *feature, gpointer user_data);

GType krv_plugin_feature_get_type (void);

/**
 * krv_plugin_feature_load:
 * @feature: a feature, loaded or not
 *
 * Loads the plugin that provides @feature, when needed, and returns the
 * loaded feature of the same name. That may be another object than the one
 * given (the registry then holds the one the plugin made). May load a
 * module and run its initialisation in the calling thread.
 *
 * Returns: (transfer full) (nullable): a new reference to the loaded feature,
 *   or %NULL when the plugin failed to load or no longer provides the feature
 */
KrvPluginFeature *krv_plugin_feature_load (KrvPluginFeature *feature);

/**
 * krv_plugin_feature_type_name_filter:
 * @feature: a feature
 * @data: the type and name to match
 *
 * A #KrvPluginFeatureFilter-like test of a feature's type and name.
 *
 * Returns: %TRUE when @feature matches @data
 */
gboolean krv_plugin_feature_type_name_filter (KrvPluginFeature *feature, KrvTypeNameData *data);

/**
 * krv_plugin_feature_set_rank:
 * @feature: a feature
 * @rank: the new rank, a #KrvRank or any value between
 *
 * Sets the rank automatic choices order features by.
 */
void krv_plugin_feature_set_rank (KrvPluginFeature *feature, guint rank);
/**
 * krv_plugin_feature_set_name:
 * @feature: a feature
 * @name: the feature's name
 *
 * Names the feature (and its object). A feature keeps its first name: setting
 * another one later is refused.
 */
void krv_plugin_feature_set_name (KrvPluginFeature *feature, const gchar *name);
/**
 * krv_plugin_feature_get_rank:
 * @feature: a feature
 *
 * Gets the rank automatic choices order features by.
 *
 * Returns: the feature's rank
 */
guint krv_plugin_feature_get_rank (KrvPluginFeature *feature);
/**
 * krv_plugin_feature_get_name:
 * @feature: a feature
 *
 * Gets the feature's name, unique in a registry.
 *
 * Returns: (transfer none) (nullable): the feature's name, or %NULL before it
 *   has one
 */
const gchar *krv_plugin_feature_get_name (KrvPluginFeature *feature);

/**
 * krv_plugin_feature_list_copy:
 * @list: (transfer none) (element-type KrvPluginFeature): a list of features
 *
 * Copies a list of features, referencing each.
 *
 * Returns: (transfer full) (element-type KrvPluginFeature): a new list holding
 *   a new reference to each feature; free it with
 *   krv_plugin_feature_list_free()
 */
GList *krv_plugin_feature_list_copy (GList *list);
/**
 * krv_plugin_feature_list_free:
 * @list: (transfer full) (element-type KrvPluginFeature): a list of features
 *
 * Drops a reference on each feature and frees the list.
 */
void krv_plugin_feature_list_free (GList *list);
/**
 * krv_plugin_feature_list_debug:
 * @list: (transfer none) (element-type KrvPluginFeature): a list of features
 *
 * Logs the features' names at the debug level.
 */
void krv_plugin_feature_list_debug (GList *list);

/**
 * krv_plugin_feature_check_version:
 * @feature: a feature
 * @min_major: the smallest major version accepted
 * @min_minor: the smallest minor version accepted
 * @min_micro: the smallest micro version accepted
 *
 * Checks that the plugin providing @feature has at least the given version.
 * A pre-release (a fourth, non-zero number) of the version before counts as
 * that version.
 *
 * Returns: %TRUE when the plugin is recent enough; %FALSE also when its
 *   plugin is unknown or its version string cannot be read
 */
gboolean krv_plugin_feature_check_version (KrvPluginFeature *feature, guint min_major,
                                           guint min_minor, guint min_micro);

/**
 * krv_plugin_feature_rank_compare_func:
 * @p1: (type KrvPluginFeature): a feature
 * @p2: (type KrvPluginFeature): another feature
 *
 * A #GCompareFunc for g_list_sort(): higher rank first, then the name that
 * compares greater.
 *
 * Returns: a negative value when @p1 comes first, 0 when they compare equal,
 *   a positive value otherwise
 */
gint krv_plugin_feature_rank_compare_func (gconstpointer p1, gconstpointer p2);

KRV_END_DECLS

#endif /* __KRV_PLUGIN_FEATURE_H__ */
