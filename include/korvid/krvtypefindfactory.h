/* Korvid: type-find factories, the features that hold a type-detection function. */
#ifndef __KRV_TYPE_FIND_FACTORY_H__
#define __KRV_TYPE_FIND_FACTORY_H__

#include <glib.h>
#include <glib-object.h>
#include <korvid/krvconfig.h>
#include <korvid/krvcaps.h>
#include <korvid/krvplugin.h>
#include <korvid/krvpluginfeature.h>

KRV_BEGIN_DECLS

typedef struct _KrvTypeFindFactory KrvTypeFindFactory;
typedef struct _KrvTypeFindFactoryClass KrvTypeFindFactoryClass;

/* The type-find context (peek, suggest, data, get_length) belongs to the type-find
 * module; a factory only passes it on. */
struct _KrvTypeFind;

/* Looks at the data through find and suggests caps there. */
typedef void (*KrvTypeFindFunction) (struct _KrvTypeFind *find, gpointer user_data);

#define KRV_TYPE_TYPE_FIND_FACTORY (krv_type_find_factory_get_type ())
#define KRV_TYPE_FIND_FACTORY(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), KRV_TYPE_TYPE_FIND_FACTORY, KrvTypeFindFactory))
#define KRV_IS_TYPE_FIND_FACTORY(obj) \
  (G_TYPE_CHECK_INSTANCE_TYPE ((obj), KRV_TYPE_TYPE_FIND_FACTORY))
#define KRV_TYPE_FIND_FACTORY_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), KRV_TYPE_TYPE_FIND_FACTORY, KrvTypeFindFactoryClass))
#define KRV_IS_TYPE_FIND_FACTORY_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_TYPE ((klass), KRV_TYPE_TYPE_FIND_FACTORY))
#define KRV_TYPE_FIND_FACTORY_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), KRV_TYPE_TYPE_FIND_FACTORY, KrvTypeFindFactoryClass))

struct _KrvTypeFindFactory {
  KrvPluginFeature feature;

  /*< private >*/
  KrvTypeFindFunction function;
  gchar **extensions;
  KrvCaps *caps;
  gpointer user_data;
  GDestroyNotify user_data_notify;

  gpointer _krv_reserved[KRV_PADDING];
};

struct _KrvTypeFindFactoryClass {
  KrvPluginFeatureClass parent;

  /*< private >*/
  gpointer _krv_reserved[KRV_PADDING];
};

GType krv_type_find_factory_get_type (void);

/* The default registry's type-find factories, highest rank first; free with
 * krv_plugin_feature_list_free. */
GList *krv_type_find_factory_get_list (void);

/* The factory's own array and caps. */
gchar **krv_type_find_factory_get_extensions (KrvTypeFindFactory *factory);
KrvCaps *krv_type_find_factory_get_caps (KrvTypeFindFactory *factory);
void krv_type_find_factory_call_function (KrvTypeFindFactory *factory,
                                          struct _KrvTypeFind *find);

/* possible_caps gets a new reference; extensions are copied. */
gboolean krv_type_find_register (KrvPlugin *plugin, const gchar *name, guint rank,
                                 KrvTypeFindFunction func, gchar **extensions,
                                 const KrvCaps *possible_caps, gpointer data,
                                 GDestroyNotify data_notify);

KRV_END_DECLS

#endif /* __KRV_TYPE_FIND_FACTORY_H__ */
