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

#define KRV_PLUGIN_FEATURE_NAME(feature) (KRV_PLUGIN_FEATURE (feature)->name)

typedef struct _KrvPluginFeature KrvPluginFeature;
typedef struct _KrvPluginFeatureClass KrvPluginFeatureClass;

typedef enum {
  KRV_RANK_NONE = 0,
  KRV_RANK_MARGINAL = 64,
  KRV_RANK_SECONDARY = 128,
  KRV_RANK_PRIMARY = 256
} KrvRank;

/* Locking: none; a feature is filled before it is added to the registry, and a
 * cached one is completed in place only under the plugin-loading lock. */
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

struct _KrvPluginFeatureClass {
  KrvObjectClass parent_class;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

/* The data of krv_plugin_feature_type_name_filter: NULL or 0 match anything. */
typedef struct {
  const gchar *name;
  GType type;
} KrvTypeNameData;

/* For registry searches: return TRUE to keep the feature. */
typedef gboolean (*KrvPluginFeatureFilter) (KrvPluginFeature *feature, gpointer user_data);

GType krv_plugin_feature_get_type (void);

/* A loaded feature of the same name (a new reference), or NULL. The result may be
 * another object than feature: the registry then holds the one the plugin made. */
KrvPluginFeature *krv_plugin_feature_load (KrvPluginFeature *feature);

gboolean krv_plugin_feature_type_name_filter (KrvPluginFeature *feature, KrvTypeNameData *data);

void krv_plugin_feature_set_rank (KrvPluginFeature *feature, guint rank);
void krv_plugin_feature_set_name (KrvPluginFeature *feature, const gchar *name);
guint krv_plugin_feature_get_rank (KrvPluginFeature *feature);
const gchar *krv_plugin_feature_get_name (KrvPluginFeature *feature);

/* A new list, each feature referenced. */
GList *krv_plugin_feature_list_copy (GList *list);
void krv_plugin_feature_list_free (GList *list);
void krv_plugin_feature_list_debug (GList *list);

gboolean krv_plugin_feature_check_version (KrvPluginFeature *feature, guint min_major,
                                           guint min_minor, guint min_micro);

/* Higher rank first, then the name that compares greater. */
gint krv_plugin_feature_rank_compare_func (gconstpointer p1, gconstpointer p2);

KRV_END_DECLS

#endif /* __KRV_PLUGIN_FEATURE_H__ */
